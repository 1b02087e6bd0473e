/*
 * Stops work on a path that leads through a link and turns that refusal into a message for the
 * player. ensure_no_links walks the path part by part and puts the offending path, behind a fixed
 * prefix, into its error text. refused_link recognises that prefix and recovers the part below the
 * base, which link_in_way_message then words for the player. Both steps therefore need the same
 * `base`, spelled the same way.
 */
#include <fmt/format.h>

#include <algorithm>

#include "client/links.h"
#include "crash/crash.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::client {

namespace fs = os::fs;

namespace {

constexpr std::string_view REFUSED_PREFIX = "refusing symlink or junction: ";
// The path sits in parentheses: a path the player cannot be shown is dropped with them and
// the sentence still stands.
constexpr char LINK_IN_WAY[] =
    "{} 링크(심볼릭 링크나 정션)가 있어 멈췄습니다 ({}). 그 링크를 지운 뒤 다시 시도하세요.";

}  // namespace

os::IoResult<void> ensure_no_links(std::string_view base, std::string_view rel) {
  std::string built(base);
  std::size_t pos = 0;
  // "a\b" gives "a", then "b"; `pos` then passes the size and the loop ends. Leading, doubled or
  // trailing separators give empty parts, which are skipped.
  while (pos <= rel.size()) {
    std::size_t end = rel.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view part = rel.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    built = fs::join(built, part);
    const auto meta = fs::symlink_metadata(built);
    if (!meta) {
      // Nothing can exist below a missing part, so the rest of the way holds no links.
      if (meta.error().kind == os::ErrorKind::NotFound) return {};
      return std::unexpected(meta.error());
    }
    if (meta->is_reparse_point) {
      return std::unexpected(os::IoError::from_kind(os::ErrorKind::PermissionDenied,
                                                    fmt::format("{}{}", REFUSED_PREFIX, built)));
    }
  }
  return {};
}

std::optional<std::string> refused_link(std::string_view error_text, std::string_view base) {
  if (!error_text.starts_with(REFUSED_PREFIX)) return std::nullopt;
  std::string_view path = error_text.substr(REFUSED_PREFIX.size());
  // The refusal's path is `base` joined with the way, so it starts with `base` as given.
  if (base.empty() || !path.starts_with(base)) return std::nullopt;
  path.remove_prefix(base.size());
  // Without a closing separator on `base`, one must follow it: for base "C:\GTA", the path
  // "C:\GTA2\x" leaves "2\x" and is turned down.
  if (!base.ends_with('\\') && !base.ends_with('/')) {
    if (path.empty() || (path.front() != '\\' && path.front() != '/')) return std::nullopt;
    path.remove_prefix(1);
  }
  if (path.empty()) return std::nullopt;
  std::string rel(path);
  std::replace(rel.begin(), rel.end(), '/', '\\');
  return rel;
}

std::string link_in_way_text(LinkPlace place, std::string_view rel) {
  const std::string_view where = place == LinkPlace::Desktop ? "바탕화면에" : "GTA 폴더 안에";
  const std::string profile = util::env_var("USERPROFILE").value_or("");
  const std::string user = util::env_var("USERNAME").value_or("");
  // The way is scrubbed with the profile folder and user name before it is shown; an unset
  // variable is passed as empty text.
  return fmt::format(LINK_IN_WAY, where, crash::scrub(rel, profile, user));
}

std::optional<std::string> link_in_way_message(std::string_view error_text, std::string_view base,
                                               LinkPlace place) {
  const auto rel = refused_link(error_text, base);
  // None means the error was not a link refusal under `base`, so the caller has to word it
  // differently.
  if (!rel) return std::nullopt;
  return link_in_way_text(place, *rel);
}

}  // namespace ruvo::client
