/*
 * Maps command names from the page to their tasks and sees that a known call gets an answer.
 * Dispatcher::invoke looks the name up in the table, answers stop_wait itself and hands any other
 * call to the runtime, where run_task reads the arguments and runs the command. A call can be
 * rejected at three points: when the runtime refuses it, when its arguments do not fit, or when
 * its task throws.
 */
#include "commands/dispatcher.h"

#include <exception>

#include "commands/tasks.h"

namespace ruvo::commands {

namespace {

// Entries of kind ctx or app are skipped by read_args, so the page does not send them; only the
// other kinds are looked up in its arguments.
constexpr Param get_state_params[] = {{"ctx", ParamKind::ctx}};
constexpr Param check_game_files_params[] = {{"ctx", ParamKind::ctx}};
constexpr Param choose_gta_dir_params[] = {{"ctx", ParamKind::ctx}};
constexpr Param use_gta_dir_params[] = {{"path", ParamKind::text}, {"ctx", ParamKind::ctx}};
constexpr Param relocate_gta_params[] = {{"app", ParamKind::app}, {"ctx", ParamKind::ctx}};
constexpr Param check_update_params[] = {{"full", ParamKind::boolean}, {"ctx", ParamKind::ctx}};
constexpr Param apply_update_params[] = {{"app", ParamKind::app}, {"ctx", ParamKind::ctx}};
constexpr Param set_name_params[] = {{"name", ParamKind::text}};
// Keys are matched exactly, so the page must send "ignoreAudio" in this spelling.
constexpr Param launch_params[] = {{"app", ParamKind::app}, {"ctx", ParamKind::ctx}, {"ignoreAudio", ParamKind::boolean}};
constexpr Param stop_wait_params[] = {{"ctx", ParamKind::ctx}};
constexpr Param get_news_params[] = {{"ctx", ParamKind::ctx}};
constexpr Param set_dxvk_params[] = {{"on", ParamKind::boolean}};
constexpr Param open_link_params[] = {{"kind", ParamKind::text}, {"ctx", ParamKind::ctx}};
constexpr Param set_hd_textures_params[] = {{"on", ParamKind::boolean}};
constexpr Param set_autostart_params[] = {{"on", ParamKind::boolean}};
constexpr Param foreign_scan_params[] = {{"ctx", ParamKind::ctx}};
constexpr Param foreign_move_params[] = {{"paths", ParamKind::texts}, {"ctx", ParamKind::ctx}};
constexpr Param set_screen_params[] = {{"fullscreen", ParamKind::boolean}, {"fpsLimit", ParamKind::u32}};
constexpr Param crash_check_params[] = {{"ctx", ParamKind::ctx}};
constexpr Param crash_answer_params[] = {{"ts", ParamKind::text}, {"send", ParamKind::boolean}, {"always", ParamKind::boolean}, {"ctx", ParamKind::ctx}};
constexpr Param set_crash_always_params[] = {{"on", ParamKind::boolean}};
constexpr Param check_launcher_update_params[] = {{"app", ParamKind::app}};

// A new command needs its row here, and its parameter keys must be those its task asks for with
// Task::arg, which throws on a key that was not read. A null function marks a command that invoke
// answers itself.
constexpr CommandSpec TABLE[] = {
    {"get_state", get_state_params, &get_state},
    {"server_status", {}, &server_status},
    {"check_game_files", check_game_files_params, &check_game_files},
    {"choose_gta_dir", choose_gta_dir_params, &choose_gta_dir},
    {"find_gta_candidates", {}, &find_gta_candidates},
    {"use_gta_dir", use_gta_dir_params, &use_gta_dir},
    {"relocate_gta", relocate_gta_params, &relocate_gta},
    {"check_update", check_update_params, &check_update},
    {"apply_update", apply_update_params, &apply_update},
    {"set_name", set_name_params, &set_name},
    {"launch", launch_params, &launch},
    {"stop_wait", stop_wait_params, nullptr},
    {"clear_compat", {}, &clear_compat},
    {"fix_virtualstore", {}, &fix_virtualstore},
    {"get_news", get_news_params, &get_news},
    {"dismiss_perf_notice", {}, &dismiss_perf_notice},
    {"set_dxvk", set_dxvk_params, &set_dxvk},
    {"install_directx", {}, &install_directx},
    {"open_link", open_link_params, &open_link},
    {"set_hd_textures", set_hd_textures_params, &set_hd_textures},
    {"set_autostart", set_autostart_params, &set_autostart},
    {"run_diagnostics", {}, &run_diagnostics},
    {"send_logs", {}, &send_logs},
    {"foreign_scan", foreign_scan_params, &foreign_scan},
    {"foreign_move", foreign_move_params, &foreign_move},
    {"reset_safe_mode", {}, &reset_safe_mode},
    {"set_screen", set_screen_params, &set_screen},
    {"clear_cef_cache", {}, &clear_cef_cache},
    {"bundle_crash_logs", {}, &bundle_crash_logs},
    {"crash_check", crash_check_params, &crash_check},
    {"crash_answer", crash_answer_params, &crash_answer},
    {"set_crash_always", set_crash_always_params, &set_crash_always},
    {"check_launcher_update", check_launcher_update_params, &check_launcher_update},
};

}  // namespace

// The table has static storage, so the span and the pointers from find_command stay valid for the
// whole run.
std::span<const CommandSpec> command_table() { return TABLE; }

const CommandSpec* find_command(std::string_view name) {
  // string_view equality compares the lengths first; nothing is allocated before a match.
  for (const CommandSpec& spec : TABLE)
    if (spec.name == name) return &spec;
  return nullptr;
}

void run_task(const CommandSpec& spec, Call call, Ctx& ctx, Runtime& runtime) {
  const std::uint64_t id = runtime.next_id();
  // The arguments are read before the call is moved into the task, and the responder is still at
  // hand for a rejection.
  auto args = read_args(spec, call.args);
  if (!args) {
    // This text goes out unchanged, without the mapping and logging that Task::fail applies.
    call.responder->reject(std::move(args.error()));
    return;
  }
  Task task(std::move(call), ctx, runtime, id, std::move(*args));
  try {
    spec.run(task);
  } catch (const std::exception& e) {
    // If the command had already answered before it threw, fail sends no second answer. The id in
    // the text is the one drawn for this call.
    task.fail(panicked_text(id, e.what()));
  } catch (...) {
    task.fail(panicked_text(id));
  }
}

bool Dispatcher::invoke(std::string_view name, nlohmann::json args, std::shared_ptr<Responder> responder,
                        App app) const {
  const CommandSpec* spec = find_command(name);
  // The responder has not been used here, so the caller can still answer the call.
  if (spec == nullptr) return false;
  if (spec->run == nullptr) {  // stop_wait
    // The flag is set on the calling thread, so stopping does not depend on the runtime having
    // room for another task. The arguments are not looked at.
    ctx_->stop->exchange(true);
    responder->resolve_json("null");
    return true;
  }
  Call call{std::string(name), std::move(args), std::move(responder), std::move(app)};
  // Plain pointers are copied so that the task does not refer to this Dispatcher, which may be
  // gone by then; the Ctx and the Runtime must outlive the task.
  Ctx* ctx = ctx_;
  Runtime* runtime = runtime_;
  // Shared ownership keeps the call reachable below: when spawn refuses, the job has not moved the
  // call out, and its responder can still reject it.
  auto shared = std::make_shared<Call>(std::move(call));
  if (!runtime->spawn([spec, shared, ctx, runtime] { run_task(*spec, std::move(*shared), *ctx, *runtime); }))
    shared->responder->reject(ui_error(cancelled_text(runtime->next_id())));
  // Also true after a refused spawn, because the rejection was the answer.
  return true;
}

}  // namespace ruvo::commands
