// Session facts of the stand-in: tokens, the desktop shell, the Windows version and the
// system folders, read from the world's facts file.
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "os/fs.h"
#include "os/posix/facts.h"
#include "os/session.h"
#include "os/world.h"

namespace ruvo::os::posix {

using nlohmann::json;

// Reads the file anew on each call, so two calls in one operation may see different facts. A
// missing, unparsable or non-object file gives an empty object, which lets callers use find()
// without checking first.
json read_facts() {
  try {
    std::ifstream in(world::root() + "/facts.json", std::ios::binary);
    if (!in) return json::object();
    json j = json::parse(in, nullptr, false);
    return j.is_object() ? j : json::object();
  } catch (...) {
    return json::object();
  }
}

namespace {

// /proc/PID/stat: "pid (comm) state ppid ..."; comm may hold blanks and parentheses.
std::optional<std::string> stat_fields(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  // The last ')' ends comm, whatever the name holds: "12 (a) b) S 1" leaves "S 1". Searching from
  // the front would cut inside the name.
  auto close = line.rfind(')');
  // Keeps substr() in range. A line that ends right after the blank passes and gives an empty
  // text, which process_running tests for.
  if (close == std::string::npos || close + 2 > line.size()) return std::nullopt;
  return line.substr(close + 2);
}

std::string token_dir() { return world::root() + "/tokens"; }

}  // namespace

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
  auto fields = stat_fields(pid);
  if (!fields) return std::nullopt;
  std::istringstream in(*fields);
  std::string f;
  // Field 22 of stat; the text after "(comm) " starts at field 3.
  for (int i = 3; i <= 22; ++i) {
    // Round 3 reads the state, round 4 the parent's pid, and after round 22 f holds the start
    // time.
    if (!(in >> f)) return std::nullopt;
  }
  try {
    return std::stoull(f);
  } catch (...) {
    return std::nullopt;
  }
}

bool process_running(std::uint32_t pid) {
  auto fields = stat_fields(pid);
  if (!fields || fields->empty()) return false;
  // A process that has ended but was not yet waited for still has its /proc entry, in state Z, so
  // the entry alone does not prove that it runs.
  char state = (*fields)[0];
  return state != 'Z' && state != 'X' && state != 'x';
}

// Pids are used again, so a record counts only if its start time equals that of the process now
// holding the pid. A file left by an earlier process with the same number is ignored.
std::optional<json> token_record(std::uint32_t pid) {
  auto start = process_start_time(pid);
  if (!start) return std::nullopt;
  std::ifstream in(token_dir() + "/" + std::to_string(pid) + ".json");
  if (!in) return std::nullopt;
  json j = json::parse(in, nullptr, false);
  if (!j.is_object() || j.value("start", std::uint64_t{0}) != *start || !j.contains("token")) return std::nullopt;
  return j["token"];
}

// Errors are not reported. Without a usable record, own_token and process_token fall back to the
// facts file.
void write_token_record(std::uint32_t pid, const json& token) {
  auto start = process_start_time(pid);
  if (!start) return;
  std::error_code ec;
  std::filesystem::create_directories(token_dir(), ec);
  const std::string path = token_dir() + "/" + std::to_string(pid) + ".json";
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << json{{"start", *start}, {"token", token}}.dump();
  }
  // The stream was closed at the end of the block above, so the text is written out before the
  // rename puts it in place. A reader does not meet a half-written record.
  std::filesystem::rename(tmp, path, ec);
}

}  // namespace ruvo::os::posix

namespace ruvo::os::session {
namespace {

using nlohmann::json;
constexpr std::int32_t kInvalidParameter = 87;

// A token as the facts file writes it: {"elevated": bool, "integrity_rid": n}; a field
// that is missing or null cannot be read.
Token token_from(const json& j) {
  Token t;
  if (!j.is_object()) return t;
  if (auto e = j.find("elevated"); e != j.end() && e->is_boolean()) t.elevated = e->get<bool>();
  // The range is checked before the cast, which would otherwise cut 0x100000000 down to 0.
  if (auto r = j.find("integrity_rid"); r != j.end() && r->is_number_unsigned() &&
                                        r->get<std::uint64_t>() <= 0xFFFFFFFFu)
    t.integrity_rid = static_cast<std::uint32_t>(r->get<std::uint64_t>());
  return t;
}

// Lets the facts file make a call fail: a whole number here becomes the error code the caller
// returns. A missing field, null or a text means no error.
std::optional<std::int32_t> error_field(const json& j, const char* name) {
  if (!j.is_object()) return std::nullopt;
  auto f = j.find(name);
  if (f == j.end() || !f->is_number_integer()) return std::nullopt;
  return f->get<std::int32_t>();
}

// The launcher's own token unless the facts say otherwise: an unelevated, medium one.
json own_token_json(const json& facts) {
  json t = json{{"elevated", false}, {"integrity_rid", 0x2000u}};
  // The fact replaces the default as a whole and is not merged with it: {"elevated": true} alone
  // leaves the integrity level unreadable.
  if (auto f = facts.find("token"); f != facts.end() && f->is_object()) t = *f;
  return t;
}

// The shell as the facts describe it: absent means a shell at pid 1 with a medium,
// unelevated token; null means no shell window.
std::optional<json> shell_json(const json& facts) {
  auto f = facts.find("shell");
  if (f == facts.end()) return json{{"pid", 1u}, {"elevated", false}, {"integrity_rid", 0x2000u}};
  if (!f->is_object()) return std::nullopt;
  return *f;
}

// A missing pid means 1, but a malformed one gives 0. is_shell never matches 0, and process_token
// refuses it at the OpenProcess step.
std::uint32_t shell_pid(const json& shell) {
  auto p = shell.find("pid");
  if (p == shell.end()) return 1;
  if (!p->is_number_unsigned() || p->get<std::uint64_t>() > 0xFFFFFFFFu) return 0;
  return static_cast<std::uint32_t>(p->get<std::uint64_t>());
}

bool is_shell(const json& facts, std::uint32_t pid) {
  auto shell = shell_json(facts);
  return shell && pid != 0 && shell_pid(*shell) == pid;
}

std::string text_field(const json& facts, const char* name, const char* fallback) {
  auto f = facts.find(name);
  if (f != facts.end() && f->is_string()) return f->get<std::string>();
  return fallback;
}

}  // namespace

IoResult<Token> own_token() {
  json facts = posix::read_facts();
  // A record written for this process wins over the facts, even over an "error" set there.
  if (auto rec = posix::token_record(static_cast<std::uint32_t>(::getpid()))) return token_from(*rec);
  json t = own_token_json(facts);
  if (auto err = error_field(t, "error")) return std::unexpected(IoError::from_code(*err));
  return token_from(t);
}

std::optional<std::uint32_t> shell_window_process() {
  auto shell = shell_json(posix::read_facts());
  if (!shell) return std::nullopt;
  return shell_pid(*shell);
}

// Tries the sources in a fixed order: the shell from the facts, a token record, then the
// launcher's own token. The shell comes first because its pid is only a number in the facts and
// need not belong to a running process.
std::expected<Token, TokenError> process_token(std::uint32_t pid) {
  json facts = posix::read_facts();
  json t;
  if (is_shell(facts, pid)) {
    t = *shell_json(facts);
    // Opening the process comes before opening its token, so with both errors set the OpenProcess
    // one is reported.
    if (auto err = error_field(t, "open_process_error"))
      return std::unexpected(TokenError{TokenStep::OpenProcess, IoError::from_code(*err)});
    if (auto err = error_field(t, "open_token_error"))
      return std::unexpected(TokenError{TokenStep::OpenToken, IoError::from_code(*err)});
    return token_from(t);
  }
  if (pid == 0 || !posix::process_running(pid))
    return std::unexpected(TokenError{TokenStep::OpenProcess, IoError::from_code(kInvalidParameter)});
  if (auto rec = posix::token_record(pid)) return token_from(*rec);
  // Another process of the same logon: it carries the launcher's own token.
  t = own_token_json(facts);
  if (auto err = error_field(t, "error"))
    return std::unexpected(TokenError{TokenStep::OpenToken, IoError::from_code(*err)});
  return token_from(t);
}

// Whatever stops process_token stops this too, but the step that failed is dropped from the error.
// "duplicate_error" applies to the shell only.
IoResult<Token> duplicate_primary_token(std::uint32_t owner_pid) {
  auto token = process_token(owner_pid);
  if (!token) return std::unexpected(token.error().error);
  json facts = posix::read_facts();
  if (is_shell(facts, owner_pid)) {
    if (auto err = error_field(*shell_json(facts), "duplicate_error")) return std::unexpected(IoError::from_code(*err));
  }
  return *token;
}

std::optional<std::vector<std::string>> user_environment(std::uint32_t owner_pid) {
  json facts = posix::read_facts();
  // Any pid other than the shell's gets the launcher's own environment; whether that process runs
  // is not checked.
  json source = is_shell(facts, owner_pid) ? *shell_json(facts) : own_token_json(facts);
  auto env = source.find("environment");
  // No list gives no result, while an empty list gives an empty environment. Items that are not
  // texts are skipped.
  if (env == source.end() || !env->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *env) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

WindowsVersion windows_version() {
  WindowsVersion v;
  json facts = posix::read_facts();
  auto f = facts.find("windows_version");
  if (f == facts.end() || !f->is_object()) return v;
  // Each part falls back on its own: {"build": 1000} changes the build and keeps the default major
  // and minor.
  auto num = [&](const char* k, std::uint32_t d) {
    auto x = f->find(k);
    return x != f->end() && x->is_number_unsigned() ? x->get<std::uint32_t>() : d;
  };
  v.major = num("major", v.major);
  v.minor = num("minor", v.minor);
  v.build = num("build", v.build);
  return v;
}

std::string system_folder() { return text_field(posix::read_facts(), "system_folder", "C:\\Windows\\System32"); }

// Prefers SysWOW64 beside the system folder, where the 32-bit libraries are on 64-bit Windows. If
// that is no directory, the system folder itself is used.
std::string system_library_folder() {
  std::string sys = system_folder();
  std::string wow = fs::join(fs::parent(sys), "SysWOW64");
  return fs::is_dir(wow) ? wow : sys;
}

std::uint32_t system_dpi() {
  json facts = posix::read_facts();
  auto f = facts.find("dpi");
  // Zero, a value over 100000 and anything that is not an unsigned number all give 96. The upper
  // bound also makes the 32-bit read below fit.
  if (f == facts.end() || !f->is_number_unsigned() || f->get<std::uint64_t>() == 0 ||
      f->get<std::uint64_t>() > 100000)
    return 96;
  return f->get<std::uint32_t>();
}

// "audio_outputs": a count, or {"error_call": name, "hresult": n} (without "hresult": the
// call gave no object). Missing or malformed: the device enumerator is not registered.
std::expected<std::uint32_t, AudioError> active_audio_outputs() {
  constexpr std::uint32_t kClassNotRegistered = 0x80040154;
  json facts = posix::read_facts();
  auto f = facts.find("audio_outputs");
  // A count beyond 32 bits is not cut down; it ends in the "not registered" error at the bottom.
  if (f != facts.end() && f->is_number_unsigned() && f->get<std::uint64_t>() <= 0xFFFFFFFFu)
    return f->get<std::uint32_t>();
  if (f != facts.end() && f->is_object()) {
    auto call = f->find("error_call");
    auto hr = f->find("hresult");
    AudioError e{call != f->end() && call->is_string() ? call->get<std::string>() : "EnumAudioEndpoints",
                 std::nullopt};
    if (hr != f->end() && hr->is_number_unsigned()) e.hresult = static_cast<std::uint32_t>(hr->get<std::uint64_t>());
    return std::unexpected(std::move(e));
  }
  return std::unexpected(AudioError{"CoCreateInstance", kClassNotRegistered});
}

// The first variable that is set and not empty wins. The folder is not checked for existence.
std::string temp_folder() {
  for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    // Trailing separators are removed, but never below three characters: "C:\Temp\" becomes
    // "C:\Temp", while "C:\" stays a root and does not turn into "C:".
    std::string folder(value);
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
  }
  return fs::join(fs::parent(system_folder()), "Temp");
}

}  // namespace ruvo::os::session
