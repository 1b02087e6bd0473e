// The contract suites' folder on Windows: a new folder in the user's temporary folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "contract.h"
#include "os/fs.h"
#include "os/win32/wide.h"

namespace ruvo::test::contract {

// Files opened by hold_exclusively() stay here, so each remains locked until the Scratch ends.
struct Scratch::Platform {
  std::vector<os::win32::Handle> held;
};

Scratch::Scratch() : platform_(std::make_unique<Platform>()) {
  std::wstring temp(MAX_PATH + 1, L'\0');
  // The call returns the length without the terminator, so the resize cuts off the unused rest of
  // the buffer.
  temp.resize(::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
  std::wstring folder(MAX_PATH + 1, L'\0');
  // A unique name, made as an empty file first; the folder takes its place.
  if (::GetTempFileNameW(temp.c_str(), L"rvc", 0, folder.data()) == 0) {
    ADD_FAILURE() << "GetTempFileNameW failed: " << ::GetLastError();
    return;
  }
  folder.resize(wcslen(folder.c_str()));
  ::DeleteFileW(folder.c_str());
  root_ = os::win32::to_utf8(folder);
  EXPECT_TRUE(os::fs::create_dir(root_));
}

Scratch::~Scratch() {
  // Handles close first: a file held open without sharing cannot be deleted. root_ is still empty
  // when the constructor gave up early.
  platform_->held.clear();
  os::fs::clear_faults();
  if (root_.empty() || !os::fs::exists(root_)) return;
  auto removed = os::fs::remove_dir_all(root_);
  EXPECT_TRUE(removed) << removed.error().text();
}

// Share mode 0 refuses other opens for reading, writing or deleting while the handle lives.
bool Scratch::hold_exclusively(const std::string& path) {
  os::win32::Handle handle(::CreateFileW(os::win32::to_wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(handle.valid()) << "CreateFileW: " << ::GetLastError();
  platform_->held.push_back(std::move(handle));
  return true;
}

bool on_wine() {
  // Wine's ntdll exports this function; that of Windows does not.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace ruvo::test::contract
