// The file system on Win32. Paths go to the W calls as they are (UTF-16); the errors are the
// system's own codes. The fault hooks apply as on the stand-in, so a test build can make a
// failure the machine would not give on demand.
#include "os/fs.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "os/common/fault_table.h"
#include "os/win32/wide.h"

namespace ruvo::os::fs {

namespace {

using win32::Handle;
using win32::to_utf8;
using win32::to_wide;

std::unexpected<IoError> fail(std::int32_t code) { return std::unexpected(IoError::from_code(code)); }
// Reads the thread's last error, so it must come directly after the failed call, before another
// system call can overwrite it.
std::unexpected<IoError> fail_last() { return std::unexpected(win32::last_error()); }

std::optional<IoError> fault(FaultOp op, std::string_view path) { return detail::take_fault(op, path); }

// Joins the two 32-bit halves; high 1 and low 5 give 4294967301. The cast must come before the
// shift, as a DWORD cannot be shifted by 32 bits.
FileTime file_time(const FILETIME& t) {
  return (static_cast<FileTime>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Exactly one of is_reparse_point, is_dir and is_file ends up true. A link to a folder carries the
// directory attribute too, so the reparse bit is tested first. Links and folders report size 0,
// and a link is not reported as read-only.
Metadata metadata_of(DWORD attributes, DWORD size_high, DWORD size_low, const FILETIME& last_write) {
  Metadata m;
  m.is_reparse_point = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  m.is_dir = !m.is_reparse_point && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  m.is_file = !m.is_reparse_point && !m.is_dir;
  m.readonly = !m.is_reparse_point && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  m.size = m.is_file ? (static_cast<std::uint64_t>(size_high) << 32) | size_low : 0;
  m.last_write = file_time(last_write);
  return m;
}

Metadata metadata_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return metadata_of(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
}

// The attributes of the name itself (a link is not followed); none with the error set.
std::optional<WIN32_FILE_ATTRIBUTE_DATA> attributes_of(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return data;
}

// Opens for metadata only: no access right is asked, so neither sharing nor the read-only
// attribute stands in the way. Folders need backup semantics to be opened at all.
Handle open_for_metadata(const std::wstring& path, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  // Without this flag CreateFileW goes through the link and opens its target.
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return Handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                              nullptr));
}

// Looks the name up first and opens a handle only when a link has to be followed. For a link whose
// target is gone, follow = true therefore fails with the error of the open, while follow = false
// still describes the link itself.
IoResult<Metadata> metadata_native(const std::wstring& path, bool follow) {
  const auto data = attributes_of(path);
  if (!data) return fail_last();
  const bool link = (data->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!follow || !link) {
    return metadata_of(data->dwFileAttributes, data->nFileSizeHigh, data->nFileSizeLow, data->ftLastWriteTime);
  }
  Handle target = open_for_metadata(path, true);
  if (!target.valid()) return fail_last();
  BY_HANDLE_FILE_INFORMATION info{};
  // The error is read while the return value is built, before target is destroyed, so closing the
  // handle cannot replace it.
  if (!::GetFileInformationByHandle(target.get(), &info)) return fail_last();
  return metadata_of(info);
}

// CreateFileW with the launcher's rules for `mode`: others may read and write alongside
// (and rename or delete: Windows programs expect that of a launcher's files).
IoResult<Handle> open_native(const std::wstring& path, OpenMode mode) {
  DWORD access = 0;
  DWORD disposition = 0;
  switch (mode) {
    case OpenMode::Read:
      access = GENERIC_READ;
      disposition = OPEN_EXISTING;
      break;
    case OpenMode::Write:
      access = GENERIC_WRITE;
      // Empties an existing file at the moment of opening, before a byte is written.
      disposition = CREATE_ALWAYS;
      break;
    case OpenMode::CreateNew:
      access = GENERIC_WRITE;
      disposition = CREATE_NEW;
      break;
    case OpenMode::Append:
      // Append access without general write access makes the system put the data at the current
      // end of the file, wherever the file pointer stands.
      access = FILE_APPEND_DATA | SYNCHRONIZE;
      disposition = OPEN_ALWAYS;
      break;
    case OpenMode::ReadWrite:
      access = GENERIC_READ | GENERIC_WRITE;
      // Keeps the content of an existing file and creates a missing one empty.
      disposition = OPEN_ALWAYS;
      break;
  }
  // CREATE_ALWAYS over a hidden or system file fails unless those attributes are asked
  // for again; the launcher's own files carry neither, and asking keeps them if present.
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (mode == OpenMode::Write) {
    if (const auto data = attributes_of(path)) {
      // The mask drops the other attributes. When neither of the two is set the result is 0, and
      // FILE_ATTRIBUTE_NORMAL, which is valid only on its own, takes its place.
      attributes = data->dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
      if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    }
  }
  Handle file(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            disposition, attributes, nullptr));
  if (!file.valid()) return fail_last();
  return file;
}

// One read that may return fewer bytes than asked, so callers that need more must loop. A result
// of 0 means the end of the data, or that size was 0.
IoResult<std::size_t> read_handle(HANDLE file, char* data, std::size_t size) {
  DWORD got = 0;
  // ReadFile takes a 32-bit count. Without the cap of 1 GiB a request of 4 GiB would be cast to 0,
  // and its result would look like the end of the file.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(file, data, want, &got, nullptr)) {
    // The read end of a pipe that was closed is the end of the data.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return fail_last();
  }
  return got;
}

// Repeats until everything is written, so 3 GiB take at least three calls. Empty input succeeds
// without a call. After a failure the bytes of the earlier rounds stay in the file.
IoResult<void> write_handle(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD done = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(file, bytes.data(), want, &done, nullptr)) return fail_last();
    bytes.remove_prefix(done);
  }
  return {};
}

// Reads until the end, or fails once more than `limit` bytes are there.
IoResult<std::string> read_all(std::string_view path, std::uint64_t limit) {
  if (auto f = fault(FaultOp::Open, path)) return std::unexpected(*f);
  // Both hooks are asked before the file is opened, so an injected read failure does not touch it.
  if (auto f = fault(FaultOp::Read, path)) return std::unexpected(*f);
  auto file = open_native(to_wide(path), OpenMode::Read);
  if (!file) return std::unexpected(file.error());
  std::string out;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file->get(), &size) && size.QuadPart > 0) {
    // The reported size only saves reallocations; the loop below decides by what it really reads.
    // The limit caps the reservation: a file of 1000 bytes with a limit of 100 reserves 101.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size.QuadPart), limit) + 1));
  }
  std::string buffer(65536, '\0');
  for (;;) {
    auto n = read_handle(file->get(), buffer.data(), buffer.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.append(buffer.data(), *n);
    // Counts the bytes received and not the size reported at the start, so a file that grows
    // meanwhile is caught too. With a limit of 10, ten bytes pass and eleven fail. Up to one
    // buffer more than the limit may be in memory by then.
    if (out.size() > limit) {
      return std::unexpected(
          IoError::from_kind(ErrorKind::InvalidData, "file is larger than " + std::to_string(limit) + " bytes"));
    }
  }
  return out;
}

IoResult<void> write_with(std::string_view path, std::string_view bytes, OpenMode mode) {
  if (auto f = fault(FaultOp::Open, path)) return std::unexpected(*f);
  auto file = open_native(to_wide(path), mode);
  if (!file) return std::unexpected(file.error());
  // Asked after the open, so an injected write failure leaves the file created or emptied, as a
  // real one would.
  if (auto f = fault(FaultOp::Write, path)) return std::unexpected(*f);
  IoResult<void> result = write_handle(file->get(), bytes);
  // Closed by hand because the close can report a failure too. release() takes the handle away
  // from its owner, which would otherwise close it a second time. The close runs in either case,
  // but an earlier write error is the one returned.
  if (!::CloseHandle(file->release()) && result) result = fail_last();
  return result;
}

// Clears the read-only attribute of `path` (a file or a folder) when it has it.
void clear_readonly(const std::wstring& path, DWORD attributes) {
  // The outcome is not checked: if the attribute stays and blocks the removal that follows, that
  // call reports the error.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
}

// Removes the tree below `path` (a folder that is not a link): links are removed as links,
// never followed; read-only entries are removed too, as Windows' tree removal does.
IoResult<void> empty_folder(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = path + L"\\*";
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    // Nothing matched the pattern, so the folder is already empty.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return {};
    return fail_last();
  }
  IoResult<void> result;
  do {
    const std::wstring_view name(found.cFileName);
    // In a do-while loop, continue jumps to the condition, so the search still moves on to the
    // next entry.
    if (name == L"." || name == L"..") continue;
    const std::wstring child = path + L"\\" + std::wstring(name);
    const DWORD attributes = found.dwFileAttributes;
    // Done before any removal, as the read-only attribute can make the system refuse it.
    clear_readonly(child, attributes);
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (folder && !link) {
      // Depth first, since RemoveDirectoryW takes only an empty folder. An entry that has vanished
      // by the time it is removed counts as removed, here and in the branches below.
      result = empty_folder(child);
      if (result && !::RemoveDirectoryW(child.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        result = fail_last();
      }
    } else if (folder) {
      // A junction or a folder link: removing it removes the link, not what it points to.
      if (!::RemoveDirectoryW(child.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) result = fail_last();
    } else if (!::DeleteFileW(child.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
      result = fail_last();
    }
  } while (result && ::FindNextFileW(search, &found));
  // Kept before FindClose, which may change the last error. It means something only when the loop
  // ended because FindNextFileW failed; after a failed removal result already holds the error, and
  // this value is ignored.
  const DWORD last = ::GetLastError();
  ::FindClose(search);
  if (result && last != ERROR_NO_MORE_FILES) return fail(static_cast<std::int32_t>(last));
  return result;
}

// Tries the deepest folder first and climbs only when its parent is missing. For C:\a\b\c with
// only C:\a present, the first try fails, the recursion creates C:\a\b, and the second try creates
// c. Folders made before a later failure stay.
IoResult<void> make_dirs(const std::wstring& path) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
  // Saved at once, because attributes_of makes a system call of its own.
  const DWORD err = ::GetLastError();
  if (err == ERROR_ALREADY_EXISTS) {
    const auto data = attributes_of(path);
    // An existing folder is a success, and so is a link to a folder, which carries the directory
    // attribute. A file of that name keeps the error.
    if (data && (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return fail(static_cast<std::int32_t>(err));
  }
  if (err != ERROR_PATH_NOT_FOUND) return fail(static_cast<std::int32_t>(err));
  const std::string up = parent(to_utf8(path));
  // Ends the recursion at the top of the path, where there is no parent left or the parent is the
  // path itself.
  if (up.empty() || to_wide(up) == path) return fail(static_cast<std::int32_t>(err));
  if (auto made = make_dirs(to_wide(up)); !made) return made;
  if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
  // Someone else may have created the folder since the first try; that is as good as having made
  // it here.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    const auto data = attributes_of(path);
    if (data && (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return fail(ERROR_ALREADY_EXISTS);
  }
  return fail_last();
}

}  // namespace

// Only refuses an empty path; any other comes back unchanged, without asking the system whether it
// exists.
IoResult<std::string> native_path(std::string_view path) {
  if (path.empty()) return fail(win::kPathNotFound);
  return std::string(path);
}

// Follows links, so it fails for a link whose target is gone, where symlink_metadata succeeds.
IoResult<Metadata> metadata(std::string_view path) {
  if (auto f = fault(FaultOp::Metadata, path)) return std::unexpected(*f);
  return metadata_native(to_wide(path), true);
}

IoResult<Metadata> symlink_metadata(std::string_view path) {
  if (auto f = fault(FaultOp::Metadata, path)) return std::unexpected(*f);
  return metadata_native(to_wide(path), false);
}

IoResult<std::string> read(std::string_view path) {
  // No real file reaches this limit, as Windows keeps file sizes in a signed 64-bit number.
  return read_all(path, std::numeric_limits<std::uint64_t>::max() - 1);
}

// A file of exactly max_bytes is returned whole; a longer one gives InvalidData and none of its
// content.
IoResult<std::string> read_limited(std::string_view path, std::uint64_t max_bytes) {
  return read_all(path, max_bytes);
}

// Overwrites in place: the old content is gone once the file is open, so a failure after that
// loses it. write_atomic keeps it.
IoResult<void> write(std::string_view path, std::string_view bytes) { return write_with(path, bytes, OpenMode::Write); }

IoResult<void> write_new(std::string_view path, std::string_view bytes) {
  return write_with(path, bytes, OpenMode::CreateNew);
}

IoResult<void> append(std::string_view path, std::string_view bytes) {
  return write_with(path, bytes, OpenMode::Append);
}

// Writes the whole content to tmp_path, flushes and closes it, and only then renames it over
// `path`, so a failure before the rename leaves the old file alone. Both names must be on one
// volume, because rename does not ask MoveFileExW to copy between volumes.
IoResult<void> write_atomic(std::string_view path, std::string_view tmp_path, std::string_view bytes) {
  // Asked with the final name before the temporary file is touched; the calls below ask their own
  // hooks with tmp_path.
  if (auto f = fault(FaultOp::Write, path)) return std::unexpected(*f);
  const std::wstring tmp = to_wide(tmp_path);
  {
    // Removed as a link when it is one; a folder of that name makes this fail.
    if (auto stale = remove_file(tmp_path); !stale && stale.error().kind != ErrorKind::NotFound) return stale;
    // CreateNew fails if something has taken the name again since the removal, so no foreign file
    // or link is written through.
    auto file = File::open(tmp_path, OpenMode::CreateNew);
    if (!file) return std::unexpected(file.error());
    IoResult<void> written = file->write_all(bytes);
    // The data must be on the disk before the rename, or a power cut could leave the new name with
    // incomplete content.
    if (written) written = file->sync();
    if (written) written = file->close();
    // After a failed write or sync the file is still open here. Its handle was opened with
    // FILE_SHARE_DELETE, which lets the delete below work all the same.
    if (!written) {
      ::DeleteFileW(tmp.c_str());
      return written;
    }
  }
  if (auto renamed = rename(tmp_path, path); !renamed) {
    ::DeleteFileW(tmp.c_str());  // the old file stays as it was
    return renamed;
  }
  return {};
}

// Makes one level only. A missing parent or an existing folder is an error here, unlike in
// create_dir_all.
IoResult<void> create_dir(std::string_view path) {
  if (auto f = fault(FaultOp::CreateDir, path)) return std::unexpected(*f);
  if (path.empty()) return fail(win::kPathNotFound);
  if (!::CreateDirectoryW(to_wide(path).c_str(), nullptr)) return fail_last();
  return {};
}

IoResult<void> create_dir_all(std::string_view path) {
  if (auto f = fault(FaultOp::CreateDir, path)) return std::unexpected(*f);
  if (path.empty()) return fail(win::kPathNotFound);
  // Trailing separators go, so "C:\a\" becomes "C:\a". The three characters of "C:\" stay, since
  // "C:" alone would mean the current folder of that drive.
  std::string trimmed(path);
  while (trimmed.size() > 3 && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
  return make_dirs(to_wide(trimmed));
}

IoResult<void> remove_file(std::string_view path) {
  if (auto f = fault(FaultOp::Remove, path)) return std::unexpected(*f);
  const std::wstring wide = to_wide(path);
  // The attributes decide which call can remove the entry: DeleteFileW does not take a link to a
  // folder.
  const auto data = attributes_of(wide);
  if (!data) return fail_last();
  const bool link = (data->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // A link to a folder goes like a folder; a real folder is no file.
    if (!link) return fail(win::kAccessDenied);
    if (!::RemoveDirectoryW(wide.c_str())) return fail_last();
    return {};
  }
  if (!::DeleteFileW(wide.c_str())) return fail_last();
  return {};
}

IoResult<void> remove_dir(std::string_view path) {
  if (auto f = fault(FaultOp::Remove, path)) return std::unexpected(*f);
  const std::wstring wide = to_wide(path);
  const auto data = attributes_of(wide);
  if (!data) return fail_last();
  // A link to a folder passes this test as well, and then the link is removed, not its target. A
  // real folder must be empty for RemoveDirectoryW to succeed.
  if ((data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(win::kDirectory);
  if (!::RemoveDirectoryW(wide.c_str())) return fail_last();
  return {};
}

IoResult<void> remove_dir_all(std::string_view path) {
  if (auto f = fault(FaultOp::Remove, path)) return std::unexpected(*f);
  const std::wstring wide = to_wide(path);
  const auto data = attributes_of(wide);
  if (!data) return fail_last();
  const DWORD attributes = data->dwFileAttributes;
  // When the path itself is a link, only the link goes and the tree behind it stays untouched.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    const bool ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(wide.c_str())
                                                                 : ::DeleteFileW(wide.c_str());
    if (!ok) return fail_last();
    return {};
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(win::kDirectory);
  clear_readonly(wide, attributes);
  // Stops at the first entry that cannot be removed; what was deleted before that is not restored.
  if (auto emptied = empty_folder(wide); !emptied) return emptied;
  if (!::RemoveDirectoryW(wide.c_str())) return fail_last();
  return {};
}

IoResult<void> rename(std::string_view from, std::string_view to) {
  // Either name can trigger the injected failure, and both are asked before anything moves.
  if (auto f = fault(FaultOp::Rename, from)) return std::unexpected(*f);
  if (auto f = fault(FaultOp::Rename, to)) return std::unexpected(*f);
  const std::wstring source = to_wide(from);
  const std::wstring target = to_wide(to);
  const auto data = attributes_of(source);
  if (!data) return fail_last();
  // A folder never replaces anything; a file replaces a file (never a folder), and the
  // rename is on the disk when the call returns.
  DWORD flags = MOVEFILE_WRITE_THROUGH;
  // A link to a folder carries the directory attribute too, so it does not replace an existing
  // target either.
  if ((data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) flags |= MOVEFILE_REPLACE_EXISTING;
  if (!::MoveFileExW(source.c_str(), target.c_str(), flags)) return fail_last();
  return {};
}

IoResult<void> copy_file(std::string_view from, std::string_view to) {
  // The four hooks stand for the steps CopyFileW does inside one call. They are asked up front, so
  // an injected failure leaves no partial target. The copy itself replaces an existing target
  // file.
  if (auto f = fault(FaultOp::Open, from)) return std::unexpected(*f);
  if (auto f = fault(FaultOp::Read, from)) return std::unexpected(*f);
  if (auto f = fault(FaultOp::Open, to)) return std::unexpected(*f);
  if (auto f = fault(FaultOp::Write, to)) return std::unexpected(*f);
  // CopyFileW carries the last-write time and the attributes over, as the caller expects.
  if (!::CopyFileW(to_wide(from).c_str(), to_wide(to).c_str(), FALSE)) return fail_last();
  return {};
}

IoResult<std::vector<DirEntry>> read_dir(std::string_view path, Unreadable unreadable) {
  if (auto f = fault(FaultOp::Open, path)) return std::unexpected(*f);
  const std::wstring folder = to_wide(path);
  const auto data = attributes_of(folder);
  if (!data) return fail_last();
  if ((data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(win::kDirectory);
  std::wstring pattern = folder;
  // Adds a separator only when there is none: "C:\" gives "C:\*" and "C:\a" gives "C:\a\*".
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  std::vector<DirEntry> entries;
  if (search == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return entries;  // not even "." (a root)
    return fail_last();
  }
  do {
    const std::wstring_view wide_name(found.cFileName);
    if (wide_name == L"." || wide_name == L"..") continue;
    std::string name = to_utf8(wide_name);
    if (auto failure = fault(FaultOp::ListEntry, join(path, name))) {
      // An entry reported as not found is treated as deleted during the listing and left out in
      // either mode. Other failures end the listing unless the caller chose Skip.
      if (failure->kind == ErrorKind::NotFound || unreadable == Unreadable::Skip) continue;
      ::FindClose(search);
      return std::unexpected(*failure);
    }
    // The metadata comes from the search record without opening the entry, so a link is described
    // as a link.
    entries.push_back(DirEntry{std::move(name), metadata_of(found.dwFileAttributes, found.nFileSizeHigh,
                                                            found.nFileSizeLow, found.ftLastWriteTime)});
  } while (::FindNextFileW(search, &found));
  const DWORD last = ::GetLastError();
  ::FindClose(search);
  // A listing that breaks off gives an error, not the entries found so far.
  if (last != ERROR_NO_MORE_FILES) return fail(static_cast<std::int32_t>(last));
  // Compares the UTF-8 bytes, so the order does not depend on the file system or the locale: "B"
  // comes before "a".
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

IoResult<void> set_readonly(std::string_view path, bool readonly) {
  if (auto f = fault(FaultOp::Write, path)) return std::unexpected(*f);
  const std::wstring wide = to_wide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail_last();
  DWORD wanted = readonly ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~FILE_ATTRIBUTE_READONLY);
  // Clearing the bit of a file that has no other attribute leaves 0; FILE_ATTRIBUTE_NORMAL is the
  // value that stands for none.
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  // Nothing is written when the attribute is already as wanted.
  if (wanted != attributes && !::SetFileAttributesW(wide.c_str(), wanted)) return fail_last();
  return {};
}

IoResult<void> set_last_write(std::string_view path, FileTime time) {
  if (auto f = fault(FaultOp::Write, path)) return std::unexpected(*f);
  // Asks only for the right to change attributes. Backup semantics let folders be opened too, and
  // a link is followed, so the time of its target changes.
  Handle file(::CreateFileW(to_wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return fail_last();
  FILETIME t{};
  // Splits the value into the halves that file_time joins.
  t.dwLowDateTime = static_cast<DWORD>(time & 0xFFFFFFFFu);
  t.dwHighDateTime = static_cast<DWORD>(time >> 32);
  // The two null pointers leave the creation and last access times as they are.
  if (!::SetFileTime(file.get(), nullptr, nullptr, &t)) return fail_last();
  return {};
}

IoResult<void> create_symlink(std::string_view target, std::string_view link) {
  if (auto f = fault(FaultOp::Write, link)) return std::unexpected(*f);
  const std::wstring wide_target = to_wide(target);
  // A relative target is relative to the link's folder, as the link will read it.
  std::string resolved(target);
  // A drive letter, a leading "\\" or a leading "\" marks a target that does not depend on the
  // link's folder. For the link C:\a\l, the target "data" is looked up as C:\a\data.
  if (!(target.size() >= 2 && target[1] == ':') && !target.starts_with("\\\\") && !target.starts_with('\\')) {
    resolved = join(parent(link), target);
  }
  // Windows fixes at creation whether a link is for a file or a folder, so the target is looked up
  // first. A missing target gives a file link. The link stores the target as the caller wrote it,
  // not the resolved path.
  const auto data = attributes_of(to_wide(resolved));
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (data && (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!::CreateSymbolicLinkW(to_wide(link).c_str(), wide_target.c_str(), flags)) return fail_last();
  return {};
}

IoResult<std::uint64_t> free_space(std::string_view path) {
  if (auto f = fault(FaultOp::Metadata, path)) return std::unexpected(*f);
  ULARGE_INTEGER available{};
  // Asks for the bytes available to the calling user, which a disk quota can make smaller than the
  // free space of the volume.
  if (!::GetDiskFreeSpaceExW(to_wide(path).c_str(), &available, nullptr, nullptr)) return fail_last();
  return available.QuadPart;
}

// ---- File ----

struct File::Impl {
  Handle handle;
  std::string path;  // as the caller named it, for the fault hooks
};

IoResult<File> File::open(std::string_view path, OpenMode mode) {
  if (auto f = fault(FaultOp::Open, path)) return std::unexpected(*f);
  auto handle = open_native(to_wide(path), mode);
  if (!handle) return std::unexpected(handle.error());
  // (A folder opens only with backup semantics, which open_native does not ask: 5.)
  File file;
  // Created only after the open has succeeded, so a failed open returns no half-built File.
  file.impl_ = std::make_unique<Impl>();
  file.impl_->handle = std::move(*handle);
  file.impl_->path = std::string(path);
  return file;
}

// Defaulted here, where Impl is a complete type. A File that was moved from has no impl_, and its
// operations then give kInvalidHandle.
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
// Cannot report a failed close; a caller who needs to know calls close() first.
File::~File() = default;

// Does a single read, which may fill only part of the buffer; 0 means the end of the file or an
// empty buffer.
IoResult<std::size_t> File::read(std::span<char> buffer) {
  if (!impl_ || !impl_->handle.valid()) return fail(win::kInvalidHandle);
  if (auto f = fault(FaultOp::Read, impl_->path)) return std::unexpected(*f);
  return read_handle(impl_->handle.get(), buffer.data(), buffer.size());
}

// Goes through read(), so the handle check and the fault hook apply in each round. On failure the
// start of the buffer may already be filled and the file position moved. An empty buffer succeeds
// without touching the file.
IoResult<void> File::read_exact(std::span<char> buffer) {
  while (!buffer.empty()) {
    auto n = read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(IoError::from_kind(ErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    buffer = buffer.subspan(*n);
  }
  return {};
}

IoResult<void> File::write_all(std::string_view bytes) {
  if (!impl_ || !impl_->handle.valid()) return fail(win::kInvalidHandle);
  // Asked once per call, however many WriteFile calls the data takes.
  if (auto f = fault(FaultOp::Write, impl_->path)) return std::unexpected(*f);
  return write_handle(impl_->handle.get(), bytes);
}

IoResult<void> File::seek(std::uint64_t offset) {
  if (!impl_ || !impl_->handle.valid()) return fail(win::kInvalidHandle);
  // The system takes a signed 64-bit offset; a larger value would turn negative in the cast. An
  // offset past the end is accepted.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) return fail(win::kInvalidParameter);
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(impl_->handle.get(), to, nullptr, FILE_BEGIN)) return fail_last();
  return {};
}

IoResult<std::uint64_t> File::size() const {
  if (!impl_ || !impl_->handle.valid()) return fail(win::kInvalidHandle);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(impl_->handle.get(), &size)) return fail_last();
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Asks the open handle and not the name, so it still describes this file after the name was
// renamed or given to another file.
IoResult<Metadata> File::metadata() const {
  if (!impl_ || !impl_->handle.valid()) return fail(win::kInvalidHandle);
  if (auto f = fault(FaultOp::Metadata, impl_->path)) return std::unexpected(*f);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(impl_->handle.get(), &info)) return fail_last();
  return metadata_of(info);
}

IoResult<void> File::set_len(std::uint64_t len) {
  if (!impl_ || !impl_->handle.valid()) return fail(win::kInvalidHandle);
  if (auto f = fault(FaultOp::Write, impl_->path)) return std::unexpected(*f);
  if (len > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) return fail(win::kInvalidParameter);
  // Cuts or extends the file without moving the file position, which SetEndOfFile would need at
  // the new end first.
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(len);
  if (!::SetFileInformationByHandle(impl_->handle.get(), FileEndOfFileInfo, &info, sizeof info)) return fail_last();
  return {};
}

IoResult<void> File::close() {
  if (!impl_ || !impl_->handle.valid()) return fail(win::kInvalidHandle);
  // Taken out of impl_ before anything can fail, so the File counts as closed whatever the result,
  // and a second close() gives kInvalidHandle. An injected failure still closes the real handle.
  HANDLE handle = impl_->handle.release();
  if (auto f = fault(FaultOp::Close, impl_->path)) {
    ::CloseHandle(handle);
    return std::unexpected(*f);
  }
  if (!::CloseHandle(handle)) return fail_last();
  return {};
}

IoResult<void> File::sync() {
  if (!impl_ || !impl_->handle.valid()) return fail(win::kInvalidHandle);
  if (auto f = fault(FaultOp::Sync, impl_->path)) return std::unexpected(*f);
  // FlushFileBuffers needs write access, so a file opened with Read fails here.
  if (!::FlushFileBuffers(impl_->handle.get())) return fail_last();
  return {};
}

}  // namespace ruvo::os::fs
