// The Windows stand-in game, copied into a test GTA folder as gta_sa.exe. It writes its
// arguments (one UTF-8 line each) to "record.txt" beside itself, then loads
// "vorbisFile.dll" from its folder when there is one (the module the launcher waits for),
// then waits for a file "quit" beside itself and exits with the number written in it
// (after 120 s at the latest, with 0).
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();
  return out;
}

std::wstring folder_of_self() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path.substr(0, path.rfind(L'\\'));
}

// Written whole under another name first, so a reader never sees a part.
void write_whole(const std::wstring& path, const std::string& bytes) {
  const std::wstring temporary = path + L".tmp";
  HANDLE file =
      ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
  ::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string read_all(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  char buffer[64] = {};
  DWORD got = 0;
  ::ReadFile(file, buffer, sizeof buffer - 1, &got, nullptr);
  ::CloseHandle(file);
  return std::string(buffer, got);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring folder = folder_of_self();
  std::string record;
  for (int i = 1; i < argc; ++i) record += utf8(argv[i]) + "\n";
  write_whole(folder + L"\\record.txt", record);
  ::LoadLibraryW((folder + L"\\vorbisFile.dll").c_str());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const std::wstring quit = folder + L"\\quit";
  while (std::chrono::steady_clock::now() < end) {
    if (::GetFileAttributesW(quit.c_str()) != INVALID_FILE_ATTRIBUTES) {
      const std::string code = read_all(quit);
      return static_cast<int>(std::strtol(code.c_str(), nullptr, 10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}
