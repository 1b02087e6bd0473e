// SHA-256 of files, the per-thread count of digested bytes and the process-wide hash cache.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "hash/hash.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::hash {

namespace {

constexpr std::size_t CHUNK = 65'536;

// Files from this size on are read on a second thread, so the digest does not wait for the
// copy out of the page cache; below it a thread costs more than the overlap gains.
constexpr std::uint64_t READ_AHEAD_FROM = 8u << 20;
// The reader's ring: small enough to stay in the shared cache between the two threads.
constexpr std::size_t SLOT = 256u << 10;
constexpr std::size_t SLOTS = 4;

thread_local std::uint64_t thread_hashed_bytes = 0;

// hash_file calls running in the process. When they already fill half the cores (the checks'
// pool), a reader thread each would only compete with the other digests.
std::atomic<unsigned> files_hashing{0};

bool read_ahead_pays(unsigned running) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return running <= std::max(1u, cores / 2);
}

#ifdef RUVO_TEST_HOOKS
using ChunkHook = std::function<void(std::string_view, std::uint64_t)>;
std::mutex hook_mutex;
std::shared_ptr<const ChunkHook> chunk_hook;

std::shared_ptr<const ChunkHook> current_chunk_hook() {
  std::lock_guard lock(hook_mutex);
  return chunk_hook;
}
#endif

// Component-wise key: both separators alike, runs of separators as one, no trailing
// separator, no "." after the first component. Up to two leading separators stay (a root,
// or a network path).
std::string cache_key(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  std::size_t pos = 0;
  while (pos < path.size() && pos < 2 && (path[pos] == '\\' || path[pos] == '/')) {
    key.push_back('\\');
    ++pos;
  }
  bool any = false;
  while (pos <= path.size()) {
    std::size_t end = path.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && !(part == "." && any)) {
      if (any) key.push_back('\\');
      key.append(part);
      any = true;
    }
    pos = end + 1;
  }
  return key;
}

struct CacheEntry {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  std::string sha256;
};

std::mutex cache_mutex;
std::map<std::string, CacheEntry, std::less<>>& cache() {
  static std::map<std::string, CacheEntry, std::less<>> entries;
  return entries;
}

void forget(const std::string& key) {
  std::lock_guard lock(cache_mutex);
  cache().erase(key);
}

using ChunkFn = std::function<void(std::uint64_t done)>;

// Reads the file to its end one chunk at a time on this thread, digesting each.
os::IoResult<std::uint64_t> digest_in_turn(os::fs::File& file, Sha256& hasher, const ChunkFn& after) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(CHUNK);
  std::uint64_t count = 0;
  for (;;) {
    auto got = file.read(std::span<char>(buffer.get(), CHUNK));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return count;
    hasher.update(std::string_view(buffer.get(), *got));
    count += *got;
    if (after) after(count);
  }
}

// A reader thread fills a ring of slots while this thread digests the filled ones, in order.
// The first read error ends it as it would end digest_in_turn. Not none only when the thread
// could not be started (nothing has been read then).
std::optional<os::IoResult<std::uint64_t>> digest_read_ahead(os::fs::File& file, Sha256& hasher,
                                                             const ChunkFn& after) {
  struct Ring {
    std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(SLOT * SLOTS);
    std::size_t sizes[SLOTS] = {};
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t filled = 0;    // slots the reader has finished
    std::uint64_t digested = 0;  // slots this thread has finished
    bool end = false;            // the reader is done: at the end, or failed
    bool quit = false;           // this thread no longer wants slots
    std::optional<os::IoError> error;
  } ring;

  const auto read_all = [&] {
    for (std::uint64_t next = 0;; ++next) {
      {
        std::unique_lock lock(ring.mutex);
        ring.changed.wait(lock, [&] { return ring.quit || next - ring.digested < SLOTS; });
        if (ring.quit) return;
      }
      const std::size_t slot = next % SLOTS;
      auto got = file.read(std::span<char>(ring.bytes.get() + slot * SLOT, SLOT));
      std::lock_guard lock(ring.mutex);
      if (!got) {
        ring.error = got.error();
        ring.end = true;
      } else if (*got == 0) {
        ring.end = true;
      } else {
        ring.sizes[slot] = *got;
        ring.filled = next + 1;
      }
      ring.changed.notify_one();
      if (ring.end) return;
    }
  };
  std::jthread reader;
  try {
    reader = std::jthread(read_all);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  const auto stop_reader = [&] {
    {
      std::lock_guard lock(ring.mutex);
      ring.quit = true;
    }
    ring.changed.notify_one();
  };

  std::uint64_t count = 0;
  for (std::uint64_t next = 0;; ++next) {
    {
      std::unique_lock lock(ring.mutex);
      ring.changed.wait(lock, [&] { return ring.filled > next || ring.end; });
      if (ring.error) return std::unexpected(*ring.error);
      if (ring.filled == next) return count;  // the end, every slot digested
    }
    const std::size_t slot = next % SLOTS;
    const std::size_t size = ring.sizes[slot];
    try {
      hasher.update(std::string_view(ring.bytes.get() + slot * SLOT, size));
      count += size;
      if (after) after(count);
    } catch (...) {
      stop_reader();
      throw;
    }
    {
      std::lock_guard lock(ring.mutex);
      ring.digested = next + 1;
    }
    ring.changed.notify_one();
  }
}

}  // namespace

void Sha256::update(std::string_view bytes) { context_.update(bytes.data(), bytes.size()); }

std::array<std::uint8_t, 32> Sha256::finish() { return context_.finish(); }

std::string Sha256::finish_hex() {
  const auto digest = finish();
  std::string out;
  out.reserve(64);
  util::hex_lower(digest, out);
  return out;
}

os::IoResult<std::optional<FileDigest>> hash_file(std::string_view path) {
  auto opened = os::fs::File::open(path, os::fs::OpenMode::Read);
  if (!opened) {
    if (opened.error().kind == os::ErrorKind::NotFound) return std::nullopt;
    return std::unexpected(opened.error());
  }
  os::fs::File& file = *opened;
  const auto before = file.metadata();

  ChunkFn on_chunk;
#ifdef RUVO_TEST_HOOKS
  if (auto hook = current_chunk_hook()) {
    on_chunk = [hook = std::move(hook), path](std::uint64_t done) { (*hook)(path, done); };
  }
#endif
  struct Running {
    unsigned count = files_hashing.fetch_add(1) + 1;
    ~Running() { files_hashing.fetch_sub(1); }
  } running;
  Sha256 hasher;
  std::optional<os::IoResult<std::uint64_t>> digested;
  if (before && before->size >= READ_AHEAD_FROM && read_ahead_pays(running.count)) {
    digested = digest_read_ahead(file, hasher, on_chunk);
  }
  if (!digested) digested = digest_in_turn(file, hasher, on_chunk);
  if (!*digested) return std::unexpected(digested->error());
  const std::uint64_t count = **digested;
  thread_hashed_bytes += count;

  const auto after = file.metadata();
  FileDigest digest;
  digest.size = count;
  digest.stable = before && after && before->size == after->size && after->size == count &&
                  before->last_write == after->last_write;
  digest.modified = before ? before->last_write : 0;
  digest.sha256 = hasher.finish_hex();
  return digest;
}

std::uint64_t hashed_bytes() { return thread_hashed_bytes; }

void add_hashed_bytes(std::uint64_t bytes) { thread_hashed_bytes += bytes; }

os::IoResult<std::optional<std::pair<std::uint64_t, std::string>>> hash_file_cached(
    std::string_view path) {
  const std::string key = cache_key(path);
  const auto meta = os::fs::metadata(path);
  if (!meta) {
    if (meta.error().kind != os::ErrorKind::NotFound) return std::unexpected(meta.error());
    forget(key);
    return std::nullopt;
  }
  {
    std::lock_guard lock(cache_mutex);
    const auto found = cache().find(key);
    if (found != cache().end() && found->second.size == meta->size &&
        found->second.modified == meta->last_write) {
      return std::pair{found->second.size, found->second.sha256};
    }
  }
  // The lock is never held while the file is read.
  auto digest = hash_file(path);
  if (!digest) return std::unexpected(digest.error());
  if (!*digest) {
    forget(key);
    return std::nullopt;
  }
  const FileDigest& got = **digest;
  {
    std::lock_guard lock(cache_mutex);
    if (got.stable) {
      cache().insert_or_assign(key, CacheEntry{got.size, got.modified, got.sha256});
    } else {
      cache().erase(key);
    }
  }
  return std::pair{got.size, got.sha256};
}

#ifdef RUVO_TEST_HOOKS
void set_hash_chunk_hook(std::function<void(std::string_view path, std::uint64_t done)> hook) {
  std::lock_guard lock(hook_mutex);
  chunk_hook = hook ? std::make_shared<const ChunkHook>(std::move(hook)) : nullptr;
}
#endif

std::string sha256_hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish_hex();
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace ruvo::hash
