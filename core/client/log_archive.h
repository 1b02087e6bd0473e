// ZIP archives of the log files.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/io_error.h"

namespace ruvo::client {

struct LogFile {
  std::string path;  // the file
  std::string name;  // the entry name inside the archive
};
// The files that are regular files, in their order.
std::vector<LogFile> existing_files(std::span<const LogFile> files);
// A deflate ZIP of the existing files; "no log files" (NotFound) when none exists. The
// archive appears under its name only when complete.
os::IoResult<std::size_t> zip_logs_to_file(std::span<const LogFile> files, std::string_view archive_path);
// A deflate ZIP of (name, content) entries; no entries give the 22-byte empty archive.
os::IoResult<std::string> zip_logs_in_memory(std::span<const std::pair<std::string, std::string>> entries);

}  // namespace ruvo::client
