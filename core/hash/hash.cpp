// SHA-256 of files, the per-thread count of digested bytes and the process-wide hash cache.
#include <map>
#include <memory>
#include <mutex>

#include "hash/hash.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::hash {

namespace {

constexpr std::size_t CHUNK = 65'536;

thread_local std::uint64_t thread_hashed_bytes = 0;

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

#ifdef RUVO_TEST_HOOKS
  const auto hook = current_chunk_hook();
#endif
  const auto buffer = std::make_unique_for_overwrite<char[]>(CHUNK);
  Sha256 hasher;
  std::uint64_t count = 0;
  for (;;) {
    auto got = file.read(std::span<char>(buffer.get(), CHUNK));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    hasher.update(std::string_view(buffer.get(), *got));
    count += *got;
#ifdef RUVO_TEST_HOOKS
    if (hook) (*hook)(path, count);
#endif
  }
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
