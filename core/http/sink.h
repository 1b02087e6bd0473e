// The byte sink of a download and the fetcher of the file server's files, as the install
// workers use them. The file server's client carries out FileFetcher (FilesClient).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "os/io_error.h"

namespace ruvo::http {

// A byte sink that takes whole chunks.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `chunk` or fails; a refusal (such as a size limit) is an error too.
  virtual os::IoResult<void> write_all(std::string_view chunk) = 0;
};

// The writer into one partial file, which a download may start over.
class DownloadSink : public Writer {
 public:
  // Truncates to empty and counts again from zero.
  virtual os::IoResult<void> restart() = 0;
};

// Body bytes the sink holds so far, counted from the start of the file.
using ByteProgress = std::function<void(std::uint64_t)>;

// Called from several worker threads at once; keeps no state between calls.
class FileFetcher {
 public:
  virtual ~FileFetcher() = default;
  // The file from byte 0 into `out`.
  virtual os::IoResult<void> fetch(std::string_view path, Writer& out,
                                   const ByteProgress& progress) const = 0;
  // The file from `offset` on; restarts `sink` first when the server sends the whole file.
  virtual os::IoResult<void> fetch_from(std::string_view path, std::uint64_t offset,
                                        DownloadSink& sink,
                                        const ByteProgress& progress) const = 0;
};

}  // namespace ruvo::http
