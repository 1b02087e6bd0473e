#include <windows.h>

#include "os/common/fault_table.h"

namespace ruvo::os::fs::detail {

void kill_self() {
  ::TerminateProcess(::GetCurrentProcess(), 9);
  ::ExitProcess(9);  // not reached
}

}  // namespace ruvo::os::fs::detail
