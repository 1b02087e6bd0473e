// The file system as the launcher expects Windows to behave. Paths are UTF-8 texts in
// Windows form ("C:\Games\GTA San Andreas\gta_sa.exe"); '\' and '/' both separate.
// Every failure carries the Windows error code (see io_error.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/io_error.h"

namespace ruvo::os::fs {

// Last-write times are 100 ns intervals since 1601-01-01 UTC, as Windows keeps them.
using FileTime = std::uint64_t;
inline constexpr FileTime UNIX_EPOCH_AS_FILETIME = 116444736000000000ULL;

struct Metadata {
  bool is_dir = false;
  bool is_file = false;
  bool is_reparse_point = false;  // symlink or junction
  bool readonly = false;
  std::uint64_t size = 0;
  FileTime last_write = 0;
};

struct DirEntry {
  std::string name;   // the entry's own name, no folder
  Metadata metadata;  // of the entry itself, links not followed
};

// Resolves a Windows path text to the native path of the stand-in (the world's drive
// table); a text without a drive letter is used as it is. Fails for an unmapped drive.
IoResult<std::string> native_path(std::string_view path);

// Windows joining: a '\' is inserted only where `base` does not end with '\' or '/'.
std::string join(std::string_view base, std::string_view name);
// `base` joined with each name in turn.
std::string join(std::string_view base, std::initializer_list<std::string_view> names);
// The folder part of a path ("C:\a\b" -> "C:\a"); empty when there is none.
std::string parent(std::string_view path);
// The last component of a path.
std::string file_name(std::string_view path);

IoResult<Metadata> metadata(std::string_view path);          // follows links
IoResult<Metadata> symlink_metadata(std::string_view path);  // the link itself
bool exists(std::string_view path);                          // follows links; false on any error
bool is_dir(std::string_view path);
bool is_file(std::string_view path);

IoResult<std::string> read(std::string_view path);  // whole file as bytes
// Reads at most `max_bytes`; a larger file fails with an InvalidData error (no OS code).
IoResult<std::string> read_limited(std::string_view path, std::uint64_t max_bytes);
IoResult<void> write(std::string_view path, std::string_view bytes);      // create or truncate
IoResult<void> write_new(std::string_view path, std::string_view bytes);  // kFileExists when present
// Writes `bytes` to `tmp_path`, flushes them to disk, then renames over `path`. Whatever
// is at `tmp_path` (a stale file, a link) is removed first and the temporary file is
// created new, so nothing is ever written through a link planted at that name.
IoResult<void> write_atomic(std::string_view path, std::string_view tmp_path, std::string_view bytes);
IoResult<void> append(std::string_view path, std::string_view bytes);

IoResult<void> create_dir(std::string_view path);
IoResult<void> create_dir_all(std::string_view path);
IoResult<void> remove_file(std::string_view path);  // also removes a link (to a file or a folder)
IoResult<void> remove_dir(std::string_view path);   // empty folders only
// Removes a tree; links at any depth are removed as links, never followed. Like Windows'
// tree removal it takes read-only entries too. A link given as `path` is removed as a link.
IoResult<void> remove_dir_all(std::string_view path);
// Files: replaces an existing target file (MoveFileEx with replace). Folders: never
// replaces anything (kAlreadyExists when the target exists).
IoResult<void> rename(std::string_view from, std::string_view to);
IoResult<void> copy_file(std::string_view from, std::string_view to);  // replaces the target
// What a listing does with an entry whose metadata cannot be read. An entry removed while
// the folder is listed is never listed, whichever is chosen.
enum class Unreadable : std::uint8_t {
  Fail,  // the listing fails with that entry's error
  Skip,  // the entry is left out
};
// Sorted by name.
IoResult<std::vector<DirEntry>> read_dir(std::string_view path,
                                         Unreadable unreadable = Unreadable::Fail);

IoResult<void> set_readonly(std::string_view path, bool readonly);
IoResult<void> set_last_write(std::string_view path, FileTime time);
// A reparse point at `link` that points to `target` (a folder or file).
IoResult<void> create_symlink(std::string_view target, std::string_view link);

// Bytes available to the caller on the volume that holds `path`.
IoResult<std::uint64_t> free_space(std::string_view path);

enum class OpenMode : std::uint8_t {
  Read,        // existing file, read only
  Write,       // create or truncate
  CreateNew,   // fails with kFileExists when present
  Append,      // create when missing, writes at the end
  ReadWrite,   // create when missing, keep contents
};

// An open file. Movable, closes on destruction.
class File {
 public:
  static IoResult<File> open(std::string_view path, OpenMode mode);
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  ~File();

  // Returns 0 at the end of the file.
  IoResult<std::size_t> read(std::span<char> buffer);
  IoResult<void> read_exact(std::span<char> buffer);  // UnexpectedEof when short
  IoResult<void> write_all(std::string_view bytes);
  IoResult<void> seek(std::uint64_t offset);
  IoResult<std::uint64_t> size() const;
  IoResult<Metadata> metadata() const;  // of the open file (a Metadata fault hook applies)
  IoResult<void> set_len(std::uint64_t len);
  IoResult<void> sync();  // flushes data to the disk
  // Closes the file and reports what closing found (a write the system could not finish);
  // later calls fail with kInvalidHandle. The destructor closes silently.
  IoResult<void> close();

 private:
  File() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Fault hooks: failures that cannot be produced on demand on this machine (a sharing
// violation, a full disk, access denied while running as root). A hook makes the next
// `times` calls of `op` on a path whose comparison key equals that of `path` fail with
// the Windows error `code` (a negative `times`: every call until cleared). Hooks are
// process-wide; clear them between tests. A child process also takes hooks from the
// environment variable RUVO_FS_FAULTS (see os/posix/README.md).
// ListEntry is reading a listed entry's metadata inside read_dir (the entry's own path is
// matched); Any does not include it, so that listing a folder never uses up a hook meant
// for one of its files.
// Sync is File::sync (flushing a file to the disk), Close is File::close. RenameFrom is a
// rename of the path away only (not onto it), so that moving a folder there and back again
// can fail on the way back.
enum class FaultOp : std::uint8_t {
  Open,
  Read,
  Write,
  Rename,
  Remove,
  CreateDir,
  Metadata,
  Any,
  ListEntry,
  Sync,
  Close,
  RenameFrom
};
void inject_fault(FaultOp op, std::string_view path, std::int32_t code, int times = 1);
void clear_faults();

}  // namespace ruvo::os::fs
