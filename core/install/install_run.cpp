// One install run as the command layer and the launch pipeline start it: the free-space
// check, the install with live progress, the check for files removed right after, and the
// mapping of every failure to the player's message and the launch report's code.
#include <algorithm>

#include <fmt/format.h>

#include "client/free_space.h"
#include "client/links.h"
#include "config/config.h"
#include "fault/fault.h"
#include "http/http.h"
#include "install/apply.h"
#include "install/install_run.h"
#include "install/plan.h"
#include "install/store.h"
#include "install/workers.h"
#include "log/log.h"

namespace ruvo::commands {

namespace {

// Stays well below the one second that install_progress_state takes off its start time; that gap
// is what lets a run's first event through.
inline constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);
inline constexpr std::uint64_t SPACE_MARGIN_MB = 500;

// Used for the player's text only; the log keeps the path as the plan spells it.
std::string backslashed(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// "설치 실패: " and the player's text when `text` is the refusal of a link in the GTA folder.
std::optional<std::string> link_failure(std::string_view text, std::string_view gta_dir) {
  // No value means the text is not about a link, and the callers then fall back to their general
  // message.
  auto link = client::link_in_way_message(text, gta_dir, client::LinkPlace::GtaFolder);
  if (!link) return std::nullopt;
  return fmt::format("설치 실패: {}", *link);
}

// Turns each kind of install error into one log line with the raw detail and one InstallFailure
// with the player's text. The kinds are tried in turn and the last is taken with std::get, which
// throws if the variant holds something else, so a new kind needs its own branch before that.
InstallFailure failure_of(const install::InstallError& error, std::string_view gta_dir) {
  using fault::FaultTag;
  if (const auto* e = std::get_if<install::InstallError::NotWritable>(&error.value)) {
    log::log(fmt::format("update failed: not writable: {}", e->text));
    return InstallFailure{
        fmt::format("설치 실패: GTA 폴더에 쓸 수 없습니다. {}",
                    fault::kind_message(fault::kind(FaultTag::Access), "")),
        "dl_access"};
  }
  if (const auto* e = std::get_if<install::InstallError::Io>(&error.value)) {
    // An Io error brings only text, so its fault kind is worked out from that text; a Download
    // error already carries its fault.
    const auto kind = fault::kind_from_os_error_text(e->text);
    log::log(fmt::format("update failed: io fault={} raw={}", fault::to_string(kind), e->text));
    // A link in the GTA folder changes only the message. The code still comes from the fault kind,
    // here and in the download branch.
    return InstallFailure{
        link_failure(e->text, gta_dir)
            .value_or(fmt::format("설치 실패: {}", fault::kind_message(kind, ""))),
        fault::machine_code(kind)};
  }
  const auto& d = std::get<install::InstallError::Download>(error.value);
  log::log(fmt::format("update failed: {} file(s), first {} fault={} raw={}", d.failed,
                       d.first.file, fault::to_string(d.first.fault), d.first.raw));
  // The link text wins over the general one, and the number of failed files then appears only in
  // the log.
  if (auto link = link_failure(d.first.raw, gta_dir))
    return InstallFailure{std::move(*link), fault::machine_code(d.first.fault)};
  return InstallFailure{
      fault::install_failure_text(d.failed, d.first.file, d.first.fault, CLOCK_AHEAD.load()),
      fault::machine_code(d.first.fault)};
}

}  // namespace

nlohmann::ordered_json InstallProgressPayload::to_json() const {
  nlohmann::ordered_json out;
  // Both counts must be set for this form; with just one of them the code below runs and writes
  // the one it has. ordered_json keeps insertion order, so the order of these statements is the
  // order on the wire.
  if (files_done && files_total) {
    // The install run's payload is a map on the wire: its keys in byte order.
    out["all_done"] = all_done;
    out["all_total"] = all_total;
    out["done"] = done;
    out["file"] = file;
    out["files_done"] = *files_done;
    out["files_total"] = *files_total;
    out["total"] = total;
    return out;
  }
  out["file"] = file;
  out["done"] = done;
  out["total"] = total;
  out["all_done"] = all_done;
  out["all_total"] = all_total;
  if (files_done) out["files_done"] = *files_done;
  if (files_total) out["files_total"] = *files_total;
  return out;
}

InstallProgressState install_progress_state(std::uint64_t all_total, std::uint32_t files_total,
                                            std::chrono::steady_clock::time_point now) {
  return InstallProgressState{install::progress_totals_new(all_total),
                              now - std::chrono::seconds(1), all_total, files_total};
}

void emit_install_progress(InstallProgressState& state, events::EventSink& sink,
                           const install::ProgressEvent& event,
                           std::chrono::steady_clock::time_point now) {
  // Read before progress_update changes the totals; comparing afterwards is how a finished file is
  // noticed.
  const std::uint32_t files_before = state.totals.files_done;
  // Runs for events that are then held back too, so the next emitted payload still has the full
  // sums.
  const std::uint64_t all_done = install::progress_update(state.totals, event);
  // After an event at 0 ms, ones at 40 and 90 ms are dropped and one at 100 ms goes out. If a file
  // finishes at 90 ms, that event goes out at once and the interval restarts there.
  if (state.totals.files_done == files_before && now - state.last_event < PROGRESS_INTERVAL) {
    return;
  }
  // Set before the emission, so a failing sink is also tried at most once per interval between
  // finished files.
  state.last_event = now;
  InstallProgressPayload payload{event.path,          event.done,
                                 event.total,         all_done,
                                 state.all_total,     state.totals.files_done,
                                 state.files_total};
  // The payload is built inside the try as well, so an exception from to_json ends here too and
  // does not reach the install.
  try {
    (void)sink.emit(INSTALL_PROGRESS_EVENT, payload.to_json());
  } catch (const std::exception& e) {
    // A failed emission changes nothing for the run.
    log::log(fmt::format("install progress event: {}", e.what()));
  }
}

void emit_install_progress(InstallProgressState& state, events::EventSink& sink,
                           const install::ProgressEvent& event) {
  emit_install_progress(state, sink, event, std::chrono::steady_clock::now());
}

std::uint64_t install_space_needed_mb(std::uint64_t remaining_bytes) {
  // A shift by 20 divides by 1,048,576. For 1,048,577 bytes whole is 1 and a remainder is left, so
  // rounded is 2 and the result 502. Testing the remainder, instead of adding to the bytes first,
  // cannot overflow.
  const std::uint64_t whole = remaining_bytes >> 20;
  const std::uint64_t rounded = (remaining_bytes & 0xFFFFF) != 0 ? whole + 1 : whole;
  // With nothing left to fetch the result is still 500, so a plan of removals alone also needs
  // that much room.
  return rounded + SPACE_MARGIN_MB;
}

std::expected<void, InstallFailure> run_install(events::EventSink& sink, std::string_view gta_dir,
                                                const install::InstallPlan& plan) {
  return run_install_with(sink, gta_dir, plan, InstallRunOptions{});
}

std::expected<void, InstallFailure> run_install_with(events::EventSink& sink,
                                                     std::string_view gta_dir,
                                                     const install::InstallPlan& plan,
                                                     const InstallRunOptions& options) {
  // 1. Room on the drive, before anything is opened or downloaded.
  const std::uint64_t need = install_space_needed_mb(install::remaining_bytes(plan, gta_dir));
  const auto free_mb =
      options.free_space ? options.free_space(gta_dir) : client::free_space(gta_dir);
  // When the free space cannot be found out, the check is skipped and the run goes on. Exactly the
  // needed amount is enough.
  if (free_mb && *free_mb < need) {
    return std::unexpected(InstallFailure{fault::no_space_text(need, *free_mb), "dl_no_space"});
  }

  // 2. The file server's client.
  std::string base;
  if (options.files_base) {
    base = *options.files_base;
  } else {
    auto endpoints = config::endpoints();
    if (!endpoints) {
      // The detail goes to the log only; the player gets the general text and the report an empty
      // code.
      log::log(fmt::format("http client: {}", endpoints.error()));
      return std::unexpected(
          InstallFailure{fault::kind_message(fault::kind(fault::FaultTag::Other), ""), ""});
    }
    base = endpoints->files_base;
  }
  auto client = http::files_client(base);
  if (!client) {
    log::log(fmt::format("http client: {}", client.error().text()));
    // The message follows the kind of the I/O error, but the code stays empty as no download has
    // begun.
    return std::unexpected(
        InstallFailure{fault::kind_message(fault::kind_of_io_error(client.error()), ""), ""});
  }

  // 3. The record of installed files.
  auto installed = install::load_installed(gta_dir);
  if (!installed) {
    const std::string text = installed.error().text();
    // Without a link in the way, the player sees the record's own error text unchanged.
    return std::unexpected(InstallFailure{link_failure(text, gta_dir).value_or(text), ""});
  }

  // 4. Totals over the download items.
  std::uint64_t all_total = 0;
  std::uint32_t files_total = 0;
  // Sums the full listed sizes, unlike the space check, which subtracts what partial downloads
  // hold. A 100 MB file with 40 MB already fetched adds 100 MB here but only 60 MB to the space
  // needed. Remove steps give null from fetched() and count for nothing.
  for (const install::PlanItem& item : plan) {
    if (const manifest::Entry* entry = item.fetched()) {
      all_total += entry->size;
      ++files_total;
    }
  }
  // The callback below holds this by reference, so it has to live until the install returns.
  InstallProgressState progress =
      install_progress_state(all_total, files_total, std::chrono::steady_clock::now());

  // 5. The install; the callback runs on this thread only.
  auto applied = install::apply_plan_with_policy(
      plan, gta_dir, *client, *installed,
      [&](const install::ProgressEvent& event) { emit_install_progress(progress, sink, event); },
      options.policy);
  if (!applied) return std::unexpected(failure_of(applied.error(), gta_dir));

  // 6. Files a security program removed or locked right after they were written.
  const std::vector<std::string> paths = install::entry_paths(plan);
  // Reached only after the install succeeded, so a file that cannot be read now was lost or locked
  // after it was written.
  const std::vector<std::string> gone = install::unreadable_targets(gta_dir, paths);
  if (gone.empty()) return {};
  log::log(fmt::format("antivirus: {} file(s) written by this update are gone, first {}",
                       gone.size(), gone.front()));
  // Names only the first file to the player; the total is in the log line above.
  return std::unexpected(
      InstallFailure{fault::antivirus_removed_text(backslashed(gone.front())), "av_removed"});
}

}  // namespace ruvo::commands
