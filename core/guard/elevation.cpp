// Elevation, integrity and the unelevated start.
#include <algorithm>

#include "guard/guard.h"
#include "os/env.h"
#include "os/fs.h"
#include "os/session.h"
#include "util/util.h"

namespace ruvo::guard {
namespace {

// Folds ASCII letters only; names with other letters must match in those exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && util::ascii_uppercase(a) == util::ascii_uppercase(b);
}

// Each level runs up to the next threshold, so values in between take the lower name: 0x2100 is
// still "medium", and 0x3000 is the first "high". Everything from 0x4000 up is "system".
std::string_view level_of(std::uint32_t rid) {
  if (rid < 0x1000) return "untrusted";
  if (rid < 0x2000) return "low";
  if (rid < 0x3000) return "medium";
  if (rid < 0x4000) return "high";
  return "system";
}

ProcessIntegrity integrity_of(std::uint32_t pid) {
  auto token = os::session::process_token(pid);
  if (!token) return {"unknown", std::nullopt};
  // A token without an integrity value gives "unknown" but still reports its elevation; only a
  // token that cannot be read loses both.
  return {token->integrity_rid ? level_of(*token->integrity_rid) : std::string_view("unknown"), token->elevated};
}

}  // namespace

std::vector<EnvEntry> own_environment() {
  std::vector<EnvEntry> out;
  for (const std::string& e : os::env::all()) {
    if (auto entry = parse_env_entry(util::to_wide(e))) out.push_back(std::move(*entry));
  }
  return out;
}

bool launcher_elevated() {
  auto token = os::session::own_token();
  // A token that cannot be read, or that does not say, counts as not elevated.
  return token && token->elevated.value_or(false);
}

// The process behind the shell window supplies the token for an unelevated start. No window, a
// zero pid and a failed token read each give their own error text, which spawn_with_shell_token
// passes on.
std::expected<ShellToken, std::string> shell_token() {
  auto pid = os::session::shell_window_process();
  if (!pid) return std::unexpected("no shell window");
  if (*pid == 0) return std::unexpected("no shell process");
  auto token = os::session::process_token(*pid);
  if (!token) {
    const auto& err = token.error();
    // The step tells which of the two Windows calls failed, so the text names the right one.
    if (err.step == os::session::TokenStep::OpenProcess) return std::unexpected("OpenProcess(shell): " + err.error.text());
    return std::unexpected("OpenProcessToken(shell): " + err.error.text());
  }
  return ShellToken{*pid, *token};
}

// No value means the answer is unknown, which callers must keep apart from false.
std::optional<bool> shell_elevated() {
  auto token = shell_token();
  if (!token) return std::nullopt;
  return token->token.elevated;
}

ProcessIntegrity process_integrity(const os::process::Process& process) { return integrity_of(process.pid()); }

ProcessIntegrity pid_integrity(std::uint32_t pid) {
  // The process stays open while its token is read, so its pid cannot pass to another process in
  // between.
  auto process = os::process::Process::open(pid);
  if (!process) return {"unknown", std::nullopt};
  return process_integrity(*process);
}

// Starts a program with the shell's token instead of this process's own. The environment also
// comes from the shell's user, with `set` and `remove` applied on top. Without a shell there is no
// fallback to a normal start; the call fails.
os::IoResult<ShellSpawn> spawn_with_shell_token(std::string_view program, const std::vector<std::string>& arguments,
                                                std::string_view working_folder, const std::vector<EnvEntry>& set,
                                                const std::vector<std::string>& remove) {
  auto shell = shell_token();
  if (!shell) return std::unexpected(os::IoError::from_kind(os::ErrorKind::Other, shell.error()));
  // Enabling SeIncreaseQuotaPrivilege has no counterpart on the stand-in; its failure is
  // ignored on Windows too.
  std::vector<EnvEntry> base;
  if (auto user = os::session::user_environment(shell->shell_pid)) {
    for (const auto& e : *user) {
      if (auto entry = parse_env_entry(util::to_wide(e))) base.push_back(std::move(*entry));
    }
  } else {
    // Only the environment falls back to this process's own; the token still comes from the shell.
    base = own_environment();
  }
  os::process::StartInfo info;
  info.application = std::string(program);
  info.command_line = command_line(program, arguments);
  info.working_folder = std::string(working_folder);
  info.environment = environment_block(base, set, remove);
  auto process = os::process::start_with_token(shell->shell_pid, info);
  if (!process) return std::unexpected(process.error());
  // The pid is copied out before the process object is moved into the result.
  std::uint32_t pid = process->pid();
  return ShellSpawn{std::move(*process), pid};
}

// Drops base entries that are removed or about to be set again, comparing names without ASCII
// case, so "Path" in base gives way to "PATH" in set. `set` itself is not filtered: a name in both
// lists keeps its new value.
std::vector<EnvEntry> drop_overridden_env(const std::vector<EnvEntry>& base, const std::vector<EnvEntry>& set,
                                          const std::vector<std::string>& remove) {
  std::vector<EnvEntry> out;
  for (const auto& entry : base) {
    if (entry.first.empty()) continue;
    bool dropped = std::any_of(remove.begin(), remove.end(), [&](const auto& r) { return ascii_iequal(entry.first, r); }) ||
                   std::any_of(set.begin(), set.end(), [&](const auto& s) { return ascii_iequal(entry.first, s.first); });
    if (!dropped) out.push_back(entry);
  }
  return out;
}

// Builds the block Windows expects: "name=value" strings sorted by upper-cased name, each ended by
// a zero, with one more zero to close. A single entry A=1 becomes A, =, 1, 0, 0.
os::process::EnvironmentBlock environment_block(const std::vector<EnvEntry>& base, const std::vector<EnvEntry>& set,
                                                const std::vector<std::string>& remove) {
  std::vector<EnvEntry> entries = drop_overridden_env(base, set, remove);
  entries.insert(entries.end(), set.begin(), set.end());
  std::stable_sort(entries.begin(), entries.end(), [](const EnvEntry& a, const EnvEntry& b) {
    return util::ascii_uppercase(a.first) < util::ascii_uppercase(b.first);
  });
  os::process::EnvironmentBlock block;
  for (const auto& [name, value] : entries) {
    std::u16string wide = util::to_wide(name + "=" + value);
    block.insert(block.end(), wide.begin(), wide.end());
    block.push_back(0);
  }
  // An empty block still needs two zeros, one here and the closing one below.
  if (block.empty()) block.push_back(0);
  block.push_back(0);
  return block;
}

std::optional<EnvEntry> parse_env_entry(std::u16string_view entry) {
  std::string text = util::from_utf16(entry);
  if (text.empty()) return std::nullopt;
  // The first character is part of the name, so "=C:=C:\Games" names "=C:".
  auto eq = text.find('=', 1);
  // Because the search starts at the second character, a returned name is never empty; a lone "="
  // gives none.
  if (eq == std::string::npos) return std::nullopt;
  return EnvEntry{text.substr(0, eq), text.substr(eq + 1)};
}

std::string quote_argument(std::string_view arg) { return os::process::quote_argument(arg); }

std::string command_line(std::string_view program, const std::vector<std::string>& arguments) {
  return os::process::join_command_line(program, arguments);
}

// Starts this executable again through the shell's token and returns the new pid. It does not end
// the current process; that is left to the caller.
std::expected<std::uint32_t, std::string> relaunch_unelevated() {
  auto exe = os::process::own_executable();
  if (!exe) return std::unexpected(exe.error().text());
  std::vector<std::string> args = os::process::own_arguments();
  args.push_back("--unelevated");
  std::string folder = os::fs::parent(*exe);
  // A path without a parent would leave no working folder, so the drive root is used.
  if (folder.empty()) folder = "C:\\";
  // Windows reads compatibility layers from __COMPAT_LAYER, and one such as RunAsAdmin would
  // affect elevation again if the new process inherited it.
  auto spawn = spawn_with_shell_token(*exe, args, folder, {}, {"__COMPAT_LAYER"});
  if (!spawn) return std::unexpected(spawn.error().text());
  return spawn->pid;  // the handle closes with `spawn`
}

}  // namespace ruvo::guard
