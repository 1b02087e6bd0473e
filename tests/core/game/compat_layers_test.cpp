#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/game.h"
#include "os/fs.h"
#include "os/process.h"
#include "os/registry.h"
#include "support/standin.h"
#include "support/world_fixture.h"

namespace ruvo {
namespace {

namespace reg = os::registry;
using nlohmann::json;

constexpr std::string_view LAYERS = R"(Software\Microsoft\Windows NT\CurrentVersion\AppCompatFlags\Layers)";
constexpr std::string_view GTA = R"(C:\Games\GTA San Andreas\gta_sa.exe)";
// Lies beside gta_sa.exe: the functions receive just the game's path and have to work out this one
// from its folder.
constexpr std::string_view SAMP_EXE = R"(C:\Games\GTA San Andreas\samp.exe)";

struct Where {
  reg::Hive hive;
  reg::View view;
};
// The three places are read in this order: current user, 64-bit machine view, 32-bit machine view.
// Entry lists and summaries below depend on it.
constexpr Where HKCU{reg::Hive::CurrentUser, reg::View::Default};
constexpr Where HKLM64{reg::Hive::LocalMachine, reg::View::Wow64_64};
constexpr Where HKLM32{reg::Hive::LocalMachine, reg::View::Wow64_32};

void put(Where w, std::string_view name, const reg::Value& value) {
  // ASSERT_TRUE leaves only this helper, not the test that called it, so after a failed write the
  // test runs on and may report follow-up failures.
  ASSERT_TRUE(reg::set_value(w.hive, w.view, LAYERS, name, value).has_value()) << name;
}
void put(Where w, std::string_view name, std::string_view text) { put(w, name, reg::Value::sz(std::string(text))); }

std::optional<std::string> get(Where w, std::string_view name) {
  auto v = reg::get_value(w.hive, w.view, LAYERS, name);
  // A missing value and a failed read look the same to the caller, which is enough to test for
  // deletion.
  if (!v) return std::nullopt;
  return v->text;
}

std::vector<std::pair<std::string, reg::Value>> all(Where w) {
  auto v = reg::values(w.hive, w.view, LAYERS);
  // A missing key gives an empty list, so snapshots from before and after can be compared even if
  // nothing was ever written.
  return v ? *v : std::vector<std::pair<std::string, reg::Value>>{};
}

// Base64 (RFC 4648) and UTF-16LE decoding written here, apart from the code under test.
std::string decode_script(const std::string& b64) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : b64) {
    // Padding ends the input; the up to four bits still waiting in acc are filler and are dropped.
    if (c == '=') break;
    const auto v = alphabet.find(c);
    if (v == std::string::npos) {
      // The function returns a value, so the ASSERT macros cannot be used here; the failure is
      // recorded and an empty script returned.
      ADD_FAILURE() << "not Base64: " << b64;
      return {};
    }
    // Each character adds 6 bits, and a byte is taken once 8 are there. For "JAA=", J is 9 and A
    // is 0: after two characters acc is 576 with 12 bits, and 576 >> 4 gives 0x24, the "$"; the
    // third character completes a zero byte. Together they are "$" in UTF-16LE. Bits shifted out
    // at the top were already used.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  EXPECT_EQ(bytes.size() % 2, 0u);
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The casts to unsigned char matter: where char is signed, a byte from 0x80 up would otherwise
    // be widened with ones and spoil the other half of the unit.
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // Joins a surrogate pair and steps over its second half. D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three-byte form: U+2019 becomes E2 80 99, from 2, 0 and 0x19 as the three groups of bits.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

class CompatTest : public test::WorldTest {
 protected:
  void SetUp() override {
    // Has to happen before any call that starts PowerShell; the launcher log that log_text reads
    // lies below the APPDATA folder set next.
    test::use_standin_powershell(world);
    world.set_env("APPDATA", R"(C:\Users\p\AppData\Roaming)");
  }
  void facts(const json& members) { test::set_facts(world, members); }
  // The PowerShell runs so far: (arguments, script decoded by this test).
  std::vector<std::pair<std::vector<std::string>, std::string>> runs() const {
    std::vector<std::pair<std::vector<std::string>, std::string>> out;
    // Reads the log from the start on each call, so the result covers every run of the test so
    // far. If nothing was run there is no file, no line is read, and the list is empty.
    std::ifstream in(world.root() + "/powershell.log.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      const json entry = json::parse(line);
      const auto argv = entry.at("argv").get<std::vector<std::string>>();
      // Only a call with exactly four arguments has its last one decoded. With another count the
      // script stays empty, and the caller's own check of the count reports the problem.
      out.emplace_back(argv, argv.size() == 4 ? decode_script(argv[3]) : std::string());
    }
    return out;
  }
  std::string log_text() const { return world.read_file(R"(C:\Users\p\AppData\Roaming\RUVO Launcher\launcher.log)"); }
};

TEST_F(CompatTest, ReadFindsEachTargetInEveryView) {
  put(HKCU, "C:/Games/GTA San Andreas/gta_sa.exe", "~ RUNASADMIN");           // other separators
  put(HKCU, R"(c:\games\gta san andreas\SAMP.EXE)", "~ WINXPSP3");            // other case
  put(HKCU, R"(C:\Games\Other\gta_sa.exe)", "~ RUNASADMIN");                  // another game: skipped
  put(HKLM64, R"(\\?\C:\Games\GTA San Andreas\gta_sa.exe)", "~ HIGHDPIAWARE");  // long-path prefix
  put(HKLM64, R"(C:\Games\GTA San Andreas\samp.exe)", reg::Value::dw(1));     // not text: skipped
  put(HKLM32, R"(C:\Games\GTA San Andreas\gta_sa.exe\)",
      reg::Value::multi_sz({"~ RUNASADMIN", "HIGHDPIAWARE"}));                // trailing separator
  put(HKLM32, R"(C:\Games\GTA San Andreas\samp.exe)", reg::Value::expand_sz("%X% WIN7RTM"));

  const auto entries = game::read_compat_layers(GTA);
  // Seven values were written; the one for another game and the one that is a number drop out.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].scope, "hkcu");
  EXPECT_EQ(entries[0].target, "gta_sa");
  // The name is kept as stored, not in its normalised form, since changing or deleting the value
  // later needs the exact registry name.
  EXPECT_EQ(entries[0].name, "C:/Games/GTA San Andreas/gta_sa.exe");
  EXPECT_EQ(entries[0].value, "~ RUNASADMIN");
  EXPECT_EQ(entries[1].target, "samp");
  EXPECT_EQ(entries[1].value, "~ WINXPSP3");
  EXPECT_EQ(entries[2].scope, "hklm64");
  EXPECT_EQ(entries[2].target, "gta_sa");
  EXPECT_EQ(entries[3].scope, "hklm32");
  EXPECT_EQ(entries[3].value, "~ RUNASADMIN\nHIGHDPIAWARE");
  EXPECT_EQ(entries[4].scope, "hklm32");
  EXPECT_EQ(entries[4].target, "samp");
  EXPECT_EQ(entries[4].value, "%X% WIN7RTM");  // not expanded

  // The JSON form leaves out the registry name.
  nlohmann::ordered_json j = entries[2];
  EXPECT_EQ(j.dump(), R"({"scope":"hklm64","target":"gta_sa","value":"~ HIGHDPIAWARE"})");

  // The 64-bit gta_sa entry is missing here because display scaling alone is not harmful. Strings
  // of a multi-string value are joined by a line break.
  EXPECT_EQ(game::harmful_compat_summary(GTA),
            std::optional<std::string>("hkcu gta_sa: ~ RUNASADMIN; hkcu samp: ~ WINXPSP3; "
                                       "hklm32 gta_sa: ~ RUNASADMIN\nHIGHDPIAWARE; hklm32 samp: %X% WIN7RTM"));
  // Unlike the summary, this lists harmless machine values too, but nothing of the current user.
  EXPECT_EQ(game::machine_compat_lines(GTA),
            (std::vector<std::string>{"gta_sa: ~ HIGHDPIAWARE", "gta_sa: ~ RUNASADMIN\nHIGHDPIAWARE",
                                      "samp: %X% WIN7RTM"}));
}

TEST_F(CompatTest, ReadMatchesTheLauncherAndTheFirstTargetWins) {
  auto own = os::process::own_executable();
  ASSERT_TRUE(own.has_value());
  put(HKCU, *own, "~ RUNASADMIN");
  // A "gta_sa.exe" path that names samp.exe: the value belongs to "gta_sa".
  put(HKCU, SAMP_EXE, "~ WIN8RTM");
  // With samp.exe given as the game path, the gta_sa and samp targets are one and the same path.
  // The value must appear once, not once per target.
  const auto entries = game::read_compat_layers(SAMP_EXE);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].target, "launcher");
  EXPECT_EQ(entries[1].target, "gta_sa");
  // The launcher's own value is still set and may be reported for any game path, so the test looks
  // for "gta_sa" in the text and does not demand an empty result.
  EXPECT_FALSE(game::harmful_compat_summary(R"(D:\Nothing\gta_sa.exe)").value_or("").contains("gta_sa"));
}

TEST_F(CompatTest, ReadMatchesTheShortForm) {
  const std::string exe = R"(C:\Program Files (x86)\Rockstar Games\GTA San Andreas\gta_sa.exe)";
  world.write_file(exe, "MZ");
  // The short name is known for gta_sa.exe alone. Comparing by folder would wrongly match the
  // samp.exe value below as well.
  facts({{"short_names", {{exe, R"(C:\PROGRA~2\ROCKST~1\GTASAN~1\gta_sa.exe)"}}}});
  put(HKCU, R"(C:\PROGRA~2\ROCKST~1\GTASAN~1\GTA_SA.EXE)", "~ RUNASADMIN");
  put(HKCU, R"(C:\PROGRA~2\ROCKST~1\GTASAN~1\samp.exe)", "~ RUNASADMIN");  // samp.exe has no short name
  const auto entries = game::read_compat_layers(exe);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].target, "gta_sa");
  EXPECT_EQ(entries[0].name, R"(C:\PROGRA~2\ROCKST~1\GTASAN~1\GTA_SA.EXE)");
}

TEST_F(CompatTest, TrimKeepsOnlyDisplayScalingOnTheCurrentUser) {
  struct Case {
    std::string name;
    std::string before;
    std::optional<std::string> after;  // none: deleted
    bool counted;
  };
  // Kept words are written in upper case after one "~ ": "~ gdidpiscaling WIN7RTM dpiunaware"
  // becomes "~ GDIDPISCALING DPIUNAWARE". A value with nothing to drop stays as it is, even with a
  // blank at its end, but one lacking the "~" is rewritten and counted. The third name differs
  // from the first in its separators too; case alone would not make it a separate registry value.
  const std::vector<Case> cases = {
      {std::string(GTA), "~ RUNASADMIN HIGHDPIAWARE", "~ HIGHDPIAWARE", true},
      {std::string(SAMP_EXE), "~ RUNASADMIN", std::nullopt, true},
      {R"(C:/GAMES/GTA SAN ANDREAS/GTA_SA.EXE)", "~ HIGHDPIAWARE ", "~ HIGHDPIAWARE ", false},
      {R"(\\?\C:\Games\GTA San Andreas\gta_sa.exe)", "HIGHDPIAWARE", "~ HIGHDPIAWARE", true},
      {R"(C:\Games\GTA San Andreas\samp.exe\)", "~ gdidpiscaling WIN7RTM dpiunaware", "~ GDIDPISCALING DPIUNAWARE", true},
      {R"(C:\Games\Unrelated\gta_sa.exe)", "~ RUNASADMIN", "~ RUNASADMIN", false},
  };
  for (const Case& c : cases) put(HKCU, c.name, c.before);
  put(HKLM64, GTA, "~ RUNASADMIN");
  put(HKLM32, SAMP_EXE, "HIGHDPIAWARE WINXPSP3");
  // Snapshots of both machine views, taken after the harmful values were put there: trimming must
  // leave them alone.
  const auto hklm64 = all(HKLM64);
  const auto hklm32 = all(HKLM32);

  std::uint32_t expected = 0;
  for (const Case& c : cases) expected += c.counted ? 1 : 0;
  // Four of the six rows count, whether a value was rewritten or deleted.
  EXPECT_EQ(game::trim_user_compat_layers(GTA), expected);
  for (const Case& c : cases) EXPECT_EQ(get(HKCU, c.name), c.after) << c.name;
  EXPECT_EQ(all(HKLM64), hklm64);
  EXPECT_EQ(all(HKLM32), hklm32);
  // A second run finds nothing to do.
  EXPECT_EQ(game::trim_user_compat_layers(GTA), 0u);

  const std::string log = log_text();
  EXPECT_NE(log.find("compat trimmed hkcu target=gta_sa value=~ RUNASADMIN HIGHDPIAWARE -> ~ HIGHDPIAWARE"),
            std::string::npos);
  EXPECT_NE(log.find("compat removed hkcu target=samp value=~ RUNASADMIN"), std::string::npos);
}

TEST_F(CompatTest, TrimWithoutAPathTouchesOnlyTheLauncher) {
  auto own = os::process::own_executable();
  ASSERT_TRUE(own.has_value());
  put(HKCU, *own, "RUNASADMIN");
  put(HKCU, GTA, "RUNASADMIN");
  put(HKLM64, *own, "RUNASADMIN");
  // Without a game path the launcher's own value can still be handled, so the result is 1 and not
  // 0.
  EXPECT_EQ(game::trim_user_compat_layers(std::nullopt), 1u);
  EXPECT_EQ(get(HKCU, *own), std::nullopt);
  EXPECT_EQ(get(HKCU, GTA), std::optional<std::string>("RUNASADMIN"));
  EXPECT_EQ(get(HKLM64, *own), std::optional<std::string>("RUNASADMIN"));
  EXPECT_NE(log_text().find("compat removed hkcu target=launcher value=RUNASADMIN"), std::string::npos);
}

TEST_F(CompatTest, TrimWithoutTheKeyChangesNothing) {
  EXPECT_EQ(game::trim_user_compat_layers(GTA), 0u);
  // Looking for values must not create the key as a side effect.
  EXPECT_FALSE(reg::key_exists(reg::Hive::CurrentUser, reg::View::Default, LAYERS));
}

TEST_F(CompatTest, ClearRunsRegExeElevatedForTheMachineViews) {
  put(HKCU, GTA, "~ RUNASADMIN HIGHDPIAWARE");
  // A value ending in a backslash must not swallow the quote before /f.
  put(HKLM64, SAMP_EXE, "~ RUNASADMIN DPIUNAWARE \\");
  put(HKLM32, GTA, "WIN7RTM");
  put(HKLM32, SAMP_EXE, "~ HIGHDPIAWARE");  // not harmful: left alone

  // One call does both parts: the current user's value is trimmed directly, and each harmful
  // machine value costs one elevated run. That makes two runs here, as the harmless 32-bit
  // samp.exe value needs none.
  ASSERT_TRUE(game::clear_compat_layers(GTA).has_value());
  EXPECT_EQ(get(HKCU, GTA), std::optional<std::string>("~ HIGHDPIAWARE"));
  EXPECT_EQ(get(HKLM64, SAMP_EXE), std::optional<std::string>("~ DPIUNAWARE \\"));
  EXPECT_EQ(get(HKLM32, GTA), std::nullopt);
  EXPECT_EQ(get(HKLM32, SAMP_EXE), std::optional<std::string>("~ HIGHDPIAWARE"));
  EXPECT_EQ(game::harmful_compat_summary(GTA), std::nullopt);

  const auto r = runs();
  ASSERT_EQ(r.size(), 2u);
  for (const auto& [argv, script] : r) {
    ASSERT_EQ(argv.size(), 4u);
    EXPECT_EQ(argv[0], "-NoProfile");
    EXPECT_EQ(argv[1], "-NonInteractive");
    EXPECT_EQ(argv[2], "-EncodedCommand");
  }
  // The value ends in one backslash but the command line holds two before the closing quote, since
  // Windows argument parsing would read a single one as escaping that quote. /reg:64 picks the
  // view; without it the other view could be changed. If no process comes back, the script exits
  // with 1223, the Windows code for an action cancelled by the user.
  EXPECT_EQ(r[0].second,
            "$p=Start-Process -FilePath 'C:\\Windows\\System32\\reg.exe' -ArgumentList 'add "
            "\"HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers\" /v "
            "\"C:\\Games\\GTA San Andreas\\samp.exe\" /t REG_SZ /d \"~ DPIUNAWARE \\\\\" /f /reg:64' "
            "-Verb RunAs -Wait -PassThru; if (-not $p) { exit 1223 }; exit $p.ExitCode");
  // Nothing is left of WIN7RTM after trimming, so the value is deleted rather than written back
  // empty.
  EXPECT_EQ(r[1].second,
            "$p=Start-Process -FilePath 'C:\\Windows\\System32\\reg.exe' -ArgumentList 'delete "
            "\"HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers\" /v "
            "\"C:\\Games\\GTA San Andreas\\gta_sa.exe\" /f /reg:32' -Verb RunAs -Wait -PassThru; "
            "if (-not $p) { exit 1223 }; exit $p.ExitCode");
  const std::string log = log_text();
  EXPECT_NE(log.find("compat before scope=hklm32 target=gta_sa value=WIN7RTM"), std::string::npos);
  EXPECT_NE(log.find("compat after scope=hklm32 target=gta_sa value="), std::string::npos);
}

// "~" only marks what follows as layers: a value left with the marker alone holds none and
// is removed, on the current user and through reg.exe's delete on the machine.
TEST_F(CompatTest, ClearRemovesAValueLeftWithTheMarkerAlone) {
  put(HKCU, GTA, "~ WINXPSP3");
  // Doubled blanks and a second "~" must not count as a remaining layer.
  put(HKCU, SAMP_EXE, "~  RUNASADMIN ~");
  put(HKLM64, GTA, "~ WIN7RTM");
  ASSERT_TRUE(game::clear_compat_layers(GTA).has_value());
  EXPECT_EQ(get(HKCU, GTA), std::nullopt);
  EXPECT_EQ(get(HKCU, SAMP_EXE), std::nullopt);
  EXPECT_EQ(get(HKLM64, GTA), std::nullopt);
  const auto r = runs();
  // Both current-user values were removed without a run; the single one belongs to the machine
  // value.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].second,
            "$p=Start-Process -FilePath 'C:\\Windows\\System32\\reg.exe' -ArgumentList 'delete "
            "\"HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers\" /v "
            "\"C:\\Games\\GTA San Andreas\\gta_sa.exe\" /f /reg:64' -Verb RunAs -Wait -PassThru; "
            "if (-not $p) { exit 1223 }; exit $p.ExitCode");
  // The line break right after "value=" proves that the logged value is empty and not merely cut
  // short by the search text.
  EXPECT_NE(log_text().find("compat after scope=hkcu target=gta_sa value=\n"), std::string::npos) << log_text();
}

TEST_F(CompatTest, ClearQuotesSingleQuotesForPowerShell) {
  const std::string name = R"(C:\Games\It's GTA\gta_sa.exe)";
  put(HKLM64, name, "RUNASADMIN");
  ASSERT_TRUE(game::clear_compat_layers(name).has_value());
  EXPECT_EQ(get(HKLM64, name), std::nullopt);
  const auto r = runs();
  ASSERT_EQ(r.size(), 1u);
  // The whole argument list stands in single quotes inside the script, so the apostrophe in the
  // path is doubled. The "'" at the end of the expected text is the one closing that list.
  EXPECT_NE(r[0].second.find(R"(/v "C:\Games\It''s GTA\gta_sa.exe" /f /reg:64')"), std::string::npos) << r[0].second;
}

// Every refusal leaves the machine's values as they were and tells the player why.
TEST_F(CompatTest, ClearRefusals) {
  const std::string gta(GTA);
  struct Case {
    const char* what;
    json facts;               // for this case only
    std::string name;         // set to RUNASADMIN in both machine views
    std::string error;        // empty: the failed start's own text
    std::size_t runs;         // elevated runs tried
    const char* log;          // a line the log must hold, or null
  };
  // Each row gives the facts, the value name, the expected text and the number of elevated runs. A
  // refused run stops after the first view, so it counts 1; a run that claims success lets the
  // second view follow, so it counts 2. A quote mark in the name is rejected before anything is
  // started.
  const std::vector<Case> cases = {
      // The later view is not tried once the player declined.
      {"declined", {{"powershell_exit_code", 5}}, gta, "관리자 권한 확인을 마치지 못했습니다. 다시 눌러 주세요.", 1,
       "compat elevated reg.exe exit: 5"},
      {"unsafe name", json::object(), "C:\\Games\\\"GTA\"\\gta_sa.exe",
       "호환성 설정 이름을 안전하게 처리하지 못했습니다. Windows 속성 창에서 직접 끄세요.", 0, nullptr},
      // The stand-in succeeds without changing anything: both views are tried, and the final
      // check catches it.
      {"still on", {{"powershell_exit_code", 0}}, gta,
       "호환성 설정이 아직 켜져 있습니다. Windows 속성 창에서 끈 뒤 다시 시도하세요.", 2, nullptr},
      {"no PowerShell", {{"powershell", nullptr}}, gta, "", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    facts(c.facts);
    // The log grows over the whole loop, so each case is judged by the runs it added.
    const std::size_t runs_before = runs().size();
    put(HKLM64, c.name, "RUNASADMIN");
    put(HKLM32, c.name, "RUNASADMIN");
    auto r = game::clear_compat_layers(c.name);
    ASSERT_FALSE(r.has_value());
    if (c.error.empty()) {
      // The start fails with the system's own text, so just the code at its end is checked: 2 for
      // a missing file or 3 for a missing path.
      EXPECT_TRUE(r.error().ends_with("(os error 2)") || r.error().ends_with("(os error 3)")) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(runs().size() - runs_before, c.runs);
    EXPECT_EQ(get(HKLM64, c.name), std::optional<std::string>("RUNASADMIN"));
    EXPECT_EQ(get(HKLM32, c.name), std::optional<std::string>("RUNASADMIN"));
    if (c.log) {
      EXPECT_NE(log_text().find(c.log), std::string::npos) << log_text();
    }

    (void)reg::delete_value(HKLM64.hive, HKLM64.view, LAYERS, c.name);
    (void)reg::delete_value(HKLM32.hive, HKLM32.view, LAYERS, c.name);
    facts({{"powershell_exit_code", nullptr}});
    test::use_standin_powershell(world);
  }
}

TEST(PowershellQuote, Table) {
  // Each quote is doubled by itself, so two become four. Double quotes and backslashes stay as
  // they are, having no special meaning inside a PowerShell single-quoted string.
  EXPECT_EQ(game::powershell_quote("it's"), "it''s");
  EXPECT_EQ(game::powershell_quote("''"), "''''");
  EXPECT_EQ(game::powershell_quote(R"(a "b" \c)"), R"(a "b" \c)");
  EXPECT_EQ(game::powershell_quote(""), "");
  // PowerShell also ends a single-quoted string at the typographic quotes U+2018..U+201B.
  EXPECT_EQ(game::powershell_quote("Bob\u2018s \u2019 \u201A \u201B"),
            "Bob\u2018\u2018s \u2019\u2019 \u201A\u201A \u201B\u201B");
  EXPECT_EQ(game::powershell_quote("\u201C\u2017"), "\u201C\u2017");  // neighbours are not quotes
}

// A folder named with a typographic apostrophe stays one argument inside the elevated script.
TEST_F(CompatTest, ElevatedRobocopyKeepsTypographicQuotesInsideTheLiteral) {
  for (const char* quote : {"'", "\u2018", "\u2019", "\u201A", "\u201B"}) {
    const std::string source = std::string(R"(C:\Users\Bob)") + quote + R"(s PC\VS)";
    // The quote mark is also the file's content, so a file left over from an earlier pass would
    // not pass the comparison.
    world.write_file(source + R"(\SAMP\SAMP.ide)", quote);
    auto r = game::elevated_robocopy(source, R"(C:\GTA)");
    EXPECT_TRUE(r.has_value()) << quote << ": " << (r ? "" : r.error());
    EXPECT_EQ(world.read_file(R"(C:\GTA\SAMP\SAMP.ide)"), quote);
    // The copy does not replace existing files, so the target must be gone before the next pass.
    // The second half accepts a failed removal if the folder no longer exists.
    ASSERT_TRUE(os::fs::remove_dir_all(R"(C:\GTA)") || !os::fs::exists(R"(C:\GTA)"));
  }
}

TEST_F(CompatTest, ElevatedRobocopyCopiesWithoutOverwriting) {
  world.write_file(R"(C:\VS\SAMP\SAMP.ide)", "mirror ide");
  world.write_file(R"(C:\VS\keep.txt)", "mirror copy");
  world.write_file(R"(C:\GTA\keep.txt)", "game copy");
  ASSERT_TRUE(game::elevated_robocopy(R"(C:\VS)", R"(C:\GTA)").has_value());
  EXPECT_EQ(world.read_file(R"(C:\GTA\SAMP\SAMP.ide)"), "mirror ide");
  EXPECT_EQ(world.read_file(R"(C:\GTA\keep.txt)"), "game copy");
  const auto r = runs();
  ASSERT_EQ(r.size(), 1u);
  // /XC, /XN and /XO leave out files that exist in the target as changed, newer or older ones,
  // which is how keep.txt survives. /E takes subfolders along, empty ones included.
  EXPECT_EQ(r[0].second,
            "$p=Start-Process -FilePath 'C:\\Windows\\System32\\robocopy.exe' -ArgumentList "
            "'\"C:\\VS\" \"C:\\GTA\" /E /XC /XN /XO /R:1 /W:1 /NP' -Verb RunAs -WindowStyle Hidden "
            "-Wait -PassThru; if (-not $p) { exit 1223 }; exit $p.ExitCode");
  // Exit code 1 means for robocopy that files were copied, so it must not be treated as an error.
  EXPECT_NE(log_text().find("[virtualstore] elevated robocopy exit: 1"), std::string::npos);
}

TEST_F(CompatTest, ElevatedRobocopyFailures) {
  // A trailing backslash in either path would escape the closing quote of its argument, and a
  // quote inside would end it early. All three pairs are refused before PowerShell is started, as
  // the empty run list shows.
  for (const auto& [src, dst] : std::vector<std::pair<std::string, std::string>>{
           {R"(C:\VS\)", R"(C:\GTA)"}, {R"(C:\VS)", R"(C:\GTA\)"}, {R"(C:\V"S)", R"(C:\GTA)"}}) {
    auto r = game::elevated_robocopy(src, dst);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "폴더 경로를 처리하지 못했습니다. GTA 폴더를 C:\\Games 로 옮기세요.");
  }
  EXPECT_TRUE(runs().empty());

  // Only robocopy's documented codes 0-7 are success: an unknown code, a crash status
  // (0xC0000005, read as a negative number) and -1 are failures.
  const std::int64_t failures[] = {8, 16, 255, 256, 1223, -1, 0xC0000005, -1073741819, 0xFFFFFFFF};
  for (const std::int64_t code : failures) {
    facts({{"powershell_exit_code", code}});
    auto r = game::elevated_robocopy(R"(C:\VS)", R"(C:\GTA)");
    ASSERT_FALSE(r.has_value()) << code;
    EXPECT_EQ(r.error(), "관리자 권한 확인을 마치지 못했습니다. 다시 눌러 Windows 확인 창에서 \"예\"를 고르세요.");
  }
  // The exit code alone decides: 0 means nothing needed copying and is success as well.
  for (const std::int64_t code : {0, 1, 7}) {
    facts({{"powershell_exit_code", code}});
    EXPECT_TRUE(game::elevated_robocopy(R"(C:\VS)", R"(C:\GTA)").has_value()) << code;
  }
  // The log shows the code as a signed 32-bit number.
  EXPECT_NE(log_text().find("[virtualstore] elevated robocopy exit: -1073741819"),
            std::string::npos);
}

// A declined prompt leaves Start-Process without a process: the script must not exit with 0.
TEST_F(CompatTest, DeclinedPromptIsNeverSuccess) {
  // Stays set for the rest of the test, so the copy and the clearing below both meet a declined
  // prompt.
  facts({{"powershell_declined", true}});
  world.write_file(R"(C:\VS\SAMP\SAMP.ide)", "mirror ide");
  auto copied = game::elevated_robocopy(R"(C:\VS)", R"(C:\GTA)");
  ASSERT_FALSE(copied.has_value());
  EXPECT_FALSE(os::fs::exists(R"(C:\GTA\SAMP\SAMP.ide)"));

  // A value that really needs elevation; with none, clearing would have no run to decline and the
  // check below would prove nothing.
  put(HKLM64, GTA, "RUNASADMIN");
  auto cleared = game::clear_compat_layers(GTA);
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error(), "관리자 권한 확인을 마치지 못했습니다. 다시 눌러 주세요.");
}

}  // namespace
}  // namespace ruvo
