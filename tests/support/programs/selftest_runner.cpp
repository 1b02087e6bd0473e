// Runs the self-test as the program's "--selftest PATH" mode does: the report goes to PATH
// and the process ends with the self-test's exit code; without PATH it ends with 1.
#include "commands/self_test.h"

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  return ruvo::commands::self_test(argv[1]);
}
