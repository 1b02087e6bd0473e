// The self-test of the `--selftest PATH` mode: runs its checks, writes the JSON report to
// the file and gives the exit code (0 when every check passed and the report was written).
#pragma once

#include <string_view>

namespace ruvo::commands {

int self_test(std::string_view path);

}  // namespace ruvo::commands
