// The program's start-up and the shell that hosts the page: its fixed configuration, the
// single-instance guard, the window with its web view, and the bridge through which the
// page calls commands and hears events.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.h"
#include "commands/dispatcher.h"
#include "util/util.h"

namespace ruvo::main {

// ---- Logging ----

// A detail for whoever debugs the shell: the error stream only.
void shell_debug(std::string_view text);
// An event worth a line in the launcher log (and on the error stream).
void shell_note(std::string_view text);

// ---- Application configuration ----

struct WindowConfig {
  std::string label;
  std::string url;  // page path in the embedded assets
  std::string title;
  double width = 0;
  double height = 0;
  bool center = false;
  bool resizable = true;
  std::string background;  // "#rrggbb" behind the page until it paints; empty: the toolkit's
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;        // base64 of a minisign public key file
  std::string install_mode;  // "passive"
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppConfig {
  std::string product_name;
  std::string version_text;
  commands::VersionTriple version{};
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string csp;  // without script-src; the shell adds it when serving a page
  UpdaterConfig updater;
  // Built-in commands of the shell that the page may call; everything else it calls
  // must be one of the program's own commands.
  std::vector<std::string> page_builtins;
  PackageInfo package;
};

struct Context {
  AppConfig config;
  const assets::AssetTable* assets = nullptr;
};

// The configuration with the asset table as its page source.
std::expected<Context, std::string> generated_context(const assets::AssetTable& table);
// Runs generated_context on a thread with an 8 MiB stack and waits for it. Fails with
// the fatal text when the thread cannot be created.
std::expected<Context, std::string> context_thread(const assets::AssetTable& table);

inline constexpr std::string_view IDENTIFIER = "kr.ruvo.launcher";
// The single-instance lock's name: "RUVOLauncher-" and the application identifier.
std::string instance_name(std::string_view identifier);

// ---- Single instance ----

// Holds the lock for the life of the process once acquired.
struct InstanceGuard {
  int lock_fd = -1;         // -1: not held (no guarantee)
  std::string socket_path;  // where the first instance answers raise requests
};

enum class InstanceOutcome { first, further, raised_other };

struct InstanceDecision {
  InstanceOutcome outcome = InstanceOutcome::first;
  InstanceGuard guard;
};

// The folder for the lock and the socket: XDG_RUNTIME_DIR, else the user's data folder.
std::optional<std::string> instance_dir();
// Takes the lock, or asks the running instance to come to the front (up to 8 tries,
// 250 ms after every miss).
InstanceDecision claim_instance(const std::string& name);
// For the first instance, once its window exists: answers raise requests on the event
// loop by calling on_raise. False when there is no lock or the socket cannot be opened.
bool serve_raise_requests(const InstanceGuard& guard, std::function<void()> on_raise);

// ---- The shell ----

// Resolves one page call: exactly one answer, from any thread. An answer dropped
// without being given rejects the call.
class Reply {
 public:
  struct State;
  explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void resolve(nlohmann::json value) const;
  // The result already written as JSON text (key order kept).
  void resolve_json_text(std::string json) const;
  void reject(std::string error) const;

 private:
  std::shared_ptr<State> state_;
};

// The running application as commands see it; copyable, usable from any thread and
// harmless after the window is gone.
class AppHandle {
 public:
  struct State;
  explicit AppHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Delivers the event to the page when it listens for it.
  void emit(std::string event, nlohmann::json payload) const;
  // The payload already written as JSON text (key order kept).
  void emit_json_text(std::string event, std::string payload) const;

 private:
  std::shared_ptr<State> state_;
};

// Takes every page call that is not a built-in of the shell. Returns false when the name
// is none of its commands; the shell then rejects the call.
using InvokeHandler = std::function<bool(const std::string& name, nlohmann::json args, Reply reply, AppHandle app)>;

// Whether a page address belongs to the embedded page ("ruvo://app/...").
bool is_app_uri(std::string_view uri);
inline constexpr std::string_view APP_SCHEME = "ruvo";
inline constexpr std::string_view APP_ORIGIN = "ruvo://app";

// The command layer's dispatcher as the shell's handler: every call of the page reaches
// it, events of the commands go to the page through the caller's application handle.
InvokeHandler command_handler(commands::Dispatcher dispatcher);
// The application handle as the commands see it: events written by the command layer.
commands::App command_app(AppHandle app);

struct ShellOptions {
  InvokeHandler invoke_handler;
  InstanceGuard instance;
  // Runs once on the event loop's thread as the application starts, window shown.
  std::function<void(AppHandle)> setup;
};

// Builds the window from the context and runs the event loop until the window closes.
// Fails with the fatal text when the application cannot be built.
std::expected<int, std::string> run_shell(const Context& context, ShellOptions options);

// ---- Start-up ----

// The modes that end the process before anything else: `--selftest PATH` (the self-test's
// code; 1 without a path) and `--vulkan-probe` (the probe's word on standard output, 0).
// Only the first argument after the program counts. None: start normally.
std::optional<int> command_line_mode(const std::vector<std::string>& args);
// Whether any argument, the program's own included, is exactly "--unelevated".
bool relaunch_mark(const std::vector<std::string>& args);
// An elevated launcher under a shell known to be unelevated starts itself again without
// elevation (unless `marked`) and ends: the exit code, or none to go on.
std::optional<int> elevation_step(bool marked);

// The setup hook: removes the temporary copies a killed run left, starts the housekeeping
// job and the self-update task without waiting for them, and refreshes the system's icon
// cache once per launcher version.
void setup(AppHandle app);
// Prepares the SA-MP user folder, then removes the browser caches left at the old place.
void startup_housekeeping();
// "<LOCALAPPDATA>\RUVO\launcher_icon_version" holds the version the icon cache was last
// refreshed for; any other content rewrites it and starts "ie4uinit.exe -show" from the
// system folder, not waited for. Nothing without LOCALAPPDATA; failures are ignored.
// True when the refresh was due (whether or not the program could be started).
bool refresh_icon_cache(std::string_view version);

// The process entry: start-up in order, returns the exit code.
int main(int argc, char** argv);
// Ends the process with `code` once the output streams are flushed, without running
// static destructors: command tasks on detached threads may still use what they hold.
[[noreturn]] void end_process(int code);

}  // namespace ruvo::main
