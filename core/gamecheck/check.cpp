// The check of the stock game files, with its cache of digests by path, size and last-write time.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "gamecheck/gamecheck.h"
#include "hash/hash.h"
#include "hash/parallel.h"
#include "util/util.h"

namespace ruvo::gamecheck {

namespace fs = os::fs;

namespace {

constexpr std::uint64_t HEAD_TAIL_BYTES = 1'048'576;
constexpr std::size_t CHUNK = 65'536;

// Kind Other keeps these messages apart from NotFound, so judge_row reports them as errors and not
// as a missing file.
os::IoError error_of(std::string message) {
  return os::IoError::from_kind(os::ErrorKind::Other, std::move(message));
}

bool is_not_found(const os::IoError& error) { return error.kind == os::ErrorKind::NotFound; }

// `file` must stand at its start, as it does just after opening, because the head is read from the
// current position.
os::IoResult<StockDigest> digest_of(fs::File& file, std::uint64_t size, StockDigest::Kind kind) {
  StockDigest digest{.kind = kind, .head = {}, .tail = {}};
  if (kind == StockDigest::Kind::Full) {
    auto full = hash_exact(file, size);
    if (!full) return std::unexpected(full.error());
    digest.head = std::move(*full);
    return digest;
  }
  // A file of 3,000,000 bytes gives the digest of its first 1,048,576 bytes and, after a seek to
  // 1,951,424, of its last 1,048,576. Below 2 MiB the two ranges overlap; up to 1 MiB both cover
  // the whole file, and the seek goes back to 0.
  const std::uint64_t n = std::min(size, HEAD_TAIL_BYTES);
  auto head = hash_exact(file, n);
  if (!head) return std::unexpected(head.error());
  if (auto sought = file.seek(size - n); !sought) return std::unexpected(sought.error());
  auto tail = hash_exact(file, n);
  if (!tail) return std::unexpected(tail.error());
  digest.head = std::move(*head);
  digest.tail = std::move(*tail);
  return digest;
}

// Opens, digests and confirms that the file held still while it was read.
os::IoResult<StockDigest> digest_file(const std::string& path, const fs::Metadata& before,
                                      StockDigest::Kind kind) {
  auto file = fs::File::open(path, fs::OpenMode::Read);
  if (!file) return std::unexpected(file.error());
  auto digest = digest_of(*file, before.size, kind);
  if (!digest) return digest;
  // Asked both ways: if another file was put under this path meanwhile, the handle still shows the
  // old one and only the path shows the new.
  auto by_path = fs::metadata(path);
  if (!by_path) return std::unexpected(by_path.error());
  auto by_handle = file->metadata();
  if (!by_handle) return std::unexpected(by_handle.error());
  const auto same = [&](const fs::Metadata& now) {
    return now.size == before.size && now.last_write == before.last_write;
  };
  if (!same(*by_path) || !same(*by_handle)) return std::unexpected(error_of("file changed during check"));
  return digest;
}

// A gameplay row goes into both lists, so gameplay_mismatches repeats a part of mismatches.
void record(GameCheckReport& report, const StockFile& row, MismatchReason reason) {
  report.mismatches.push_back(FileMismatch{row.path, row.category, reason});
  if (row.category == MismatchCategory::gameplay) report.gameplay_mismatches.push_back(row.path);
}

std::string windows_relative(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// What the check found for one row, and what it does to the cache.
struct RowOutcome {
  enum class Verdict : std::uint8_t { same, missing, different, error };
  Verdict verdict = Verdict::same;
  std::string error;  // Verdict::error
  std::string path;   // the cache key
  // At most one of `erase` and `store` is set: a failure or a wrong size drops the old entry, a
  // fresh digest replaces it, and a cache hit or a row without a digest leaves the cache as it is.
  bool erase = false;
  std::optional<CachedDigest> store;
};

// Reads the cache, never writes it.
RowOutcome judge_row(const GameCheckCache& cache, std::string_view gta_folder, const StockFile& row) {
  RowOutcome out;
  out.path = fs::join(gta_folder, windows_relative(row.path));
  // Each failure ends here and drops the cache entry, so an old digest cannot answer for the file
  // next time.
  const auto fail = [&](const os::IoError& error) {
    out.erase = true;
    if (is_not_found(error)) {
      out.verdict = RowOutcome::Verdict::missing;
    } else {
      out.verdict = RowOutcome::Verdict::error;
      out.error = error.text();
    }
    return std::move(out);
  };

  auto meta = fs::metadata(out.path);
  if (!meta) return fail(meta.error());
  // A folder or a link in the file's place is an error for this row, not a mismatch.
  if (meta->is_dir || !meta->is_file || meta->is_reparse_point) {
    return fail(error_of("not a regular file"));
  }
  if (meta->size != row.size) {
    out.erase = true;
    out.verdict = RowOutcome::Verdict::different;
    return out;
  }
  if (!row.digest) return out;  // digest not known: the size is all there is to compare

  StockDigest digest;
  const auto cached = cache.find(out.path);
  if (cached != cache.end() && cached->second.size == meta->size &&
      cached->second.mtime == meta->last_write) {
    digest = cached->second.digest;
  } else {
    auto computed = digest_file(out.path, *meta, row.kind);
    if (!computed) return fail(computed.error());
    digest = std::move(*computed);
    // `meta` was taken before the hashing, and digest_file has confirmed that it still held
    // afterwards. The digest is stored even if it turns out to differ below, so an unchanged wrong
    // file is not hashed again either.
    out.store = CachedDigest{digest, meta->size, meta->last_write};
  }
  if (digest != *row.digest) out.verdict = RowOutcome::Verdict::different;
  return out;
}

}  // namespace

std::string_view to_text(MismatchCategory category) {
  return category == MismatchCategory::gameplay ? "gameplay" : "visual_other";
}

std::string_view to_text(MismatchReason reason) {
  return reason == MismatchReason::different ? "different" : "missing";
}

std::string to_json(const GameCheckReport& report) {
  // Made an array from the start: an untouched json value would be written as null, not [].
  nlohmann::ordered_json mismatches = nlohmann::ordered_json::array();
  for (const auto& m : report.mismatches) {
    mismatches.push_back(
        {{"path", m.path}, {"category", to_text(m.category)}, {"reason", to_text(m.reason)}});
  }
  nlohmann::ordered_json errors = nlohmann::ordered_json::array();
  for (const auto& e : report.errors) errors.push_back({{"path", e.path}, {"error", e.error}});
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["mismatches"] = std::move(mismatches);
  out["errors"] = std::move(errors);
  out["gameplay_mismatches"] = report.gameplay_mismatches;
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Reads from the current position and leaves the file `n` bytes further on. A read may give less
// than asked, hence the loop; with full reads, n = 150,000 takes 65,536, 65,536 and 18,928 bytes.
// With n = 0 nothing is read and the result is the digest of empty input.
os::IoResult<std::string> hash_exact(fs::File& file, std::uint64_t n) {
  hash::Sha256 hasher;
  std::array<char, CHUNK> buffer;
  std::uint64_t left = n;
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, CHUNK));
    auto got = file.read(std::span<char>(buffer.data(), want));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    hasher.update(std::string_view(buffer.data(), *got));
    left -= *got;
  }
  // The file ended early. A digest of the shorter content would pass for a real result, so none is
  // given.
  if (left > 0) return std::unexpected(error_of("file shortened during check"));
  return hasher.finish_hex();
}

GameCheckReport check_files(GameCheckCache& cache, std::string_view gta_folder, unsigned threads) {
#ifdef RUVO_TEST_HOOKS
  // Test builds: RUVO_TEST_STOCK_TABLE names a table file in place of the built-in one, so
  // that a test world's stand-in game files can be the stock ones.
  if (auto path = util::env_var("RUVO_TEST_STOCK_TABLE"); path && !path->empty()) {
    auto text = fs::read(*path);
    auto table = text ? parse_stock_table(*text) : std::unexpected(text.error().text());
    if (table) return check_files(cache, gta_folder, *table, threads);
    GameCheckReport report;
    report.errors.push_back(FileCheckError{"stock_files.tsv", table.error()});
    return report;
  }
#endif
  const auto& table = builtin_stock_table();
  if (!table) {
    // Cannot happen with the shipped table (a test parses it); never report "all stock".
    GameCheckReport report;
    report.errors.push_back(FileCheckError{"stock_files.tsv", table.error()});
    return report;
  }
  return check_files(cache, gta_folder, *table, threads);
}

GameCheckReport check_files(GameCheckCache& cache, std::string_view gta_folder,
                            std::span<const StockFile> table, unsigned threads) {
  // Rows are judged on the pool against the cache as it was; the cache and the report are
  // then updated in table order, as one pass over the rows would have.
  std::vector<RowOutcome> outcomes(table.size());
  const GameCheckCache& before = cache;
  // Each call writes only its own element of the presized `outcomes` and looks things up in a
  // const map, so the threads need no lock. `before` names the same map as `cache`, not a copy, so
  // nothing may write to the cache until this call is done.
  hash::for_each_index(table.size(), threads, [&](std::size_t i) {
    outcomes[i] = judge_row(before, gta_folder, table[i]);
    return true;
  });
  GameCheckReport report;
  // Going by table index makes the report the same whichever thread finished first.
  for (std::size_t i = 0; i < table.size(); ++i) {
    RowOutcome& outcome = outcomes[i];
    const StockFile& row = table[i];
    if (outcome.store) {
      cache.insert_or_assign(outcome.path, std::move(*outcome.store));
    } else if (outcome.erase) {
      cache.erase(outcome.path);
    }
    switch (outcome.verdict) {
      case RowOutcome::Verdict::same:
        break;
      case RowOutcome::Verdict::missing:
        record(report, row, MismatchReason::missing);
        break;
      case RowOutcome::Verdict::different:
        record(report, row, MismatchReason::different);
        break;
      // Whether the file is the stock one stays unknown, so the row goes to `errors` and not to
      // `mismatches`; an empty mismatch list alone does not mean that every file was checked.
      case RowOutcome::Verdict::error:
        report.errors.push_back(FileCheckError{row.path, std::move(outcome.error)});
        break;
    }
  }
  return report;
}

}  // namespace ruvo::gamecheck
