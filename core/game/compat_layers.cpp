// Windows compatibility layers of gta_sa.exe, samp.exe and the launcher: reading them
// from the registry, trimming the current user's values, clearing harmful tokens (the
// local machine's through an elevated reg.exe) and the elevated robocopy.
#include <sodium.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "client/compat_tokens.h"
#include "client/path_key.h"
#include "game/game.h"
#include "guard/guard.h"
#include "log/log.h"
#include "os/fs.h"
#include "os/process.h"
#include "os/registry.h"
#include "os/session.h"
#include "util/util.h"

namespace ruvo::game {

namespace {

// The end of an elevated script. A declined prompt leaves Start-Process without a process,
// and `exit $p.ExitCode` of nothing is 0, a success: exit with ERROR_CANCELLED instead.
constexpr std::string_view EXIT_WITH_PROCESS_CODE = "if (-not $p) { exit 1223 }; exit $p.ExitCode";

}  // namespace

namespace reg = os::registry;

namespace {

// One registry place to read. The scope is more than a label: clear_compat_layers picks the way of
// writing and the reg.exe view by it.
struct ViewSpec {
  std::string_view scope;
  reg::Hive hive;
  reg::View view;
};

// The current user's view must stay first, because trim_user_compat_layers takes just the first
// element. The local machine is read in both its 64-bit and 32-bit views, since a value may sit in
// either.
constexpr std::array<ViewSpec, 3> VIEWS = {{
    {"hkcu", reg::Hive::CurrentUser, reg::View::Default},
    {"hklm64", reg::Hive::LocalMachine, reg::View::Wow64_64},
    {"hklm32", reg::Hive::LocalMachine, reg::View::Wow64_32},
}};

// A registry value belongs to a target when the comparison key of its name equals one of the
// target's keys; a target without keys matches nothing.
struct Target {
  std::string_view name;
  std::vector<std::string> keys;  // path comparison keys of the executable
};

Target launcher_target() {
  Target t{"launcher", {}};
  // If the launcher's own path cannot be found, the target keeps its name but has no keys, so it
  // is passed over without an error.
  if (const auto exe = os::process::own_executable()) t.keys = short_path_key(*exe);
  return t;
}

// In matching order: the first target with an equal key wins.
std::vector<Target> all_targets(std::string_view gta_sa_exe) {
  std::vector<Target> out;
  out.push_back({"gta_sa", short_path_key(gta_sa_exe)});
  const std::string folder = os::fs::parent(gta_sa_exe);
  // samp.exe is expected beside gta_sa.exe. A path without a folder part gives the bare name
  // instead.
  const std::string samp = folder.empty() ? std::string("samp.exe") : os::fs::join(folder, "samp.exe");
  out.push_back({"samp", short_path_key(samp)});
  out.push_back(launcher_target());
  return out;
}

// Texts only; inner strings of a multi-string joined by line feeds.
std::optional<std::string> value_text(const reg::Value& v) {
  std::string text;
  switch (v.type) {
    case reg::ValueType::Sz:
    case reg::ValueType::ExpandSz: text = v.text; break;
    case reg::ValueType::MultiSz:
      for (std::size_t i = 0; i < v.strings.size(); ++i) {
        if (i > 0) text += '\n';
        text += v.strings[i];
      }
      break;
    // Numbers and binary data hold no layer text; read_entries leaves such values out.
    default: return std::nullopt;
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return util::to_valid_utf8(text);
}

std::vector<CompatEntry> read_entries(std::span<const Target> targets, std::span<const ViewSpec> views) {
  std::vector<CompatEntry> out;
  for (const ViewSpec& view : views) {
    // A view whose key is missing or unreadable is skipped, so an empty result can also mean that
    // nothing could be read.
    auto values = reg::values(view.hive, view.view, COMPAT_LAYERS_KEY);
    if (!values) continue;
    for (const auto& [name, value] : *values) {
      const std::string key = client::path_key(name);
      const Target* match = nullptr;
      for (const Target& t : targets) {
        if (std::find(t.keys.begin(), t.keys.end(), key) != t.keys.end()) {
          match = &t;
          break;
        }
      }
      if (match == nullptr) continue;
      auto text = value_text(value);
      if (!text) continue;
      // The value name is kept as the registry spells it, not as the comparison key, because
      // writing or deleting the value later needs the exact name.
      out.push_back(CompatEntry{name, std::move(*text), view.scope, match->name});
    }
  }
  return out;
}

constexpr std::string_view ELEVATION_TEXT = "관리자 권한 확인을 마치지 못했습니다. 다시 눌러 주세요.";

// The full path of a program in the system folder; outside programs are never looked up
// by bare name.
std::string system_program(std::string_view name) { return os::fs::join(os::session::system_folder(), name); }

std::string base64(std::string_view bytes) {
  // The length includes the terminating zero that libsodium writes: 2 bytes encode to 4
  // characters, so size is 5 and the string is cut back to 4 below.
  const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), size, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // its terminating zero
  return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const CompatEntry& entry) {
  json = nlohmann::ordered_json::object();
  // The value name, which holds the path of the executable, is not passed on; the target's short
  // name stands for it.
  json["scope"] = entry.scope;
  json["target"] = entry.target;
  json["value"] = entry.value;
}

std::vector<CompatEntry> read_compat_layers(std::string_view gta_sa_exe) {
  const auto targets = all_targets(gta_sa_exe);
  return read_entries(targets, VIEWS);
}

// Gives one text such as "hkcu gta_sa: <value>", with entries joined by "; ", or nothing when no
// entry is harmful. clear_compat_layers also uses it as its final check.
std::optional<std::string> harmful_compat_summary(std::string_view gta_sa_exe) {
  std::string out;
  for (const CompatEntry& e : read_compat_layers(gta_sa_exe)) {
    if (!client::has_harmful_compat_token(e.value)) continue;
    if (!out.empty()) out += "; ";
    out += fmt::format("{} {}: {}", e.scope, e.target, e.value);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<std::string> machine_compat_lines(std::string_view gta_sa_exe) {
  std::vector<std::string> out;
  for (const CompatEntry& e : read_compat_layers(gta_sa_exe)) {
    // Harmless values are listed as well; unlike harmful_compat_summary, this filters by scope
    // alone.
    if (e.scope != "hkcu") out.push_back(fmt::format("{}: {}", e.target, e.value));
  }
  return out;
}

// Reduces the current user's values to their DPI tokens and returns how many were changed or
// removed. Without a game path only the launcher's own value is handled. A failed write is logged
// and not counted, and the remaining entries are still tried.
std::uint32_t trim_user_compat_layers(std::optional<std::string_view> gta_sa_exe) {
  if (!reg::key_exists(reg::Hive::CurrentUser, reg::View::Default, COMPAT_LAYERS_KEY)) return 0;
  std::vector<CompatEntry> entries;
  if (gta_sa_exe) {
    const auto targets = all_targets(*gta_sa_exe);
    // Only the first view, the current user's, is read: the writes below go to that hive alone and
    // need no elevation.
    entries = read_entries(targets, std::span(VIEWS).first(1));
  } else {
    const std::array<Target, 1> targets = {launcher_target()};
    entries = read_entries(targets, std::span(VIEWS).first(1));
  }
  std::uint32_t count = 0;
  for (const CompatEntry& e : entries) {
    const std::string dpi = client::dpi_layer_tokens(e.value);
    if (!dpi.empty()) {
      const std::string wanted = "~ " + dpi;
      // An already trimmed value is neither written nor counted, so a second run returns 0. Spaces
      // around the value do not make it different.
      if (wanted == util::trim(e.value)) continue;
      if (auto r = reg::set_value(reg::Hive::CurrentUser, reg::View::Default, COMPAT_LAYERS_KEY, e.name,
                                  reg::Value::sz(wanted))) {
        log::log(fmt::format("compat trimmed hkcu target={} value={} -> {}", e.target, e.value, wanted));
        ++count;
      } else {
        log::log(fmt::format("compat hkcu trim failed target={}: {}", e.target, r.error().text()));
      }
    } else {
      // Without a DPI token nothing is worth keeping, so the whole value goes instead of leaving a
      // lone "~".
      if (auto r = reg::delete_value(reg::Hive::CurrentUser, reg::View::Default, COMPAT_LAYERS_KEY, e.name)) {
        log::log(fmt::format("compat removed hkcu target={} value={}", e.target, e.value));
        ++count;
      } else {
        log::log(fmt::format("compat hkcu remove failed target={}: {}", e.target, r.error().text()));
      }
    }
  }
  return count;
}

namespace {

// "~" only marks the layers after it: a value of nothing but markers holds no layer, and
// writing it back would leave a lone "~" for Windows to keep.
std::string layers_or_nothing(std::string cleaned) {
  // Walks the space-separated tokens and returns the text unchanged at the first one that is not
  // "~". Thus "~ ~" becomes empty, while "~ HIGHDPIAWARE" stays whole.
  std::size_t pos = 0;
  while (pos < cleaned.size()) {
    // find gives npos for the last token; min turns that into the end of the text, and the step
    // past it ends the loop.
    const std::size_t end = std::min(cleaned.find(' ', pos), cleaned.size());
    if (std::string_view(cleaned).substr(pos, end - pos) != "~") return cleaned;
    pos = end + 1;
  }
  return {};
}

}  // namespace

// Removes harmful tokens from the values of the three targets and keeps their other layers. It
// stops at the first error, and changes made before that stay. The current user's values come
// first; each harmful machine value then starts its own elevated reg.exe, so the player may see
// more than one prompt.
std::expected<void, std::string> clear_compat_layers(std::string_view gta_sa_exe) {
  for (const CompatEntry& e : read_compat_layers(gta_sa_exe)) {
    if (!client::has_harmful_compat_token(e.value)) continue;
    const std::string cleaned = layers_or_nothing(client::drop_harmful_compat_tokens(e.value));
    log::log(fmt::format("compat before scope={} target={} value={}", e.scope, e.target, e.value));
    if (e.scope == "hkcu") {
      // An empty result means no layer is left, so the value is deleted rather than written back
      // empty.
      auto r = cleaned.empty()
                   ? reg::delete_value(reg::Hive::CurrentUser, reg::View::Default, COMPAT_LAYERS_KEY, e.name)
                   : reg::set_value(reg::Hive::CurrentUser, reg::View::Default, COMPAT_LAYERS_KEY, e.name,
                                    reg::Value::sz(cleaned));
      if (!r) return std::unexpected(r.error().text());
    } else {
      constexpr std::string_view unsafe = "\"\r\n";
      // Checked before the command is built: the name and the data pass through a PowerShell
      // literal and then a command line, and a quote or line break is refused rather than carried
      // through both.
      if (e.name.find_first_of(unsafe) != std::string::npos ||
          cleaned.find_first_of(unsafe) != std::string::npos) {
        return std::unexpected(std::string(
            "호환성 설정 이름을 안전하게 처리하지 못했습니다. Windows 속성 창에서 직접 끄세요."));
      }
      const std::string key = fmt::format("HKLM\\{}", COMPAT_LAYERS_KEY);
      // reg.exe must write to the view the entry was read from; otherwise the harmful value would
      // stay and the final check would fail.
      const std::string view = e.scope == "hklm64" ? "/reg:64" : "/reg:32";
      // Each argument quoted by the C run-time's rules, so no value can shift /f or the view.
      const std::vector<std::string> args =
          cleaned.empty()
              ? std::vector<std::string>{"delete", key, "/v", e.name, "/f", view}
              : std::vector<std::string>{"add", key, "/v", e.name, "/t", "REG_SZ", "/d", cleaned, "/f", view};
      std::string line;
      for (const std::string& a : args) {
        if (!line.empty()) line += ' ';
        line += guard::quote_argument(a);
      }
      // The order of quoting matters. The line is first quoted for reg.exe, then doubled as a
      // whole for the PowerShell literal, which PowerShell undoes before it starts reg.exe.
      const std::string script = fmt::format(
          "$p=Start-Process -FilePath '{}' -ArgumentList '{}' -Verb RunAs -Wait -PassThru; {}",
          powershell_quote(system_program("reg.exe")), powershell_quote(line),
          EXIT_WITH_PROCESS_CODE);
      auto code = run_elevated_powershell(script);
      if (!code) return std::unexpected(code.error().text());
      // Covers a failure of reg.exe as well as a declined prompt, which arrives as 1223; the log
      // line keeps the code that tells them apart.
      if (*code != 0) {
        log::log(fmt::format("compat elevated reg.exe exit: {}", *code));
        return std::unexpected(std::string(ELEVATION_TEXT));
      }
    }
    log::log(fmt::format("compat after scope={} target={} value={}", e.scope, e.target, cleaned));
  }
  // The registry is read again, so success depends on what it now holds and not on the results of
  // the single writes.
  if (harmful_compat_summary(gta_sa_exe)) {
    return std::unexpected(
        std::string("호환성 설정이 아직 켜져 있습니다. Windows 속성 창에서 끈 뒤 다시 시도하세요."));
  }
  return {};
}

// Escapes text for use between single quotes, which the caller must add: "it's" becomes "it''s".
std::string powershell_quote(std::string_view text) {
  // PowerShell ends a single-quoted string at U+2018..U+201B as well as at the ASCII quote;
  // each is doubled to stay inside the literal.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    if (text[i] == '\'') {
      out += "''";
    } else if (byte(i) == 0xE2 && i + 2 < text.size() && byte(i + 1) == 0x80 &&
               byte(i + 2) >= 0x98 && byte(i + 2) <= 0x9B) {
      const std::string_view quote = text.substr(i, 3);
      out += quote;
      out += quote;
      // The loop's own step adds the third byte, so the whole UTF-8 sequence E2 80 98 to E2 80 9B
      // is passed. Other sequences that start with E2 are copied byte by byte.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Runs the script in a PowerShell that is not itself elevated; the Start-Process -Verb RunAs
// inside the script raises the prompt. An error means that PowerShell could not be started or
// waited for. Otherwise the value is its exit code, which callers must still check.
os::IoResult<std::int32_t> run_elevated_powershell(std::string_view script) {
  const std::string program = system_program("WindowsPowerShell\\v1.0\\powershell.exe");
  // -EncodedCommand takes Base64 of UTF-16LE text, so the script's quotes and non-ASCII paths need
  // no further command-line quoting.
  const std::vector<std::string> args = {"-NoProfile", "-NonInteractive", "-EncodedCommand",
                                         base64(util::utf16le_bytes(script))};
  // The player answers the elevation prompt: no time-out.
  auto process = os::process::start({program, guard::command_line(program, args), "", std::nullopt});
  if (!process) return std::unexpected(process.error());
  auto ended = process->wait(std::nullopt);
  if (!ended) return std::unexpected(ended.error());
  // Exit codes are unsigned in Windows; the cast makes a crash status such as 0xC0000005 negative,
  // which elevated_robocopy relies on in its range check. A process without a code gives -1.
  return static_cast<std::int32_t>(process->exit_code().value_or(-1));
}

// Copies a folder tree with administrator rights, adding what the target lacks and leaving the
// files it already has.
std::expected<void, std::string> elevated_robocopy(std::string_view source, std::string_view target) {
  const std::string src = util::to_valid_utf8(source);
  const std::string dst = util::to_valid_utf8(target);
  const auto unsafe = [](const std::string& p) {
    // The paths are put in plain quotes below. A quote inside would end the argument early, and a
    // last backslash, as in "C:\GTA\", would escape the closing quote and join both paths into
    // one.
    return p.find('"') != std::string::npos || (!p.empty() && p.back() == '\\');
  };
  if (unsafe(src) || unsafe(dst)) {
    return std::unexpected(std::string("폴더 경로를 처리하지 못했습니다. GTA 폴더를 C:\\Games 로 옮기세요."));
  }
  // /XC, /XN and /XO leave out files that differ from, are newer than or are older than the
  // target's copy, so nothing there is overwritten. /R:1 /W:1 limits a locked file to one retry
  // after a second; robocopy's default would keep the player waiting far longer.
  const std::string args = fmt::format("\"{}\" \"{}\" /E /XC /XN /XO /R:1 /W:1 /NP", src, dst);
  const std::string script = fmt::format(
      "$p=Start-Process -FilePath '{}' -ArgumentList '{}' -Verb RunAs -WindowStyle Hidden -Wait "
      "-PassThru; {}",
      powershell_quote(system_program("robocopy.exe")), powershell_quote(args),
      EXIT_WITH_PROCESS_CODE);
  auto code = run_elevated_powershell(script);
  if (!code) return std::unexpected(code.error().text());
  // Logged before the code is judged, because the message returned below is the same for a
  // declined prompt and a failed copy.
  log::log(fmt::format("[virtualstore] elevated robocopy exit: {}", *code));
  // robocopy's documented codes 0-7 are success; 8 and above are failures, and anything
  // else (-1, a crash status, the script's 1223) never came from a finished copy.
  if (*code < 0 || *code > 7) {
    return std::unexpected(std::string(
        "관리자 권한 확인을 마치지 못했습니다. 다시 눌러 Windows 확인 창에서 \"예\"를 고르세요."));
  }
  return {};
}

}  // namespace ruvo::game
