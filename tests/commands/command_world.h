// A world for the command layer's own tests: the player "gamer" keeps the launcher's
// settings and log in the roaming folder (no XDG configuration folder), and the test owns
// the commands' shared context and their task runtime.
#pragma once

#include <optional>
#include <string>

#include "commands/frame.h"
#include "support/world_fixture.h"

namespace ruvo::test {

class CommandWorldTest : public WorldTest {
 protected:
  void SetUp() override {
    world.set_env("APPDATA", std::string(R"(C:\Users\gamer\AppData\Roaming)"));
    world.set_env("XDG_CONFIG_HOME", std::nullopt);
  }
  std::string log_text() const {
    return world.read_file(R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\launcher.log)");
  }

  commands::Ctx ctx;
  commands::Runtime runtime;
};

}  // namespace ruvo::test
