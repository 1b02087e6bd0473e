// The user files folder: which Documents folder holds it and how the choice is logged;
// whether a folder lies under Controlled Folder Access; warnings about the GTA folder.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "client/path_key.h"
#include "gamedir/gamedir.h"
#include "os/fs.h"

namespace ruvo::gamedir {

namespace {

// The profile folders Controlled Folder Access protects by default.
constexpr std::array<std::string_view, 6> PROTECTED_NAMES = {"Documents", "Desktop", "Pictures",
                                                             "Music",     "Videos",  "Favorites"};
// Counted in characters, not bytes: 200 gives no warning, 201 does.
constexpr std::size_t MAX_FOLDER_CHARS = 200;

constexpr std::string_view PROGRAM_FILES_WARNING = R"txt(게임 폴더가 Program Files 안에 있습니다. 이곳은 관리자 권한 없이는 쓸 수 없어 업데이트나 게임 실행이 막힐 수 있습니다. {})txt";
// The three placeholders take the length, the limit and the moving advice, in that order;
// folder_warnings must pass them the same way.
constexpr std::string_view LONG_PATH_WARNING = R"txt(게임 폴더 경로가 너무 깁니다 ({}자). {}자를 넘으면 일부 파일을 만들지 못할 수 있습니다. {})txt";
// Shown without formatting, so a "{}" put in here would appear literally.
constexpr std::string_view PROTECTED_WARNING = R"txt(Windows 보안의 "제어된 폴더 액세스"(랜섬웨어 방지)가 켜져 있고 GTA 폴더가 보호되는 폴더 안에 있어 접속기가 게임 파일을 쓰지 못할 수 있습니다. 해결: GTA 폴더를 C:\Games\GTA San Andreas 로 옮기거나, Windows 보안 > 바이러스 및 위협 방지 > 랜섬웨어 방지 > 제어된 폴더 액세스 > "제어된 폴더 액세스를 통해 앱 허용"에서 RUVO 접속기와 gta_sa.exe 를 허용하세요.)txt";
constexpr std::string_view FOLDER_FIX = R"txt(해결: 게임을 끄고 GTA 폴더 전체를 C:\Games\GTA San Andreas 로 옮긴 뒤, 접속기의 "설정과 문제 해결" 에서 "폴더 바꾸기" 로 새 위치를 고르세요.)txt";

// Joins the risk classes with commas; a path with none gives empty text, logged as "class=[]".
std::string classes_text(std::string_view path) {
  std::string text;
  for (const auto risk : client::path_risk_classes(path)) {
    if (!text.empty()) text += ',';
    text += risk;
  }
  return text;
}

// Invalid bytes are replaced first, then each byte that starts a character is counted: "C:\게임"
// takes 9 bytes but counts as 5.
std::size_t char_count(std::string_view text) {
  const std::string valid = util::to_valid_utf8(text);
  return static_cast<std::size_t>(std::count_if(valid.begin(), valid.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

// The order carries meaning: find_user_files_folder prefers earlier entries when folders exist and
// falls back to the last one when none does.
std::vector<std::string> documents_candidates(const std::optional<std::string>& profile_base,
                                              const std::optional<std::string>& onedrive_base) {
  std::vector<std::string> out;
  if (onedrive_base) out.push_back(os::fs::join(*onedrive_base, "Documents"));
  if (profile_base) out.push_back(os::fs::join(*profile_base, "Documents"));
  return out;
}

std::optional<std::string> find_user_files_folder(const std::optional<std::string>& known_documents,
                                                  std::span<const std::string> guessed_documents,
                                                  const FolderTest& is_folder) {
  // A known Documents folder is used without asking is_folder, so the result may not exist yet.
  if (known_documents) return os::fs::join(*known_documents, USER_FILES_FOLDER);
  // The first pass looks through all guesses for an existing user files folder before the second
  // settles for a Documents folder. If OneDrive has only Documents but the profile already holds
  // the game's folder, the profile wins.
  for (const auto& documents : guessed_documents) {
    std::string folder = os::fs::join(documents, USER_FILES_FOLDER);
    if (is_folder(folder)) return folder;
  }
  // Otherwise a Documents folder that exists, where the folder can be made later.
  for (const auto& documents : guessed_documents) {
    if (is_folder(documents)) return os::fs::join(documents, USER_FILES_FOLDER);
  }
  if (guessed_documents.empty()) return std::nullopt;
  // Nothing exists, so the last guess is used; from documents_candidates that is the profile's
  // folder when a profile is given.
  return os::fs::join(guessed_documents.back(), USER_FILES_FOLDER);
}

// Logs risk classes in place of paths, then notes each other guessed folder that also exists.
std::string user_files_log_text(std::string_view chosen, bool from_known_folder,
                                std::span<const std::string> guessed_documents,
                                const FolderTest& is_folder) {
  std::string text = fmt::format("user files: source={} class=[{}]",
                                 from_known_folder ? "known_folder" : "guess", classes_text(chosen));
  const std::string chosen_key = client::path_key(chosen);
  for (const auto& documents : guessed_documents) {
    const std::string folder = os::fs::join(documents, USER_FILES_FOLDER);
    // Comparing path keys keeps the chosen folder from being reported as an older one when only
    // its spelling differs.
    if (client::path_key(folder) == chosen_key || !is_folder(folder)) continue;
    text += fmt::format(" older_guess_folder_exists class=[{}] (left as is)", classes_text(folder));
  }
  return text;
}

std::vector<std::string> protected_folder_keys(const std::optional<std::string>& profile,
                                               std::span<const std::string> known_folders) {
  std::vector<std::string> keys = client::path_keys(known_folders);
  if (profile) {
    std::string_view base = *profile;
    while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.remove_suffix(1);
    for (const auto name : PROTECTED_NAMES) keys.push_back(client::path_key(fmt::format("{}\\{}", base, name)));
  }
  // An empty key would become the bare prefix "\" in path_within_any and could match unrelated
  // paths.
  std::erase_if(keys, [](const std::string& key) { return key.empty(); });
  // std::unique removes only neighbouring duplicates, so the sort must come first.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

bool path_within_any(std::string_view path, std::span<const std::string> folder_keys) {
  const std::string key = client::path_key(path);
  return std::any_of(folder_keys.begin(), folder_keys.end(), [&](const std::string& folder) {
    // The added backslash stops the match at a folder boundary: "c:\docs\gta" lies within
    // "c:\docs", but "c:\docs2" does not.
    return key == folder || key.starts_with(fmt::format("{}\\", folder));
  });
}

// The three checks are independent, so a folder can get from zero to three warnings.
std::vector<std::string> folder_warnings(std::string_view gta_folder, bool protected_folder, bool writable) {
  std::vector<std::string> warnings;
  // Being under Program Files is not reported by itself; the warning needs a failed write as well.
  if (!writable) {
    const auto classes = client::path_risk_classes(gta_folder);
    if (std::find(classes.begin(), classes.end(), "program_files") != classes.end()) {
      // fmt::runtime puts off the format check until the call, so a placeholder without an
      // argument throws format_error here instead of failing the build.
      warnings.push_back(fmt::format(fmt::runtime(PROGRAM_FILES_WARNING), FOLDER_FIX));
    }
  }
  if (const std::size_t chars = char_count(gta_folder); chars > MAX_FOLDER_CHARS) {
    warnings.push_back(fmt::format(fmt::runtime(LONG_PATH_WARNING), chars, MAX_FOLDER_CHARS, FOLDER_FIX));
  }
  if (protected_folder) warnings.emplace_back(PROTECTED_WARNING);
  return warnings;
}

}  // namespace ruvo::gamedir
