/*
 * Finds crashes in the game's log that still need an answer. The log is parsed, cut to entries
 * after the last handled one, filtered by the saved settings, sorted and limited for this run.
 * Then either the first is offered to the player or, when crash_always is set, those not yet
 * answered are sent without asking. No folder, no log or nothing left answers null.
 */
#include <algorithm>

#include "commands/crash_report.h"
#include "commands/helpers.h"
#include "commands/tasks.h"
#include "crash/log_reader.h"

namespace ruvo::commands {

namespace {

constexpr std::size_t SEEN_LIMIT = 3;
constexpr std::size_t STALL_LIMIT = 2;

bool listed(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The per-run limit: keys already seen pass; new ones while fewer than 3 are seen, a stall
// only while fewer than 2 stalls are seen.
std::vector<crash::CrashEntry> offer_list(std::vector<std::string>& seen, const std::vector<crash::CrashEntry>& sorted) {
  std::vector<crash::CrashEntry> offers;
  for (const crash::CrashEntry& entry : sorted) {
    const std::string key = crash::entry_key(entry);
    if (!listed(seen, key)) {
      if (seen.size() >= SEEN_LIMIT) continue;
      // Stalls are counted by the "|stall|" part of their keys, so this depends on the format of
      // crash::entry_key. From an empty list, stalls A, B and C followed by crash D record A and
      // B, skip C and record D as the third; any further new key is then skipped.
      const auto stalls = std::count_if(seen.begin(), seen.end(),
                                        [](const std::string& k) { return k.find("|stall|") != std::string::npos; });
      if (crash::kind(entry) == "stall" && static_cast<std::size_t>(stalls) >= STALL_LIMIT) continue;
      seen.push_back(key);
    }
    offers.push_back(entry);
  }
  return offers;
}

}  // namespace

void crash_check(Task& task) {
  Ctx& ctx = task.ctx();
  const Saved saved = load_state();
  const std::optional<std::string> gta = gta_dir(saved);
  if (!gta) return task.resolve_null();
  const std::optional<std::string> text = read_crash_log(*gta);
  if (!text) return task.resolve_null();

  const std::vector<crash::CrashEntry> all = crash::parse_log(*text);
  std::vector<crash::CrashEntry> pending = crash::entries_after(all, saved.crash_last);
  std::erase_if(pending, [&](const crash::CrashEntry& entry) { return !crash_pending_filter(saved, entry); });
  const std::vector<crash::CrashEntry> sorted = crash::sort_pending(std::move(pending));

  auto offers = ctx.crash_seen.with([&](std::vector<std::string>& seen) { return offer_list(seen, sorted); });
  if (!offers) return task.fail(offers.error());
  if (offers->empty()) return task.resolve_null();

  if (!saved.crash_always) {
    nlohmann::ordered_json pending_crash;
    // "ts" carries the whole entry key, the same form of key that the answered list is compared
    // with.
    pending_crash["ts"] = crash::entry_key(offers->front());
    pending_crash["address"] = offers->front().address;
    return task.resolve(pending_crash);
  }

  // Keys are marked as answered before the send job starts, so a later check does not send them
  // again, even if this job fails.
  auto kept = ctx.crash_answered.with([&](std::vector<std::string>& answered) {
    std::vector<crash::CrashEntry> out;
    for (const crash::CrashEntry& entry : *offers) {
      std::string key = crash::entry_key(entry);
      if (listed(answered, key)) continue;
      answered.push_back(std::move(key));
      out.push_back(entry);
    }
    return out;
  });
  if (!kept) return task.fail(kept.error());
  if (kept->empty()) return task.resolve_null();

  auto sent = task.blocking([work_lock = ctx.work_lock, entries = std::move(*kept), all] {
    crash_check_send(work_lock, entries, all);
  });
  task.finish(sent);
}

}  // namespace ruvo::commands
