// The command tasks, one per command but stop_wait, each named after its command and
// defined in tasks/<name>.cpp. Each reads its arguments from the task, does its work and
// answers the call itself.
#pragma once

#include "commands/frame.h"

namespace ruvo::commands {

void get_state(Task& task);
void server_status(Task& task);
void check_game_files(Task& task);
void choose_gta_dir(Task& task);
void find_gta_candidates(Task& task);
void use_gta_dir(Task& task);
void relocate_gta(Task& task);
void check_update(Task& task);
void apply_update(Task& task);
void set_name(Task& task);
void launch(Task& task);
// The body of `launch`, registered by the program at start-up (the launch pipeline links
// this layer, not the other way round); until then `launch` is not available.
void set_launch_body(TaskFn body);
void clear_compat(Task& task);
void fix_virtualstore(Task& task);
void get_news(Task& task);
void dismiss_perf_notice(Task& task);
void set_dxvk(Task& task);
void install_directx(Task& task);
void open_link(Task& task);
void set_hd_textures(Task& task);
void set_autostart(Task& task);
void run_diagnostics(Task& task);
void send_logs(Task& task);
void foreign_scan(Task& task);
void foreign_move(Task& task);
void reset_safe_mode(Task& task);
void set_screen(Task& task);
void clear_cef_cache(Task& task);
void bundle_crash_logs(Task& task);
void crash_check(Task& task);
void crash_answer(Task& task);
void set_crash_always(Task& task);
void check_launcher_update(Task& task);

}  // namespace ruvo::commands
