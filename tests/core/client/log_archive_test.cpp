/*
 * Checks the zip archives made from log files, on disk and in memory, by having Python's zipfile
 * and the unzip tool read them back. Tests write logs into a temporary world, call the client and
 * compare the entries from python_read with those built by entry, so both must use the same field
 * order. Other tests cover missing logs, failures halfway and duplicate names, where no partial
 * archive may remain and an earlier one must survive. The external tools run through a shell, so
 * python3 and unzip have to be on the path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/log_archive.h"
#include "os/fs.h"
#include "support/world_fixture.h"

namespace ruvo {
namespace {

namespace fs = os::fs;

struct ChildRun {
  // Stays -1 when the child could not be started, so a check for 0 fails then too.
  int status = -1;
  std::string out;
};

// Runs a shell command as a child process and collects its standard output.
ChildRun run(const std::string& command) {
  ChildRun r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  // pclose gives the child's wait status, which is 0 when it exited normally with code 0.
  r.status = ::pclose(pipe);
  return r;
}

// Wraps text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'. The Python script needs this because it
// contains single quotes itself.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What Python's zipfile reads from the archive: per entry its name, compression method,
// date and time, the UTF-8 flag and the content (hex).
nlohmann::json python_read(const std::string& native_archive) {
  // testzip returns None when the checksums of the entries match, which arrives as JSON null under
  // "bad". Contents travel as hex because JSON text cannot carry arbitrary bytes.
  const std::string script =
      "import json, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "bad = z.testzip()\n"
      "print(json.dumps({'bad': bad, 'entries': [[i.filename, i.compress_type, list(i.date_time),\n"
      "    bool(i.flag_bits & 0x800), z.read(i).hex()] for i in z.infolist()]}))\n";
  const ChildRun r = run("python3 -c " + quoted(script) + " " + quoted(native_archive) + " 2>&1");
  // EXPECT rather than ASSERT, since an ASSERT returns without a value and this function has to
  // return one.
  EXPECT_EQ(r.status, 0) << r.out;
  try {
    return nlohmann::json::parse(r.out);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "zipfile output: " << r.out;
    return {};
  }
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // The cast matters where char is signed: a byte like 0xEB would be negative and index before
    // the table.
    out += digits[static_cast<unsigned char>(c) >> 4];
    out += digits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

nlohmann::json entry(std::string_view name, std::string_view content, bool utf8 = false) {
  // Method 8 is deflate, used even for empty files. The date is the fixed start of the DOS
  // calendar, not the log's own time, and the UTF-8 flag is expected just for names beyond ASCII.
  return nlohmann::json::array({name, 8, {1980, 1, 1, 0, 0, 0}, utf8, hex(content)});
}

class LogArchiveTest : public test::WorldTest {};

constexpr std::string_view DESKTOP = R"(C:\Users\p\Desktop)";
constexpr std::string_view ARCHIVE = R"(C:\Users\p\Desktop\ruvo_logs.zip)";

TEST_F(LogArchiveTest, ZipOfLogFilesReadsBackIndependently) {
  std::string binary;
  // Holds each byte value once, including zero and line breaks, to show that content is not
  // treated as text.
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  const std::string big(2'000'000, 'a');
  world.write_file(R"(C:\logs\launcher.log)", "line one\r\nline two\n");
  world.write_file(R"(C:\logs\empty.log)", "");
  world.write_file(R"(C:\logs\dump.bin)", binary);
  world.write_file(R"(C:\logs\big.log)", big);
  // The second name is the one inside the archive and may contain a folder or non-ASCII letters,
  // independent of the source path. The missing file is to be skipped without an error.
  const std::vector<client::LogFile> files = {
      {R"(C:\logs\launcher.log)", "launcher.log"},
      {R"(C:\logs\missing.log)", "missing.log"},
      {R"(C:\logs\empty.log)", "client/empty.log"},
      {R"(C:\logs\dump.bin)", "\xEB\xA1\x9C\xEA\xB7\xB8.bin"},
      {R"(C:\logs\big.log)", "big.log"},
  };
  ASSERT_TRUE(fs::create_dir_all(DESKTOP).has_value());
  auto zipped = client::zip_logs_to_file(files, ARCHIVE);
  ASSERT_TRUE(zipped.has_value()) << zipped.error().text();
  // Four of the five listed files exist, and the result counts those written.
  EXPECT_EQ(*zipped, 4u);
  // The archive is built under a .tmp name first, which must be gone after success.
  EXPECT_FALSE(fs::exists(std::string(ARCHIVE) + ".tmp"));

  const std::string native = world.native(ARCHIVE);
  const nlohmann::json read = python_read(native);
  EXPECT_TRUE(read["bad"].is_null());
  const nlohmann::json expected = nlohmann::json::array(
      {entry("launcher.log", "line one\r\nline two\n"), entry("client/empty.log", ""),
       entry("\xEB\xA1\x9C\xEA\xB7\xB8.bin", binary, true), entry("big.log", big)});
  EXPECT_EQ(read["entries"], expected);

  const ChildRun tested = run("unzip -t " + quoted(native) + " 2>&1");
  EXPECT_EQ(tested.status, 0) << tested.out;
  EXPECT_NE(tested.out.find("No errors detected"), std::string::npos) << tested.out;

  // Deflate shrinks the 2 MB of one letter to a few kilobytes.
  const std::string bytes = world.read_file(ARCHIVE);
  EXPECT_LT(bytes.size(), 64u * 1024u);
  // First local header: method 8, DOS time 0 and date 33.
  ASSERT_GT(bytes.size(), 14u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04"));
  // Offset 8 follows the 4-byte signature, the version and the flags. Date 33 is 0x21: day 1,
  // month 1 shifted left by 5, year 0 meaning 1980. The length is given because the bytes contain
  // zeros.
  EXPECT_EQ(bytes.substr(8, 6), std::string("\x08\x00\x00\x00\x21\x00", 6));
}

TEST_F(LogArchiveTest, ZipWithOneOfThreeFilesPresent) {
  world.write_file(R"(C:\logs\b.log)", "b");
  const std::vector<client::LogFile> files = {
      {R"(C:\logs\a.log)", "a.log"}, {R"(C:\logs\b.log)", "b.log"}, {R"(C:\logs)", "folder"}};
  // The missing a.log drops out, and so does C:\logs, which exists but is a folder.
  EXPECT_EQ(client::existing_files(files).size(), 1u);
  ASSERT_TRUE(fs::create_dir_all(DESKTOP).has_value());
  EXPECT_EQ(client::zip_logs_to_file(files, ARCHIVE), 1u);
  EXPECT_EQ(python_read(world.native(ARCHIVE))["entries"], nlohmann::json::array({entry("b.log", "b")}));
}

// An empty selection is an error of kind NotFound rather than an archive without entries, unlike
// zip_logs_in_memory, which accepts an empty list.
TEST_F(LogArchiveTest, ZipWithoutFilesCreatesNothing) {
  ASSERT_TRUE(fs::create_dir_all(DESKTOP).has_value());
  const std::vector<client::LogFile> files = {{R"(C:\logs\a.log)", "a.log"}};
  auto zipped = client::zip_logs_to_file(files, ARCHIVE);
  ASSERT_FALSE(zipped.has_value());
  EXPECT_EQ(zipped.error().text(), "no log files");
  EXPECT_EQ(zipped.error().kind, os::ErrorKind::NotFound);
  EXPECT_FALSE(fs::exists(ARCHIVE));
}

TEST_F(LogArchiveTest, FailedZipLeavesNoArchiveBehind) {
  ASSERT_TRUE(fs::create_dir_all(DESKTOP).has_value());
  world.write_file(R"(C:\logs\a.log)", "a");
  world.write_file(R"(C:\logs\b.log)", "b");
  const std::vector<client::LogFile> files = {{R"(C:\logs\a.log)", "a.log"}, {R"(C:\logs\b.log)", "b.log"}};
  const std::string tmp = std::string(ARCHIVE) + ".tmp";

  // An unreadable log.
  fs::inject_fault(fs::FaultOp::Read, R"(C:\logs\b.log)", os::win::kSharingViolation);
  auto unreadable = client::zip_logs_to_file(files, ARCHIVE);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().code, os::win::kSharingViolation);
  EXPECT_FALSE(fs::exists(ARCHIVE));
  EXPECT_FALSE(fs::exists(tmp));

  // A full disk while writing: an archive from before stays as it was.
  world.write_file(ARCHIVE, "old archive");
  fs::inject_fault(fs::FaultOp::Write, tmp, os::win::kDiskFull);
  auto full = client::zip_logs_to_file(files, ARCHIVE);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().code, os::win::kDiskFull);
  EXPECT_EQ(world.read_file(ARCHIVE), "old archive");
  EXPECT_FALSE(fs::exists(tmp));

  // Two entries of one name are refused by the writer.
  const std::vector<client::LogFile> twice = {{R"(C:\logs\a.log)", "x.log"}, {R"(C:\logs\b.log)", "x.log"}};
  // Both sources exist and differ; only the names inside the archive collide. The error has to
  // mention that name, and the archive from before stays.
  auto duplicate = client::zip_logs_to_file(twice, ARCHIVE);
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_NE(duplicate.error().text().find("x.log"), std::string::npos) << duplicate.error().text();
  EXPECT_EQ(world.read_file(ARCHIVE), "old archive");
}

TEST_F(LogArchiveTest, ZipInMemory) {
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"launcher.log", "hello\n"}, {"system_report.json", "{\"a\":1}"}, {"z.txt", std::string(100000, 'z')}};
  auto zipped = client::zip_logs_in_memory(entries);
  ASSERT_TRUE(zipped.has_value()) << zipped.error().text();
  // The bytes are saved to a file because the outside tools read from a path.
  world.write_file(R"(C:\mem.zip)", *zipped);
  const nlohmann::json expected = nlohmann::json::array(
      {entry("launcher.log", "hello\n"), entry("system_report.json", "{\"a\":1}"),
       entry("z.txt", std::string(100000, 'z'))});
  EXPECT_EQ(python_read(world.native(R"(C:\mem.zip)"))["entries"], expected);
  const ChildRun tested = run("unzip -t " + quoted(world.native(R"(C:\mem.zip)")) + " 2>&1");
  EXPECT_EQ(tested.status, 0) << tested.out;
}

TEST_F(LogArchiveTest, EmptyArchiveIsTheEndRecordOnly) {
  auto zipped = client::zip_logs_in_memory({});
  ASSERT_TRUE(zipped.has_value());
  // 22 bytes in total: the 4-byte signature and 18 zero bytes, as the entry counts, directory
  // size, offset and comment length are zero.
  EXPECT_EQ(*zipped, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  world.write_file(R"(C:\empty.zip)", *zipped);
  const nlohmann::json read = python_read(world.native(R"(C:\empty.zip)"));
  EXPECT_TRUE(read["bad"].is_null());
  EXPECT_EQ(read["entries"], nlohmann::json::array());
  // unzip reads it as a valid archive that holds nothing.
  const ChildRun listing = run("unzip -l " + quoted(world.native(R"(C:\empty.zip)")) + " 2>&1");
  // Only the message is checked here, not the exit status.
  EXPECT_NE(listing.out.find("zipfile is empty"), std::string::npos) << listing.out;
}

}  // namespace
}  // namespace ruvo
