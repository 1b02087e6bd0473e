// The launcher's "--vulkan-probe" mode as a test program: prints RUVO_PROBE_WORD (default
// "ok") and a line feed to standard output and exits 0. With any other first argument it
// exits 2 without output.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--vulkan-probe") != 0) return 2;
  const char* word = std::getenv("RUVO_PROBE_WORD");
  std::printf("%s\n", word != nullptr ? word : "ok");
  return 0;
}
