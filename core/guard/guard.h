// Guards around the game start: whether the launcher and the desktop shell run elevated,
// the integrity level of a process, and starting a program with the desktop shell's own
// token (unelevated, with a fresh environment of the logged-on user).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/io_error.h"
#include "os/process.h"

namespace ruvo::guard {

struct ProcessIntegrity {
  std::string_view level;         // "untrusted", "low", "medium", "high", "system" or "unknown"
  std::optional<bool> elevated;   // none when the token's flag cannot be read
};

// The desktop shell's token, opened for query and duplication.
struct ShellToken {
  std::uint32_t shell_pid = 0;
  os::session::Token token;
};

// A process started with the shell's token. The holder owns the process handle.
struct ShellSpawn {
  os::process::Process process;
  std::uint32_t pid = 0;
};

using EnvEntry = std::pair<std::string, std::string>;

bool launcher_elevated();
std::expected<ShellToken, std::string> shell_token();
std::optional<bool> shell_elevated();
ProcessIntegrity process_integrity(const os::process::Process& process);
ProcessIntegrity pid_integrity(std::uint32_t pid);

os::IoResult<ShellSpawn> spawn_with_shell_token(std::string_view program, const std::vector<std::string>& arguments,
                                                std::string_view working_folder, const std::vector<EnvEntry>& set,
                                                const std::vector<std::string>& remove);

// The launcher's own variables as entries.
std::vector<EnvEntry> own_environment();
os::process::EnvironmentBlock environment_block(const std::vector<EnvEntry>& base, const std::vector<EnvEntry>& set,
                                                const std::vector<std::string>& remove);
std::optional<EnvEntry> parse_env_entry(std::u16string_view entry);
std::vector<EnvEntry> drop_overridden_env(const std::vector<EnvEntry>& base, const std::vector<EnvEntry>& set,
                                          const std::vector<std::string>& remove);

std::string command_line(std::string_view program, const std::vector<std::string>& arguments);
std::string quote_argument(std::string_view argument);

// The process id of the launcher started again unelevated, or an error text.
std::expected<std::uint32_t, std::string> relaunch_unelevated();

}  // namespace ruvo::guard

// ---- VirtualStore guard ----

namespace ruvo::guard {

// Decides whether a relative path (with '\' separators) is one of the service's own files.
using OwnFileTest = std::function<bool(std::string_view rel_path)>;

struct SampFileScan {
  std::vector<std::string> missing;            // required files found nowhere, in table order
  std::vector<std::string> only_virtualstore;  // needed files that only the mirror holds
  std::vector<std::string> ours_missing;       // own files that only the mirror holds
  std::vector<std::string> guarded_shadows;    // code files in the mirror
  std::uint32_t shadows = 0;                   // files listed in the mirror
  std::optional<std::string> mirror;           // the mirror folder, when it exists
};

struct GuardReport {
  SampFileScan scan;  // after the copy-back
  bool game_unelevated = false;
  std::optional<std::string> message;  // the "virtualstore_only" text
};

// The SA-MP files the game cannot start without, relative to the GTA folder.
extern const std::array<std::string_view, 8> REQUIRED_SAMP_FILES;

bool is_samp_file(std::string_view rel_path);
// "VirtualStore" under `local_app_data`, then the folder's path without its drive; none
// for drive roots, UNC and relative paths.
std::optional<std::string> virtualstore_mirror_path(std::string_view gta_dir, std::string_view local_app_data);
// Relative file paths ('\'-separated, sorted by bytes), at most `limit`; links are listed,
// never entered.
std::vector<std::string> list_files_limited(std::string_view root, std::size_t limit);
bool file_readable(std::string_view folder, std::string_view rel_path);
SampFileScan classify_required_files(std::span<const std::string> listing, std::string_view gta_dir,
                                     const OwnFileTest& is_own);
SampFileScan scan_samp_files(std::string_view gta_dir, std::optional<std::string_view> local_app_data,
                             const OwnFileTest& is_own);
// Copies `name` from the mirror when the target is absent; true when it stays missing.
bool restore_missing_file(std::string_view target_dir, std::string_view mirror_dir, const std::string& name,
                          std::vector<std::string>& restored);
// Copies back what only the mirror holds; removes the copied paths from the scan.
std::vector<std::string> copy_back_from_virtualstore(std::string_view gta_dir, std::string_view mirror,
                                                     SampFileScan& scan);
std::optional<std::string> scan_summary(const SampFileScan& scan);
// "[", each name quoted with '\' and '"' escaped, ", " between, "]".
std::string list_form(std::span<const std::string> names);
// Up to three names, then "{} 외 {}개".
std::string join_names(std::span<const std::string> names);
std::optional<std::string> virtualstore_only_message(const SampFileScan& scan, bool game_unelevated);

struct SampFilesProblem {
  std::string_view code;  // "samp_files_missing" or "virtualstore_only"
  std::string text;
};
std::optional<SampFilesProblem> samp_files_problem(const GuardReport& report, bool game_unelevated);

}  // namespace ruvo::guard

namespace ruvo::commands {

// Scans the VirtualStore mirror of the GTA folder and copies back the SA-MP files that
// only it holds. `own_paths` holds manifest path keys; without it the SA-MP file test decides.
guard::GuardReport restore_from_virtualstore(std::string_view gta_dir,
                                             const std::optional<std::set<std::string>>& own_paths,
                                             bool log_summary);

}  // namespace ruvo::commands
