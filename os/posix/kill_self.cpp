/*
 * Ends this process by SIGKILL, so no handler or destructor runs.
 */
#include <signal.h>
#include <unistd.h>

#include "os/common/fault_table.h"

namespace ruvo::os::fs::detail {

void kill_self() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);  // not reached
}

}  // namespace ruvo::os::fs::detail
