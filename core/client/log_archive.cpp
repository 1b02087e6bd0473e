// ZIP archives of log files: deflate, every entry dated 1980-01-01 00:00:00. An archive on
// disk is streamed through a temporary file (entries read a chunk at a time, so large dumps
// never sit in memory whole) and renamed into place only when complete, so a failed run
// never leaves a half-written archive under its final name.
#include <zip.h>

#include <cstdio>
#include <algorithm>
#include <memory>
#include <optional>

#include "client/links.h"
#include "client/log_archive.h"
#include "os/fs.h"

namespace ruvo::client {

namespace fs = os::fs;

namespace {

// DOS date 1980-01-01 (year 0, month 1, day 1) and time 00:00:00.
constexpr zip_uint16_t DOS_DATE_1980_01_01 = 33;
// The date packs the year since 1980, the month and the day as year * 512 + month * 32 + day, so 0
// + 32 + 1 = 33. With both stamps fixed, the entries carry no real file time.
constexpr zip_uint16_t DOS_TIME_MIDNIGHT = 0;

// A ZIP file of no entries: just the end-of-central-directory record.
constexpr std::string_view EMPTY_ARCHIVE{"PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22};

os::IoError zip_failure(std::string_view what, const char* text) {
  std::string message(what);
  message += ": ";
  message += text ? text : "unknown error";
  return os::IoError::from_kind(os::ErrorKind::Other, std::move(message));
}

// The text belongs to `error`, so call this before zip_error_fini; the message is a copy and
// outlives it.
os::IoError zip_failure(std::string_view what, zip_error_t* error) {
  return zip_failure(what, zip_error_strerror(error));
}

struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

// Discarding drops the pending changes without writing, so an early return never starts the
// output. After a successful zip_close the pointer must be released instead, or the archive would
// be freed twice.
struct ArchiveDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDiscard>;

// The archive of the entries. The contents are borrowed until the function returns.
os::IoResult<std::string> build_archive(std::span<const std::pair<std::string_view, std::string_view>> entries) {
  // libzip writes no file for an archive without entries, so the empty archive comes from the
  // constant.
  if (entries.empty()) return std::string(EMPTY_ARCHIVE);
  zip_error_t error;
  zip_error_init(&error);
  SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) {
    auto failure = zip_failure("zip buffer", &error);
    zip_error_fini(&error);
    return std::unexpected(failure);
  }
  // On success the archive takes over the reference held by `buffer`; on failure `buffer` still
  // owns it and frees it.
  ArchivePtr archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
  if (!archive) {
    auto failure = zip_failure("zip open", &error);
    zip_error_fini(&error);
    return std::unexpected(failure);
  }
  zip_error_fini(&error);
  // The archive owns the buffer now; the extra reference keeps it past zip_close.
  zip_source_keep(buffer.get());

  for (const auto& [name, content] : entries) {
    // The final 0 tells libzip not to free the content. It is read during zip_close, so the
    // caller's bytes must stay in place until then.
    zip_source_t* data = zip_source_buffer(archive.get(), content.data(), content.size(), 0);
    if (!data) return std::unexpected(zip_failure("zip entry", zip_strerror(archive.get())));
    const std::string entry_name(name);
    const zip_int64_t index = zip_file_add(archive.get(), entry_name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // zip_file_add takes the source over only when it succeeds, so a refused one is freed here.
      zip_source_free(data);
      return std::unexpected(zip_failure("zip entry " + entry_name, zip_strerror(archive.get())));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // Level 0 asks for libzip's default deflate level, not for storing.
    if (zip_set_file_compression(archive.get(), at, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive.get(), at, DOS_TIME_MIDNIGHT, DOS_DATE_1980_01_01, 0) != 0) {
      return std::unexpected(zip_failure("zip entry " + entry_name, zip_strerror(archive.get())));
    }
  }
  // Compression and writing happen here. On failure the archive stays open, so its error text can
  // be read and ArchivePtr then discards it.
  if (zip_close(archive.get()) != 0) {
    return std::unexpected(zip_failure("zip close", zip_strerror(archive.get())));
  }
  (void)archive.release();  // closed and freed by zip_close

  if (zip_source_open(buffer.get()) != 0) {
    return std::unexpected(zip_failure("zip read", zip_error_strerror(zip_source_error(buffer.get()))));
  }
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const zip_int64_t n = zip_source_read(buffer.get(), chunk, sizeof chunk);
    if (n < 0) {
      auto failure = zip_failure("zip read", zip_error_strerror(zip_source_error(buffer.get())));
      zip_source_close(buffer.get());
      return std::unexpected(failure);
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  zip_source_close(buffer.get());
  return bytes;
}

// One entry's file, read through the file system seam while the archive is written.
struct FileIn {
  std::string path;
  std::optional<fs::File> file{};
  // The file system's own error, kept because libzip's error carries just a code; zip_logs_to_file
  // returns this one first.
  std::optional<os::IoError> failure{};
  zip_error_t error{};

  // Records the failure on both sides: `failure` for the caller, `error` for libzip, which fetches
  // it with ZIP_SOURCE_ERROR after the -1.
  zip_int64_t fail(os::IoError io) {
    failure = std::move(io);
    zip_error_set(&error, ZIP_ER_READ, 0);
    return -1;
  }
};

// libzip drives this during zip_close: open, reads until one returns 0, then close. `state` is a
// FileIn owned by zip_logs_to_file.
zip_int64_t file_in_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* in = static_cast<FileIn*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      auto opened = fs::File::open(in->path, fs::OpenMode::Read);
      if (!opened) return in->fail(opened.error());
      in->file.emplace(std::move(*opened));
      return 0;
    }
    case ZIP_SOURCE_READ: {
      auto got = in->file->read(std::span<char>(static_cast<char*>(data), static_cast<std::size_t>(len)));
      if (!got) return in->fail(got.error());
      return static_cast<zip_int64_t>(*got);
    }
    case ZIP_SOURCE_CLOSE:
      in->file.reset();
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      // No field is marked valid, so no size is promised. libzip counts the bytes it reads, and a
      // log that grows meanwhile contradicts nothing.
      zip_stat_init(st);
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&in->error, data, len);
    case ZIP_SOURCE_FREE:
      // Must not touch `state`: on an early return of zip_logs_to_file the inputs are destroyed
      // before the archive, whose discard still sends this command.
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

// The archive being written: to a temporary file through the seam, renamed over the final
// name only once complete and flushed.
struct ArchiveOut {
  std::string path;
  std::string tmp;
  std::optional<fs::File> file{};
  // `pos` is the write offset and `end` the size so far; they differ after a seek back.
  zip_uint64_t pos = 0;
  zip_uint64_t end = 0;
  std::optional<os::IoError> failure{};
  zip_error_t error{};

  zip_int64_t fail(os::IoError io) {
    failure = std::move(io);
    zip_error_set(&error, ZIP_ER_WRITE, 0);
    return -1;
  }
};

// The write side of zip_close: begin, then writes and seeks, then either commit or rollback. The
// final name is touched by the commit alone.
zip_int64_t archive_out_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* out = static_cast<ArchiveOut*>(state);
  switch (cmd) {
    case ZIP_SOURCE_BEGIN_WRITE: {
      // Created new, never opened through a link planted at the name: that would overwrite
      // whatever file the link points to. A stale copy of an earlier run goes first.
      const std::string folder = fs::parent(out->tmp);
      // The folder itself is the base and is not examined; the check covers the temporary name
      // inside it.
      if (auto checked = ensure_no_links(folder, fs::file_name(out->tmp)); !checked)
        return out->fail(checked.error());
      if (fs::symlink_metadata(out->tmp)) {
        if (auto removed = fs::remove_file(out->tmp); !removed) return out->fail(removed.error());
      }
      // CreateNew refuses an existing name, so one that appears after the removal above ends the
      // run instead of being overwritten.
      auto opened = fs::File::open(out->tmp, fs::OpenMode::CreateNew);
      if (!opened) return out->fail(opened.error());
      out->file.emplace(std::move(*opened));
      out->pos = out->end = 0;
      return 0;
    }
    case ZIP_SOURCE_WRITE: {
      auto written = out->file->write_all(std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(len)));
      if (!written) return out->fail(written.error());
      out->pos += len;
      // libzip seeks back to fill in entry headers. With end = 1000, a seek to 14 and a 12-byte
      // write give pos = 26 while end stays 1000.
      out->end = std::max(out->end, out->pos);
      return static_cast<zip_int64_t>(len);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      // Resolves a request relative to the start, `pos` or `end`. A bad request sets `error`
      // itself, so `failure` stays empty and the caller gets libzip's text.
      const zip_int64_t at = zip_source_seek_compute_offset(out->pos, out->end, data, len, &out->error);
      if (at < 0) return -1;
      if (auto sought = out->file->seek(static_cast<std::uint64_t>(at)); !sought) return out->fail(sought.error());
      out->pos = static_cast<zip_uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(out->pos);
    case ZIP_SOURCE_COMMIT_WRITE: {
      // The order matters: flush the data, close the handle, then rename. Renaming first could
      // leave the final name on data not yet on disk, and Windows can refuse to rename an open
      // file.
      if (auto synced = out->file->sync(); !synced) return out->fail(synced.error());
      out->file.reset();
      if (auto renamed = fs::rename(out->tmp, out->path); !renamed) {
        (void)fs::remove_file(out->tmp);
        return out->fail(renamed.error());
      }
      return 0;
    }
    case ZIP_SOURCE_ROLLBACK_WRITE:
      out->file.reset();
      (void)fs::remove_file(out->tmp);
      return 0;
    // libzip asks for this when an archive ends up without entries; zip_logs_to_file returns
    // before that can happen.
    case ZIP_SOURCE_REMOVE:
      return 0;
    case ZIP_SOURCE_STAT: {
      // A new archive: nothing to read from the target.
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      return sizeof(*st);
    }
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&out->error, data, len);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE,
                                            ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE,
                                            ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    default:
      zip_error_set(&out->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

std::vector<LogFile> existing_files(std::span<const LogFile> files) {
  std::vector<LogFile> out;
  for (const LogFile& file : files) {
    // A file can still vanish after this check; its open then fails during zip_close and the whole
    // archive with it.
    if (fs::is_file(file.path)) out.push_back(file);
  }
  return out;
}

// Up to zip_close this only registers sources; the files are opened and the archive written there,
// through the two callbacks.
os::IoResult<std::size_t> zip_logs_to_file(std::span<const LogFile> files, std::string_view archive_path) {
  const std::vector<LogFile> kept = existing_files(files);
  if (kept.empty()) return std::unexpected(os::IoError::from_kind(os::ErrorKind::NotFound, "no log files"));
  const std::string tmp = std::string(archive_path) + ".tmp";
  ArchiveOut out{std::string(archive_path), tmp};
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_function_create(archive_out_callback, &out, &error);
  if (!target) {
    auto failure = zip_failure("zip target", &error);
    zip_error_fini(&error);
    return std::unexpected(failure);
  }
  // ZIP_CREATE allows a target that does not exist yet. On success the archive owns `target`,
  // which is why only the failure branch frees it.
  ArchivePtr archive(zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!archive) {
    auto failure = zip_failure("zip open", &error);
    zip_error_fini(&error);
    zip_source_free(target);
    return std::unexpected(failure);
  }
  zip_error_fini(&error);

  // Each entry is read while the archive is written, a chunk at a time.
  std::vector<std::unique_ptr<FileIn>> inputs;
  for (const LogFile& file : kept) {
    // libzip keeps the raw pointer, so each FileIn has its own allocation and stays put when the
    // vector grows.
    inputs.push_back(std::make_unique<FileIn>(FileIn{file.path}));
    zip_source_t* data = zip_source_function(archive.get(), file_in_callback, inputs.back().get());
    if (!data) return std::unexpected(zip_failure("zip entry", zip_strerror(archive.get())));
    const zip_int64_t index = zip_file_add(archive.get(), file.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(data);
      return std::unexpected(zip_failure("zip entry " + file.name, zip_strerror(archive.get())));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive.get(), at, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive.get(), at, DOS_TIME_MIDNIGHT, DOS_DATE_1980_01_01, 0) != 0) {
      return std::unexpected(zip_failure("zip entry " + file.name, zip_strerror(archive.get())));
    }
  }
  if (zip_close(archive.get()) != 0) {
    // The first I/O error of an entry or of the target, as the file system reported it.
    for (const auto& input : inputs) {
      if (input->failure) return std::unexpected(*input->failure);
    }
    if (out.failure) return std::unexpected(*out.failure);
    return std::unexpected(zip_failure("zip close", zip_strerror(archive.get())));
  }
  (void)archive.release();  // closed and freed by zip_close
  return kept.size();
}

os::IoResult<std::string> zip_logs_in_memory(std::span<const std::pair<std::string, std::string>> entries) {
  std::vector<std::pair<std::string_view, std::string_view>> views;
  views.reserve(entries.size());
  for (const auto& [name, content] : entries) views.emplace_back(name, content);
  return build_archive(views);
}

}  // namespace ruvo::client
