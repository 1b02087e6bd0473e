// Keeps the local pack folder of the in-game browser client in step with the file server's
// pack index. Packs are named by their digest, so a present pack is trusted unread.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "client/boot_state.h"
#include "prefetch/prefetch.h"
#include "util/util.h"

namespace ruvo::prefetch {

namespace fs = os::fs;

namespace {

// sync_packs spells the same suffix in its format strings, so both places must change together or
// sweep stops recognising the packs it should delete.
constexpr std::string_view PACK_SUFFIX = ".pak";
constexpr std::size_t DIGEST_CHARS = 64;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Both cases are accepted, so code that compares digests or builds paths from them lowercases them
// first.
bool is_hex_digest(std::string_view text) {
  return text.size() == DIGEST_CHARS && std::all_of(text.begin(), text.end(), is_hex_digit);
}

// The index body, held in memory. It stops taking bytes once the body is known to be over
// the index limit, so an oversized answer never fills memory.
struct IndexBuffer final : install::Writer {
  std::string bytes;
  bool too_big = false;
  os::IoResult<void> write_all(std::string_view chunk) override {
    // A chunk that would cross the limit is refused whole; a body of exactly 65,536 bytes still
    // fits.
    if (bytes.size() + chunk.size() > MAX_INDEX_BYTES) {
      // Lets sync_packs report this cause by itself, whatever error text comes back from the
      // fetcher.
      too_big = true;
      return std::unexpected(os::IoError::from_kind(os::ErrorKind::InvalidData, "index too big"));
    }
    bytes.append(chunk);
    return {};
  }
};

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

bool is_listed(const Index& index, std::string_view digest) {
  // Both sides are lowercased, since the index and the file names may use either case.
  const std::string key = util::ascii_lowercase(digest);
  return std::any_of(index.packs.begin(), index.packs.end(),
                     [&](const Pack& pack) { return util::ascii_lowercase(pack.sha256) == key; });
}

// Deletes the pack files the index no longer lists; everything else stays.
std::uint32_t sweep(std::string_view dir, const Index& index) {
  auto entries = fs::read_dir(dir);
  // A folder that cannot be read means nothing is removed; it does not fail the sync.
  if (!entries) return 0;
  std::uint32_t removed = 0;
  for (const fs::DirEntry& entry : *entries) {
    const std::string name = util::to_valid_utf8(entry.name);
    // A pack name has 64 + 4 = 68 characters. A part file ends in ".pak.part" and has 73, so it is
    // passed over here.
    if (name.size() != DIGEST_CHARS + PACK_SUFFIX.size() || !name.ends_with(PACK_SUFFIX)) continue;
    const std::string_view digest = std::string_view(name).substr(0, DIGEST_CHARS);
    if (!is_hex_digest(digest) || is_listed(index, digest)) continue;
    // Uses the name as the folder listing gave it, not the converted copy, so the path matches the
    // file on disk. A file that cannot be deleted is not counted and can be tried again by the
    // next sync.
    if (fs::remove_file(fs::join(dir, entry.name))) ++removed;
  }
  return removed;
}

}  // namespace

std::optional<std::string> prefetch_dir() {
  const auto base = client::local_app_data();
  if (!base) return std::nullopt;
  return fs::join(fs::join(fs::join(*base, "RUVO"), "cef"), "prefetch");
}

// Accepts or rejects the index as a whole: one bad entry fails it before sync_packs has touched
// the folder.
std::expected<Index, std::string> parse_index(std::string_view bytes) {
  if (bytes.size() > MAX_INDEX_BYTES) return std::unexpected("index too big");
  auto index = index_from_json(bytes);
  if (!index) return std::unexpected(index.error());
  if (index->version != 1 || index->packs.size() > MAX_PACKS) return std::unexpected("unsupported index");
  for (const Pack& pack : index->packs) {
    // The digest becomes part of a file name and a URL, and hex digits alone leave no room for
    // separators or dots in it. The upper size limit is 300 * 1,048,576 bytes.
    if (!is_hex_digest(pack.sha256) || pack.size < 1 || pack.size > MAX_PACK_SIZE) {
      return std::unexpected(fmt::format("bad pack entry {}", pack.name));
    }
  }
  return index;
}

PackSink::PackSink(fs::File file, std::uint64_t listed_size, std::string name, PackProgress progress)
    : file(std::move(file)), listed_size(listed_size), name(std::move(name)), progress(std::move(progress)) {}

os::IoResult<std::size_t> pack_sink_write(PackSink& sink, std::string_view buffer) {
  // Subtracting cannot wrap because written never passes listed_size. With 100 listed and 90
  // written, a chunk of 10 fits and one of 11 is refused before the file is touched.
  if (buffer.size() > sink.listed_size - sink.written) {
    return std::unexpected(os::IoError::from_kind(os::ErrorKind::InvalidData, "pack bigger than listed"));
  }
  // The hash and the count move on only after a successful write, so both describe the same bytes.
  // The progress call follows them, and a complete pack therefore ends with done equal to total.
  if (auto written = sink.file.write_all(buffer); !written) return std::unexpected(written.error());
  sink.hasher.update(buffer);
  sink.written += buffer.size();
  if (sink.progress) sink.progress(sink.name, sink.written, sink.listed_size);
  return buffer.size();
}

// pack_sink_write takes the whole buffer or fails, so the loop runs once for a non-empty chunk. An
// empty chunk writes nothing and reports no progress.
os::IoResult<void> PackSink::write_all(std::string_view chunk) {
  while (!chunk.empty()) {
    auto n = pack_sink_write(*this, chunk);
    if (!n) return std::unexpected(n.error());
    chunk.remove_prefix(*n);
  }
  return {};
}

// Stops at the first pack that fails. Packs finished before that stay under their final names and
// count as kept next time, and nothing old is deleted, because the sweep runs only after every
// listed pack is in place.
std::expected<PrefetchStats, std::string> sync_packs(const install::FileFetcher& fetcher,
                                                     std::string_view dir,
                                                     const PackProgress& progress) {
  IndexBuffer buffer;
  const auto no_progress = [](std::uint64_t) {};
  // The query text changes with each second, so a cache that keys on the full URL does not answer
  // with an older index.
  if (auto fetched = fetcher.fetch(fmt::format("paks/index.json?t={}", unix_now()), buffer, no_progress);
      !fetched) {
    if (buffer.too_big) return std::unexpected("index too big");
    return std::unexpected(fmt::format("index: {}", fetched.error().text()));
  }
  auto index = parse_index(buffer.bytes);
  if (!index) return std::unexpected(index.error());
  if (auto created = fs::create_dir_all(dir); !created) return std::unexpected(created.error().text());

  PrefetchStats stats;
  for (const Pack& pack : index->packs) {
    const std::string key = util::ascii_lowercase(pack.sha256);
    const std::string pack_path = fs::join(dir, fmt::format("{}.pak", key));
    // The final name is given only after size and digest matched, so its presence is enough to
    // skip the download. If the index lists a digest twice, the second entry is counted as kept.
    if (fs::is_file(pack_path)) {
      ++stats.kept;
      continue;
    }
    // The part file sits in the same folder as the pack, so the rename does not have to cross
    // volumes. A leftover from an interrupted run is removed first, and the download starts from
    // the beginning.
    const std::string part_path = fs::join(dir, fmt::format("{}.pak.part", key));
    (void)fs::remove_file(part_path);
    auto part = fs::File::open(part_path, fs::OpenMode::Write);
    if (!part) return std::unexpected(part.error().text());

    std::uint64_t written = 0;
    std::string digest;
    os::IoResult<void> fetched;
    {
      // The block ends the life of the sink and its file before the part file is removed or
      // renamed, which Windows normally refuses while a file is open. The count and digest are
      // therefore copied out inside it.
      PackSink sink(std::move(*part), pack.size, pack.name, progress);
      fetched = fetcher.fetch(fmt::format("paks/{}.pak?v={}", key, key.substr(0, 16)), sink, no_progress);
      // On the disk before the rename publishes it: a crash never leaves a listed pack empty.
      if (fetched) fetched = sink.file.sync();
      if (fetched) fetched = sink.file.close();
      written = sink.written;
      digest = sink.hasher.finish_hex();
    }
    if (!fetched) {
      (void)fs::remove_file(part_path);
      return std::unexpected(fmt::format("{}: {}", pack.name, fetched.error().text()));
    }
    // The sink refuses only surplus bytes, so a body that ended early is caught here. The digest
    // is compared with the lowercase key.
    if (written != pack.size || digest != key) {
      (void)fs::remove_file(part_path);
      return std::unexpected(fmt::format("{}: hash mismatch", pack.name));
    }
    if (auto renamed = fs::rename(part_path, pack_path); !renamed) {
      return std::unexpected(renamed.error().text());
    }
    ++stats.fetched;
    stats.fetched_bytes += pack.size;
  }
  // Runs last, with the whole index satisfied.
  stats.removed = sweep(dir, *index);
  return stats;
}

}  // namespace ruvo::prefetch
