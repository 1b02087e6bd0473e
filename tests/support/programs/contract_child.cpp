// The child of the process contract tests; the same source runs on Linux and on Windows.
// Its first argument is a command:
//   exit N      exits with N
//   env NAME    writes NAME's value to standard output; exits 3 when it is not set
//   args        writes each further argument on a line of its own
//   touch NAME  creates the file NAME in the working folder, then exits 0
//   sleep       sleeps for 120 s, then exits 0
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
std::string utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();
  return out;
}

std::wstring wide(const std::string& text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.pop_back();
  return out;
}

// Environment variables are read as UTF-16: the ANSI copy loses what the code page lacks.
const char* variable(const std::string& name) {
  static std::string value;
  const wchar_t* v = ::_wgetenv(wide(name).c_str());
  if (v == nullptr) return nullptr;
  value = utf8(v);
  return value.c_str();
}
#else
const char* variable(const std::string& name) { return std::getenv(name.c_str()); }
#endif

void write_out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int run(const std::vector<std::string>& args) {
  if (args.size() < 2) return 2;
  const std::string& command = args[1];
  if (command == "exit" && args.size() == 3)
    return static_cast<int>(std::strtol(args[2].c_str(), nullptr, 10));
  if (command == "env" && args.size() == 3) {
    const char* value = variable(args[2]);
    if (value == nullptr) return 3;
    write_out(value);
    return 0;
  }
  if (command == "args") {
    for (std::size_t i = 2; i < args.size(); ++i) write_out(args[i] + "\n");
    return 0;
  }
  if (command == "touch" && args.size() == 3) {
#ifdef _WIN32
    std::ofstream file(std::filesystem::path(wide(args[2])));
#else
    std::ofstream file(args[2]);
#endif
    return file ? 0 : 4;
  }
  if (command == "sleep") {
    std::this_thread::sleep_for(std::chrono::seconds(120));
    return 0;
  }
  return 2;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(utf8(argv[i]));
  const int code = run(args);
  std::fflush(stdout);
  return code;
}
#else
int main(int argc, char** argv) {
  const int code = run(std::vector<std::string>(argv, argv + argc));
  std::fflush(stdout);
  return code;
}
#endif
