// The error of the game start, and the GTA folder the SA-MP client's registry names.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "game/game.h"
#include "os/io_error.h"

namespace ruvo::game {

// The folder of the SA-MP client's "gta_sa_exe" value, when it holds gta_sa.exe.
std::optional<std::string> gta_dir_from_samp_registry(const SampRegistry& registry);

// The error of the game start.
struct StartError {
  struct Step {
    LaunchError error;
  };
  struct AlreadyRunning {};
  struct InvalidName {};
  struct ProcessStartFailed {
    os::IoError error;
  };
  std::variant<Step, AlreadyRunning, InvalidName, ProcessStartFailed> kind;

  // What the player sees.
  std::string display() const;
};

}  // namespace ruvo::game
