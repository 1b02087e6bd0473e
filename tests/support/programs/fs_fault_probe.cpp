// Writes "probe" to the Windows path given as its argument through the stand-in file
// system and prints "ok" or the error text; lets tests see the fault hooks a child
// process picks up from its environment.
#include <cstdio>

#include "os/fs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: fs_fault_probe <path>\n", stderr);
    return 2;
  }
  auto written = ruvo::os::fs::write(argv[1], "probe");
  if (!written) {
    std::printf("%s\n", written.error().text().c_str());
    return 1;
  }
  std::puts("ok");
  return 0;
}
