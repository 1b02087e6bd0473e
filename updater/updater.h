// The launcher's self-update: a signed description of the newest launcher on the file
// server ("/launcher/latest.json"), its package checked with minisign against the built-in
// key, and the hand-over to the installer. Nothing is installed unless the package's
// signature and its trusted comment verified.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "events/events.h"

namespace ruvo::updater {

// ---- minisign ----

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key as configured: Base64 of the two-line minisign public-key file. None for
// anything but an "Ed" key of 42 bytes.
std::optional<PublicKey> decode_public_key(std::string_view base64_file);

enum class SignatureFault : std::uint8_t {
  Malformed,      // not the four lines of a minisign signature file, or not Base64
  Algorithm,      // neither "ED" (prehashed) nor "Ed" (legacy)
  KeyId,          // made with another key
  Signature,      // the file does not match the signature
  TrustedComment  // the trusted comment was altered
};
std::string_view fault_text(SignatureFault fault);

// Checks `data` against the text of a minisign signature file.
std::expected<void, SignatureFault> verify(std::string_view data, std::string_view signature_file,
                                           const PublicKey& key);

// ---- The description ----

struct Description {
  std::string version;    // three dot-separated decimal numbers
  std::string url;        // https only
  std::string signature;  // Base64 of the package's minisign signature file
};
// {"version": "0.1.33", "url": "https://...", "signature": "..."}; other keys are ignored.
std::expected<Description, std::string> parse_description(std::string_view json);
// Whether `candidate` is a strictly later version than `current`; none when either is not
// three dot-separated decimal numbers.
std::optional<bool> is_newer(std::string_view candidate, std::string_view current);

// "{files_base without trailing '/'}/launcher/latest.json"; none when that is no https URL.
std::optional<std::string> description_url(std::string_view files_base);

// ---- One run ----

struct UpdateError {
  bool signature = false;  // a key, signature or verification failure
  std::string text;
};

struct NothingNewer {};
struct Installed {
  std::string version;
};
using Outcome = std::variant<NothingNewer, Installed>;

// Puts a verified package (a file beside the program) in place; an error text otherwise.
using Installer = std::function<std::expected<void, std::string>(const std::string& verified_file)>;

struct Options {
  std::string files_base;       // the file server; its trailing '/' are dropped
  std::string public_key;       // Base64 of the minisign public-key file
  std::string current_version;  // the running launcher's
  std::string program;          // the program file an update replaces; the package lands beside it
  Installer install;
};

// The built-in endpoints, key (a test build takes RUVO_TEST_UPDATER_KEY instead), version
// and own program, with the platform's installer.
std::expected<Options, std::string> default_options();

// The stored key (deploy/updater.pub).
std::string_view builtin_key_text();
std::string builtin_key();

// Checks, downloads, verifies and installs.
std::expected<Outcome, UpdateError> update_launcher(const Options& options);

// The start-up run: a signature failure is logged and sent to the page as
// "updater://error"; any other failure only logged; an installation logged and sent as
// "updater://installed" with its version and the restart text so the player can restart
// into it.
void startup_task(const Options& options, events::EventSink& app);
void startup_task(events::EventSink& app);

// The player's check: the text the command answers.
std::string check_text(const std::expected<Outcome, UpdateError>& outcome);

}  // namespace ruvo::updater
