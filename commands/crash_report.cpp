/*
 * Decides which crashes from the game's log still need an answer, sends single reports and records
 * each outcome in the saved state. crash_answer_blocking finds the answered entry by reading the
 * log again, while crash_check_send is handed its entries; both hold the work lock throughout and
 * send through send_crash_report. Each recorded outcome is followed by settle_crash_state in the
 * same update, so the bookkeeping is dropped as soon as nothing is pending.
 */
#include "commands/crash_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "client/cef_cache.h"
#include "commands/helpers.h"
#include "crash/report.h"
#include "http/http.h"
#include "log/log.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::commands {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// An absent path and an unreadable file both give empty text, so a missing log does not stop a
// report.
std::string read_user_file(const std::optional<std::string>& path, std::size_t limit) {
  if (!path) return {};
  return read_text_tail(*path, limit).value_or(std::string());
}

}  // namespace

std::string crash_log_path(std::string_view gta_dir) {
  return os::fs::join(os::fs::join(os::fs::join(gta_dir, "RUVO"), "logs"), "ruvo_crash.log");
}

std::optional<std::string> read_text_tail(std::string_view path, std::size_t max_bytes) {
  auto file = os::fs::File::open(path, os::fs::OpenMode::Read);
  if (!file) return std::nullopt;
  auto size = file->size();
  if (!size) return std::nullopt;
  // A UTF-8 character has at most 3 continuation bytes, so 3 spare bytes still leave max_bytes
  // after a cut character is dropped. With max_bytes 100 and a file of 1000, reading starts at 897
  // and takes 103.
  const std::uint64_t want = static_cast<std::uint64_t>(max_bytes) + 3;
  const std::uint64_t offset = *size > want ? *size - want : 0;
  if (offset > 0 && !file->seek(offset)) return std::nullopt;
  std::string bytes;
  std::array<char, 65536> chunk{};
  // The bound is want, not the end of the file, so a log that grows meanwhile cannot enlarge the
  // read; one that shrank ends it with a read of 0.
  while (bytes.size() < want) {
    auto got = file->read(std::span<char>(chunk.data(), std::min<std::size_t>(chunk.size(), want - bytes.size())));
    if (!got) return std::nullopt;
    if (*got == 0) break;
    bytes.append(chunk.data(), *got);
  }
  std::string_view view(bytes);
  if (offset > 0) {
    // The cut may fall inside a character: its continuation bytes are not text of their own.
    std::size_t skip = 0;
    while (skip < 3 && skip < view.size() && (static_cast<unsigned char>(view[skip]) & 0xC0) == 0x80) ++skip;
    view.remove_prefix(skip);
  }
  // The cut comes after the conversion because U+FFFD takes 3 bytes and may replace a single bad
  // one, making the text longer.
  return crash::tail_bytes(util::to_valid_utf8(view), max_bytes);
}

std::optional<std::string> read_crash_log(std::string_view gta_dir) {
  auto bytes = os::fs::read(crash_log_path(gta_dir));
  if (!bytes) return std::nullopt;
  return util::to_valid_utf8(*bytes);
}

bool crash_pending_filter(const Saved& saved, const crash::CrashEntry& entry) {
  if (!crash::is_real_crash(entry)) return false;
  const std::string key = crash::entry_key(entry);
  // An entry may have been recorded under its full key or its bare ts; either one settles it.
  if (contains(saved.crash_done, key) || contains(saved.crash_done, entry.ts)) return false;
  std::uint32_t attempts = 0;
  if (const auto it = saved.crash_attempts.find(key); it != saved.crash_attempts.end()) {
    attempts = it->second;
  } else if (const auto bare = saved.crash_attempts.find(entry.ts); bare != saved.crash_attempts.end()) {
    // The bare ts counts only when the key has no count of its own; the two are not added up.
    attempts = bare->second;
  }
  return attempts < CRASH_ATTEMPT_LIMIT;
}

void settle_crash_state(Saved& saved, const std::vector<crash::CrashEntry>& all) {
  // Entries up to crash_last are already settled and play no part in the decision.
  const std::vector<crash::CrashEntry> after = crash::entries_after(all, saved.crash_last);
  const bool pending = std::any_of(after.begin(), after.end(),
                                   [&](const crash::CrashEntry& entry) { return crash_pending_filter(saved, entry); });
  if (!pending) {
    if (!all.empty()) {
      // The newest entry is found by comparing ts as text, so the order of the log does not
      // matter.
      const auto newest = std::max_element(all.begin(), all.end(), [](const crash::CrashEntry& a, const crash::CrashEntry& b) {
        return a.ts < b.ts;
      });
      // crash_last only moves forward, even if the log now holds nothing but older entries.
      if (newest->ts > saved.crash_last) saved.crash_last = newest->ts;
    }
    saved.crash_done.clear();
    saved.crash_attempts.clear();
  }
  if (saved.crash_done.size() > CRASH_DONE_KEPT) {
    // New keys are appended, so the oldest stand in front: of 52 keys the first 2 go.
    saved.crash_done.erase(saved.crash_done.begin(),
                           saved.crash_done.end() - static_cast<std::ptrdiff_t>(CRASH_DONE_KEPT));
  }
}

void send_crash_report(const crash::CrashEntry& entry, const std::vector<crash::CrashEntry>& all) {
  const Saved saved = load_state();
  const std::optional<std::string> user_dir = gta_user_dir();
  const std::string client_log = read_user_file(
      user_dir ? std::optional(os::fs::join(os::fs::join(os::fs::join(*user_dir, "RUVO"), "cef"), "client.log"))
               : std::nullopt,
      crash::LOG_TAIL_LIMIT);
  const std::optional<std::string> debug_path =
      client::cef_debug_log_path(user_dir ? std::optional<std::string_view>(*user_dir) : std::nullopt);
  const std::string debug_log = read_user_file(debug_path, crash::DEBUG_READ_LIMIT);
  const std::string profile = util::env_var("USERPROFILE").value_or(std::string());
  const std::string user = util::env_var("USERNAME").value_or(std::string());
  const std::string client_version = saved.manifest_version ? std::to_string(*saved.manifest_version) : std::string();

  const crash::CrashReport report = crash::build_report(entry, client_log, saved.name, LAUNCHER_VERSION,
                                                        client_version, profile, user, debug_log);
  std::optional<std::string> failure;
  // dump throws on text that is not valid UTF-8; that is caught and counted as a failed attempt,
  // just like a refused upload.
  try {
    const std::string json = crash::report_json(report).dump();
    if (auto sent = http::post_crash_report(json); !sent) failure = sent.error().text();
  } catch (const nlohmann::json::exception& e) {
    failure = e.what();
  }

  const std::string key = crash::entry_key(entry);
  if (failure) {
    note_launcher_too_old(*failure);
    log::log(fmt::format("crash report {} not sent: {}", entry.ts, *failure));
  }
  // Loaded again after the upload: a change made while it ran is kept.
  (void)update_state([&](Saved& fresh) {
    if (failure) {
      // A missing key starts at 0, so the first failure stores 1.
      ++fresh.crash_attempts[key];
    } else {
      fresh.crash_done.push_back(key);
    }
    // Settling in the same update lets a third failure close the crash: its count reaches 3, the
    // filter turns it down, and crash_last can move on if nothing else is pending.
    settle_crash_state(fresh, all);
  });
}

void crash_answer_blocking(const std::string& ts, const std::shared_ptr<WorkLock>& work_lock, bool send,
                           bool always) {
  // Held until return, so also during the upload.
  auto hold = work_lock->lock_even_if_poisoned();
  // Only a sending answer changes the choice, and an unchanged choice is not saved.
  if (send && load_state().crash_always != always) {
    (void)update_state([&](Saved& saved) { saved.crash_always = always; });
  }
  // The choice is stored by now and stays stored when one of the returns below ends the job.
  const std::optional<std::string> gta = gta_dir(load_state());
  if (!gta) return;
  const std::optional<std::string> text = read_crash_log(*gta);
  if (!text) return;
  const std::vector<crash::CrashEntry> all = crash::parse_log(*text);
  const auto answered = std::find_if(all.begin(), all.end(), [&](const crash::CrashEntry& entry) {
    // ts may be a full key or a bare ts; if several entries match, the first in log order is
    // taken.
    return crash::entry_key(entry) == ts || entry.ts == ts;
  });
  if (answered == all.end()) return;
  if (send) {
    send_crash_report(*answered, all);
    return;
  }
  const std::string key = crash::entry_key(*answered);
  (void)update_state([&](Saved& saved) {
    // A declined crash is marked done just like a sent one, so it is not offered again.
    saved.crash_done.push_back(key);
    settle_crash_state(saved, all);
  });
}

void crash_check_send(const std::shared_ptr<WorkLock>& work_lock, const std::vector<crash::CrashEntry>& entries,
                      const std::vector<crash::CrashEntry>& all) {
  auto hold = work_lock->lock_even_if_poisoned();
  // A failed send is recorded by send_crash_report and does not stop the ones after it.
  for (const crash::CrashEntry& entry : entries) send_crash_report(entry, all);
}

}  // namespace ruvo::commands
