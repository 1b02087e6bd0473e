/*
 * Checks how the gamedir functions choose the game's user files folder, describe that choice for
 * the log, decide whether a path lies under a protected folder, and word the warnings for a risky
 * game folder. The set of existing folders is handed in as a predicate, so a case states
 * everything that the choice depends on. The interface texts are compared byte for byte, which
 * means that a change of wording has to be made here too.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "gamedir/gamedir.h"

namespace ruvo {
namespace {

// The interface's texts, byte for byte.
const std::string PROGRAM_FILES = R"txt(게임 폴더가 Program Files 안에 있습니다. 이곳은 관리자 권한 없이는 쓸 수 없어 업데이트나 게임 실행이 막힐 수 있습니다. 해결: 게임을 끄고 GTA 폴더 전체를 C:\Games\GTA San Andreas 로 옮긴 뒤, 접속기의 "설정과 문제 해결" 에서 "폴더 바꾸기" 로 새 위치를 고르세요.)txt";
// The count is part of the text, so this constant fits only folders of exactly 201 characters;
// over_limit and long_program_files below are both built to that length.
const std::string TOO_LONG_201 = R"txt(게임 폴더 경로가 너무 깁니다 (201자). 200자를 넘으면 일부 파일을 만들지 못할 수 있습니다. 해결: 게임을 끄고 GTA 폴더 전체를 C:\Games\GTA San Andreas 로 옮긴 뒤, 접속기의 "설정과 문제 해결" 에서 "폴더 바꾸기" 로 새 위치를 고르세요.)txt";
const std::string PROTECTED = R"txt(Windows 보안의 "제어된 폴더 액세스"(랜섬웨어 방지)가 켜져 있고 GTA 폴더가 보호되는 폴더 안에 있어 접속기가 게임 파일을 쓰지 못할 수 있습니다. 해결: GTA 폴더를 C:\Games\GTA San Andreas 로 옮기거나, Windows 보안 > 바이러스 및 위협 방지 > 랜섬웨어 방지 > 제어된 폴더 액세스 > "제어된 폴더 액세스를 통해 앱 허용"에서 RUVO 접속기와 gta_sa.exe 를 허용하세요.)txt";

// A folder test over a fixed set of existing folders (compared exactly).
gamedir::FolderTest folders(std::set<std::string> existing) {
  // The closure owns the set, so the returned test stays valid after this function returns. The
  // view is copied into a std::string because the set has no lookup by string_view.
  return [existing = std::move(existing)](std::string_view path) { return existing.contains(std::string(path)); };
}

TEST(DocumentsCandidates, OneDriveFirst) {
  using V = std::vector<std::string>;
  // The trailing backslash of the OneDrive path must not be doubled when Documents is appended.
  EXPECT_EQ(gamedir::documents_candidates(R"(C:\Users\a)", R"(C:\Users\a\OneDrive\)"),
            (V{R"(C:\Users\a\OneDrive\Documents)", R"(C:\Users\a\Documents)"}));
  EXPECT_EQ(gamedir::documents_candidates(R"(C:\Users\a)", std::nullopt), (V{R"(C:\Users\a\Documents)"}));
  // A missing input drops only its own candidate; with both missing the list is empty rather than
  // an error.
  EXPECT_EQ(gamedir::documents_candidates(std::nullopt, R"(D:\OneDrive)"), (V{R"(D:\OneDrive\Documents)"}));
  EXPECT_EQ(gamedir::documents_candidates(std::nullopt, std::nullopt), V{});
}

TEST(UserFilesFolder, KnownFolderThenExistingGuessesThenLastGuess) {
  // The order is the order of preference, yet the fallback when nothing exists is the last entry,
  // the one under the plain profile.
  const std::vector<std::string> guesses = {R"(C:\Users\a\OneDrive\Documents)", R"(C:\Users\a\Documents)"};
  const std::string one_user = R"(C:\Users\a\OneDrive\Documents\GTA San Andreas User Files)";
  const std::string profile_user = R"(C:\Users\a\Documents\GTA San Andreas User Files)";
  struct Case {
    std::optional<std::string> known;
    std::vector<std::string> guesses;
    std::set<std::string> existing;
    std::optional<std::string> chosen;
  };
  // Case 1 rules out a single pass that takes the first guess with either kind of folder:
  // guesses[0] exists, but the user files folder under guesses[1] wins.
  const std::vector<Case> cases = {
      // The known folder wins even when nothing exists.
      {R"(D:\Docs)", guesses, {profile_user}, R"(D:\Docs\GTA San Andreas User Files)"},
      // An existing user files folder beats an earlier guess.
      {std::nullopt, guesses, {profile_user, guesses[0]}, profile_user},
      {std::nullopt, guesses, {one_user, profile_user}, one_user},
      // Then a Documents folder that exists.
      {std::nullopt, guesses, {guesses[1]}, profile_user},
      {std::nullopt, guesses, {guesses[0], guesses[1]}, one_user},
      // Then the last guess.
      {std::nullopt, guesses, {}, profile_user},
      {std::nullopt, {}, {}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(gamedir::find_user_files_folder(c.known, c.guesses, folders(c.existing)), c.chosen) << "case " << i;
  }
}

TEST(UserFilesLogText, SourceClassesAndOlderFolders) {
  const std::vector<std::string> guesses = {R"(C:\Users\a\OneDrive\Documents)", R"(C:\Users\a\Documents)"};
  const std::string one_user = R"(C:\Users\a\OneDrive\Documents\GTA San Andreas User Files)";
  const std::string profile_user = R"(C:\Users\a\Documents\GTA San Andreas User Files)";
  // The expected line carries classes instead of paths. The chosen folder is not repeated as an
  // older one, so only the profile folder is reported, with an empty class.
  EXPECT_EQ(gamedir::user_files_log_text(one_user, false, guesses, folders({one_user, profile_user})),
            "user files: source=guess class=[onedrive] older_guess_folder_exists class=[] (left as is)");
  // The chosen folder itself (by key) is not an older one.
  EXPECT_EQ(gamedir::user_files_log_text(R"(c:/users/a/documents/gta san andreas user files\)", false, guesses,
                                         folders({profile_user})),
            "user files: source=guess class=[]");
  // The chosen folder lies outside both guesses, so both existing ones are reported, in the order
  // of the guesses.
  EXPECT_EQ(gamedir::user_files_log_text(R"(D:\문서\GTA San Andreas User Files)", true, guesses,
                                         folders({one_user, profile_user})),
            "user files: source=known_folder class=[non_ascii]"
            " older_guess_folder_exists class=[onedrive] (left as is)"
            " older_guess_folder_exists class=[] (left as is)");
}

TEST(ProtectedFolders, KeysSortedWithoutDuplicates) {
  // The empty entry yields no key, and Documents, which also comes from the profile folder,
  // appears once in the result.
  const std::vector<std::string> known = {R"(C:\Users\A\Documents)", "", R"(D:\Pics\)"};
  const std::vector<std::string> expected = {
      R"(c:\users\a\desktop)", R"(c:\users\a\documents)", R"(c:\users\a\favorites)", R"(c:\users\a\music)",
      R"(c:\users\a\pictures)", R"(c:\users\a\videos)", R"(d:\pics)",
  };
  EXPECT_EQ(gamedir::protected_folder_keys(R"(C:\Users\A\)", known), expected);
  EXPECT_EQ(gamedir::protected_folder_keys(std::nullopt, known),
            (std::vector<std::string>{R"(c:\users\a\documents)", R"(d:\pics)"}));
  EXPECT_TRUE(gamedir::protected_folder_keys(std::nullopt, {}).empty());
}

TEST(ProtectedFolders, WithinAFolderOrBelowIt) {
  // Keys are given in their normal form: lower case, backslashes, no trailing separator. Only the
  // tested path is normalized, and a match has to end at a separator, which is why Documents2 is
  // outside although it shares the prefix.
  const std::vector<std::string> keys = {R"(c:\users\a\documents)", R"(d:\pics)"};
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"(c:\users\a\documents)", true},
      {R"(C:\Users\A\Documents\)", true},
      {R"(C:\Users\A\Documents\GTA)", true},
      {"C:/Users/A/Documents/GTA", true},
      {R"(C:\Users\A\Documents2)", false},
      {R"(C:\Users\A)", false},
      {R"(D:\Pics\x)", true},
  };
  for (const auto& [path, within] : cases) EXPECT_EQ(gamedir::path_within_any(path, keys), within) << path;
  EXPECT_FALSE(gamedir::path_within_any(R"(c:\users\a\documents)", {}));
}

TEST(FolderWarnings, Table) {
  const std::string program_files = R"(C:\Program Files (x86)\Rockstar Games\GTA San Andreas)";
  // 200 characters, one of them a Korean syllable of three bytes.
  const std::string at_limit = std::string(R"(C:\Games\)") + "가" + std::string(190, 'a');
  // This makes 201 characters but 203 bytes. Counting bytes would already warn for at_limit, which
  // has 202.
  const std::string over_limit = at_limit + "b";
  // The prefix has 17 characters, and 17 + 184 = 201.
  const std::string long_program_files = R"(C:\Program Files\)" + std::string(184, 'x');
  struct Case {
    std::string folder;
    bool protected_folder, writable;
    std::vector<std::string> warnings;
  };
  // The Program Files warning needs a folder that is also not writable, while the protected folder
  // warning appears even for a writable one. The last case fixes the order of the three texts.
  const std::vector<Case> cases = {
      {R"(C:\Games\GTA San Andreas)", false, true, {}},
      {R"(C:\Games\GTA San Andreas)", false, false, {}},
      {program_files, false, false, {PROGRAM_FILES}},
      {program_files, false, true, {}},
      {at_limit, false, true, {}},
      {over_limit, false, true, {TOO_LONG_201}},
      {R"(C:\Users\a\Documents\GTA)", true, true, {PROTECTED}},
      {long_program_files, true, false, {PROGRAM_FILES, TOO_LONG_201, PROTECTED}},
  };
  // Checks the test's own literal: 9 + 3 + 190 = 202 bytes holds only if the syllable was compiled
  // as three UTF-8 bytes.
  ASSERT_EQ(at_limit.size(), 202u);
  ASSERT_EQ(PROTECTED.size(), 466u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(gamedir::folder_warnings(c.folder, c.protected_folder, c.writable), c.warnings) << "case " << i;
  }
}

}  // namespace
}  // namespace ruvo
