// Until the self-test's checks exist, its mode fails without writing a report.
#include <cstdio>

#include "commands/self_test.h"

namespace ruvo::commands {

int self_test(std::string_view) {
  std::fputs("the self-test is not available in this build\n", stderr);
  return 1;
}

}  // namespace ruvo::commands
