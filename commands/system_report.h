// The record of the background probe of the game installation, as the shared command
// state keeps it: the system report of the environment module.
#pragma once

#include "env/system_report.h"

namespace ruvo::commands {

using SystemReport = env::SystemReport;

}  // namespace ruvo::commands
