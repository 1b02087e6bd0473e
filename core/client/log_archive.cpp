// ZIP archives of log files: deflate, every entry dated 1980-01-01 00:00:00. The archive
// is built in memory and written through a temporary file, so a failed run never leaves a
// half-written archive under its final name.
#include <zip.h>

#include <cstdio>
#include <memory>

#include "client/log_archive.h"
#include "os/fs.h"

namespace ruvo::client {

namespace fs = os::fs;

namespace {

// DOS date 1980-01-01 (year 0, month 1, day 1) and time 00:00:00.
constexpr zip_uint16_t DOS_DATE_1980_01_01 = 33;
constexpr zip_uint16_t DOS_TIME_MIDNIGHT = 0;

// A ZIP file of no entries: just the end-of-central-directory record.
constexpr std::string_view EMPTY_ARCHIVE{"PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22};

os::IoError zip_failure(std::string_view what, const char* text) {
  std::string message(what);
  message += ": ";
  message += text ? text : "unknown error";
  return os::IoError::from_kind(os::ErrorKind::Other, std::move(message));
}

os::IoError zip_failure(std::string_view what, zip_error_t* error) {
  return zip_failure(what, zip_error_strerror(error));
}

struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

struct ArchiveDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDiscard>;

// The archive of the entries. The contents are borrowed until the function returns.
os::IoResult<std::string> build_archive(std::span<const std::pair<std::string_view, std::string_view>> entries) {
  if (entries.empty()) return std::string(EMPTY_ARCHIVE);
  zip_error_t error;
  zip_error_init(&error);
  SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) {
    auto failure = zip_failure("zip buffer", &error);
    zip_error_fini(&error);
    return std::unexpected(failure);
  }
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
    zip_source_t* data = zip_source_buffer(archive.get(), content.data(), content.size(), 0);
    if (!data) return std::unexpected(zip_failure("zip entry", zip_strerror(archive.get())));
    const std::string entry_name(name);
    const zip_int64_t index = zip_file_add(archive.get(), entry_name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(data);
      return std::unexpected(zip_failure("zip entry " + entry_name, zip_strerror(archive.get())));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive.get(), at, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive.get(), at, DOS_TIME_MIDNIGHT, DOS_DATE_1980_01_01, 0) != 0) {
      return std::unexpected(zip_failure("zip entry " + entry_name, zip_strerror(archive.get())));
    }
  }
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

}  // namespace

std::vector<LogFile> existing_files(std::span<const LogFile> files) {
  std::vector<LogFile> out;
  for (const LogFile& file : files) {
    if (fs::is_file(file.path)) out.push_back(file);
  }
  return out;
}

os::IoResult<std::size_t> zip_logs_to_file(std::span<const LogFile> files, std::string_view archive_path) {
  const std::vector<LogFile> kept = existing_files(files);
  if (kept.empty()) return std::unexpected(os::IoError::from_kind(os::ErrorKind::NotFound, "no log files"));
  std::vector<std::string> contents;
  contents.reserve(kept.size());
  for (const LogFile& file : kept) {
    auto content = fs::read(file.path);
    if (!content) return std::unexpected(content.error());
    contents.push_back(std::move(*content));
  }
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  entries.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) entries.emplace_back(kept[i].name, contents[i]);
  auto bytes = build_archive(entries);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string tmp = std::string(archive_path) + ".tmp";
  if (auto written = fs::write_atomic(archive_path, tmp, *bytes); !written) {
    return std::unexpected(written.error());
  }
  return kept.size();
}

os::IoResult<std::string> zip_logs_in_memory(std::span<const std::pair<std::string, std::string>> entries) {
  std::vector<std::pair<std::string_view, std::string_view>> views;
  views.reserve(entries.size());
  for (const auto& [name, content] : entries) views.emplace_back(name, content);
  return build_archive(views);
}

}  // namespace ruvo::client
