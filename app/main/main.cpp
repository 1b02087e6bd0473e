#include "log/log.h"

#include <cstdio>

int main() {
  ruvo::log::log("[startup] launcher " RUVO_VERSION " started");
  std::puts("RU:VO launcher " RUVO_VERSION);
  return 0;
}
