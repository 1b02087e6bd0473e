// On Windows there is no world to stand in for the system: the drives are the real ones.
#include "os/world.h"

#include <windows.h>

namespace ruvo::os::world {

// No folder holds the platform's state: empty.
std::string root() { return {}; }

std::optional<std::string> drive_folder(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  if ((::GetLogicalDrives() & (1u << (letter - 'A'))) == 0) return std::nullopt;
  return std::string(1, letter) + ":\\";
}

}  // namespace ruvo::os::world
