// The SA-MP client's sa-mp.cfg, its name rule and its command line.
#include <charconv>
#include <limits>

#include "client/samp_cfg.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::client {

namespace fs = os::fs;

const std::string_view DEFAULT_SAMP_CFG =
    "pagesize=10\r\n"
    "fpslimit=60\r\n"
    "multicore=1\r\n"
    "timestamp=0\r\n"
    "audiomsgoff=0\r\n"
    "directmode=0\r\n"
    "nonametagstatus=0\r\n"
    "fontface=\"Arial\"\r\n"
    "fontweight=0\r\n"
    "disableheadmove=0\r\n";

namespace {

constexpr std::string_view CFG_NAME = "sa-mp.cfg";
constexpr std::string_view FPS_KEY = "fpslimit";
constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Either Windows code or the general kind means the file is already there.
bool is_exists(const os::IoError& e) {
  return e.code == os::win::kFileExists || e.code == os::win::kAlreadyExists ||
         e.kind == os::ErrorKind::AlreadyExists;
}

// Exactly 30 counts; anything else falls back to the default.
std::uint32_t parse_fps_value(std::string_view value) {
  // from_chars takes no '+', so one is dropped first. "+30" and "030" give 30; "30x", "-30" and an
  // empty value give 60, as does any other number.
  value = util::trim(value);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return 60;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc{} || end != value.data() + value.size()) return 60;
  return n == 30 ? 30 : 60;
}

}  // namespace

// The folders come first since the file is created inside "SAMP". An existing sa-mp.cfg counts as
// success, so the call can be repeated.
os::IoResult<void> ensure_samp_user_folder(std::string_view user_folder) {
  const std::string samp = fs::join(user_folder, "SAMP");
  if (auto r = fs::create_dir_all(fs::join(samp, "screens")); !r) return r;
  // Create-new makes the existence check and the creation one step, so concurrent
  // callers never overwrite a player's file.
  auto file = fs::File::open(fs::join(samp, CFG_NAME), fs::OpenMode::CreateNew);
  if (!file) {
    if (is_exists(file.error())) return {};
    return std::unexpected(file.error());
  }
  return file->write_all(DEFAULT_SAMP_CFG);
}

std::optional<std::string> cfg_line_key(std::string_view line) {
  // " FpsLimit = 30" gives "fpslimit"; a line of just "=" gives an empty key, not none.
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return util::ascii_lowercase(util::trim(line.substr(0, eq)));
}

std::uint32_t read_fps_limit(std::string_view samp_folder) {
  auto bytes = fs::read(fs::join(samp_folder, CFG_NAME));
  return bytes ? fps_limit_of(*bytes) : 60;
}

std::uint32_t fps_limit_of(std::string_view content) {
  std::string_view text = util::is_valid_utf8(content) ? content : std::string_view();
  // Left in place, the mark would become part of the first key and an "fpslimit" line there would
  // not match.
  if (text.starts_with(BOM)) text.remove_prefix(BOM.size());
  util::LineWalk walk(text);
  while (const auto line = util::next_line(walk)) {
    // A match proves the line has a '=', so find cannot return npos here.
    if (cfg_line_key(*line) == FPS_KEY) return parse_fps_value(line->substr(line->find('=') + 1));
  }
  return 60;
}

// Advances `walk` by one line. `found` is never cleared here, so the caller sets it to false first
// and can tell after the walk whether any line matched.
std::optional<std::string> map_fpslimit_line(util::LineWalk& walk, std::string_view new_line,
                                             bool& found) {
  const auto line = util::next_line(walk);
  if (!line) return std::nullopt;
  if (cfg_line_key(*line) == FPS_KEY) {
    found = true;
    return std::string(new_line);
  }
  return std::string(*line);
}

// The same replacement for lines already split; duplicates are all replaced, and `found` is
// likewise left alone when nothing matches.
std::vector<std::string> rewrite_fpslimit_lines(std::span<const std::string> lines,
                                                std::string_view new_line, bool& found) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const std::string& line : lines) {
    if (cfg_line_key(line) == FPS_KEY) {
      found = true;
      out.emplace_back(new_line);
    } else {
      out.push_back(line);
    }
  }
  return out;
}

os::IoResult<void> set_fps_limit(std::string_view samp_folder, std::uint32_t fps) {
  // Other values would be read back as 60 by parse_fps_value.
  if (fps != 30 && fps != 60) {
    return std::unexpected(os::IoError::from_kind(os::ErrorKind::InvalidInput, "fps must be 30 or 60"));
  }
  const std::string cfg = fs::join(samp_folder, CFG_NAME);
  std::string text;
  // A missing file goes on as empty text and ends up as a single "fpslimit" line; other read
  // errors stop here, before anything is written.
  if (auto bytes = fs::read(cfg)) {
    text = std::move(*bytes);
  } else if (!os::is_missing(bytes.error())) {
    return std::unexpected(bytes.error());
  }
  if (!util::is_valid_utf8(text)) {
    return std::unexpected(os::IoError::from_kind(
        os::ErrorKind::InvalidData, "sa-mp.cfg is not UTF-8/ASCII; not touching it"));
  }
  // Notepad's byte-order mark is no part of the first key; it stays where the player's
  // editor put it.
  const std::string_view mark = std::string_view(text).starts_with(BOM) ? BOM : std::string_view();
  text.erase(0, mark.size());
  // A single "\r\n" anywhere is enough to give the whole file that ending, as does empty text;
  // otherwise "\n" is used.
  const std::string_view eol = text.empty() || text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  const std::string new_line = std::string(FPS_KEY) + "=" + std::to_string(fps);

  std::vector<std::string> lines;
  bool found = false;
  util::LineWalk walk(text);
  while (auto line = map_fpslimit_line(walk, new_line, found)) lines.push_back(std::move(*line));
  // With fps = 30, a file without the key gains the last line "fpslimit=30".
  if (!found) lines.push_back(new_line);

  if (auto r = fs::create_dir_all(samp_folder); !r) return r;
  std::string out(mark);
  // Each line gets an ending, so the last one has it even if the player's file did not.
  for (const std::string& line : lines) {
    out += line;
    out += eol;
  }
  return fs::write_atomic(cfg, fs::join(samp_folder, "sa-mp.cfg.tmp"), out);
}

bool is_valid_nickname(std::string_view name) {
  // The length is in bytes, and the loop below tests single bytes, so a non-ASCII letter is
  // refused there.
  if (name.size() < 3 || name.size() > 24) return false;
  constexpr std::string_view extra = "_[].$@=()";
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    extra.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> samp_client_args(std::string_view name, std::string_view host,
                                          std::uint16_t port) {
  return {"-c", "-n", std::string(name), "-h", std::string(host), "-p", std::to_string(port)};
}

bool is_vorbis_dll(std::string_view module_name) {
  // Compares the whole name, so a name with a folder in front gives false.
  const std::string lower = util::ascii_lowercase(module_name);
  return lower == "vorbis.dll" || lower == "vorbisfile.dll";
}

}  // namespace ruvo::client
