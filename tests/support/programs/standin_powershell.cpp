// The stand-in PowerShell. It accepts exactly -NoProfile -NonInteractive -EncodedCommand
// <Base64 of a UTF-16LE script>, appends the decoded script to "powershell.log.jsonl" in
// the world, and carries out the one script form the launcher sends:
//   $p=Start-Process -FilePath reg.exe|robocopy.exe -ArgumentList '<args>' ... ; exit $p.ExitCode
// reg.exe add/delete of a value (with /reg:64 or /reg:32 and /f) changes the registry
// store; robocopy.exe "src" "dst" /E /XC /XN /XO ... copies the files missing at the target.
// The exit code is the elevated program's. With "powershell_exit_code" in the world's
// facts it exits with that code (any 32-bit value) and changes nothing; with
// "powershell_declined" true, Start-Process returns nothing (the player declined the
// prompt) and the script's own handling of that decides the code.
// Queries come as -NoProfile -NonInteractive -Command <script>: they are answered from
// "powershell_answers" in the facts, a list of {"match": text, "stdout": text, "exit": n}:
// the first entry whose match occurs in the script writes its stdout as it is (byte-order
// marks and CR LF included) and exits with its exit code (default 0); no entry: exit 1.
// "powershell_exit_code" wins over the answers as well.
// A second form runs a downloaded setup:
//   Start-Process -FilePath '<full path>' -ArgumentList '/Q' -Verb RunAs -Wait
// It starts the program (any file counts as executable, as an .exe does on Windows),
// waits for it and exits 0, or 1 when it cannot start or the prompt was declined (the
// failed last command); the setup's own code is not passed on.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/fs.h"
#include "os/process.h"
#include "os/registry.h"
#include "os/world.h"
#include "util/util.h"

namespace {

using nlohmann::json;
namespace fs = ruvo::os::fs;
namespace reg = ruvo::os::registry;

std::optional<std::string> base64_decode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + static_cast<std::size_t>(k)];
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad > 0 || (v[k] = val(c)) < 0) {
        return std::nullopt;
      }
    }
    std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                      (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

std::optional<std::string> utf16le_to_utf8(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u16string units;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return ruvo::util::from_utf16(units);
}

json facts() {
  std::ifstream in(ruvo::os::world::root() + "/facts.json");
  if (!in) return json::object();
  json j = json::parse(in, nullptr, false);
  return j.is_object() ? j : json::object();
}

// PowerShell ends a single-quoted string at the ASCII quote and at U+2018..U+201B alike;
// the length in bytes of such a quote at `i`, else 0.
std::size_t quote_at(const std::string& s, std::size_t i) {
  if (i >= s.size()) return 0;
  if (s[i] == '\'') return 1;
  if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
      static_cast<unsigned char>(s[i + 1]) == 0x80) {
    const auto third = static_cast<unsigned char>(s[i + 2]);
    if (third >= 0x98 && third <= 0x9B) return 3;
  }
  return 0;
}

// The text of `-FilePath X` and of the single-quoted `-ArgumentList '...'` (two quotes in a
// row, of any of the quote kinds, are one quote: the first). A string that ends where the
// launcher's script does not expect it is refused, as the code after it would run.
bool parse_script(const std::string& s, std::string& program, std::string& args) {
  const std::string fp = "Start-Process -FilePath ";
  auto p = s.find(fp);
  if (p == std::string::npos) return false;
  std::size_t i = p + fp.size();
  std::size_t end;
  if (i < s.size() && (s[i] == '\'' || s[i] == '"')) {
    end = s.find(s[i], i + 1);
    if (end == std::string::npos) return false;
    program = s.substr(i + 1, end - i - 1);
    ++end;
  } else {
    end = s.find(' ', i);
    if (end == std::string::npos) return false;
    program = s.substr(i, end - i);
  }
  // reg.exe and robocopy.exe may be named by their full path in the system folder.
  if (auto slash = program.find_last_of("\\/"); slash != std::string::npos) program = program.substr(slash + 1);
  const std::string al = "-ArgumentList '";
  auto a = s.find(al, end);
  if (a == std::string::npos) return false;
  i = a + al.size();
  args.clear();
  while (i < s.size()) {
    if (const std::size_t q = quote_at(s, i)) {
      if (const std::size_t next = quote_at(s, i + q)) {
        args += s.substr(i, q);
        i += q + next;
        continue;
      }
      return std::string_view(s).substr(i + q).starts_with(" -Verb RunAs ") &&
             s.find("exit $p.ExitCode", i) != std::string::npos;
    }
    args.push_back(s[i++]);
  }
  return false;
}

// A PowerShell single-quoted literal starting at `i` (just after its opening quote): any of
// ' U+2018 U+2019 U+201A U+201B ends it, and two of them in a row stand for the first.
std::optional<std::string> single_quoted(const std::string& s, std::size_t& i) {
  const auto quote_at = [&](std::size_t at) -> std::size_t {
    if (at < s.size() && s[at] == '\'') return 1;
    for (const char* q : {"\u2018", "\u2019", "\u201a", "\u201b"})
      if (s.compare(at, 3, q) == 0) return 3;
    return 0;
  };
  std::string out;
  while (i < s.size()) {
    if (const std::size_t len = quote_at(i); len > 0) {
      if (const std::size_t next = quote_at(i + len); next > 0) {
        out += s.substr(i, len);
        i += len + next;
        continue;
      }
      i += len;
      return out;
    }
    out.push_back(s[i++]);
  }
  return std::nullopt;
}

// The setup form: the program's full path, when the script is exactly that form.
std::optional<std::string> parse_setup_script(const std::string& s) {
  const std::string head = "Start-Process -FilePath '";
  if (!s.starts_with(head)) return std::nullopt;
  std::size_t i = head.size();
  auto path = single_quoted(s, i);
  if (!path || s.substr(i) != " -ArgumentList '/Q' -Verb RunAs -Wait") return std::nullopt;
  return path;
}

int run_setup(const std::string& path) {
  auto native = fs::native_path(path);
  if (!native || ::chmod(native->c_str(), 0755) != 0) return 1;
  auto process = ruvo::os::process::start({path, "\"" + path + "\" /Q", "", std::nullopt});
  if (!process) return 1;
  auto ended = process->wait(std::nullopt);
  return ended && *ended ? 0 : 1;
}

// What the script exits with when Start-Process returned nothing (the prompt was declined):
// its own check's code, else 0, as `exit $p.ExitCode` of nothing gives.
int exit_without_process(const std::string& script) {
  const std::string check = "if (-not $p) { exit ";
  const auto at = script.find(check);
  if (at == std::string::npos) return 0;
  return std::atoi(script.c_str() + at + check.size());
}

// Windows exit codes have 32 bits; a POSIX exit status keeps 8. The stand-in process layer
// reads the full code from the world (see os/posix/README.md).
int exit_with(std::int64_t code) {
  const std::string folder = ruvo::os::world::root() + "/exit_codes";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::ofstream(folder + "/" + std::to_string(::getpid())) << static_cast<std::uint32_t>(code);
  return static_cast<int>(code & 0xFF);
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// reg.exe add|delete "ROOT\key" /v "name" [/t REG_SZ /d "data"] /f [/reg:64|/reg:32]
int run_reg(const std::vector<std::string>& a) {
  if (a.size() < 2) return 1;
  std::string op = a[0], full = a[1];
  std::string name, data, type;
  bool force = false, have_data = false, have_name = false;
  reg::View view = reg::View::Default;
  for (std::size_t i = 2; i < a.size(); ++i) {
    if (iequal(a[i], "/v") && i + 1 < a.size()) name = a[++i], have_name = true;
    else if (iequal(a[i], "/t") && i + 1 < a.size()) type = a[++i];
    else if (iequal(a[i], "/d") && i + 1 < a.size()) data = a[++i], have_data = true;
    else if (iequal(a[i], "/f")) force = true;
    else if (iequal(a[i], "/reg:64")) view = reg::View::Wow64_64;
    else if (iequal(a[i], "/reg:32")) view = reg::View::Wow64_32;
    else return 1;
  }
  if (!force || !have_name) return 1;
  auto slash = full.find('\\');
  std::string root = full.substr(0, slash);
  std::string key = slash == std::string::npos ? "" : full.substr(slash + 1);
  reg::Hive hive;
  if (iequal(root, "HKLM") || iequal(root, "HKEY_LOCAL_MACHINE")) hive = reg::Hive::LocalMachine;
  else if (iequal(root, "HKCU") || iequal(root, "HKEY_CURRENT_USER")) hive = reg::Hive::CurrentUser;
  else return 1;
  if (iequal(op, "add")) {
    if (!have_data || !(type.empty() || iequal(type, "REG_SZ"))) return 1;
    return reg::set_value(hive, view, key, name, reg::Value::sz(data)) ? 0 : 1;
  }
  if (iequal(op, "delete")) return reg::delete_value(hive, view, key, name) ? 0 : 1;
  return 1;
}

// Copies what is missing at the target; robocopy's codes: 0 nothing copied, 1 copied,
// 8 some copies failed, 16 a fatal error (no source).
int copy_tree(const std::string& src, const std::string& dst, int& copied, bool& failed) {
  auto entries = fs::read_dir(src);
  if (!entries) return 16;
  if (!fs::is_dir(dst) && !fs::create_dir_all(dst)) {
    failed = true;
    return 0;
  }
  for (const auto& e : *entries) {
    std::string from = fs::join(src, e.name), to = fs::join(dst, e.name);
    if (e.metadata.is_dir) {
      copy_tree(from, to, copied, failed);
    } else if (!fs::exists(to)) {
      if (fs::copy_file(from, to)) ++copied;
      else failed = true;
    }
  }
  return 0;
}

int run_robocopy(const std::vector<std::string>& a) {
  if (a.size() < 2) return 16;
  int copied = 0;
  bool failed = false;
  if (copy_tree(a[0], a[1], copied, failed) == 16) return 16;
  if (failed) return 8;
  return copied > 0 ? 1 : 0;
}

}  // namespace

// The scripted answer to a query.
int answer_query(const std::string& script) {
  json f = facts();
  if (auto code = f.find("powershell_exit_code"); code != f.end() && code->is_number_integer()) {
    return exit_with(code->get<std::int64_t>());
  }
  auto answers = f.find("powershell_answers");
  if (answers == f.end() || !answers->is_array()) return 1;
  for (const json& a : *answers) {
    if (!a.is_object() || !a.contains("match") || !a["match"].is_string()) continue;
    if (script.find(a["match"].get<std::string>()) == std::string::npos) continue;
    const std::string out = a.value("stdout", std::string());
    std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
    std::cout.flush();
    return exit_with(a.value("exit", std::int64_t{0}));
  }
  return 1;
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  json entry{{"argv", args}};
  if (args.size() == 4 && args[0] == "-NoProfile" && args[1] == "-NonInteractive" && args[2] == "-Command") {
    entry["script"] = args[3];
    {
      std::ofstream log(ruvo::os::world::root() + "/powershell.log.jsonl", std::ios::app);
      log << entry.dump() << "\n";
    }
    return answer_query(args[3]);
  }
  if (args.size() != 4 || args[0] != "-NoProfile" || args[1] != "-NonInteractive" || args[2] != "-EncodedCommand") {
    std::cerr << "standin powershell: unexpected arguments\n";
    return 1;
  }
  auto bytes = base64_decode(args[3]);
  auto script = bytes ? utf16le_to_utf8(*bytes) : std::nullopt;
  entry["script"] = script ? json(*script) : json(nullptr);
  {
    std::ofstream log(ruvo::os::world::root() + "/powershell.log.jsonl", std::ios::app);
    log << entry.dump() << "\n";
  }
  if (!script) return 1;
  json f = facts();
  if (auto code = f.find("powershell_exit_code"); code != f.end() && code->is_number_integer()) {
    return exit_with(code->get<std::int64_t>());
  }
  const auto setup = parse_setup_script(*script);
  if (f.value("powershell_declined", false)) return exit_with(setup ? 1 : exit_without_process(*script));
  if (setup) return run_setup(*setup);
  std::string program, arglist;
  if (!parse_script(*script, program, arglist)) return 1;
  auto split = ruvo::os::process::split_command_line(program + " " + arglist);
  std::vector<std::string> prog_args(split.begin() + 1, split.end());
  if (iequal(program, "reg.exe")) return run_reg(prog_args);
  if (iequal(program, "robocopy.exe")) return run_robocopy(prog_args);
  return 1;
}
