// The stand-in game program, copied into a test GTA folder as gta_sa.exe.
//
// It records how it was started (argv, working folder, environment) to a JSON file,
// declares modules by mapping files, answers library-load requests on the abstract
// socket "ruvo-standin-<pid>", writes files (the client status) on schedule and exits or
// crashes on request. What it does comes from a script:
//   RUVO_STANDIN_SCRIPT names the script file, else "standin_game.json" beside itself;
//   RUVO_STANDIN_RECORD names the record file, else the script's "record", else
//   "standin_game.record.json" beside itself;
//   RUVO_STANDIN_LOAD ("load", "refuse", "silent") overrides the script's "load".
// Script members (all optional):
//   "modules": ["d3d9.dll", ...]   names mapped at start, after "modules_delay_ms"
//   "load": "load" | "refuse" | "silent"   re-read for every request; "load" maps the
//       requested file and answers loaded, or answers NULL when the file is missing
//   "writes": [{"after_ms": n, "path": native, "text": "..." | "json": {...},
//               "add_pid": bool}]   files written at those times (the client status)
//   "exit_after_ms": n, "exit_code": n     a clean exit
//   "crash_after_ms": n                     ends by SIGSEGV
//   "lifetime_ms": n                        exits 0 at the latest then (default 120000)
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string self_dir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<std::size_t>(n));
  return p.substr(0, p.rfind('/'));
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

json read_script() {
  std::ifstream in(env_or("RUVO_STANDIN_SCRIPT", self_dir() + "/standin_game.json"));
  if (!in) return json::object();
  json j = json::parse(in, nullptr, false);
  return j.is_object() ? j : json::object();
}

void write_atomic(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::rename(tmp.c_str(), path.c_str());
}

std::mutex g_mu;
json g_record;
std::string g_record_path;
std::vector<std::pair<void*, std::size_t>> g_maps;  // kept mapped for the process's life
std::vector<int> g_silent;                           // connections left unanswered

void save_record() { write_atomic(g_record_path, g_record.dump(2) + "\n"); }

// Maps a file so that it shows in /proc/self/maps like a loaded module.
bool map_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    ::close(fd);
    return false;
  }
  void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) return false;
  g_maps.emplace_back(p, static_cast<std::size_t>(st.st_size));
  return true;
}

// Declared modules: one-byte files of those names, mapped and then unlinked.
void declare_modules(const json& names) {
  if (!names.is_array()) return;
  char tmpl[] = "/tmp/ruvo-standin-XXXXXX";
  if (!::mkdtemp(tmpl)) return;
  std::string dir = tmpl;
  for (const auto& n : names) {
    if (!n.is_string()) continue;
    std::string path = dir + "/" + n.get<std::string>();
    {
      std::ofstream out(path, std::ios::binary);
      out << 'M';
    }
    map_file(path);
    ::unlink(path.c_str());
  }
  ::rmdir(dir.c_str());
  std::lock_guard lock(g_mu);
  g_record["declared_modules"] = names;
  save_record();
}

void answer(int fd, const char* text) {
  (void)!::send(fd, text, std::strlen(text), MSG_NOSIGNAL);
  ::close(fd);
}

// Listening starts before any module is declared, so a caller that sees the modules can
// always reach the load socket.
int open_load_listener() {
  int srv = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (srv < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = "ruvo-standin-" + std::to_string(::getpid());
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(srv, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(srv, 8) != 0) {
    ::close(srv);
    return -1;
  }
  return srv;
}

void serve_loads(int srv) {
  while (true) {
    int fd = ::accept4(srv, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string line;
    char c;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line.push_back(c);
    json req = json::parse(line, nullptr, false);
    std::string library = req.is_object() ? req.value("library", "") : "";
    std::string native = req.is_object() ? req.value("native", "") : "";
    std::string mode = env_or("RUVO_STANDIN_LOAD", read_script().value("load", "load"));
    std::lock_guard lock(g_mu);
    g_record["loads"].push_back({{"library", library}, {"mode", mode}});
    save_record();
    if (mode == "silent") {
      g_silent.push_back(fd);
    } else if (mode == "load" && !native.empty() && map_file(native)) {
      answer(fd, "loaded\n");
    } else {
      answer(fd, "null\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  json script = read_script();
  g_record_path = env_or("RUVO_STANDIN_RECORD", script.value("record", self_dir() + "/standin_game.record.json"));

  g_record = json::object();
  g_record["pid"] = ::getpid();
  json args = json::array();
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  g_record["argv"] = args;
  g_record["cwd"] = std::filesystem::current_path().string();
  json env = json::array();
  for (char** e = environ; e && *e; ++e) env.push_back(*e);
  g_record["environment"] = env;
  g_record["loads"] = json::array();
  {
    std::lock_guard lock(g_mu);
    save_record();
  }

  if (int srv = open_load_listener(); srv >= 0) std::thread(serve_loads, srv).detach();

  const auto start = std::chrono::steady_clock::now();
  auto at = [&](long long ms) { std::this_thread::sleep_until(start + std::chrono::milliseconds(ms)); };

  // One timeline of events, in time order.
  struct Event {
    long long ms;
    int kind;  // 0 modules, 1 write, 2 exit, 3 crash
    json data;
  };
  std::vector<Event> events;
  if (script.contains("modules")) events.push_back({script.value("modules_delay_ms", 0LL), 0, script["modules"]});
  if (script.contains("writes") && script["writes"].is_array())
    for (const auto& w : script["writes"]) events.push_back({w.value("after_ms", 0LL), 1, w});
  if (script.contains("exit_after_ms")) events.push_back({script.value("exit_after_ms", 0LL), 2, script.value("exit_code", 0)});
  if (script.contains("crash_after_ms")) events.push_back({script.value("crash_after_ms", 0LL), 3, nullptr});
  events.push_back({script.value("lifetime_ms", 120000LL), 2, 0});
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.ms < b.ms; });

  for (const auto& ev : events) {
    at(ev.ms);
    switch (ev.kind) {
      case 0: declare_modules(ev.data); break;
      case 1: {
        json content = ev.data.contains("json") ? ev.data["json"] : json(nullptr);
        if (content.is_object() && ev.data.value("add_pid", false)) content["pid"] = ::getpid();
        std::string text = content.is_null() ? ev.data.value("text", "") : content.dump();
        write_atomic(ev.data.value("path", self_dir() + "/status.json"), text);
        break;
      }
      case 2: std::_Exit(ev.data.get<int>());
      case 3:
        ::signal(SIGSEGV, SIG_DFL);
        ::raise(SIGSEGV);
        std::_Exit(139);
    }
  }
  return 0;
}
