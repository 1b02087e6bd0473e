// Moves the GTA folder as the relocate_gta command's job does, so that a test can kill it
// at any file operation and look at what the next start makes of it.
//
//   relocate_child <GTA folder>
//
// Prints "ok <answer>" or "failed <text>". Exit code 0 when the folder was moved, 1 when
// the move failed, 2 on bad arguments. The world comes from the environment (RUVO_WORLD,
// APPDATA) like the launcher's.
#include <cstdio>
#include <memory>
#include <string>

#include "commands/repair.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto lock = std::make_shared<ruvo::commands::WorkLock>();
  const auto moved = ruvo::commands::relocate_gta_blocking(argv[1], nullptr, lock);
  if (moved) {
    std::printf("ok %s\n", moved->c_str());
  } else {
    std::printf("failed %s\n", moved.error().text.c_str());
  }
  std::fflush(stdout);
  return moved ? 0 : 1;
}
