// Shared parts of the HTTP tests: a world with the test CA trusted and no proxy variables,
// writers over strings and real files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault/fault.h"
#include "http/http.h"
#include "os/fs.h"
#include "support/http_server.h"
#include "support/world_fixture.h"

namespace ruvo::test {

inline constexpr std::string_view APPDATA = R"(C:\Users\gamer\AppData\Roaming)";
inline constexpr std::string_view LOG_FILE =
    R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\launcher.log)";

class HttpTest : public WorldTest {
 protected:
  void SetUp() override {
    trust_test_ca(world);
    world.set_env("APPDATA", std::string(APPDATA));
    world.set_env("RUVO_TEST_REPORT_BASE", std::nullopt);
  }
  std::string log_text() const { return world.read_file(LOG_FILE); }
};

// Bytes that differ at every position a shifted copy would, so a misplaced piece shows.
inline std::string pattern_bytes(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t state = 2463534242u;
  for (char& c : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state & 0xFF);
  }
  return out;
}

inline fault::DownloadFaultKind fault_of(const os::IoError& error) {
  return fault::kind_of_io_error(error);
}

class StringWriter : public http::Writer {
 public:
  os::IoResult<void> write_all(std::string_view chunk) override {
    bytes += chunk;
    chunks.push_back(chunk.size());
    return {};
  }
  std::string bytes;
  std::vector<std::size_t> chunks;
};

// A partial file in the world, appended to from its end.
class FileSink : public http::DownloadSink {
 public:
  explicit FileSink(const std::string& path) {
    auto opened = os::fs::File::open(path, os::fs::OpenMode::ReadWrite);
    if (!opened) {
      ADD_FAILURE() << opened.error().text();
      return;
    }
    file_.emplace(std::move(*opened));
    auto size = file_->size();
    if (size) (void)file_->seek(*size);
  }
  os::IoResult<void> write_all(std::string_view chunk) override { return file_->write_all(chunk); }
  os::IoResult<void> restart() override {
    ++restarts;
    if (auto cut = file_->set_len(0); !cut) return cut;
    return file_->seek(0);
  }
  int restarts = 0;

 private:
  std::optional<os::fs::File> file_;
};

}  // namespace ruvo::test
