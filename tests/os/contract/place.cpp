/*
 * Gives each contract case an empty folder with a Korean name and does its file work there, with
 * one class written twice and chosen by _WIN32. On Windows the folder lies in the real temporary
 * folder and a path only changes from UTF-8 to wide characters. Elsewhere it is on drive C: of a
 * temporary world, whose native() turns a Windows path into a real one. The constructor settles
 * the folder's name, and the copied child program and the cases' own paths build on it.
 */
#include "place.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>

#include "os/win32/wide.h"
#else
#include <unistd.h>

#include "support/standin.h"
#include "support/world_fixture.h"
#endif

namespace ruvo::test::contract {

namespace stdfs = std::filesystem;

namespace {

// Binary mode keeps line ends as written. A file that cannot be opened yields an empty string.
std::string slurp(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

#ifdef _WIN32

namespace {

stdfs::path native(std::string_view windows_path) {
  return stdfs::path(os::win32::to_wide(windows_path));
}

// The contract child is built beside the test program.
stdfs::path child_program() {
  // The call returns the length it wrote, and resizing to it drops the unused NULs, which would
  // otherwise become part of the path.
  std::wstring self(MAX_PATH * 4, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return stdfs::path(self).parent_path() / L"contract_child.exe";
}

}  // namespace

struct Place::Impl {
  std::string folder;
};

Place::Place() : impl_(std::make_unique<Impl>()) {
  // The process id keeps test programs running side by side apart, and this counter keeps apart
  // the places within one program.
  static std::atomic<unsigned> serial{0};
  std::wstring temp(MAX_PATH + 1, L'\0');
  temp.resize(::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
  // Image paths come back in long form: so must the folder they are compared with.
  std::wstring long_form(32768, L'\0');
  const DWORD n =
      ::GetLongPathNameW(temp.c_str(), long_form.data(), static_cast<DWORD>(long_form.size()));
  // The call returns 0 when it fails and the size it needs when the buffer is too small; in both
  // cases the path stays as it was.
  if (n > 0 && n < long_form.size()) temp = long_form.substr(0, n);
  const std::wstring name =
      L"ruvo-계약-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(serial++);
  const stdfs::path folder = stdfs::path(temp) / name;
  std::error_code ec;
  // Process ids are used again, so a folder left by an earlier run may bear the same name.
  stdfs::remove_all(folder, ec);
  stdfs::create_directories(folder, ec);
  if (ec) ADD_FAILURE() << "cannot make the case's folder: " << ec.message();
  impl_->folder = os::win32::to_utf8(folder.wstring());
}

Place::~Place() {
  std::error_code ec;
  stdfs::remove_all(native(impl_->folder), ec);
}

std::string Place::install_child(std::string_view name) const {
  const std::string target = impl_->folder + "\\" + std::string(name);
  std::error_code ec;
  stdfs::copy_file(child_program(), native(target), stdfs::copy_options::overwrite_existing, ec);
  if (ec) ADD_FAILURE() << "cannot copy the contract child: " << ec.message();
  return target;
}

void Place::make_folder(std::string_view windows_path) const {
  std::error_code ec;
  stdfs::create_directories(native(windows_path), ec);
}

// The error_code form does not throw: a path that cannot be examined counts as absent.
bool Place::exists(std::string_view windows_path) const {
  std::error_code ec;
  return stdfs::exists(native(windows_path), ec);
}

std::string Place::read(std::string_view windows_path) const { return slurp(native(windows_path)); }

std::uint32_t own_pid() { return ::GetCurrentProcessId(); }

#else

struct Place::Impl {
  TempWorld world;
  std::string folder = "C:\\계약";
};

Place::Place() : impl_(std::make_unique<Impl>()) { make_folder(impl_->folder); }

// Defaulted here and not in the header, because unique_ptr can destroy Impl only where the type is
// complete.
Place::~Place() = default;

std::string Place::install_child(std::string_view name) const {
  const std::string target = impl_->folder + "\\" + std::string(name);
  install_program(impl_->world, "contract_child", target);
  return target;
}

void Place::make_folder(std::string_view windows_path) const {
  std::error_code ec;
  stdfs::create_directories(impl_->world.native(windows_path), ec);
}

bool Place::exists(std::string_view windows_path) const {
  std::error_code ec;
  return stdfs::exists(impl_->world.native(windows_path), ec);
}

std::string Place::read(std::string_view windows_path) const {
  return slurp(impl_->world.native(windows_path));
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

#endif

const std::string& Place::folder() const { return impl_->folder; }

}  // namespace ruvo::test::contract
