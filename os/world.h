// The world: one folder that holds the state of the stand-in platform (the drive
// table, the registry store, the facts file). Its place comes from RUVO_WORLD, by
// default a folder under the user's data folder. The format is described in
// os/posix/README.md.
#pragma once

#include <optional>
#include <string>

namespace ruvo::os::world {

// Native path of the world folder.
std::string root();
// Native folder that a drive letter ('c', 'D'...) maps to, when the drive exists.
std::optional<std::string> drive_folder(char letter);

}  // namespace ruvo::os::world
