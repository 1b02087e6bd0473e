// The world of the upload tests (crash reports, log bundles): a player "gamer" with roaming
// settings, no local application data, a GTA folder, the test CA trusted and the report
// service at report_base.
#pragma once

#include <optional>
#include <string>

#include "support/http_server.h"
#include "support/world_fixture.h"

namespace ruvo::test {

inline void prepare_upload_world(TempWorld& world, const std::string& report_base) {
  world.set_env("APPDATA", std::string(R"(C:\Users\gamer\AppData\Roaming)"));
  world.set_env("XDG_CONFIG_HOME", std::nullopt);
  world.set_env("USERPROFILE", std::string(R"(C:\Users\gamer)"));
  world.set_env("USERNAME", std::string("gamer"));
  world.set_env("LOCALAPPDATA", std::nullopt);
  trust_test_ca(world);
  world.set_env("RUVO_TEST_REPORT_BASE", report_base);
  world.write_file(R"(C:\Games\GTA\gta_sa.exe)", "MZ");
}

}  // namespace ruvo::test
