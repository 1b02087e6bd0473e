// Hands a verified launcher package to the platform's installer.
#pragma once

#include <string_view>

#include "os/io_error.h"

namespace ruvo::os::installer {

// Windows starts the package's installer in passive mode and the launcher ends. The
// stand-in's package is the new program itself: it is made executable and renamed over
// `program` (same folder, so the replacement is atomic), and the next start runs it.
IoResult<void> install_launcher(std::string_view package, std::string_view program);

}  // namespace ruvo::os::installer
