// The launcher's own system libraries (the Vulkan runtime for its probe) come from the
// system folder only: a library of the same name planted in the working folder or beside
// the program is never loaded, so its code never runs in the launcher.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "os/library.h"
#include "win_support.h"

namespace stdfs = std::filesystem;
namespace win = ruvo::test::win;

namespace {

TEST(WinLibrary, APlantedLibraryIsNotLoadedInPlaceOfASystemOne) {
  const stdfs::path folder = win::own_temp_folder(L"RUVO 라이브러리");
  const stdfs::path beside = win::beside_test(L"ruvo_planted_beside.dll");
  std::error_code ec;
  stdfs::remove(beside, ec);
  stdfs::copy_file(win::beside_test(L"test_library.dll"), folder / L"ruvo_planted.dll");
  stdfs::copy_file(win::beside_test(L"test_library.dll"), beside);
  const stdfs::path before = stdfs::current_path();
  stdfs::current_path(folder);

  EXPECT_FALSE(ruvo::os::library::load("ruvo_planted.dll").has_value()) << "the working folder's";
  EXPECT_FALSE(ruvo::os::library::load("ruvo_planted_beside.dll").has_value()) << "the program folder's";
  EXPECT_FALSE(stdfs::exists(folder / L"ruvo_planted.dll.loaded"));
  EXPECT_FALSE(stdfs::exists(stdfs::path(beside) += L".loaded"));
  // A library of the system folder loads, with its entry points.
  const auto kernel = ruvo::os::library::load("kernel32.dll");
  ASSERT_TRUE(kernel.has_value());
  EXPECT_NE(ruvo::os::library::entry_point(*kernel, "GetTickCount64"), nullptr);

  stdfs::current_path(before);
  stdfs::remove(beside, ec);
  stdfs::remove(stdfs::path(beside) += L".loaded", ec);
  stdfs::remove_all(folder, ec);
}

}  // namespace
