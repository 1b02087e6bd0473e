/*
 * Gives a test world one fixed player and the settings that lead to local test servers. The
 * servers' URL and port go in as text, so both must be listening already.
 */
#include "player_world.h"

#include <optional>
#include <string>

#include "support/standin.h"

namespace ruvo::test {

void set_player(TempWorld& world) {
  world.set_env("APPDATA", ROAMING);
  world.set_env("LOCALAPPDATA", LOCAL);
  world.set_env("USERPROFILE", PROFILE);
  world.set_env("USERNAME", "p");
  world.set_env("OneDrive", std::nullopt);
  set_facts(world, {{"known_folders", {{"documents", DOCUMENTS}, {"desktop", DESKTOP}}}});
}

void use_loopback_services(TempWorld& world, const SigningKey& key, const HttpServer& files,
                           const SampQueryServer& game) {
  trust_test_ca(world);
  world.set_env("RUVO_TEST_NEWS_KEY", key.public_base64());
  // The news and the manifest get the same public key, so a test signs both with one key.
  world.set_env("RUVO_TEST_MANIFEST_KEYS", key.public_base64());
  world.set_env("RUVO_TEST_FILES_BASE", files.base_url());
  world.set_env("RUVO_TEST_PLAY_HOST", "127.0.0.1");
  world.set_env("RUVO_TEST_PLAY_PORT", std::to_string(game.port()));
}

}  // namespace ruvo::test
