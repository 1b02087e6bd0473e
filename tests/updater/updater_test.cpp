// The self-update against a loopback HTTPS file server, with minisign keys and signatures
// made by the minisign program at test time.
#include "updater/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "os/installer.h"
#include "record/tree.h"
#include "support/http_server.h"
#include "support/minisign.h"
#include "support/recording_sink.h"
#include "support/signing.h"
#include "support/world_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace updater = ruvo::updater;
using ruvo::test::base64;
using ruvo::test::MinisignKey;

// A file that cannot be opened reads as empty text, so callers see no difference between a missing
// and an empty file.
std::string read_native(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_native(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Splits at '\n' and drops it. A final line end adds no empty line: "a\nb" and "a\nb\n" both give
// two lines. Empty lines in between are kept, and so is a '\r'.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Ends every line with '\n', the last one too, so that a file taken apart by lines_of comes back
// in the same form.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// The signature file with its second line's bytes changed by `edit`.
std::string edit_signature_bytes(const std::string& file,
                                 const std::function<void(std::vector<std::uint8_t>&)>& edit) {
  // The signature file is text whose second line is itself Base64. The line is decoded, edited as
  // bytes and encoded again, while the other lines stay as they were.
  auto lines = lines_of(file);
  auto bytes = ruvo::manifest::decode_base64(lines.at(1));
  EXPECT_TRUE(bytes.has_value());
  if (!bytes) return file;
  edit(*bytes);
  lines[1] = base64(std::string(bytes->begin(), bytes->end()));
  return join_lines(lines);
}

// Two literals, because a hex escape takes every hex digit that follows: in "\x7fELF" the E would
// become part of the escape.
constexpr std::string_view PACKAGE =
    "\x7f"
    "ELF new launcher build 0.1.33";

// Serves a description and a package from a loopback server and runs the updater against them with
// its own key pair and a launcher file inside the world. What the updater did is read from three
// places: the server's request list, the files handed to `installed`, and the log. The base class
// builds `world` before the members here, so `key` can use its root.
class UpdaterTest : public ruvo::test::WorldTest {
 protected:
  void SetUp() override {
    ruvo::test::trust_test_ca(world);
    program = world.root() + "/bin/ruvo-launcher";
    write_native(program, "old launcher");
  }

  // The description names the package on the same server.
  void publish(const std::string& version, const std::string& signature_base64,
               const std::string& package = std::string(PACKAGE),
               const std::string& url_prefix = "") {
    const std::string url =
        (url_prefix.empty() ? server->base_url() : url_prefix) + "/pkg/ruvo-launcher-" + version;
    // `signature_base64` is the whole signature file encoded once more, so a valid one has two
    // layers of Base64: this field, and the lines inside the file.
    nlohmann::json doc = {
        {"version", version}, {"url", url}, {"signature", signature_base64}, {"notes", "ignored"}};
    server->serve_file("/launcher/latest.json", doc.dump());
    server->serve_file("/pkg/ruvo-launcher-" + version, package);
  }

  // The base is a parameter so that a test can add slashes or name a server that is gone. The
  // running version is fixed at 0.1.32, which decides what counts as newer in all tests.
  updater::Options options(const std::string& base) {
    updater::Options o;
    o.files_base = base;
    o.public_key = key.public_base64();
    o.current_version = "0.1.32";
    o.program = program;
    // Records the path and the bytes as they are at the time of the call, then reports success
    // without moving anything. It captures the fixture, so the options must not outlive the test.
    o.install = [this](const std::string& file) -> std::expected<void, std::string> {
      installed.push_back({file, read_native(file)});
      return {};
    };
    return o;
  }

  // Asks the current server only; replacing `server` also starts a new request list.
  bool package_requested() const {
    for (const auto& r : server->requests())
      if (r.path.starts_with("/pkg/")) return true;
    return false;
  }

  // The world points APPDATA into its own folder, which is why the log is found here. No log yet
  // reads as empty text.
  std::string log_text() const {
    return read_native(world.root() + "/appdata/RUVO Launcher/launcher.log");
  }

  struct Install {
    std::string file;
    std::string bytes;
  };
  // Held by pointer so that a test can put a new server, with no requests and no files, in its
  // place for each case.
  std::unique_ptr<ruvo::test::HttpServer> server = std::make_unique<ruvo::test::HttpServer>();
  MinisignKey key{world.root() + "/keys/ours"};
  std::string program;
  std::vector<Install> installed;
};

enum class Expect { Nothing, Installed, Signature, Other };

// Each case publishes one description and package, runs the update once and checks four things:
// the outcome, whether the package was fetched, what the installer was given, and that the program
// file is unchanged.
TEST_F(UpdaterTest, OnlyAVerifiedStrictlyNewerPackageReachesTheInstaller) {
  MinisignKey theirs(world.root() + "/keys/theirs");
  const std::string good = key.sign(PACKAGE, false);
  struct Case {
    const char* name;
    std::string version;
    std::string signature;  // the description's field
    std::string package;    // what the server sends
    Expect expect;
    // Tells a refusal made from the description alone from one that needs the package. Text that
    // is not Base64 is refused before the download, while Base64 of "hello" decodes and fails only
    // afterwards.
    bool downloads;
  };
  const std::string pkg(PACKAGE);
  // Versions must compare as numbers. As text, 0.1.100 would sort before 0.1.32 and 0.1.9 after
  // it, so both cases would come out the wrong way round. The tampered packages cover a changed
  // length (one byte added) and an equal length (first byte replaced).
  const std::vector<Case> cases = {
      {"same version", "0.1.32", base64(good), pkg, Expect::Nothing, false},
      {"older version", "0.1.9", base64(good), pkg, Expect::Nothing, false},
      {"newer, prehashed", "0.1.33", base64(good), pkg, Expect::Installed, true},
      {"newer, legacy", "0.2.0", base64(key.sign(PACKAGE, true)), pkg, Expect::Installed, true},
      {"numbers, not text order", "0.1.100", base64(good), pkg, Expect::Installed, true},
      {"another key", "0.1.33", base64(theirs.sign(PACKAGE, false)), pkg, Expect::Signature, true},
      {"another key under our key id", "0.1.33",
       base64(edit_signature_bytes(theirs.sign(PACKAGE, false),
                                   [&](std::vector<std::uint8_t>& b) {
                                     auto ours = ruvo::manifest::decode_base64(lines_of(good)[1]);
                                     // Bytes 2 to 9 hold the key id, after the two algorithm
                                     // bytes. With our id copied in, a comparison of ids passes
                                     // and only the check of the signature itself can refuse the
                                     // package.
                                     std::copy_n(ours->begin() + 2, 8, b.begin() + 2);
                                   })),
       pkg, Expect::Signature, true},
      {"tampered package", "0.1.33", base64(good), pkg + "!", Expect::Signature, true},
      {"tampered legacy package", "0.1.33", base64(key.sign(PACKAGE, true)), "x" + pkg.substr(1),
       Expect::Signature, true},
      {"unknown algorithm", "0.1.33",
       base64(edit_signature_bytes(good, [](std::vector<std::uint8_t>& b) { b[1] = 'X'; })), pkg,
       Expect::Signature, true},
      {"legacy marker on a prehashed signature", "0.1.33",
       base64(edit_signature_bytes(good, [](std::vector<std::uint8_t>& b) { b[1] = 'd'; })), pkg,
       Expect::Signature, true},
      {"trusted comment changed", "0.1.33",
       [&] {
         // The package and its own signature still match here. Only the signature on the fourth
         // line, which also covers the trusted comment, can show the change.
         auto lines = lines_of(good);
         lines[2] = "trusted comment: file:ruvo-launcher-0.9.9";
         return base64(join_lines(lines));
       }(),
       pkg, Expect::Signature, true},
      {"signature not Base64", "0.1.33", "not*base64", pkg, Expect::Signature, false},
      {"signature Base64 of nothing useful", "0.1.33", base64("hello"), pkg, Expect::Signature,
       true},
      {"version not three numbers", "0.1.33-beta", base64(good), pkg, Expect::Other, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installed.clear();
    // A new server for each case, so that package_requested() cannot see a download made by an
    // earlier one.
    server = std::make_unique<ruvo::test::HttpServer>();
    publish(c.version, c.signature, c.package);
    const auto outcome = updater::update_launcher(options(server->base_url()));
    switch (c.expect) {
      case Expect::Nothing:
        ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
        EXPECT_TRUE(std::holds_alternative<updater::NothingNewer>(*outcome));
        break;
      case Expect::Installed:
        ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
        ASSERT_TRUE(std::holds_alternative<updater::Installed>(*outcome));
        EXPECT_EQ(std::get<updater::Installed>(*outcome).version, c.version);
        break;
      case Expect::Signature:
      case Expect::Other:
        ASSERT_FALSE(outcome.has_value());
        // Serves both kinds of failure: the flag must be true for a signature fault and false for
        // anything else, such as the version "0.1.33-beta".
        EXPECT_EQ(outcome.error().signature, c.expect == Expect::Signature) << outcome.error().text;
        break;
    }
    EXPECT_EQ(package_requested(), c.downloads);
    if (c.expect == Expect::Installed) {
      ASSERT_EQ(installed.size(), 1u);
      // The installer gets the staged file beside the program, not the program's own path.
      EXPECT_EQ(installed[0].file, program + ".update");
      EXPECT_EQ(installed[0].bytes, pkg);
      // Left in place, it could fail the check of a later case that expects no staged file.
      fs::remove(program + ".update");  // the recording installer leaves it where it was
    } else {
      EXPECT_TRUE(installed.empty());
      EXPECT_FALSE(fs::exists(program + ".update"));
    }
    // Holds for the installed cases too, since the recording installer replaces nothing.
    EXPECT_EQ(read_native(program), "old launcher");
  }
}

// Calls verify directly, without a server, because the update's outcome only says that the
// signature was at fault and not which check refused it.
TEST_F(UpdaterTest, VerificationTellsTheFaultsApart) {
  const auto ours = updater::decode_public_key(key.public_base64());
  ASSERT_TRUE(ours.has_value());
  const std::string good = key.sign(PACKAGE, false);
  MinisignKey theirs(world.root() + "/keys/theirs");
  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    std::optional<updater::SignatureFault> fault;
  };
  // Each faulty case spoils one thing and leaves the rest valid, so the fault reported names the
  // check that stopped it. A case without a fault must verify.
  const std::vector<Case> cases = {
      {"valid", std::string(PACKAGE), good, std::nullopt},
      {"valid, line ends CR LF", std::string(PACKAGE),
       [&] {
         std::string crlf;
         for (const auto& line : lines_of(good)) crlf += line + "\r\n";
         return crlf;
       }(),
       std::nullopt},
      {"another key", std::string(PACKAGE), theirs.sign(PACKAGE, false),
       updater::SignatureFault::KeyId},
      {"altered data", std::string(PACKAGE) + " ", good, updater::SignatureFault::Signature},
      {"algorithm", std::string(PACKAGE), edit_signature_bytes(good, [](auto& b) { b[0] = 'X'; }),
       updater::SignatureFault::Algorithm},
      {"trusted comment", std::string(PACKAGE),
       [&] {
         // The data still matches its signature, so the answer must be TrustedComment and not
         // Signature.
         auto lines = lines_of(good);
         lines[2] += "x";
         return join_lines(lines);
       }(),
       updater::SignatureFault::TrustedComment},
      {"three lines", std::string(PACKAGE),
       [&] {
         // Takes away the fourth line, the signature over the trusted comment; a file without it
         // is malformed, not merely unverified.
         auto lines = lines_of(good);
         lines.pop_back();
         return join_lines(lines);
       }(),
       updater::SignatureFault::Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verified = updater::verify(c.data, c.signature, *ours);
    if (c.fault) {
      ASSERT_FALSE(verified.has_value());
      EXPECT_EQ(verified.error(), *c.fault);
    } else {
      EXPECT_TRUE(verified.has_value());
    }
  }

  // The configured key must be a two-line minisign key file, not a bare key.
  EXPECT_FALSE(updater::decode_public_key(lines_of(read_native(key.pub()))[1]).has_value());
  // Has the two lines, but "AAAA" decodes to three bytes, far fewer than a key takes.
  EXPECT_FALSE(updater::decode_public_key(base64("untrusted comment: x\nAAAA\n")).has_value());
}

// Publishes the running version, so that each update ends after the description and makes exactly
// one request.
TEST_F(UpdaterTest, AddressFromTheFileServerBase) {
  publish("0.1.32", base64(key.sign(PACKAGE, false)));
  for (const std::string suffix : {"", "/", "//", "///"}) {
    SCOPED_TRACE(suffix);
    // The server is shared by all suffixes and its request list keeps growing, so the count is
    // taken relative to this point.
    const std::size_t before = server->requests().size();
    const auto outcome = updater::update_launcher(options(server->base_url() + suffix));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().target, "/launcher/latest.json");
  }
  struct Case {
    const char* base;
    std::optional<std::string> url;
  };
  // Any number of final slashes is dropped before the path is added. Plain http, a missing host
  // and a missing scheme give no address at all.
  for (const Case& c :
       std::vector<Case>{{"https://files.example//", "https://files.example/launcher/latest.json"},
                         {"http://files.example", std::nullopt},
                         {"https://", std::nullopt},
                         {"files.example", std::nullopt}}) {
    EXPECT_EQ(updater::description_url(c.base), c.url) << c.base;
  }
}

TEST_F(UpdaterTest, DescriptionsNestedDeeperThanTheLimitAreRefused) {
  const std::size_t limit = ruvo::record::MAX_JSON_DEPTH;
  // The same version as the running one, with notes that take it to `depth` levels.
  const auto description = [](std::size_t depth) {
    // The object itself is the first level, so `depth` - 1 arrays go inside it: depth 3 gives
    // "notes":[[]]. `depth` must be at least 1, or the unsigned subtraction wraps round.
    return R"({"version":"0.1.32","url":"https://files.example/p","signature":"x","notes":)" +
           std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  server->serve_file("/launcher/latest.json", description(limit));
  const auto at_limit = updater::update_launcher(options(server->base_url()));
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().text;
  EXPECT_TRUE(std::holds_alternative<updater::NothingNewer>(*at_limit));
  // One level too many fixes the exact border; 20,000 levels must end in the same plain error,
  // however far over the limit the text goes.
  for (const std::size_t depth : {limit + 1, std::size_t{20'000}}) {
    SCOPED_TRACE(depth);
    server->serve_file("/launcher/latest.json", description(depth));
    const auto outcome = updater::update_launcher(options(server->base_url()));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_FALSE(outcome.error().signature);
    EXPECT_EQ(outcome.error().text, "bad update description: " + ruvo::record::too_deep_text());
  }
  // One server took every request of this test, so this covers the accepted description as well as
  // the refused ones.
  EXPECT_FALSE(package_requested());
}

TEST_F(UpdaterTest, PackageOnlyOverHttps) {
  const std::string plain = "http" + server->base_url().substr(5);
  // Newer version, good signature and matching package: the scheme of the package address is the
  // only reason left to refuse.
  publish("0.1.33", base64(key.sign(PACKAGE, false)), std::string(PACKAGE), plain);
  const auto outcome = updater::update_launcher(options(server->base_url()));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_FALSE(outcome.error().signature);
  EXPECT_FALSE(package_requested());
  EXPECT_TRUE(installed.empty());
}

// Follows each outcome to the three places it can show: an event for the page, a line in the log,
// and the text answered to a player who asks. A failed check is logged but raises no event, and
// finding nothing newer does neither.
TEST_F(UpdaterTest, StartupRunTellsThePageOnlyOfBadSignaturesAndInstalls) {
  MinisignKey theirs(world.root() + "/keys/theirs");
  std::string down;
  {
    // The block ends this server and keeps only its address, which the "server down" case then
    // uses.
    ruvo::test::HttpServer gone;
    down = gone.base_url();
  }
  struct Case {
    const char* name;
    std::string version;
    std::string signature;
    bool server_down;
    std::string event;  // empty: none
    // Only the start of the line where it ends in a colon, because the details after it vary; it
    // is searched for, not compared whole.
    std::string log;    // the updater's line, empty: none
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"nothing newer", "0.1.32", base64(key.sign(PACKAGE, false)), false, "", "",
       "이미 최신 접속기입니다."},
      {"another key", "0.1.33", base64(theirs.sign(PACKAGE, false)), false, "updater://error",
       "updater: bad signature, nothing installed: ", "업데이트 파일이 손상되었습니다"},
      {"server down", "0.1.33", "", true, "", "updater: check failed, continuing: ",
       "새 버전을 확인하지 못했습니다. 인터넷 연결을 확인하세요."},
      {"installed", "0.1.33", base64(key.sign(PACKAGE, false)), false, "updater://installed",
       "updater: installed 0.1.33", "새 접속기를 설치했습니다. 접속기를 다시 시작해 주세요."},
  };
  // The update runs twice in each case, first as the startup task and then as the player's check.
  // The options still name 0.1.32 as running, so the second run finds the same update again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server = std::make_unique<ruvo::test::HttpServer>();
    publish(c.version, c.signature);
    const std::string base = c.server_down ? down : server->base_url();
    // The log is appended to over the cases, so an old line could satisfy the search below.
    // Removing a file that does not exist is no error here.
    fs::remove(world.root() + "/appdata/RUVO Launcher/launcher.log");

    ruvo::test::RecordingSink page;
    updater::startup_task(options(base), page);
    const auto events = page.events();
    if (c.event.empty()) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].name, c.event);
      // The error event carries the bare text as a JSON string; the installed event carries an
      // object with the version beside the text.
      const nlohmann::ordered_json payload = c.event == "updater://error"
                                                 ? nlohmann::ordered_json(c.answer)
                                                 : nlohmann::ordered_json{{"version", "0.1.33"}, {"text", c.answer}};
      EXPECT_EQ(events[0].payload, payload);
    }
    const std::string log = log_text();
    if (c.log.empty()) {
      EXPECT_EQ(log.find("updater: "), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    // The player's check of the same server answers its one text.
    EXPECT_EQ(updater::check_text(updater::update_launcher(options(base))), c.answer);
  }
}

// Uses the real installer in place of the recording one, then a failing one, to check what is on
// disk after each.
TEST_F(UpdaterTest, TheInstallerPutsTheVerifiedProgramInPlace) {
  publish("0.1.33", base64(key.sign(PACKAGE, false)));
  updater::Options o = options(server->base_url());
  // Turns the installer's error into the plain text that the updater's option expects.
  o.install = [&](const std::string& file) -> std::expected<void, std::string> {
    auto done = ruvo::os::installer::install_launcher(file, program);
    if (!done) return std::unexpected(done.error().text());
    return {};
  };
  ASSERT_TRUE(updater::update_launcher(o).has_value());
  EXPECT_EQ(read_native(program), PACKAGE);
  // The old program was written through a stream, which sets no execute bits, so the update must
  // have supplied them.
  EXPECT_EQ(::access(program.c_str(), X_OK), 0);
  EXPECT_FALSE(fs::exists(program + ".update"));

  // A failing installer leaves the program and no staged file behind.
  o.install = [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected("refused");
  };
  // The first half replaced the program, so the old content is put back before the failing
  // install.
  write_native(program, "old launcher");
  const auto refused = updater::update_launcher(o);
  ASSERT_FALSE(refused.has_value());
  // The signature was good; a failed install must not be reported as a damaged update.
  EXPECT_FALSE(refused.error().signature);
  EXPECT_EQ(read_native(program), "old launcher");
  EXPECT_FALSE(fs::exists(program + ".update"));
}

// Each of the two calls breaks one rule only. The link lies in the target's folder under an
// ".update" name, so being a link is all that is wrong with it; "elsewhere/new" is a regular file,
// but in another folder.
TEST_F(UpdaterTest, InstallerRefusesLinksAndOtherFolders) {
  const std::string dir = world.root() + "/inst";
  const std::string target = dir + "/ruvo-launcher";
  write_native(target, "old");
  write_native(dir + "/elsewhere/new", "new");
  fs::create_symlink(dir + "/elsewhere/new", dir + "/linked.update");
  EXPECT_FALSE(ruvo::os::installer::install_launcher(dir + "/linked.update", target).has_value());
  EXPECT_FALSE(ruvo::os::installer::install_launcher(dir + "/elsewhere/new", target).has_value());
  // A refusal must change neither side: the target keeps its content, and the source is not moved
  // away, not even through the link.
  EXPECT_EQ(read_native(target), "old");
  EXPECT_EQ(read_native(dir + "/elsewhere/new"), "new");
}

}  // namespace
