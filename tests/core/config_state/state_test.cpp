// The settings file against real files in a temporary world.
#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "hash/hash.h"
#include "manifest/path_set.h"
#include "os/fs.h"
#include "support/world_fixture.h"

namespace ruvo {
namespace {

using commands::Saved;

constexpr const char* APPDATA = "C:\\Users\\player\\AppData\\Roaming";
constexpr const char* STATE = "C:\\Users\\player\\AppData\\Roaming\\RUVO Launcher\\state.json";
constexpr const char* STATE_TMP =
    "C:\\Users\\player\\AppData\\Roaming\\RUVO Launcher\\state.json.tmp";

class StateTest : public test::WorldTest {
 protected:
  // With the other two variables removed, APPDATA alone decides the folder, which makes STATE the
  // file in use.
  void SetUp() override {
    world.set_env("APPDATA", APPDATA);
    world.set_env("XDG_CONFIG_HOME", std::nullopt);
    world.set_env("HOME", std::nullopt);
  }
};

// The exact bytes of a default record: two-space indent, a fixed key order, empty lists and maps
// on one line, and no line feed at the end. A new field in Saved changes this text.
const char* const DEFAULT_TEXT =
    "{\n"
    "  \"gta_dir\": null,\n"
    "  \"name\": \"\",\n"
    "  \"manifest_version\": null,\n"
    "  \"autostart\": true,\n"
    "  \"crash_last\": \"\",\n"
    "  \"crash_done\": [],\n"
    "  \"crash_attempts\": {},\n"
    "  \"crash_always\": false,\n"
    "  \"perf_streak\": 0,\n"
    "  \"perf_reverted\": false\n"
    "}";

// Each field differs from its default, so one that is dropped while saving or loading breaks the
// comparison. The numbers 2^64 - 1 and 2^32 - 1 would not survive a detour through a double or a
// signed type of the same width, and the name and folder need escaping.
Saved full_record() {
  Saved s;
  s.gta_dir = "D:\\Games\\GTA San Andreas";
  s.name = "Pl\xC3\xA4yer \"q\"";
  s.manifest_version = 18446744073709551615u;
  s.autostart = false;
  s.crash_last = "2026-03-05 07:08:09";
  s.crash_done = {"k1", "k2"};
  s.crash_attempts = {{"k3", 4294967295u}, {"k4", 1}};
  s.crash_always = true;
  s.perf_streak = 3;
  s.perf_reverted = true;
  return s;
}

TEST_F(StateTest, WritesTheExactFileForm) {
  ASSERT_TRUE(commands::save_state(Saved{}).has_value());
  EXPECT_EQ(world.read_file(STATE), DEFAULT_TEXT);
  EXPECT_EQ(commands::load_state(), Saved{});

  ASSERT_TRUE(commands::save_state(full_record()).has_value());
  // Quotes and backslashes are escaped, while letters outside ASCII are written as plain UTF-8.
  EXPECT_EQ(world.read_file(STATE),
            "{\n"
            "  \"gta_dir\": \"D:\\\\Games\\\\GTA San Andreas\",\n"
            "  \"name\": \"Pl\xC3\xA4yer \\\"q\\\"\",\n"
            "  \"manifest_version\": 18446744073709551615,\n"
            "  \"autostart\": false,\n"
            "  \"crash_last\": \"2026-03-05 07:08:09\",\n"
            "  \"crash_done\": [\n"
            "    \"k1\",\n"
            "    \"k2\"\n"
            "  ],\n"
            "  \"crash_attempts\": {\n"
            "    \"k3\": 4294967295,\n"
            "    \"k4\": 1\n"
            "  },\n"
            "  \"crash_always\": true,\n"
            "  \"perf_streak\": 3,\n"
            "  \"perf_reverted\": true\n"
            "}");
  EXPECT_EQ(commands::load_state(), full_record());
  // The save goes through this file and renames it, so nothing may be left behind.
  EXPECT_FALSE(os::fs::exists(STATE_TMP));
}

TEST_F(StateTest, LoadGivesDefaultsForMissingOrInvalidFiles) {
  const Saved defaults;
  EXPECT_TRUE(defaults.autostart);
  EXPECT_EQ(commands::load_state(), defaults);  // no file at all

  // One bad field discards the whole record, not just that field. Integers must be written as
  // integers, so 1.0 fails, and 4294967296 is one too many for 32 bits. A known key given twice,
  // text after the value and a byte-order mark are refused as well. The array row has eleven
  // elements for ten fields.
  const std::vector<std::string> invalid = {
      "",
      "{\"name\": null}",
      "{\"perf_streak\": -1}",
      "{\"perf_streak\": 4294967296}",
      "{\"perf_streak\": 1.0}",
      "{\"manifest_version\": 3.0}",
      "{\"manifest_version\": \"3\"}",
      "{\"autostart\": 1}",
      "{\"crash_done\": [1]}",
      "{\"crash_attempts\": {\"k\": -1}}",
      "{\"crash_attempts\": []}",
      "{\"name\": \"a\", \"name\": \"b\"}",
      "{\"name\": \"a\"} {}",
      "{\"name\": \"a\"}x",
      "\xEF\xBB\xBF{\"name\": \"a\"}",
      "[null, \"a\", null, true, \"\", [], {}, false, 0, false, 1]",
      "7",
      "{\"name\": \"a\"",
  };
  for (const auto& text : invalid) {
    SCOPED_TRACE(text);
    world.write_file(STATE, text);
    // Asked of the parser directly, because load_state returns defaults in either case and would
    // hide a text that was accepted by mistake.
    EXPECT_FALSE(commands::saved_from_json(text).has_value());
    EXPECT_EQ(commands::load_state(), defaults);
  }

  // A folder where the file should be.
  world.write_file(STATE, "");
  // Writing and removing the file leaves its parent folder in place, so the folder named
  // state.json can be made in one step.
  ASSERT_TRUE(os::fs::remove_file(STATE).has_value());
  ASSERT_TRUE(os::fs::create_dir(STATE).has_value());
  EXPECT_EQ(commands::load_state(), defaults);
}

TEST_F(StateTest, PartialAndExtendedFilesKeepWhatTheySay) {
  // White space after the value is allowed, unlike other text, and 4294967295 is the largest
  // streak that fits.
  world.write_file(STATE, "{\"name\": \"abc\", \"perf_streak\": 4294967295}\n\n");
  Saved expected;
  expected.name = "abc";
  expected.perf_streak = 4294967295u;
  EXPECT_EQ(commands::load_state(), expected);

  // Unknown keys are skipped whatever they hold. Within crash_attempts a repeated key is no error
  // and the last value wins, unlike a repeated field of the record itself.
  world.write_file(STATE,
                   "{\"future\": {\"a\": [1, 2.5, null, {\"b\": true}]}, \"x\": -3e9, "
                   "\"crash_attempts\": {\"k\": 1, \"k\": 2}, \"gta_dir\": null}");
  expected = Saved{};
  expected.crash_attempts = {{"k", 2}};
  EXPECT_EQ(commands::load_state(), expected);
  // The unknown keys are gone after the next save.
  ASSERT_TRUE(commands::update_state([](Saved&) {}).has_value());
  // Loading drops the unknown keys, so even an update that changes nothing rewrites the file
  // without them.
  EXPECT_EQ(world.read_file(STATE).find("future"), std::string::npos);

  // The array form: fields in order, missing trailing ones at their defaults.
  world.write_file(STATE, "[\"C:\\\\GTA\", \"n\", 5]");
  // The three elements fill gta_dir, name and manifest_version; the other seven fields keep their
  // defaults.
  expected = Saved{};
  expected.gta_dir = "C:\\GTA";
  expected.name = "n";
  expected.manifest_version = 5;
  EXPECT_EQ(commands::load_state(), expected);
}

TEST_F(StateTest, PathFollowsTheFirstDefinedVariable) {
  EXPECT_EQ(commands::state_path(), STATE);
  EXPECT_EQ(config::settings_folder(), std::string(APPDATA) + "\\RUVO Launcher");

  world.set_env("APPDATA", std::nullopt);
  world.set_env("XDG_CONFIG_HOME", "C:\\xdg");
  // HOME is set as well, to show that XDG_CONFIG_HOME goes first.
  world.set_env("HOME", "C:\\home");
  EXPECT_EQ(commands::state_path(), "C:\\xdg\\RUVO Launcher\\state.json");

  world.set_env("XDG_CONFIG_HOME", std::nullopt);
  // Only the HOME form adds a .config folder. The save below has to create the missing folders on
  // the way.
  EXPECT_EQ(commands::state_path(), "C:\\home\\.config\\RUVO Launcher\\state.json");
  ASSERT_TRUE(commands::save_state(Saved{}).has_value());
  EXPECT_EQ(world.read_file("C:\\home\\.config\\RUVO Launcher\\state.json"), DEFAULT_TEXT);

  // Defined but empty still counts.
  world.set_env("APPDATA", "");
  // The empty value gives a relative path without a leading separator, and HOME, still set here,
  // does not step in.
  EXPECT_EQ(commands::state_path(), "RUVO Launcher\\state.json");

  world.set_env("APPDATA", std::nullopt);
  world.set_env("HOME", std::nullopt);
  const std::string no_folder = "\xEC\x84\xA4\xEC\xA0\x95 \xED\x8F\xB4\xEB\x8D\x94\xEB\xA5\xBC "
                                "\xEC\xB0\xBE\xEC\x9D\x84 \xEC\x88\x98 \xEC\x97\x86\xEC\x8A\xB5"
                                "\xEB\x8B\x88\xEB\x8B\xA4.";
  // Without any folder, the path, save and update calls return this same message, while loading
  // gives a default record instead of an error.
  EXPECT_EQ(commands::state_path(), std::unexpected(no_folder));
  EXPECT_EQ(commands::save_state(Saved{}), std::unexpected(no_folder));
  EXPECT_EQ(commands::update_state([](Saved&) {}), std::unexpected(no_folder));
  EXPECT_EQ(commands::load_state(), Saved{});
}

// A failed write of the temporary file or a failed rename leaves state.json as it was.
TEST_F(StateTest, FailedSaveLeavesTheFileIntact) {
  // The old content differs from the default record that the failing saves try to write, so a
  // partial change would be seen.
  ASSERT_TRUE(commands::save_state(full_record()).has_value());
  const std::string before = world.read_file(STATE);
  const std::string sharing =
      os::IoError::from_code(os::win::kSharingViolation).text();
  // Pins the form of the system text, since the saves below are compared with it as a whole.
  ASSERT_TRUE(sharing.ends_with(" (os error 32)")) << sharing;

  struct Fault {
    os::fs::FaultOp op;
    const char* path;
  };
  // One fault for each stage of a save: opening the temporary file, writing it, and renaming it.
  // The rename fault is set on the destination path.
  for (const Fault& f : {Fault{os::fs::FaultOp::Open, STATE_TMP},
                         Fault{os::fs::FaultOp::Write, STATE_TMP},
                         Fault{os::fs::FaultOp::Rename, STATE}}) {
    SCOPED_TRACE(static_cast<int>(f.op));
    os::fs::inject_fault(f.op, f.path, os::win::kSharingViolation);
    EXPECT_EQ(commands::save_state(Saved{}), std::unexpected(sharing));
    EXPECT_EQ(world.read_file(STATE), before);
    EXPECT_EQ(commands::load_state(), full_record());
    // Without this, the earlier fault could stop the next save before it reached its own stage.
    os::fs::clear_faults();
  }

  // The folder cannot be made.
  os::fs::inject_fault(os::fs::FaultOp::CreateDir, "C:\\Users\\player\\AppData\\Roaming\\RUVO Launcher",
                       os::win::kAccessDenied);
  // The folder already exists from the first save, so this also shows that each save asks for it
  // again and passes on the refusal.
  EXPECT_EQ(commands::save_state(Saved{}),
            std::unexpected(os::IoError::from_code(os::win::kAccessDenied).text()));
  EXPECT_EQ(world.read_file(STATE), before);
}

// Concurrent load-change-save calls lose no change, and a reader never sees a missing or
// half-written file.
TEST_F(StateTest, ConcurrentUpdatesAreSerialised) {
  Saved first;
  // A missing or torn file loads as defaults with an empty name, so any other name seen by the
  // reader marks a bad read.
  first.name = "marker";
  ASSERT_TRUE(commands::save_state(first).has_value());

  constexpr int THREADS = 8;
  constexpr int ROUNDS = 25;
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::atomic<int> reads{0};
  // Runs through both rounds of writers below, the updates and the plain saves.
  std::thread reader([&] {
    while (!done.load()) {
      if (commands::load_state().name != "marker") bad_reads.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  // Each thread runs `step` ROUNDS times; returns the number of failed calls.
  auto run = [&](const std::function<std::expected<void, std::string>()>& step) {
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
      writers.emplace_back([&] {
        for (int i = 0; i < ROUNDS; ++i) {
          if (!step()) failures.fetch_add(1);
        }
      });
    }
    for (auto& w : writers) w.join();
    return failures.load();
  };
  // Each call must load, add one and save as a single unit. If two threads loaded the same count,
  // one increment would be lost and the total would fall short of 8 * 25 = 200.
  EXPECT_EQ(run([] { return commands::update_state([](Saved& s) { ++s.perf_streak; }); }), 0);
  // Read after all writers have been joined, so it is the final count.
  const Saved counted = commands::load_state();
  // Plain saves of whole records at the same time never share the temporary file.
  EXPECT_EQ(run([&] { return commands::save_state(counted); }), 0);
  // Must come before the join, or the reader would loop for ever.
  done = true;
  reader.join();

  EXPECT_EQ(bad_reads.load(), 0) << "of " << reads.load() << " reads";
  // Without at least one read, the count of bad reads would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(counted.perf_streak, static_cast<std::uint32_t>(THREADS * ROUNDS));
  // Every plain save wrote this same record, so the result does not depend on which thread came
  // last.
  EXPECT_EQ(commands::load_state(), counted);
  EXPECT_FALSE(os::fs::exists(STATE_TMP));
}

TEST(StateHelpers, ManifestPathSet) {
  // No manifest gives no set, whereas an empty manifest, checked at the end, gives an empty set.
  // Callers can tell the two apart.
  EXPECT_FALSE(commands::manifest_path_set(std::nullopt).has_value());
  manifest::Manifest m;
  // The first two entries differ only in case and separators and end up as one key. All three
  // kinds are included, but the remove list is not. Only ASCII letters are lower-cased here, so
  // the bytes C3 84 stay as they are, unlike in client::path_key.
  m.files = {{"Models/GTA3.img", 1, "a", manifest::EntryKind::file},
             {"models\\gta3.IMG", 1, "a", manifest::EntryKind::check},
             {"\xC3\x84/X.txt", 1, "a", manifest::EntryKind::res}};
  m.remove = {"gone.asi"};
  auto set = commands::manifest_path_set(m);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(*set, (std::unordered_set<std::string>{"models\\gta3.img", "\xC3\x84\\x.txt"}));
  EXPECT_TRUE(commands::manifest_path_set(manifest::Manifest{})->empty());
}

TEST(StateHelpers, Sha256Hex) {
  EXPECT_EQ(hash::sha256_hex(std::string_view()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash::sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 1,000,000 bytes are exactly 15,625 blocks of 64, so the hash runs over many blocks and the
  // padding needs a block of its own.
  const std::string million(1000000, 'a');
  EXPECT_EQ(hash::sha256_hex(million),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace ruvo
