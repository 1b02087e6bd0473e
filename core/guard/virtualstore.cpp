// The VirtualStore mirror of the GTA folder: what Windows redirected there while the game
// ran unelevated, which of it the game needs, and copying it back.
#include <fmt/format.h>

#include <algorithm>

#include "client/links.h"
#include "guard/guard.h"
#include "install/code_files.h"
#include "log/log.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::guard {

namespace fs = os::fs;

// Lookups fold both sides through rel_key, so the mixed case here does not matter. The order does:
// it is the order of scan.missing, and join_names shows only the first three. The size 8 is
// repeated in the extern declaration in guard.h, so both change together.
const std::array<std::string_view, 8> REQUIRED_SAMP_FILES = {
    "SAMP\\SAMP.ide",     "SAMP\\SAMP.img",   "SAMP\\SAMP.ipl",     "SAMP\\SAMPCOL.img",
    "SAMP\\CUSTOM.ide",   "SAMP\\custom.img", "SAMP\\blanktex.txd", "SAMP\\samaps.txd",
};

namespace {

std::string backslashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// The comparison form of a relative path: '\' separators, ASCII lower case.
std::string rel_key(std::string_view path) { return util::ascii_lowercase(backslashes(path)); }

// Folds both sides, so "samp/custom.IMG" matches the table's "SAMP\custom.img".
bool is_required(std::string_view rel) {
  const std::string key = rel_key(rel);
  return std::any_of(REQUIRED_SAMP_FILES.begin(), REQUIRED_SAMP_FILES.end(),
                     [&](std::string_view r) { return rel_key(r) == key; });
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

os::IoResult<void> copy_contents(fs::File& in, fs::File& out) {
  std::string buffer(std::size_t{1} << 16, '\0');
  for (;;) {
    // A read may fill only part of the 64 KiB buffer, so just the first *n bytes are written; a
    // read of zero bytes is the end of the file.
    auto n = in.read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    if (auto w = out.write_all(std::string_view(buffer).substr(0, *n)); !w) return w;
  }
}

// Copies a file to a target that must not exist yet: a target that appeared meanwhile
// is never overwritten. Keeps the read-only flag and the last-write time.
os::IoResult<void> copy_to_new(std::string_view from, std::string_view to) {
  auto meta = fs::metadata(from);
  if (!meta) return std::unexpected(meta.error());
  auto in = fs::File::open(from, fs::OpenMode::Read);
  if (!in) return std::unexpected(in.error());
  os::IoResult<void> copied;
  {
    // The inner scope ends the output File's life before the steps below address the target by
    // path; Windows can refuse to delete a file that is still open.
    auto out = fs::File::open(to, fs::OpenMode::CreateNew);
    if (!out) return std::unexpected(out.error());
    copied = copy_contents(*in, *out);
  }
  // Only a file this call created gets here, since a failed CreateNew has already returned.
  // Removing the partial copy matters: a later scan would take it for a present file.
  if (!copied) {
    (void)fs::remove_file(to);
    return copied;
  }
  (void)fs::set_last_write(to, meta->last_write);
  // Failing to set the time or the flag is ignored: the contents are complete, so the copy still
  // counts as done.
  if (meta->readonly) (void)fs::set_readonly(to, true);
  return {};
}

}  // namespace

bool is_samp_file(std::string_view rel_path) {
  static constexpr std::array<std::string_view, 13> names = {
      "samp.dll",    "samp.saa",     "samp.exe",     "bass.dll",     "rcon.exe",
      "mouse.png",   "sampgui.png",  "dinput8.dll",  "gtaweap3.ttf", "sampaux3.ttf",
      "d3dx9_25.dll", "samp_debug.exe", "samp-license.txt",
  };
  // The table is matched against the whole lower-case path, so its entries must be lower case and
  // "mouse.png" matches only directly in the folder, not as "models\mouse.png".
  const std::string key = rel_key(rel_path);
  return install::is_code_file(key) || std::find(names.begin(), names.end(), key) != names.end() ||
         key.starts_with("samp\\") || key.starts_with("ruvo\\");
}

// For example, "C:/Games/GTA" with "D:\Local\" becomes "D:\Local\VirtualStore\Games\GTA".
std::optional<std::string> virtualstore_mirror_path(std::string_view gta_dir, std::string_view local_app_data) {
  std::string folder = backslashes(gta_dir);
  // Drops the four-character long-path prefix, so "\\?\C:\GTA" is handled as "C:\GTA".
  // "\\?\UNC\..." then fails the drive test below.
  if (folder.starts_with("\\\\?\\")) folder.erase(0, 4);
  // The size test comes first because the others index up to folder[2]. "C:GTA" is refused too,
  // being relative to the drive's current folder.
  if (folder.size() < 3 || !is_ascii_letter(folder[0]) || folder[1] != ':' || folder[2] != '\\') {
    return std::nullopt;
  }
  const std::string_view rest = std::string_view(folder).substr(3);
  if (rest.empty()) return std::nullopt;
  if (util::trim(local_app_data).empty()) return std::nullopt;
  std::string_view base = local_app_data;
  while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.remove_suffix(1);
  std::string mirror = fs::join(base, "VirtualStore");
  util::SplitWalk pieces(rest, U'\\');
  while (const auto piece = util::next_piece(pieces)) {
    // Doubled or trailing separators give empty pieces, which add nothing to the path.
    if (!piece->empty()) mirror = fs::join(mirror, *piece);
  }
  return mirror;
}

std::vector<std::string> list_files_limited(std::string_view root, std::size_t limit) {
  std::vector<std::string> out;
  // Folders still to be read, as paths relative to `root`; the empty string stands for `root`
  // itself. An explicit stack keeps deep trees off the call stack.
  std::vector<std::string> stack{std::string()};
  while (!stack.empty() && out.size() < limit) {
    const std::string rel = std::move(stack.back());
    stack.pop_back();
    auto entries =
        fs::read_dir(rel.empty() ? std::string(root) : fs::join(root, rel), fs::Unreadable::Skip);
    // A folder that cannot be read is passed over, so the listing may be partial and a failing
    // root gives an empty one.
    if (!entries) continue;
    for (const fs::DirEntry& entry : *entries) {
      std::string path = rel.empty() ? entry.name : rel + "\\" + entry.name;
      // Links are listed like files and never entered: a link could lead anywhere.
      if (entry.metadata.is_dir && !entry.metadata.is_reparse_point) {
        stack.push_back(std::move(path));
      } else {
        out.push_back(backslashes(path));
        if (out.size() >= limit) break;
      }
    }
  }
  // Sorting follows the cut at `limit`, so a truncated listing holds the files reached first, not
  // the first ones by name.
  std::sort(out.begin(), out.end());
  return out;
}

bool file_readable(std::string_view folder, std::string_view rel_path) {
  const std::string path = fs::join(folder, rel_path);
  if (!fs::is_file(path)) return false;
  // Opening the file is part of the test: one that exists but cannot be opened for reading counts
  // as absent.
  return fs::File::open(path, fs::OpenMode::Read).has_value();
}

SampFileScan classify_required_files(std::span<const std::string> listing, std::string_view gta_dir,
                                     const OwnFileTest& is_own) {
  SampFileScan scan;
  for (const std::string& rel : listing) {
    // Recorded before the presence check, so a code file in the mirror is reported even when the
    // GTA folder has its own copy. The same path can also land in one of the lists below.
    if (install::is_code_file(rel)) scan.guarded_shadows.push_back(rel);
    const bool present = file_readable(gta_dir, rel);
    if (present) continue;
    // Being required outweighs being an own file: "SAMP\SAMP.img" goes to only_virtualstore, the
    // list that is copied back, even if is_own accepts it.
    if (!is_own(rel) || is_required(rel)) {
      scan.only_virtualstore.push_back(rel);
    } else {
      scan.ours_missing.push_back(rel);
    }
  }
  for (const std::string_view required : REQUIRED_SAMP_FILES) {
    const std::string key = rel_key(required);
    const bool listed = std::any_of(listing.begin(), listing.end(),
                                    [&](const std::string& rel) { return util::ascii_lowercase(rel) == key; });
    // A listed file was already handled by the loop above, so `missing` holds only required files
    // found in neither place.
    if (!listed && !file_readable(gta_dir, required)) scan.missing.emplace_back(required);
  }
  scan.shadows = static_cast<std::uint32_t>(listing.size());
  return scan;
}

SampFileScan scan_samp_files(std::string_view gta_dir, std::optional<std::string_view> local_app_data,
                             const OwnFileTest& is_own) {
  std::optional<std::string> mirror;
  if (local_app_data) mirror = virtualstore_mirror_path(gta_dir, *local_app_data);
  if (mirror && !fs::is_dir(*mirror)) mirror.reset();
  // Without a mirror the listing is empty, but classification still runs and reports required
  // files absent from the GTA folder.
  const std::vector<std::string> listing = mirror ? list_files_limited(*mirror, 5000) : std::vector<std::string>{};
  SampFileScan scan = classify_required_files(listing, gta_dir, is_own);
  scan.mirror = std::move(mirror);
  return scan;
}

// Every refusal or failure returns true, so the caller keeps the name as still missing; `restored`
// grows only after a complete copy.
bool restore_missing_file(std::string_view target_dir, std::string_view mirror_dir, const std::string& name,
                          std::vector<std::string>& restored) {
  const std::string target = fs::join(target_dir, name);
  // Anything at the target, a dangling link included, is left alone; so is a target behind
  // a link, which would put the copy outside the folder.
  if (fs::symlink_metadata(target)) return true;
  if (!client::ensure_no_links(target_dir, name)) return true;
  // The mirror may hold "SAMP\custom.img" while the GTA folder has no SAMP folder. Creating it
  // must follow the link check, or folders could be made behind a link.
  if (!fs::create_dir_all(fs::parent(target))) return true;
  // The target may appear after the check above; copy_to_new then fails instead of overwriting it.
  if (!copy_to_new(fs::join(mirror_dir, name), target)) return true;
  restored.push_back(name);
  return false;
}

std::vector<std::string> copy_back_from_virtualstore(std::string_view gta_dir, std::string_view mirror,
                                                     SampFileScan& scan) {
  std::vector<std::string> copied;
  // The predicate does the copying, and erase_if calls it once per element. If one of two files
  // fails, that one stays in the scan and the other moves to the result. ours_missing is not
  // copied.
  std::erase_if(scan.only_virtualstore,
                [&](const std::string& rel) { return !restore_missing_file(gta_dir, mirror, rel, copied); });
  return copied;
}

std::string list_form(std::span<const std::string> names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (const char c : names[i]) {
      // A path such as SAMP\SAMP.img is therefore written as "SAMP\\SAMP.img" in the log.
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

std::optional<std::string> scan_summary(const SampFileScan& scan) {
  // Nothing is logged when the mirror lists no files and no required file is missing; a single
  // mirrored file is enough for a line.
  if (scan.shadows == 0 && scan.missing.empty()) return std::nullopt;
  return fmt::format("[guard] shadows={} missing={} only_virtualstore={} ours_missing={} guarded_shadows={}",
                     scan.shadows, list_form(scan.missing), list_form(scan.only_virtualstore),
                     list_form(scan.ours_missing), list_form(scan.guarded_shadows));
}

std::string join_names(std::span<const std::string> names) {
  // first() requires a count within the span, hence the min. Five names give three and a remainder
  // of 2; exactly three give no suffix.
  const auto shown = names.first(std::min<std::size_t>(names.size(), 3));
  std::string joined;
  for (const std::string& n : shown) {
    if (!joined.empty()) joined += ", ";
    joined += n;
  }
  if (names.size() <= 3) return joined;
  return fmt::format("{} 외 {}개", joined, names.size() - 3);
}

std::optional<std::string> virtualstore_only_message(const SampFileScan& scan, bool game_unelevated) {
  // An unelevated game can still read these files through Windows' redirection, so the warning is
  // only for an elevated one.
  if (game_unelevated || scan.only_virtualstore.empty()) return std::nullopt;
  return fmt::format(
      "게임에 필요한 파일 {}개가 GTA 폴더에 없고 Windows 가상 저장소(VirtualStore)에만 있습니다 ({}). 이 PC에서는 게임이 "
      "관리자 권한으로 켜져서 이 파일을 못 찾고 튕깁니다. \"가상 저장소 정리\"는 이 파일들을 GTA 폴더로 복사합니다 "
      "(Windows 관리자 확인 한 번).",
      scan.only_virtualstore.size(), join_names(scan.only_virtualstore));
}

std::optional<SampFilesProblem> samp_files_problem(const GuardReport& report, bool game_unelevated) {
  // Missing files come first because no mirror copy exists to restore them from; the VirtualStore
  // text is considered only when none are missing.
  if (!report.scan.missing.empty()) {
    return SampFilesProblem{
        "samp_files_missing",
        fmt::format("SA-MP 파일이 GTA 폴더 SAMP 안에 없습니다 ({}). 백신 격리 내역에서 복원하거나 SA-MP 0.3.DL 을 다시 "
                    "설치한 뒤 시작하세요.",
                    join_names(report.scan.missing))};
  }
  if (auto text = virtualstore_only_message(report.scan, game_unelevated)) {
    return SampFilesProblem{"virtualstore_only", std::move(*text)};
  }
  return std::nullopt;
}

}  // namespace ruvo::guard

namespace ruvo::commands {

guard::GuardReport restore_from_virtualstore(std::string_view gta_dir,
                                             const std::optional<std::set<std::string>>& own_paths,
                                             bool log_summary) {
  const auto is_own = [&](std::string_view rel) {
    const std::string key = util::ascii_lowercase(rel);
    // Code files count as own even when own_paths lacks them. Unless required, they go to
    // ours_missing and are not copied from the mirror into the GTA folder.
    if (install::is_code_file(key)) return true;
    // The lookup key is lower case with '\' separators, so the set must hold its paths in that
    // form.
    if (own_paths) return own_paths->contains(key);
    return guard::is_samp_file(key);
  };
  const std::optional<std::string> base = util::env_var("LOCALAPPDATA");
  guard::GuardReport report;
  report.scan = guard::scan_samp_files(gta_dir, base, is_own);
  if (report.scan.mirror && !report.scan.only_virtualstore.empty()) {
    // This shrinks report.scan.only_virtualstore, so the summary and message below describe what
    // is left after copying.
    const auto copied = guard::copy_back_from_virtualstore(gta_dir, *report.scan.mirror, report.scan);
    if (!copied.empty()) {
      log::log(fmt::format("[guard] copied from VirtualStore into the GTA folder: {}", guard::list_form(copied)));
    }
  }
  if (log_summary) {
    if (auto line = guard::scan_summary(report.scan)) log::log(*line);
  }
  // Comparing an empty optional with false gives false, so with an elevated launcher and an
  // unreadable shell the game is taken to run elevated and the warning stays possible.
  report.game_unelevated = !guard::launcher_elevated() || guard::shell_elevated() == false;
  report.message = guard::virtualstore_only_message(report.scan, report.game_unelevated);
  return report;
}

}  // namespace ruvo::commands
