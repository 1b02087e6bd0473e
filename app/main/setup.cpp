#include <string>

#include "client/boot_state.h"
#include "commands/main_jobs.h"
#include "commands/repair.h"
#include "commands/runtime.h"
#include "log/log.h"
#include "main/main.h"
#include "os/fs.h"
#include "os/process.h"
#include "os/session.h"
#include "updater/updater.h"
#include "util/util.h"

namespace ruvo::main {

void startup_housekeeping() {
  if (auto prepared = commands::prepare_samp_user_dir(); !prepared)
    log::log("[startup] " + prepared.error());
  commands::cleanup_old_cef_cache();
}

bool refresh_icon_cache(std::string_view version) {
  const std::optional<std::string> local = client::local_app_data();
  if (!local) return false;
  const std::string folder = os::fs::join(*local, "RUVO");
  const std::string marker = os::fs::join(folder, "launcher_icon_version");
  if (auto held = os::fs::read(marker); held && util::trim(*held) == version) return false;

  // Each step is tried even when the one before failed.
  (void)os::fs::create_dir_all(folder);
  (void)os::fs::write(marker, version);
  // By its full path, so no program of that name in another folder is started.
  os::process::StartInfo info;
  info.application = os::fs::join(os::session::system_folder(), "ie4uinit.exe");
  info.command_line = "\"" + info.application + "\" -show";
  (void)os::process::start(info);  // not waited for; the handle closes here
  return true;
}

void setup(AppHandle app) {
  // Here, before the main loop takes the page's first command: no rewrite is under way yet,
  // so no temporary copy removed can be one that a writer is about to rename.
  commands::remove_leftover_temp_files();
  // Before the page asks for the state: a move cut short must not leave the settings naming
  // a folder that is gone.
  commands::finish_interrupted_move();
  commands::Runtime& runtime = commands::Runtime::process();
  (void)runtime.spawn([] { startup_housekeeping(); });
  (void)runtime.spawn([sink = command_app(std::move(app))] { updater::startup_task(*sink); });
  (void)refresh_icon_cache(RUVO_VERSION);
}

}  // namespace ruvo::main
