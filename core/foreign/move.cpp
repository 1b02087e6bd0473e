// Moving foreign mods into RUVO_disabled\<stamp> inside the GTA folder, by rename only.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <expected>

#include "client/links.h"
#include "foreign/foreign.h"
#include "util/util.h"

namespace ruvo::foreign {

namespace {

// Checks requested paths against a fresh scan and moves the matches below one stamped folder,
// keeping their relative paths. The work goes item by item: a failure puts that item in the
// skipped list with a reason, and the loop carries on with the next. The stamp arrives as finished
// text; stamp_folder_name makes such text from Unix seconds. The JSON functions at the end turn a
// scanned item or a move result into an object with a fixed member order.
constexpr std::string_view DISABLED_FOLDER = "RUVO_disabled";

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Proleptic Gregorian date of a day count since 1970-01-01.
CivilDate civil_from_days(std::int64_t days) {
  // Day 0 becomes 0000-03-01. With years that start in March the leap day comes last, so the month
  // arithmetic below needs no leap-year case.
  days += 719'468;
  // Integer division truncates toward zero, so a negative count is lowered first to round down:
  // day -1 belongs to era -1, not 0.
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const auto doe = static_cast<std::uint64_t>(days - era * 146'097);
  // Day 19,782 becomes 739,250 after the shift: era 5, doe 8,765, yoe 23, doy 365, mp 11. That
  // gives day 29, month 2 and, since January and February belong to the next calendar year, 2000 +
  // 23 + 1 = 2024.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Both ways free of links, or the reason to skip the item.
std::expected<void, std::string> linkless_way(std::string_view gta_folder,
                                              std::string_view source_folder,
                                              std::string_view target_rel) {
  // The source folder is checked first, and the first failure decides the reason. An error that
  // link_in_way_message does not turn into a message keeps its own text.
  for (const std::string_view rel : {source_folder, target_rel}) {
    if (auto checked = client::ensure_no_links(gta_folder, rel); !checked) {
      const std::string text = checked.error().text();
      auto link = client::link_in_way_message(text, gta_folder, client::LinkPlace::GtaFolder);
      return std::unexpected(link ? std::move(*link) : text);
    }
  }
  return {};
}

}  // namespace

std::string stamp_folder_name(std::uint64_t unix_seconds) {
  const auto date = civil_from_days(static_cast<std::int64_t>(unix_seconds / 86'400));
  const std::uint64_t second_of_day = unix_seconds % 86'400;
  // 1,709,168,461 seconds are day 19,782 plus 3,661 seconds, which gives "20240229-010101". The
  // zero padding makes names sort by time.
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", date.year, date.month, date.day,
                     second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
}

ForeignMoveResult move_to_disabled(std::string_view gta_folder, const DigestMap& digests,
                                   std::span<const std::string> requested, std::string_view stamp) {
  // Only what is foreign right now can be moved, whatever the interface still shows.
  const auto items = scan_foreign_mods(gta_folder, digests);
  const std::string target_root = os::fs::join(os::fs::join(gta_folder, DISABLED_FOLDER), stamp);

  ForeignMoveResult result;
  for (const auto& wanted : requested) {
    // The requested text is only compared, without regard to ASCII case. Paths are built from the
    // scanned spelling, so a request cannot name a place the scan did not report.
    const std::string wanted_lower = util::ascii_lowercase(wanted);
    const auto found = std::find_if(items.begin(), items.end(), [&](const ForeignItem& item) {
      return util::ascii_lowercase(item.path) == wanted_lower;
    });
    if (found == items.end()) {
      result.skipped.emplace_back(wanted, NOT_LISTED);
      continue;
    }
    const std::string source = os::fs::join(gta_folder, found->path);
    const std::string target = os::fs::join(target_root, found->path);
    // A link on the way (RUVO_disabled, the stamp, a script folder) would move the mod out
    // of the GTA folder.
    const std::string target_rel = os::fs::join(os::fs::join(DISABLED_FOLDER, stamp), found->path);
    if (auto checked = linkless_way(gta_folder, os::fs::parent(found->path), target_rel);
        !checked) {
      result.skipped.emplace_back(found->path, std::move(checked.error()));
      continue;
    }
    // A script file such as "Scripts/a.cs" needs its own subfolder below the stamp before the
    // rename.
    if (auto made = os::fs::create_dir_all(os::fs::parent(target)); !made) {
      result.skipped.emplace_back(found->path, made.error().text());
      continue;
    }
    // The entry itself, not what a link there points to: a rename would replace a link
    // to a missing file.
    if (os::fs::symlink_metadata(target)) {
      // A path requested twice ends here the second time: the scan list still holds it, but the
      // first move has already filled the target.
      result.skipped.emplace_back(found->path, TARGET_EXISTS);
      continue;
    }
    if (auto renamed = os::fs::rename(source, target); !renamed) {
      result.skipped.emplace_back(found->path, renamed.error().text());
      continue;
    }
    result.moved.push_back(found->path);
  }
  // The folder is reported only when something was moved, even if create_dir_all has already made
  // it for an item that was skipped later.
  if (!result.moved.empty()) result.folder = fmt::format("{}\\{}", DISABLED_FOLDER, stamp);
  return result;
}

nlohmann::ordered_json item_json(const ForeignItem& item) {
  nlohmann::ordered_json j;
  j["path"] = item.path;
  j["kind"] = kind_json_text(item.kind);
  j["blocked"] = item.blocked;
  return j;
}

nlohmann::ordered_json move_result_json(const ForeignMoveResult& result) {
  nlohmann::ordered_json j;
  j["moved"] = result.moved;
  auto skipped = nlohmann::ordered_json::array();
  for (const auto& [path, reason] : result.skipped) skipped.push_back(nlohmann::ordered_json::array({path, reason}));
  j["skipped"] = std::move(skipped);
  // Without a folder the member is still written, as null.
  j["folder"] = result.folder ? nlohmann::ordered_json(*result.folder) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace ruvo::foreign
