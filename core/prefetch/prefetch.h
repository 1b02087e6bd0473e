// Pack prefetch of the in-game browser client: the pack index the file server lists.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::prefetch {

struct Pack {
  std::string name;    // display name for progress and error texts only
  std::string sha256;  // hexadecimal; names the file and the URL
  std::uint64_t size = 0;
  friend bool operator==(const Pack&, const Pack&) = default;
};

struct Index {
  std::uint32_t version = 0;
  std::vector<Pack> packs;  // server order
  friend bool operator==(const Index&, const Index&) = default;
};

// Reads the pack index; the error text ends with " at line L column C".
std::expected<Index, std::string> index_from_json(std::string_view bytes);

}  // namespace ruvo::prefetch

// ---- Syncing the local pack folder with the index ----

#include <functional>
#include <optional>

#include "hash/hash.h"
#include "http/sink.h"
#include "install/workers.h"
#include "os/fs.h"

namespace ruvo::prefetch {

inline constexpr std::uint64_t MAX_INDEX_BYTES = 65'536;
inline constexpr std::size_t MAX_PACKS = 32;
inline constexpr std::uint64_t MAX_PACK_SIZE = 314'572'800;

// "<LOCALAPPDATA>\RUVO\cef\prefetch"; none when LOCALAPPDATA is unset or empty.
std::optional<std::string> prefetch_dir();

// The index within its limits: version 1, at most 32 packs, 64-hex digests (either case),
// sizes from 1 byte to 300 MiB.
std::expected<Index, std::string> parse_index(std::string_view bytes);

// The pack's name, the bytes written so far and the listed size.
using PackProgress = std::function<void(std::string_view name, std::uint64_t done, std::uint64_t total)>;

// The writer of one pack download: the part file, hashed as it is written, refused once
// it would grow past the listed size.
struct PackSink final : install::Writer {
  PackSink(os::fs::File file, std::uint64_t listed_size, std::string name, PackProgress progress);
  os::IoResult<void> write_all(std::string_view chunk) override;

  os::fs::File file;
  hash::Sha256 hasher;
  std::uint64_t written = 0;
  std::uint64_t listed_size = 0;
  std::string name;
  PackProgress progress;
};

// One write: "pack bigger than listed" (nothing written) past the listed size; otherwise
// the number of bytes written.
os::IoResult<std::size_t> pack_sink_write(PackSink& sink, std::string_view buffer);

struct PrefetchStats {
  std::uint32_t fetched = 0;
  std::uint64_t fetched_bytes = 0;  // listed sizes of the fetched packs
  std::uint32_t kept = 0;
  std::uint32_t removed = 0;
  friend bool operator==(const PrefetchStats&, const PrefetchStats&) = default;
};

// Fetches the index, downloads the listed packs that are not present as "<sha256>.pak"
// (checking size and digest), then deletes the pack files the index no longer lists.
std::expected<PrefetchStats, std::string> sync_packs(const install::FileFetcher& fetcher,
                                                     std::string_view dir,
                                                     const PackProgress& progress);

}  // namespace ruvo::prefetch

// ---- Progress events of the pack prefetch ----

#include "events/events.h"

namespace ruvo::commands {

// "install://progress" for every write, unthrottled: file = the pack's name, done and
// all_done = the bytes written, total and all_total = the listed size.
void emit_prefetch_progress(events::EventSink& sink, std::string_view name, std::uint64_t done,
                            std::uint64_t total);

}  // namespace ruvo::commands
