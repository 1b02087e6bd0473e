/*
 * Walks one game launch through a fixed order of steps and turns its end into the command's
 * answer. launch_command admits one attempt at a time; launch_attempt opens the step log, runs
 * launch_steps and, unless the result is Blocked, hands a summary to the end hook. The slow work
 * runs as blocking jobs that capture copies or shared handles, and jobs that need the work lock
 * take it themselves. Folder, plan and manifest pass from step to step as locals, while slots in
 * ctx keep what outlives a step. Failed carries the player's text only; step and code travel in
 * the log.
 */
#include "launch/attempt.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "client/samp_cfg.h"
#include "commands/helpers.h"
#include "config/config.h"
#include "crash/crash.h"
#include "game/game.h"
#include "launch/handoff.h"
#include "launch/job_faults.h"
#include "launch/report.h"
#include "launch/steps.h"
#include "log/log.h"
#include "util/util.h"

namespace ruvo::launch {

namespace {

constexpr std::string_view kOfflineNotice = "업데이트 서버에 연결할 수 없어 지금 있는 파일로 실행합니다.";
// Compared with the start of the preflight error, so it must stay equal to the opening words of
// the disk-space message; otherwise a full disk would be recorded as an unwritable folder.
constexpr std::string_view kDiskSpacePrefix = "디스크 공간";
// Without a manifest nothing could be fetched: the files are missing because the file server
// could not be reached, not because an anti-virus took them.
constexpr std::string_view kOfflineMissingText =
    "SA-MP 파일이 GTA 폴더 SAMP 안에 없고 ({}), 파일 서버에 연결할 수 없어 받지 못했습니다. 인터넷 연결을 확인한 뒤 "
    "다시 시작하세요.";

// Held only while g_hooks is copied or exchanged. The hooks run on a copy outside the lock, so a
// hook may call set_handoff_hooks without deadlocking.
std::mutex g_hooks_lock;
HandoffHooks g_hooks{&start_client_probe_if_missing, &finish_attempt};

HandoffHooks current_hooks() {
  std::lock_guard hold(g_hooks_lock);
  return g_hooks;
}

// One attempt at a time: a second call while one runs is refused.
std::atomic<bool> g_running{false};

// An empty app handle drops the event, and the result of emitting is ignored: an undelivered event
// does not stop a launch.
void emit(const commands::App& app, std::string_view event, nlohmann::ordered_json payload) {
  if (app) (void)app->emit(event, std::move(payload));
}

// The result a booked fault stands for, for a job whose result is R.
template <class R>
std::optional<R> injected(std::string_view job) {
  // Called inside the job, so a booked Panic is thrown there and takes the same way back as a real
  // exception in that job.
  auto fault = faults::take(job);
  if (!fault) return std::nullopt;
  if (auto* panic = std::get_if<faults::Panic>(&*fault)) throw std::runtime_error(panic->message);
  // The result type decides which fault kinds can be expressed: install results take a text with
  // or without a code, the game start takes a GameStartError, the rest take a plain text.
  if constexpr (std::is_same_v<R, std::expected<void, commands::InstallFailure>>) {
    if (auto* pair = std::get_if<faults::FailPair>(&*fault))
      return R(std::unexpect, commands::InstallFailure{pair->text, faults::intern(pair->code)});
    if (auto* text = std::get_if<faults::FailText>(&*fault)) return R(std::unexpect, commands::InstallFailure{text->text, ""});
  } else if constexpr (std::is_same_v<R, std::expected<std::uint32_t, GameStartError>>) {
    if (auto* start = std::get_if<faults::FailStart>(&*fault)) return R(std::unexpect, start->error);
  } else {
    if (auto* text = std::get_if<faults::FailText>(&*fault)) return R(std::unexpect, text->text);
  }
  // A fault that R cannot express ends here as well: a FailStart booked for "audio" yields nullopt
  // and the job does its real work.
  return std::nullopt;
}

std::string env_text(const char* name) { return util::env_var(name).value_or(""); }

// An unreadable slot gives an empty report, so the end of an attempt does not fail over a missing
// probe.
commands::SystemReport copy_probe(commands::Ctx& ctx) {
  auto probe = ctx.client_probe->get();
  return probe ? *probe : commands::SystemReport{};
}

}  // namespace

// With no pid, step "verify" and no code this gives "verify_failed"; a booked "already_running" is
// returned as it is.
std::string AttemptEnd::report_code() const {
  if (!pid && booked.code.empty()) return fmt::format("{}_failed", booked.step);
  return booked.code;
}

void start_client_probe_if_missing(commands::Ctx& ctx) {
  // Game facts are what a finished probe always leaves; the empty record has none.
  auto probed = ctx.client_probe->with([](commands::SystemReport& r) { return r.exe_kind.has_value(); });
  // A slot that cannot be read counts as not probed and leads to a new probe. Failing to start one
  // is logged and the launch goes on.
  if (probed && *probed) return;
  if (auto started = commands::start_client_probe(ctx); !started)
    log::log(fmt::format("client probe not started: {}", started.error()));
}

// Swapping under one lock gives each caller exactly the hooks it displaced, so they can be put
// back later.
HandoffHooks set_handoff_hooks(HandoffHooks hooks) {
  std::lock_guard hold(g_hooks_lock);
  return std::exchange(g_hooks, std::move(hooks));
}

std::string gta_dir_missing_error() { return std::string(commands::GTA_DIR_MISSING); }

// Expects a log already standing at "folders", and leaves closing it to the caller. A return of
// Failed without step_fail_at books no code, so the report code is then built from the current
// step's name.
StepsOutcome launch_steps(const commands::App& app, commands::Ctx& ctx, commands::Runtime& runtime, SharedStepLog& log,
                          bool ignore_audio) {
  // Clears a stop request left by an earlier attempt, which would otherwise reach this attempt's
  // wait for the game.
  ctx.stop->store(false);
  // Jobs whose error is a string come back with one error layer, which also holds a job that broke
  // off. Jobs with InstallFailure or GameStartError come back nested: the outer error means the
  // job gave no result, the inner one is its own failure.
  auto run = [&runtime](auto job) { return commands::run_blocking(runtime, std::move(job)); };

  // folders
  {
    auto done = run([]() -> std::expected<void, std::string> {
      if (auto f = injected<std::expected<void, std::string>>("folders")) return *f;
      return commands::prepare_samp_user_dir(commands::gta_user_dir());
    });
    if (!done) return Failed{done.error()};
  }

  // gta_dir
  step_to(log, "gta_dir", "ok");
  // This snapshot serves the whole walk: a name or folder changed while the launch runs does not
  // affect it.
  const commands::Saved settings = commands::load_state();
  const std::optional<std::string> folder = commands::gta_dir(settings);
  if (!folder) return Failed{gta_dir_missing_error()};
  if (!client::is_valid_nickname(settings.name)) return Failed{std::string(NAME_MISSING)};
  const std::string dir = *folder;

  // manifest
  step_to(log, "manifest", "ok");
  // The lock is taken inside the job and released when it returns, so other holders can get in
  // between two steps. What a later step needs must therefore be passed on, not assumed unchanged
  // on disk.
  auto fetched = run([work = ctx.work_lock, stored = settings.manifest_version,
                      dir]() -> std::expected<commands::ManifestStep, std::string> {
    auto hold = work->lock();
    if (!hold) return std::unexpected(hold.error());
    if (auto f = injected<std::expected<commands::ManifestStep, std::string>>("manifest")) return *f;
    return commands::launch_step_manifest_locked(stored, dir);
  });
  if (!fetched) return Failed{fetched.error()};
  if (const auto* failed = std::get_if<install::LaunchUpdateStatus::Failed>(&fetched->status.value))
    return Failed{failed->text};
  // Filled only for NeedsUpdate; with any other status it stays empty and the install step is
  // skipped.
  install::InstallPlan plan;
  if (auto* needs = std::get_if<install::LaunchUpdateStatus::NeedsUpdate>(&fetched->status.value)) plan = needs->plan;
  const std::optional<manifest::Manifest>& manifest = fetched->manifest;
  const bool offline = std::holds_alternative<install::LaunchUpdateStatus::Offline>(fetched->status.value);

  // preflight
  step_to(log, "preflight", "ok");
  {
    auto checked = run([dir, plan]() -> std::expected<void, std::string> {
      if (auto f = injected<std::expected<void, std::string>>("preflight")) return *f;
      return commands::launch_step_preflight(dir, plan);
    });
    // Running out of disk space says nothing about write access: an error opening with the prefix
    // leaves gta_writable true, any other error makes it false.
    const bool writable = checked || checked.error().starts_with(kDiskSpacePrefix);
    (void)ctx.client_probe->with([writable](commands::SystemReport& r) { r.gta_writable = writable; });
    if (!checked) return Failed{checked.error()};
  }

  std::optional<std::string> warning;
  std::vector<std::string> installed_paths;
  // Being offline is tested before the plan, so nothing is installed then; the notice travels in
  // Started to the answer.
  if (offline) {
    warning = std::string(kOfflineNotice);
  } else if (!plan.empty()) {
    step_to(log, "install", "ok");
    auto installed = run([work = ctx.work_lock, plan, dir, app]() -> std::expected<void, commands::InstallFailure> {
      auto hold = work->lock();
      if (!hold) return std::unexpected(commands::InstallFailure{hold.error(), ""});
      if (auto f = injected<std::expected<void, commands::InstallFailure>>("install")) return *f;
      return commands::launch_step_install_locked(plan, dir, *app);
    });
    if (!installed) return Failed{installed.error()};
    if (!*installed) {
      // A failure without a code is left unbooked here, so that report_code falls back to
      // "install_failed".
      if (!installed->error().code.empty()) step_fail_at(log, "install", installed->error().code);
      return Failed{installed->error().message};
    }
    // Tells the verify step which files were just written; the list stays empty when nothing was
    // installed.
    installed_paths = install::entry_paths(plan);
  }

  // Shared by the online and offline checks; nullopt means the files passed and the launch goes
  // on.
  auto judge_verify = [&](const std::expected<std::expected<void, commands::InstallFailure>, std::string>& verified)
      -> std::optional<StepsOutcome> {
    if (!verified) return Failed{verified.error()};
    if (!*verified) {
      if (!verified->error().code.empty()) step_fail_at(log, "verify", verified->error().code);
      return Failed{verified->error().message};
    }
    return std::nullopt;
  };

  if (manifest) {
    step_to(log, "verify", "ok");
    // Under the settings lock, so that a concurrent change of another member is not lost.
    const std::uint64_t version = manifest->version;
    // A failed install has already returned, so it leaves the stored version as it was.
    if (auto stored = commands::update_state([version](commands::Saved& saved) { saved.manifest_version = version; });
        !stored)
      return Failed{stored.error()};
    (void)ctx.plan_version.set(manifest->version);
    (void)ctx.manifest.set(*manifest);
    (void)ctx.plan.set(install::InstallPlan{});
    auto verified = run([work = ctx.work_lock, manifest = *manifest, dir,
                         installed_paths]() -> std::expected<void, commands::InstallFailure> {
      auto hold = work->lock();
      if (!hold) return std::unexpected(commands::InstallFailure{hold.error(), ""});
      if (auto f = injected<std::expected<void, commands::InstallFailure>>("verify")) return *f;
      return commands::launch_step_verify_locked(manifest, dir, installed_paths);
    });
    if (auto failed = judge_verify(verified)) return *failed;
  } else {
    // Offline: the code files the game loads are still checked against what was installed.
    auto verified = run([work = ctx.work_lock, dir]() -> std::expected<void, commands::InstallFailure> {
      auto hold = work->lock();
      if (!hold) return std::unexpected(commands::InstallFailure{hold.error(), ""});
      if (auto f = injected<std::expected<void, commands::InstallFailure>>("verify")) return *f;
      return commands::launch_step_verify_offline_locked(dir);
    });
    // This path has not entered "verify" with step_to, so the step is named only on failure. The
    // empty code comes first, and judge_verify then books the real one if there is one.
    if (!verified || !*verified) {
      step_fail_at(log, "verify", "");
      if (auto failed = judge_verify(verified)) return *failed;
    }
  }

  // VirtualStore guard
  {
    std::optional<std::set<std::string>> own;
    // After an online check this is the manifest stored above; offline it is whatever the slot
    // still holds, and own stays unset if that is nothing.
    if (auto stored = ctx.manifest.get(); stored && *stored) own = install::manifest_path_set((*stored)->files);
    auto report = run([dir, own]() -> guard::GuardReport {
      if (auto f = faults::take("guard"); f && std::holds_alternative<faults::Panic>(*f))
        throw std::runtime_error(std::get<faults::Panic>(*f).message);
      return commands::launch_step_guard(dir, own);
    });
    if (!report) return Failed{report.error()};
    // The guard has no step of its own in the log, so its problems are booked under "verify".
    if (auto problem = guard::samp_files_problem(*report, report->game_unelevated)) {
      step_fail_at(log, "verify", problem->code);
      if (offline && !report->scan.missing.empty())
        return Failed{fmt::format(fmt::runtime(kOfflineMissingText), guard::join_names(report->scan.missing))};
      return Failed{problem->text};
    }
  }

  // stock-file check
  {
    auto report = run([work = ctx.work_lock, cache = ctx.check_cache, dir]() -> gamecheck::GameCheckReport {
      auto hold = work->lock();
      // GameCheckReport has no room for an error, so a failed lock is thrown and arrives below as
      // report.error().
      if (!hold) throw std::runtime_error(hold.error());
      if (auto f = faults::take("gamecheck"); f && std::holds_alternative<faults::Panic>(*f))
        throw std::runtime_error(std::get<faults::Panic>(*f).message);
      auto held = cache->lock_even_if_poisoned();
      return gamecheck::check_files(*held, dir);
    });
    if (!report) return Failed{report.error()};
    nlohmann::ordered_json payload;
    // The JSON library throws when it writes a string that is not valid UTF-8, and a folder path
    // may hold such bytes.
    payload["gta_dir"] = util::to_valid_utf8(dir);
    // Parsed back from its text so that the event carries an object and not a quoted string.
    payload["report"] = nlohmann::ordered_json::parse(gamecheck::to_json(*report));
    emit(app, GAMECHECK_EVENT, std::move(payload));
  }

  // runtime_check
  step_to(log, "runtime_check", "ok");
  {
    auto packs = run([work = ctx.work_lock, app]() -> std::expected<prefetch::PrefetchStats, std::string> {
      auto hold = work->lock();
      if (!hold) return std::unexpected(hold.error());
      if (auto f = injected<std::expected<prefetch::PrefetchStats, std::string>>("runtime")) return *f;
      return commands::launch_step_runtime_locked(*app);
    });
    // Either way the launch continues: a failed prefetch, even one that could not get the lock,
    // only leaves a log line.
    if (packs)
      log::log(fmt::format("[prefetch] fetched {} ({} bytes), kept {}, removed {}", packs->fetched,
                           packs->fetched_bytes, packs->kept, packs->removed));
    else
      log::log(fmt::format("[prefetch] skipped: {}", packs.error()));
  }

  // audio
  step_to(log, "audio", "ok");
  {
    auto count = run([]() -> std::expected<std::uint32_t, std::string> {
      if (auto f = injected<std::expected<std::uint32_t, std::string>>("audio")) return *f;
      return commands::launch_step_audio();
    });
    // Only a successful count of zero blocks. A failed check proves nothing about the audio
    // output, so it is logged and passed over, as is a zero when ignore_audio is set.
    if (count) {
      log::log(fmt::format("[audio] active render endpoints={}", *count));
      if (*count == 0) {
        if (!ignore_audio) return Blocked{};
        log::log("[audio] player chose to launch anyway");
      }
    } else {
      log::log(fmt::format("[audio] check failed; continuing: {}", count.error()));
    }
  }

  // laa
  step_to(log, "laa", "ok");
  LaaVerdict verdict;
  {
    auto outcome = run([dir]() -> client::LaaOutcome {
      if (auto f = faults::take("laa"); f && std::holds_alternative<faults::Panic>(*f))
        throw std::runtime_error(std::get<faults::Panic>(*f).message);
      return commands::launch_step_laa(dir);
    });
    // Both a finished and a broken-off job become a verdict, so this step cannot end the launch.
    verdict = outcome ? laa_verdict(*outcome, dir) : laa_join_failure(outcome.error());
  }
  if (verdict.line) log::log(*verdict.line);
  // The word is also kept in ctx.launch_warning, where launch_attempt picks it up for laa_patch. A
  // word starting with "failed" rates this step "warning" instead of "ok".
  log::log(fmt::format("laa result={}", verdict.word));
  (void)ctx.launch_warning.set(verdict.word);
  // Sent with null when there is no warning, so listeners hear the result in both cases.
  emit(app, LAA_EVENT, verdict.warning ? nlohmann::ordered_json(*verdict.warning) : nlohmann::ordered_json(nullptr));

  // process_start
  step_to(log, "process_start", verdict.word.starts_with("failed") ? "warning" : "ok");
  auto endpoints = config::endpoints();
  if (!endpoints) return Failed{endpoints.error()};
  // The tick callback refers to the job's own captured copies, so it is valid only while
  // start_game runs. Through it the shared stop flag and wait counter stay reachable during the
  // wait.
  auto started = run([dir, name = settings.name, host = endpoints->play_host, port = endpoints->play_port, app,
                      stop = ctx.stop, wait_ms = ctx.wait_ms]() -> std::expected<std::uint32_t, GameStartError> {
    if (auto f = injected<std::expected<std::uint32_t, GameStartError>>("start")) return *f;
    return start_game(dir, name, host, port, commands::LAUNCHER_VERSION_TEXT, [&](std::uint64_t seconds) {
      return wait_tick(*wait_ms, *app, *stop, seconds);
    });
  });
  if (!started) return Failed{started.error()};
  if (!*started) {
    const GameStartError& error = started->error();
    std::string own = display(error);
    std::string_view code;
    // A LaunchError names its own step and code. The other two kinds get fixed ones, and a refused
    // name is booked back under "gta_dir", the step where the name was first checked.
    if (const auto* e = std::get_if<game::LaunchError>(&error)) {
      step_fail_at(log, e->step, e->code);
      code = e->code;
    } else if (std::holds_alternative<AlreadyRunning>(error)) {
      step_fail_at(log, "process_start", "already_running");
    } else {
      step_fail_at(log, "gta_dir", "invalid_name");
    }
    // A stop the player asked for is answered in its own words, without the "could not start"
    // prefix.
    if (code == "user_stop") return Failed{std::move(own)};
    return Failed{fmt::format("게임을 시작하지 못했습니다: {}", own)};
  }

  step_to(log, "handoff", "ok");
  return Started{**started, warning};
}

std::expected<LaunchResult, std::string> launch_attempt(const commands::App& app, commands::Ctx& ctx,
                                                        commands::Runtime& runtime, bool ignore_audio) {
  const std::string attempt_id = new_attempt_id();
  // Copied once, so start and end come from the same set even if the hooks are replaced while the
  // attempt runs.
  const HandoffHooks hooks = current_hooks();
  // Wait time and LAA word are cleared before anything can fail; otherwise an attempt ending at
  // "manifest" would report those of the previous one.
  ctx.wait_ms->store(0);
  (void)ctx.launch_warning.set(std::nullopt);
  if (hooks.start) hooks.start(ctx);
  SharedStepLog log("folders");
  log::log("step=folders start");

  StepsOutcome outcome = launch_steps(app, ctx, runtime, log, ignore_audio);

  // No game runs and nothing failed, so the end hook is skipped; the true in the result marks the
  // launch as blocked.
  if (std::holds_alternative<Blocked>(outcome)) {
    (void)log.close("blocked");
    return LaunchResult{true, std::nullopt};
  }

  AttemptEnd end;
  end.attempt_id = attempt_id;
  end.probe_slot = ctx.client_probe;
  end.probe = copy_probe(ctx);
  // The outer layer tells whether the slot could be read, the inner one whether a word was set; it
  // is unset when the attempt ended before the LAA step.
  if (auto word = ctx.launch_warning.get()) end.laa_patch = *word;
  const auto* failed = std::get_if<Failed>(&outcome);
  end.booked = log.close(failed ? "failed" : "ok");
  // Read again because the walk may have stored a new manifest version since its own snapshot.
  end.settings = commands::load_state();
  const std::string profile = env_text("USERPROFILE");
  const std::string user = env_text("USERNAME");
  if (failed) {
    // The log and the end hook get the scrubbed text, while the player's answer below keeps the
    // full one.
    end.scrubbed_text = crash::scrub(failed->text, profile, user);
    if (!end.scrubbed_text.empty())
      log::log(fmt::format("launch failure step={}: {}", end.booked.step, end.scrubbed_text));
  } else {
    end.pid = std::get<Started>(outcome).pid;
  }
  end.stopped = end.booked.code == "user_stop";
  end.wait_ms = ctx.wait_ms->load();
  if (hooks.end) hooks.end(end);

  if (failed) return std::unexpected(failed->text);
  return LaunchResult{false, std::get<Started>(outcome).warning};
}

void launch_command(commands::Task& task) {
  const bool ignore_audio = task.flag("ignoreAudio");
  bool idle = false;
  // Returns before Release exists, so a refused call cannot clear the flag of the attempt that is
  // running.
  if (!g_running.compare_exchange_strong(idle, true)) return task.fail(LAUNCH_BUSY);
  std::expected<LaunchResult, std::string> result;
  {
    // Released before the answer, so a launch started on the answer is not refused.
    struct Release {
      // A destructor also clears the flag when launch_attempt throws; without that, later launches
      // would be refused as busy.
      ~Release() { g_running.store(false); }
    } release;
    result = launch_attempt(task.app(), task.ctx(), task.runtime(), ignore_audio);
  }
  if (!result) return task.fail(result.error());
  task.resolve_json(commands::launch_result_response(*result));
}

}  // namespace ruvo::launch
