/*
 * Finds the settings folder, maps `Saved` to and from JSON, and reads and writes state.json. Both
 * saving calls take one process-wide lock and end in `save_locked`; a load on its own takes no
 * lock. Failures on the saving side come back as text, standard exceptions included, whereas
 * `load_state` falls back to a default record when a step fails.
 */
#include "config/state.h"

#include <array>
#include <cstdlib>
#include <mutex>

#include "os/fs.h"
#include "record/record.h"
#include "util/util.h"

namespace ruvo::record {

using commands::Saved;

// Every field may be missing; the array form may stop after any element.
template <>
struct Describe<Saved> {
  static constexpr std::string_view name = "Saved";
  static constexpr auto fields = std::tuple{
      optional("gta_dir", &Saved::gta_dir),
      defaulted("name", &Saved::name),
      optional("manifest_version", &Saved::manifest_version),
      defaulted("autostart", &Saved::autostart),
      defaulted("crash_last", &Saved::crash_last),
      defaulted("crash_done", &Saved::crash_done),
      defaulted("crash_attempts", &Saved::crash_attempts),
      defaulted("crash_always", &Saved::crash_always),
      defaulted("perf_streak", &Saved::perf_streak),
      defaulted("perf_reverted", &Saved::perf_reverted)};
};

}  // namespace ruvo::record

namespace ruvo::config {

std::optional<std::string> settings_folder() {
  std::optional<std::string> base;
  if (auto v = util::env_var("APPDATA")) {
    base = std::move(v);
  } else if (auto v = util::env_var("XDG_CONFIG_HOME")) {
    base = std::move(v);
  } else if (auto v = util::env_var("HOME")) {
    // HOME alone needs the extra level; the other two variables already name a settings root.
    base = os::fs::join(*v, ".config");
  }
  if (!base) return std::nullopt;
  return os::fs::join(*base, "RUVO Launcher");
}

}  // namespace ruvo::config

namespace ruvo::commands {

namespace {

constexpr std::string_view NO_SETTINGS_FOLDER = "설정 폴더를 찾을 수 없습니다.";

// Saves are serialised so that two of them never write state.json.tmp at once, and a
// load-change-save of update_state is not interleaved with another save.
std::recursive_mutex& settings_lock() {
  // Recursive, so a `change` callback that itself saves on the same thread does not deadlock. As a
  // function static it is built on first use.
  static std::recursive_mutex lock;
  return lock;
}

// The caller must hold `settings_lock`, since the temporary name is the same for every save.
std::expected<void, std::string> save_locked(const Saved& saved) {
  auto path = state_path();
  if (!path) return std::unexpected(path.error());
  // The folder may not exist yet, and the temporary file goes into it too, so it is made before
  // writing.
  if (auto made = os::fs::create_dir_all(os::fs::parent(*path)); !made) {
    return std::unexpected(made.error().text());
  }
  const std::string bytes = record::to_pretty_text(record::to_json(saved));
  if (auto written = os::fs::write_atomic(*path, *path + ".tmp", bytes); !written) {
    return std::unexpected(written.error().text());
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> state_path() {
  auto folder = config::settings_folder();
  if (!folder) return std::unexpected(std::string(NO_SETTINGS_FOLDER));
  return os::fs::join(*folder, "state.json");
}

Saved load_state() {
  auto path = state_path();
  if (!path) return Saved{};
  auto bytes = os::fs::read(*path);
  if (!bytes) return Saved{};
  auto saved = saved_from_json(*bytes);
  if (!saved) return Saved{};
  return std::move(*saved);
}

std::expected<void, std::string> save_state(const Saved& saved) {
  try {
    std::lock_guard guard(settings_lock());
    return save_locked(saved);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> update_state(const std::function<void(Saved&)>& change) {
  try {
    std::lock_guard guard(settings_lock());
    Saved saved = load_state();
    // Runs with the lock held. If it throws a standard exception, the save below is skipped and
    // the exception's text is returned.
    change(saved);
    return save_locked(saved);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<Saved, std::string> saved_from_json(std::string_view bytes) {
  return record::read<Saved>(bytes);
}

}  // namespace ruvo::commands
