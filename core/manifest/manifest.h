// The manifest: the signed list of client files that the file server publishes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::manifest {

// How the launcher keeps a file current.
enum class EntryKind : std::uint8_t {
  check,  // re-verified against its digest before every launch
  file,   // a plain client file
  res,    // a resource, downloaded only when missing
};

struct Entry {
  std::string path;  // relative to the GTA folder, '/' or '\' as separator
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hexadecimal; checked by the verifier, not the reader
  EntryKind kind = EntryKind::file;
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Manifest {
  std::uint64_t version = 0;
  std::string created;       // RFC 3339 date-time; only the clock test reads it
  std::string min_launcher;  // dotted version
  std::vector<Entry> files;
  std::vector<std::string> remove;  // relative paths installed earlier that must go
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Reads manifest.json; the error text ends with " at line L column C".
std::expected<Manifest, std::string> manifest_from_json(std::string_view bytes);

}  // namespace ruvo::manifest

// ---- Signature check and content rules ----
#include <array>
#include <atomic>
#include <optional>
#include <span>
#include <variant>

namespace ruvo::http {
struct FilesClient;
}

namespace ruvo::manifest {

using PublicKey = std::array<std::uint8_t, 32>;

struct BadSignature {
  friend bool operator==(const BadSignature&, const BadSignature&) = default;
};
struct BadJson {
  std::string text;
  friend bool operator==(const BadJson&, const BadJson&) = default;
};
struct BadPath {
  std::string text;
  friend bool operator==(const BadPath&, const BadPath&) = default;
};
struct Duplicate {
  std::string text;
  friend bool operator==(const Duplicate&, const Duplicate&) = default;
};
struct Rollback {
  std::uint64_t have = 0;  // lowest acceptable version
  std::uint64_t got = 0;   // the manifest's
  friend bool operator==(const Rollback&, const Rollback&) = default;
};
struct BadHash {
  std::string text;  // the entry's path
  friend bool operator==(const BadHash&, const BadHash&) = default;
};
using ManifestError = std::variant<BadSignature, BadJson, BadPath, Duplicate, Rollback, BadHash>;

// `BadPath("a/../b")`, `Rollback { have: 7, got: 5 }`: the form shown inside player messages.
std::string debug_string(const ManifestError& error);

// Standard Base64 in canonical form only: padding required, no stray bits, nothing else
// (no white space). None for anything else.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// Strict Ed25519 (libsodium): S below the group order, no small-order R or key, R must match.
bool ed25519_verify(std::string_view message, std::span<const std::uint8_t> signature,
                    const PublicKey& key);

// The stored key texts (deploy/manifest_1.pub, deploy/manifest_2.pub), in table order.
std::array<std::string_view, 2> builtin_key_texts();
// A stored key: trimmed, decoded; a text that is not Base64 of 32 bytes stops the program
// ("builtin key is base64", "builtin key is 32 bytes").
PublicKey decode_builtin_key(std::string_view text);
// Both built-in keys in table order. A test build takes RUVO_TEST_MANIFEST_KEYS instead
// when it is set: one or more Base64 keys separated by ','.
std::vector<PublicKey> builtin_keys();

// Signature, then content: JSON, safe paths (files, then remove), duplicates, digests.
// The signature covers the bytes exactly as received.
std::expected<Manifest, ManifestError> verify_manifest(std::string_view bytes,
                                                       std::string_view signature,
                                                       std::span<const PublicKey> keys);

// The launcher's own version, the reference of the manifest's min_launcher.
inline constexpr std::string_view LAUNCHER_VERSION = RUVO_VERSION;  // the project version

}  // namespace ruvo::manifest

namespace ruvo::client {

// A manifest path made safe for the GTA folder: parts split at '\' and '/', each non-empty,
// not "." or "..", no ':', no trailing blank or '.', no control character, none of <>"|?*,
// no device name stem. The result joins the parts with '\'; a rejection is BadPath with
// the text as given.
std::expected<std::string, manifest::BadPath> safe_relative_path(std::string_view path);

}  // namespace ruvo::client

namespace ruvo::commands {

struct Unreachable {
  std::string message;  // the download failed: the launch may go on with the installed files
  friend bool operator==(const Unreachable&, const Unreachable&) = default;
};
struct Rejected {
  std::string message;  // a manifest arrived and must not be used
  friend bool operator==(const Rejected&, const Rejected&) = default;
};
using ManifestFetchError = std::variant<Unreachable, Rejected>;
// `Unreachable("...")` or `Rejected("...")`.
std::string debug_string(const ManifestFetchError& error);
// The player message of either variant.
const std::string& message_of(const ManifestFetchError& error);

// Whether the last manifest that passed its checks was dated more than a day ahead of this
// PC's clock. Written by fetch_manifest only; read to word failure messages.
extern std::atomic<bool> CLOCK_AHEAD;

// Downloads manifest.json and its signature, verifies them with the built-in keys and
// applies the rollback (against `stored_version`), clock and minimum-version tests.
// Writes nothing but the log and CLOCK_AHEAD.
std::expected<manifest::Manifest, ManifestFetchError> fetch_manifest(
    const http::FilesClient& client, std::optional<std::uint64_t> stored_version);

}  // namespace ruvo::commands
