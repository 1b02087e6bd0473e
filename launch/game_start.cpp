/*
 * Takes a start request through checks first and lasting changes later. start_game validates the
 * name and host, looks for the needed files and runtime libraries, refuses a second game, deals
 * with compatibility settings, writes the SA-MP registry values and then starts the process. From
 * there the GameProcess variant is the shared state: wait_modules polls it until a Vorbis library
 * shows up in the game, and inject then loads samp.dll and gives the pid. A failed stage ends the
 * procedure with a GameStartError, so later stages rely on the earlier ones having passed.
 */
#include "launch/game_start.h"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "client/compat_tokens.h"
#include "client/samp_cfg.h"
#include "client/step_timer.h"
#include "guard/guard.h"
#include "log/log.h"
#include "os/fs.h"
#include "os/process.h"
#include "os/session.h"
#include "util/util.h"

namespace ruvo::launch {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kAlreadyRunningText =
    "gta_sa.exe 가 이미 실행 중입니다. 게임을 완전히 종료한 뒤 다시 시작하세요.";
constexpr std::string_view kInvalidNameText =
    "닉네임이 올바르지 않습니다. SA-MP 닉네임을 Firstname_Lastname 형식으로 입력하세요.";
constexpr std::string_view kDirectXPage = "https://www.microsoft.com/download/details.aspx?id=35";
// Windows reports this code when an executable asks for administrator rights that the starting
// process does not have.
constexpr std::int32_t kElevationRequired = 740;

bool ascii_iequal(std::string_view a, std::string_view b) { return util::ascii_lowercase(a) == util::ascii_lowercase(b); }

// A module list that could not be read counts as not holding the library, so inject goes on to
// load it instead of stopping.
bool holds_module(const os::IoResult<std::vector<std::string>>& modules, std::string_view name) {
  if (!modules) return false;
  for (const auto& m : *modules)
    if (ascii_iequal(m, name)) return true;
  return false;
}

// A non-blocking exit test of the game.
os::IoResult<bool> exited(game::GameProcess& game) {
  // Both kinds of start carry a process that can be waited on, so one zero-length wait serves
  // either. std::get on the wrong alternative would throw, hence the test first.
  auto& process = std::holds_alternative<game::ChildProcess>(game) ? std::get<game::ChildProcess>(game).process
                                                                   : std::get<guard::ShellSpawn>(game).process;
  return process.wait(0ms);
}

std::uint32_t pid_of(const game::GameProcess& game) {
  if (const auto* child = std::get_if<game::ChildProcess>(&game)) return child->process.pid();
  return std::get<guard::ShellSpawn>(game).pid;
}

// The layer the game starts with: the DPI tokens of the game's and samp.exe's entries;
// HIGHDPIAWARE on a scaled display when they hold none.
std::string compat_layer_for(std::string_view exe) {
  std::string joined;
  for (const auto& entry : game::read_compat_layers(exe)) {
    // Entries that target the launcher are left out, since this layer is for the game's process.
    if (entry.target == "launcher") continue;
    if (!joined.empty()) joined += ' ';
    joined += entry.value;
  }
  // Entries that hold other flags but no DPI token leave the layer empty, and the display scale
  // then decides.
  std::string layer = client::dpi_layer_tokens(joined);
  if (layer.empty()) {
    const std::uint32_t dpi = os::session::system_dpi();
    // 96 DPI is Windows at 100 % scale, so 97 is the first scaled value: 120 (125 %) gives
    // HIGHDPIAWARE, while 96 leaves the layer empty.
    if (dpi >= 97) {
      log::log(fmt::format("display scaled (dpi {}): game starts HIGHDPIAWARE", dpi));
      layer = "HIGHDPIAWARE";
    }
  }
  if (!layer.empty()) log::log(fmt::format("compat layer for the game: {}", layer));
  return layer;
}

// Uses the shell's token when the launcher is elevated and the shell is not, so that the game does
// not take over the launcher's rights. In other cases the game becomes a direct child.
std::expected<game::GameProcess, game::LaunchError> start_process(std::string_view exe, std::string_view gta_dir,
                                                                  const std::vector<std::string>& args,
                                                                  const std::vector<guard::EnvEntry>& vars) {
  const bool launcher_elevated = guard::launcher_elevated();
  // An unknown shell elevation is an empty optional, which is not equal to false, so that case
  // goes to the direct start.
  if (launcher_elevated && guard::shell_elevated() == std::optional<bool>(false)) {
    auto spawn = guard::spawn_with_shell_token(exe, args, gta_dir, vars, {});
    if (spawn) {
      log::log("game start mode=shell_token (launcher elevated)");
      return game::GameProcess{std::move(*spawn)};
    }
    // This failure is not final: control falls through to the direct start, and the error returned
    // to the caller can come only from there.
    log::log(fmt::format("game start shell_token failed ({}); starting directly (elevated)", spawn.error().text()));
  }
  os::process::StartInfo info;
  info.application = std::string(exe);
  info.command_line = guard::command_line(exe, args);
  info.working_folder = std::string(gta_dir);
  info.environment = guard::environment_block(guard::own_environment(), vars, {});
  auto process = os::process::start(info);
  if (!process) return std::unexpected(spawn_error(process.error()));
  return game::GameProcess{game::ChildProcess{std::move(*process)}};
}

// The result goes to the log and decides nothing. A shell spawn is queried through the process it
// holds, a child through its pid.
void log_integrity(const game::GameProcess& game) {
  guard::ProcessIntegrity integrity = std::holds_alternative<guard::ShellSpawn>(game)
                                          ? guard::process_integrity(std::get<guard::ShellSpawn>(game).process)
                                          : guard::pid_integrity(pid_of(game));
  const char* elevated = !integrity.elevated ? "unknown" : (*integrity.elevated ? "1" : "0");
  log::log(fmt::format("game integrity={} elevated={} launcher_elevated={}", integrity.level, elevated,
                       guard::launcher_elevated()));
}

// Waits until the game has loaded its sound libraries: none when it is ready, else the
// failure (exit, stop).
std::optional<game::LaunchError> wait_modules(game::GameProcess& game, const WaitCallback& wait,
                                              const StartTimings& timings) {
  auto timer = client::step_start("wait_modules");
  const std::uint32_t pid = pid_of(game);
  const auto begin = Clock::now();
  // The last_ values keep a repeated error or second from being reported on each poll.
  // snapshot_error differs: it tells whether the latest module listing failed.
  std::optional<std::uint64_t> last_seconds;
  std::optional<std::string> last_status;
  std::optional<std::string> snapshot_error;
  std::optional<std::string> last_snapshot_logged;
  // There is no time limit here: the loop ends when a Vorbis library is seen, the game exits or
  // the callback asks to stop.
  for (bool first = true;; first = false) {
    if (!first) std::this_thread::sleep_for(timings.poll);
    // The exit test comes before the module listing, so a game that has ended is reported as such
    // and not as a listing failure. A status that cannot be read is logged and the wait goes on.
    auto gone = exited(game);
    if (!gone) {
      const std::string text = gone.error().text();
      if (last_status != text) {
        log::log(fmt::format("wait_modules process status: {}", text));
        last_status = text;
      }
    } else if (*gone) {
      // A listing error still standing from the round before is added to the player's text; the
      // code is process_ended either way.
      if (snapshot_error)
        return game::new_launch_error(
            "wait_modules", "process_ended",
            fmt::format("게임 모듈 목록을 읽지 못했고, 주입 전에 게임이 종료됐습니다 ({}). 백신 격리 내역을 확인하세요.",
                        *snapshot_error));
      return game::new_launch_error("wait_modules", "process_ended",
                                    "주입 전에 gta_sa.exe 가 종료됐습니다. 호환성 설정과 백신 격리 내역을 확인하고, "
                                    "samp.exe 를 직접 실행해 오류를 확인하세요.");
    }
    const auto seconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begin).count());
    // At the default 250 ms about four polls fall in one second, but the callback runs once per
    // new value, starting with 0 in the first round. A stop request can therefore take about a
    // second to be noticed.
    if (last_seconds != seconds) {
      last_seconds = seconds;
      if (wait(seconds)) {
        // The marker must be written before the game is ended. If that fails the game keeps
        // running and the player is asked to close it. counts_as_failed_perf_start excludes both
        // codes, so keep them in step with it.
        if (game::write_stop_marker(pid, "user_stop")) {
          game::terminate_and_wait(game);
          return game::new_launch_error("wait_modules", "user_stop",
                                        "게임 시작을 그만뒀습니다. 다시 시작하려면 게임 시작을 누르세요.");
        }
        return game::new_launch_error("wait_modules", "stop_marker_failed",
                                      "중단 표시를 저장하지 못했습니다. 게임 창을 직접 닫아 주세요.");
      }
    }
    auto modules = game::process_module_names(pid);
    if (modules) {
      // A good listing drops the earlier error, so that a later exit is not linked to it.
      snapshot_error.reset();
      for (const auto& m : *modules) {
        if (client::is_vorbis_dll(m)) {
          client::step_finish(std::move(timer), "ok");
          return std::nullopt;
        }
      }
    } else {
      const std::string text = modules.error().text();
      if (last_snapshot_logged != text) {
        log::log(fmt::format("wait_modules snapshot: {}", text));
        last_snapshot_logged = text;
      }
      snapshot_error = text;
    }
  }
}

// Makes up to three load attempts with a pause before the second and third, 1 second of pauses in
// all at the defaults. It does not wait for the game to be ready, so wait_modules must have
// succeeded before.
std::expected<std::uint32_t, GameStartError> inject(game::GameProcess& game, std::string_view gta_dir,
                                                    const StartTimings& timings) {
  auto timer = client::step_start("inject");
  const std::uint32_t pid = pid_of(game);
  const std::string library = os::fs::join(gta_dir, "samp.dll");
  std::string last_error;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (attempt > 1) {
      std::this_thread::sleep_for(timings.inject_pause);
      auto gone = exited(game);
      // Unlike in wait_modules, a status that cannot be read ends the start here.
      if (!gone) return std::unexpected(process_status_failed(gone.error()));
      if (*gone)
        return std::unexpected(game::new_launch_error(
            "inject", "process_ended",
            "SA-MP를 불러오는 중 gta_sa.exe 가 종료됐습니다. 백신 격리 내역을 확인하고 samp.exe 를 직접 실행해 보세요."));
    }
    // samp.dll can be there already, for instance when an earlier load finished after its wait had
    // run out, and is then not loaded again.
    if (holds_module(game::process_module_names(pid), "samp.dll")) {
      client::step_finish(std::move(timer), "already");
      return pid;
    }
    auto loaded = game::load_dll_into_process(pid, library, timings.load_wait);
    if (loaded) {
      client::step_finish(std::move(timer), "ok");
      return pid;
    }
    last_error = loaded.error();
    // A load reported as failed may still have worked, so the module list is asked once more
    // before the next attempt or, after the third, before giving up.
    if (holds_module(game::process_module_names(pid), "samp.dll")) {
      client::step_finish(std::move(timer), "ok");
      return pid;
    }
  }
  // As with a player's stop, the game is ended only once the marker is written; otherwise the
  // advice below tells the player to close the window by hand.
  const bool marked = game::write_stop_marker(pid, "inject_failed");
  if (marked) game::terminate_and_wait(game);
  // The loader's own error goes to the log, while the player's text carries advice.
  log::log(fmt::format("inject failure detail: {}", last_error));
  const std::string_view advice = marked ? "백신에서 GTA 폴더를 예외로 넣고 다시 시작해 주세요."
                                         : "중단 표시를 저장하지 못했습니다. 게임 창을 직접 닫고 백신 격리 내역을 확인하세요.";
  return std::unexpected(game::new_launch_error(
      "inject", "inject_failed",
      fmt::format("SA-MP(samp.dll)를 게임에 불러오지 못했습니다. {} 계속되면 DirectX 최종 사용자 런타임을 설치해 주세요: {}",
                  advice, kDirectXPage)));
}

}  // namespace

std::string display(const GameStartError& error) {
  if (const auto* e = std::get_if<game::LaunchError>(&error)) return e->text;
  if (std::holds_alternative<AlreadyRunning>(error)) return std::string(kAlreadyRunningText);
  // InvalidName is what remains after the two tests. A new alternative in GameStartError needs its
  // own branch above, or it would show the nickname text.
  return std::string(kInvalidNameText);
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  for (std::size_t pos = 0; pos < host.size();) {
    // Whole code points are tested, not bytes, so a wide space such as U+3000, three bytes in
    // UTF-8, is caught too. The loop has no increment and relies on next_code_point to move pos.
    const std::optional<char32_t> c = util::next_code_point(host, pos);
    if (c == U'"') return false;
    if (c && util::is_white_space(*c)) return false;
  }
  return true;
}

game::LaunchError process_check_failed(const os::IoError& error) {
  return game::new_launch_error(
      "process_start", "process_check_failed",
      fmt::format("실행 중인 게임을 확인하지 못했습니다 ({}). 백신 설정을 확인하고 접속기를 다시 실행하세요.", error.text()));
}

game::LaunchError player_name_write_failed(const os::IoError& error) {
  return game::new_launch_error(
      "registry", "player_name_write",
      fmt::format("SA-MP 설정을 저장하지 못했습니다 ({}). 접속기 권한과 백신 설정을 확인하세요.", error.text()));
}

game::LaunchError gta_path_write_failed(const os::IoError& error) {
  return game::new_launch_error(
      "registry", "gta_path_write",
      fmt::format("게임 경로를 저장하지 못했습니다 ({}). 접속기 권한과 백신 설정을 확인하세요.", error.text()));
}

game::LaunchError process_status_failed(const os::IoError& error) {
  return game::new_launch_error("inject", "process_status",
                                fmt::format("게임 상태를 확인하지 못했습니다 ({}). 백신 설정을 확인하세요.", error.text()));
}

game::LaunchError spawn_error(const os::IoError& error) {
  // This case has its own text because the cure is a setting on gta_sa.exe itself; other codes
  // show the system's error text.
  if (error.code == kElevationRequired)
    return game::new_launch_error(
        "process_start", "elevation_required",
        "gta_sa.exe 가 \"관리자 권한으로 실행\"으로 설정돼 있어 시작하지 못했습니다. gta_sa.exe 속성 > 호환성 탭에서 그 "
        "설정을 끄고 다시 시작하세요.");
  return game::new_launch_error(
      "process_start", "spawn_failed",
      fmt::format("gta_sa.exe 를 시작하지 못했습니다 ({}). 설치 경로와 백신 격리 내역을 확인하고 samp.exe 를 직접 실행해 "
                  "보세요.",
                  error.text()));
}

bool wait_tick(std::atomic<std::uint64_t>& wait_ms, events::EventSink& sink, const std::atomic<bool>& stop,
               std::uint64_t seconds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The product saturates: 21 gives 21000, while a value above kMax / 1000 would wrap round and is
  // stored as kMax.
  wait_ms.store(seconds > kMax / 1000 ? kMax : seconds * 1000);
  // The event carries whole seconds, not the milliseconds stored above. A failed emit is ignored,
  // so it cannot end the wait.
  if (seconds >= 20) (void)sink.emit(WAITING_EVENT, nlohmann::ordered_json(seconds));
  return stop.load();
}

std::expected<std::uint32_t, GameStartError> start_game(std::string_view gta_dir, std::string_view player_name,
                                                        std::string_view host, std::uint16_t port,
                                                        std::string_view launcher_version, const WaitCallback& wait,
                                                        const StartTimings& timings) {
  // Name and host are checked before anything on the PC is changed, because the name goes into the
  // registry and both go into the game's arguments.
  if (!client::is_valid_nickname(player_name)) return std::unexpected(InvalidName{});
  if (!valid_host(host))
    return std::unexpected(game::new_launch_error(
        "process_start", "invalid_host", "서버 주소가 올바르지 않습니다. 접속기 설정의 서버 주소를 확인하세요."));
  const std::string exe = os::fs::join(gta_dir, game::GTA_EXE);
  if (!os::fs::is_file(exe) || !os::fs::is_file(os::fs::join(gta_dir, "samp.dll")))
    return std::unexpected(game::new_launch_error(
        "verify", "required_file_missing",
        "GTA 폴더에 gta_sa.exe 또는 samp.dll 이 없습니다. 설치 경로를 확인하고, 백신 격리 내역을 확인한 뒤 다시 "
        "업데이트하세요."));

  {
    auto timer = client::step_start("runtime_check");
    if (auto missing = game::check_runtime_dlls(gta_dir))
      return std::unexpected(game::new_launch_error("runtime_check", "dependency_missing", *missing));
    client::step_finish(std::move(timer), "ok");
  }

  // This must precede the ending of renderers and the registry writes, so that a running game is
  // not disturbed. A check that fails is an error and is not taken as "no game running".
  auto running = game::gta_process_running();
  if (!running) return std::unexpected(process_check_failed(running.error()));
  if (*running) return std::unexpected(AlreadyRunning{});

  {
    // The user's entries are trimmed before the harmful check, which then judges what is left. The
    // result of the trim is ignored because that check decides whether the start goes on.
    auto timer = client::step_start("compat_flags");
    (void)game::trim_user_compat_layers(exe);
    if (auto harmful = game::harmful_compat_summary(exe)) {
      log::log(fmt::format("harmful compat flags: {}", *harmful));
      return std::unexpected(game::new_launch_error(
          "compat_flags", "harmful_compat",
          "Windows 호환성 설정(모든 사용자) 때문에 게임이 종료될 수 있습니다. 아래 버튼으로 끄거나, gta_sa.exe 속성 > "
          "호환성 > \"모든 사용자 설정 변경\" 에서 \"호환 모드\"와 \"관리자 권한으로 이 프로그램 실행\" 체크를 끄세요."));
    }
    // These lines are logged for diagnosis and do not stop the start.
    if (auto lines = game::machine_compat_lines(exe); !lines.empty()) {
      std::string joined;
      for (const auto& line : lines) {
        if (!joined.empty()) joined += "; ";
        joined += line;
      }
      log::log(fmt::format("compat hklm (suppressed by __COMPAT_LAYER=): {}", joined));
    }
    client::step_finish(std::move(timer), "ok");
  }

  // No game was running a moment ago, so renderers still alive are leftovers. Moved above that
  // check, this would end the renderers of a game in play.
  if (const unsigned ended = game::kill_renderer_processes(); ended > 0)
    log::log(fmt::format("ended {} leftover CEF renderer process(es) of a previous game", ended));

  {
    // Both values are stored before the process exists, so a failed write leaves no game to end.
    // If the second write fails, the first value stays written.
    auto timer = client::step_start("registry");
    if (auto written = game::write_samp_registry_value("PlayerName", player_name); !written)
      return std::unexpected(player_name_write_failed(written.error()));
    if (auto written = game::write_samp_registry_value("gta_sa_exe", exe); !written)
      return std::unexpected(gta_path_write_failed(written.error()));
    client::step_finish(std::move(timer), "ok");
  }

  // Declared outside the block because the process must outlive the process_start step and serve
  // the two phases after it.
  std::optional<game::GameProcess> game;
  {
    auto timer = client::step_start("process_start");
    const std::string layer = compat_layer_for(exe);
    // The layer entry is passed even when compat_layer_for found nothing to set.
    const std::vector<guard::EnvEntry> vars = {{"RUVO_LAUNCHER_VERSION", std::string(launcher_version)},
                                               {"__COMPAT_LAYER", layer}};
    auto started = start_process(exe, gta_dir, client::samp_client_args(player_name, host, port), vars);
    if (!started) return std::unexpected(started.error());
    game.emplace(std::move(*started));
    client::step_finish(std::move(timer), "ok");
    log_integrity(*game);
  }

  if (auto failed = wait_modules(*game, wait, timings)) return std::unexpected(std::move(*failed));
  return inject(*game, gta_dir, timings);
}

}  // namespace ruvo::launch
