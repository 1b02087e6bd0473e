// The game process helpers of the launch pipeline.
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "client/path_key.h"
#include "game/game.h"
#include "log/log.h"
#include "os/env.h"
#include "os/fs.h"
#include "os/path_names.h"
#include "os/registry.h"
#include "os/session.h"
#include "util/util.h"

namespace ruvo::game {
namespace {

// Windows' ERROR_PARTIAL_COPY, which process_module_names gives for an empty module list.
constexpr std::int32_t kPartialCopy = 299;
constexpr std::size_t SHORT_PATH_BUFFER = 1024;

// `wanted` must already be lower case, since only `name` is folded. The size test comes first, so
// a name of another length is refused without making a lower-case copy.
bool name_is(std::string_view name, std::string_view wanted) {
  return name.size() == wanted.size() && util::ascii_lowercase(name) == wanted;
}

std::size_t utf16_units(std::string_view text) { return util::to_wide(text).size(); }

constexpr std::string_view DIRECTX_DOWNLOAD = "https://www.microsoft.com/download/details.aspx?id=35";

}  // namespace

SampRegistry samp_registry() { return {read_samp_registry_value, write_samp_registry_value}; }

// A failed listing is passed on as an error, so that each caller decides what an unknown state
// means for it.
os::IoResult<bool> gta_process_running() {
  auto list = os::process::list();
  if (!list) return std::unexpected(list.error());
  for (const auto& p : *list) {
    if (name_is(p.name, GTA_EXE)) return true;
  }
  return false;
}

// Errs towards "running": a process list that cannot be read counts as a running game.
bool is_gta_running() {
  auto running = gta_process_running();
  return !running || *running;
}

bool process_alive(std::uint32_t pid) { return os::process::alive(pid); }

// A process that cannot be opened, or whose path cannot be read, is left running and not counted;
// a failed listing gives 0.
unsigned kill_renderer_processes() {
  auto list = os::process::list();
  if (!list) return 0;
  unsigned count = 0;
  for (const auto& p : *list) {
    if (!name_is(p.name, RENDERER_EXE)) continue;
    // Opened before the path is looked up: Windows does not give a process id to another process
    // while a handle to the first is open, so the path checked and the process ended belong
    // together.
    auto process = os::process::Process::open(p.pid);
    if (!process) continue;
    auto path = os::process::image_path(p.pid);
    if (!path) continue;
    // Only the browser client's renderer in a GTA folder's product folder.
    std::string lower = util::ascii_lowercase(util::to_valid_utf8(*path));
    // The tail starts with a backslash, so the folder must be called exactly "ruvo":
    // "d:\gta\ruvo\bin\renderer.exe" matches, "d:\gta\myruvo\bin\renderer.exe" does not.
    if (lower.size() < RENDERER_TAIL.size() || !lower.ends_with(RENDERER_TAIL)) continue;
    if (process->terminate(1)) {
      (void)process->wait(std::chrono::milliseconds(2000));
      ++count;
    }
  }
  return count;
}

// The renderers are ended only when no game was found, so a refused update leaves a running game's
// browser alone.
std::expected<void, std::string> ensure_game_closed_for_update() {
  auto running = gta_process_running();
  if (running && *running)
    return std::unexpected(std::string(
        "게임이 켜져 있어 파일을 바꿀 수 없습니다. 게임을 완전히 끈 뒤 다시 업데이트하세요."));
  (void)kill_renderer_processes();
  return {};
}

os::IoResult<std::vector<std::string>> process_module_names(std::uint32_t pid) {
  auto names = os::process::module_names(pid);
  if (!names) return std::unexpected(names.error());
  // A process that has not mapped its modules yet gives no list, as the snapshot does.
  if (names->empty()) return std::unexpected(os::IoError::from_code(kPartialCopy));
  return names;
}

std::optional<std::string> check_runtime_dlls(std::string_view gta_dir) {
  if (!os::fs::is_file(os::fs::join(gta_dir, "bass.dll")))
    return std::string(
        "GTA 폴더에 bass.dll 이 없습니다. 백신이 지웠을 수 있습니다. 백신에서 GTA 폴더를 예외로 넣고 접속기를 다시 켜면 다시 받습니다.");
  if (!directx9_runtime_present())
    return fmt::format(
        "DirectX 9 런타임(d3dx9_25.dll)이 없어 SA-MP 를 켤 수 없습니다. Microsoft \"DirectX 최종 사용자 런타임\"을 설치한 뒤 다시 시작해 주세요: {}",
        DIRECTX_DOWNLOAD);
  return std::nullopt;
}

// Only the presence of the library in the system library folder is checked: loading it
// into the launcher would run its code for a yes/no answer.
bool directx9_runtime_present() {
  return os::fs::is_file(os::fs::join(os::session::system_library_folder(), "d3dx9_25.dll"));
}

std::string stop_marker_json(const StopMarker& marker) {
  nlohmann::ordered_json j;
  j["pid"] = marker.pid;
  j["reason"] = marker.reason;
  j["time"] = marker.time;
  // Invalid UTF-8 in the reason becomes U+FFFD, where the default handler would throw. The indent
  // of -1 keeps the text on one line, such as {"pid":1234,"reason":"user","time":0}.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool write_stop_marker(std::uint32_t pid, std::string_view reason) {
  auto local = util::env_var("LOCALAPPDATA");
  if (!local || local->empty()) {
    log::log("stop marker: LOCALAPPDATA missing");
    return false;
  }
  std::string folder = os::fs::join(*local, "RUVO");
  if (auto made = os::fs::create_dir_all(folder); !made) {
    log::log(fmt::format("stop marker directory failed: {}", made.error().text()));
    return false;
  }
  auto since = std::chrono::system_clock::now().time_since_epoch();
  std::int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives negative seconds; cast directly, -5 would become a number near
  // 2^64, so it is stored as 0.
  StopMarker marker{pid, std::string(reason), secs > 0 ? static_cast<std::uint64_t>(secs) : 0};
  if (auto written = os::fs::write(os::fs::join(folder, "launcher_stop.json"), stop_marker_json(marker)); !written) {
    log::log(fmt::format("stop marker write failed: {}", written.error().text()));
    return false;
  }
  return true;
}

// Tells nothing about the outcome: after a wait that ran out the game may still be running, and a
// caller that needs to know must ask again.
void terminate_and_wait(GameProcess& game, std::chrono::milliseconds wait) {
  // A game held in a driver does not end when told to: the launch must not wait for it
  // without a limit, or every later start would find one still running.
  if (auto* spawn = std::get_if<guard::ShellSpawn>(&game)) {
    (void)spawn->process.terminate(1);
    (void)spawn->process.wait(wait);
    return;
  }
  auto& child = std::get<ChildProcess>(game).process;
  (void)child.terminate(1);  // fails only when it has already ended
  (void)child.wait(wait);
}

std::expected<void, std::string> load_dll_into_process(std::uint32_t pid, std::string_view library_path,
                                                       std::chrono::milliseconds wait) {
  auto result = os::process::load_library(pid, library_path, wait);
  if (!result) {
    const char* call = "OpenProcess";
    switch (result.error().step) {
      case os::process::RemoteStep::OpenProcess: call = "OpenProcess"; break;
      case os::process::RemoteStep::GetModuleHandleW: call = "GetModuleHandleW"; break;
      case os::process::RemoteStep::GetProcAddress: call = "GetProcAddress"; break;
      case os::process::RemoteStep::VirtualAllocEx: call = "VirtualAllocEx"; break;
      case os::process::RemoteStep::WriteProcessMemory: call = "WriteProcessMemory"; break;
      case os::process::RemoteStep::CreateRemoteThread: call = "CreateRemoteThread"; break;
      case os::process::RemoteStep::GetExitCodeThread: call = "GetExitCodeThread"; break;
    }
    return std::unexpected(fmt::format("{}: {}", call, result.error().error.text()));
  }
  switch (*result) {
    case os::process::RemoteLoad::Loaded: return {};
    case os::process::RemoteLoad::ReturnedNull: return std::unexpected(std::string("LoadLibraryW returned NULL"));
    case os::process::RemoteLoad::TimedOut:
      return std::unexpected(std::string("LoadLibraryW did not finish within 10 s"));
  }
  return std::unexpected(std::string("LoadLibraryW returned NULL"));
}

// Only `text` is copied. LaunchError keeps `step` and `code` as views, so both must outlive the
// error; string literals do.
LaunchError new_launch_error(std::string_view step, std::string_view code, std::string_view text) {
  return LaunchError{std::string(text), step, code};
}

// An absent value, a failed read and an unsuitable type all give nullopt; the caller cannot tell
// them apart.
std::optional<std::string> read_samp_registry_value(std::string_view name) {
  namespace reg = os::registry;
  auto value = reg::get_value(reg::Hive::CurrentUser, reg::View::Default, SAMP_KEY, name);
  if (!value) return std::nullopt;
  // A path stored as REG_EXPAND_SZ ("%SystemDrive%\...") names a file only once expanded; a
  // value of any other type names none, as for the folder discovery.
  if (value->type != reg::ValueType::Sz && value->type != reg::ValueType::ExpandSz) return std::nullopt;
  // Registry text may be stored with its terminating NULs. They are cut before the expansion and
  // before the path is used, where they would be part of the file name.
  std::string text = value->text;
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (value->type == reg::ValueType::ExpandSz) text = os::env::expand(text);
  return util::to_valid_utf8(text);
}

os::IoResult<void> write_samp_registry_value(std::string_view name, std::string_view text) {
  namespace reg = os::registry;
  return reg::set_value(reg::Hive::CurrentUser, reg::View::Default, SAMP_KEY, name, reg::Value::sz(std::string(text)));
}

// The first key comes from the resolved path, or from the path as given when it cannot be
// resolved; a second comes from the short form if there is a usable one. The two may be equal:
// duplicates are not removed.
std::vector<std::string> short_path_key(std::string_view path) {
  std::string resolved(path);
  if (auto final_path = os::path_names::final_path(path)) resolved = *final_path;
  std::vector<std::string> keys{client::path_key(resolved)};
  if (auto short_form = os::path_names::short_path(resolved)) {
    std::size_t units = utf16_units(*short_form);
    if (units > 0 && units < SHORT_PATH_BUFFER) keys.push_back(client::path_key(*short_form));
  }
  return keys;
}

bool gta_dir_too_long(std::string_view gta_dir) {
  while (gta_dir.ends_with('\\') || gta_dir.ends_with('/')) gta_dir.remove_suffix(1);
  std::u16string units;
  util::extend_utf16(gta_dir, units);
  // The 1 is the separator between folder and name, which is why trailing ones were cut first.
  // With a limit of 259 units, say, a folder of 209 would just fit (209 + 1 + 49 = 259) and one of
  // 210 would not.
  return units.size() + 1 + LONGEST_NAME_IN_GTA_DIR > os::path_names::max_path_units();
}

}  // namespace ruvo::game
