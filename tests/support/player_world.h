// The player "p" of the worlds that run the main screen (in process or in the real window),
// and the launcher's test hooks pointed at the loopback services of such a world.
#pragma once

#include "support/http_server.h"
#include "support/signing.h"
#include "support/udp_query_server.h"
#include "support/world_fixture.h"

namespace ruvo::test {

inline constexpr const char* PROFILE = R"(C:\Users\p)";
inline constexpr const char* ROAMING = R"(C:\Users\p\AppData\Roaming)";
inline constexpr const char* LOCAL = R"(C:\Users\p\AppData\Local)";
inline constexpr const char* DOCUMENTS = R"(C:\Users\p\Documents)";
inline constexpr const char* DESKTOP = R"(C:\Users\p\Desktop)";
inline constexpr const char* STATE_JSON = R"(C:\Users\p\AppData\Roaming\RUVO Launcher\state.json)";
inline constexpr const char* LAUNCHER_LOG =
    R"(C:\Users\p\AppData\Roaming\RUVO Launcher\launcher.log)";

// The player's environment and known folders; no OneDrive.
void set_player(TempWorld& world);

// The test CA trusted, `key` signing the news and the manifest, the manifest and files from
// `files`, and `game` as the server to play on.
void use_loopback_services(TempWorld& world, const SigningKey& key, const HttpServer& files,
                           const SampQueryServer& game);

}  // namespace ruvo::test
