// The launcher's program file as Windows sees it before running it: the manifest the loader
// reads, the icon the desktop shows, the version Explorer shows and the subsystem that
// decides on a console window. The file is named by RUVO_PROGRAM_FILE (a Unix path).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "os/env.h"
#include "os/win32/wide.h"
#include "win_support.h"

namespace {

// Binary mode keeps every byte in place, which the fixed header offsets read from the result
// depend on. A file that cannot be opened gives an empty string, and the caller's size check turns
// that into a failure.
std::string read_file(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A resource identified by number arrives with that number in the pointer value itself, so it is
// stored without being dereferenced. Returning TRUE keeps the enumeration going to the next
// resource.
BOOL CALLBACK add_id(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR ids) {
  reinterpret_cast<std::vector<ULONG_PTR>*>(ids)->push_back(reinterpret_cast<ULONG_PTR>(name));
  return TRUE;
}

class ProgramFile : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so the tests can use the path and
  // the module without checking them again.
  void SetUp() override {
    const auto named = ruvo::os::env::get("RUVO_PROGRAM_FILE");
    ASSERT_TRUE(named && !named->empty()) << "RUVO_PROGRAM_FILE is not set";
    path = ruvo::test::win::wine_path(*named);
    ASSERT_TRUE(std::filesystem::exists(path)) << *named << " is not built (scripts/test builds it first)";
    // As data: the file may be of the other architecture.
    module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << "LoadLibraryExW: " << ::GetLastError();
  }
  // Runs even when SetUp stopped before the module was loaded, hence the null check.
  void TearDown() override {
    if (module != nullptr) ::FreeLibrary(module);
  }

  // Takes the type before the name, the reverse of FindResourceW. The bytes are copied out because
  // the locked pointer belongs to the module and ends with it. A missing resource and an empty one
  // both give an empty string.
  std::string resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = ::FindResourceW(module, name, type);
    if (found == nullptr) return {};
    HGLOBAL loaded = ::LoadResource(module, found);
    const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (data == nullptr) return {};
    return std::string(static_cast<const char*>(data), ::SizeofResource(module, found));
  }

  // The enumeration's own result is not looked at: a type with no resources leaves the list empty,
  // and the callers' expectations catch that.
  std::vector<ULONG_PTR> resource_ids(LPCWSTR type) const {
    std::vector<ULONG_PTR> ids;
    ::EnumResourceNamesW(module, type, add_id, reinterpret_cast<LONG_PTR>(&ids));
    return ids;
  }

  std::wstring path;
  HMODULE module = nullptr;
};

TEST_F(ProgramFile, IsAProgramOfTheGraphicalSubsystem) {
  const std::string image = read_file(path);
  ASSERT_GE(image.size(), 0x40u);
  std::uint32_t pe = 0;
  std::memcpy(&pe, image.data() + 0x3c, sizeof pe);
  // The signature, the file header (20 bytes), then the optional header, whose subsystem
  // field sits at 68 in both the 32-bit and the 64-bit form.
  ASSERT_GE(image.size(), pe + 4u + 20u + 70u);
  // The explicit length keeps the two zero bytes; without it the string would end after "PE" and
  // never equal four bytes of the image.
  ASSERT_EQ(image.compare(pe, 4, std::string("PE\0\0", 4)), 0);
  std::uint16_t subsystem = 0;
  // With the signature at 128, the field is the two bytes at 220 and 221, so the image must hold
  // at least 222 bytes, which is what the size check above asks for.
  std::memcpy(&subsystem, image.data() + pe + 4 + 20 + 68, sizeof subsystem);
  EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

TEST_F(ProgramFile, CarriesOneManifestWithTheSettingsThePlayerNeeds) {
  // Comparing the whole list also fails on a second manifest or on another number; 1 is the one
  // Windows uses for a program's own manifest.
  EXPECT_EQ(resource_ids(RT_MANIFEST), std::vector<ULONG_PTR>{1});
  const std::string manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  // The text is searched for literally, so a change of spacing or attribute order in the manifest
  // fails a row even when the meaning is the same. A false flag means the text must be absent.
  struct Case {
    const char* what;
    const char* text;
    bool present;
  };
  const Case cases[] = {
      {"the player's own rights", R"(level="asInvoker")", true},
      {"per-monitor DPI, second version first", "<dpiAwareness", true},
      {"", "PerMonitorV2, PerMonitor</dpiAwareness>", true},
      {"per-monitor DPI before Windows 10 1607", ">true/pm</dpiAware>", true},
      {"Windows 10 and 11", R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)", true},
      {"common controls 6", R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")", true},
      {"no UTF-8 code page (GetACP must be the system's)", "activeCodePage", false},
      {"no long paths (machine policy)", "longPathAware", false},
      {"no administrator rights", "requireAdministrator", false},
      {"no administrator rights", "highestAvailable", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(manifest.find(c.text) != std::string::npos, c.present) << c.what << ": " << c.text << "\n" << manifest;
}

#pragma pack(push, 2)
// These mirror the resource's bytes, so the packing matters: an entry is 14 bytes, but default
// alignment would pad it to 16. Four pictures then take 6 + 4 * 14 = 62 bytes.
struct IconGroupHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
struct IconGroupEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(ProgramFile, CarriesTheIconInFourSizes) {
  const std::vector<ULONG_PTR> groups = resource_ids(RT_GROUP_ICON);
  ASSERT_FALSE(groups.empty());
  // The desktop shows the first group.
  const std::string group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(groups.front()));
  ASSERT_GE(group.size(), sizeof(IconGroupHeader));
  IconGroupHeader header{};
  std::memcpy(&header, group.data(), sizeof header);
  EXPECT_EQ(header.type, 1);
  ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(IconGroupEntry));
  std::set<int> sizes;
  for (WORD i = 0; i < header.count; ++i) {
    IconGroupEntry entry{};
    std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
    const int size = entry.width == 0 ? 256 : entry.width;  // 0 stands for 256
    EXPECT_EQ(entry.width, entry.height);
    EXPECT_EQ(entry.bit_count, 32) << size << " pixels";
    sizes.insert(size);
    // Each picture of the group is there, as large as the group says.
    EXPECT_EQ(resource(RT_ICON, MAKEINTRESOURCEW(entry.id)).size(), entry.bytes) << size << " pixels";
  }
  // A set drops repeats, so this fixes which sizes exist, not how many entries there are.
  EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 256}));
}

TEST_F(ProgramFile, CarriesTheProjectVersion) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The pointer leads into the info buffer, as do the later ones, so the buffer must outlive them
  // all.
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof *fixed);
  // Two 16-bit parts share each word: 1.2.3 gives 0x00010002 and 0x00030000, so the fourth part is
  // expected to be zero.
  const DWORD ms = (RUVO_VERSION_MAJOR << 16) | RUVO_VERSION_MINOR;
  const DWORD ls = RUVO_VERSION_PATCH << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, ms);
  EXPECT_EQ(fixed->dwFileVersionLS, ls);
  EXPECT_EQ(fixed->dwProductVersionMS, ms);
  EXPECT_EQ(fixed->dwProductVersionLS, ls);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  // The strings are filed under a language and code page pair; the first pair listed is the one
  // used.
  struct Translation {
    WORD language;
    WORD code_page;
  }* translation = nullptr;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
  ASSERT_GE(length, sizeof *translation);
  wchar_t block[64];
  for (const wchar_t* name : {L"FileVersion", L"ProductVersion"}) {
    // Both numbers are written as four hex digits: language 0x0409 with code page 0x04b0 gives
    // \StringFileInfo\040904b0\FileVersion. The longest path is 39 characters, well within the
    // block.
    std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->code_page, name);
    wchar_t* text = nullptr;
    ASSERT_TRUE(::VerQueryValueW(info.data(), block, reinterpret_cast<void**>(&text), &length)) << block;
    EXPECT_EQ(ruvo::os::win32::to_utf8(std::wstring_view(text)), RUVO_VERSION) << block;
  }
}

}  // namespace
