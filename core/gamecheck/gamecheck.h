// The stock game-file check: whether the game files that matter for fair play are still
// those of GTA San Andreas 1.0 US. Reads only; reports every problem per file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hash/parallel.h"
#include "os/fs.h"

namespace ruvo::gamecheck {

enum class MismatchCategory : std::uint8_t { gameplay, visual_other };
enum class MismatchReason : std::uint8_t { different, missing };

// "gameplay" / "visual_other", "different" / "missing".
std::string_view to_text(MismatchCategory category);
std::string_view to_text(MismatchReason reason);

// A digest as 64 lower-case hexadecimal characters: of the whole file (Full), or of its
// first and its last MiB (HeadTail, `tail` set).
struct StockDigest {
  enum class Kind : std::uint8_t { Full, HeadTail };
  Kind kind = Kind::Full;
  std::string head;  // the whole file's digest for Full
  std::string tail;  // HeadTail only
  friend bool operator==(const StockDigest&, const StockDigest&) = default;
};

// One row of the stock table. A row without a known digest is checked by its size only.
struct StockFile {
  std::string path;  // relative, '/' separators
  std::uint64_t size = 0;
  StockDigest::Kind kind = StockDigest::Kind::Full;
  std::optional<StockDigest> digest;
  MismatchCategory category = MismatchCategory::visual_other;
  friend bool operator==(const StockFile&, const StockFile&) = default;
};

// The table as kept in deploy/stock_files.tsv: one row per line, tab-separated
// "path  size  full|head_tail  digest  gameplay|visual_other"; the digest is "-" when
// unknown, "head:tail" for head_tail. Blank lines and lines starting with '#' are skipped.
std::expected<std::vector<StockFile>, std::string> parse_stock_table(std::string_view text);
std::string_view builtin_stock_table_text();
// The compiled-in table, parsed once.
const std::expected<std::vector<StockFile>, std::string>& builtin_stock_table();

struct FileMismatch {
  std::string path;
  MismatchCategory category = MismatchCategory::visual_other;
  MismatchReason reason = MismatchReason::different;
  friend bool operator==(const FileMismatch&, const FileMismatch&) = default;
};

struct FileCheckError {
  std::string path;
  std::string error;
  friend bool operator==(const FileCheckError&, const FileCheckError&) = default;
};

struct GameCheckReport {
  std::vector<FileMismatch> mismatches;        // table order
  std::vector<FileCheckError> errors;          // table order
  std::vector<std::string> gameplay_mismatches;  // paths, table order
  friend bool operator==(const GameCheckReport&, const GameCheckReport&) = default;
};

// {"mismatches": [{"path","category","reason"}...], "errors": [{"path","error"}...],
//  "gameplay_mismatches": [...]}, compact.
std::string to_json(const GameCheckReport& report);

struct CachedDigest {
  StockDigest digest;
  std::uint64_t size = 0;
  os::fs::FileTime mtime = 0;
};

// Digests of checked files by full path; lives for the whole run and is guarded by the
// caller.
using GameCheckCache = std::unordered_map<std::string, CachedDigest>;

// Checks the rows of the compiled-in table below `gta_folder`. Never fails as a whole.
// Files are hashed on up to `threads` threads; the report is the same for any count.
GameCheckReport check_files(GameCheckCache& cache, std::string_view gta_folder,
                            unsigned threads = hash::default_threads());
GameCheckReport check_files(GameCheckCache& cache, std::string_view gta_folder,
                            std::span<const StockFile> table,
                            unsigned threads = hash::default_threads());

// SHA-256 of exactly the next `n` bytes of `file`, as lower-case hex.
os::IoResult<std::string> hash_exact(os::fs::File& file, std::uint64_t n);

}  // namespace ruvo::gamecheck
