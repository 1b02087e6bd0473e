/*
 * Carries out the single steps of a launch, from the manifest and the update plan through the disk
 * checks, install and verification to the runtime packs and the patch of the executable. A failing
 * step mostly hands back the Korean text for the player, while the technical detail goes to the
 * log. The preflight and the install work from the same kind of plan. Verification compares files
 * with a manifest, or without one with the digests recorded at install time. The hashed-byte
 * figures in the log are differences of a running counter read before and after the work.
 */
#include "launch/steps.h"

#include <fmt/format.h>

#include <chrono>

#include "config/config.h"
#include "env/env.h"
#include "client/free_space.h"
#include "client/links.h"
#include "client/path_key.h"
#include "client/samp_cfg.h"
#include "fault/fault.h"
#include "hash/hash.h"
#include "hash/parallel.h"
#include "install/code_files.h"
#include "install/store.h"
#include "install/verify.h"
#include "http/http.h"
#include "log/log.h"
#include "os/env.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::commands {

namespace {

// Shared by the online and the offline check, so the player gets the same advice from both; the
// braces take the comma-separated paths.
constexpr std::string_view kChangedFilesText = "게임 파일이 바뀌었거나 없습니다 ({}). 전체 검사를 실행해 복구하세요.";

// The separator depends on text already written, not on the item's position, so leading empty
// items leave no trace: "", "a", "b" with ", " gives "a, b".
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// The player's text for a link in the GTA folder, else the error's own text.
std::string gta_error_text(std::string text, std::string_view gta_dir) {
  // The link check reads the text before anything is moved; the text itself is given away only
  // when no replacement came back.
  auto link = client::link_in_way_message(text, gta_dir, client::LinkPlace::GtaFolder);
  return link ? std::move(*link) : std::move(text);
}

// Only NotWritable and Io carry a text of their own; the other errors fall back to their debug
// form, which suits the log more than the player.
std::string install_error_text(const install::InstallError& error) {
  if (const auto* e = std::get_if<install::InstallError::NotWritable>(&error.value)) return e->text;
  if (const auto* e = std::get_if<install::InstallError::Io>(&error.value)) return e->text;
  return install::debug_string(error);
}

// The offline check's files: the code files that run as code. The client's patches.json is
// one of the code files, yet the launcher itself rewrites it (the HD-texture switch), so
// its recorded digest says nothing offline.
bool runs_as_code(std::string_view path) {
  // The cheap list check comes first. The extension test then ignores ASCII case, so "CORE.ASI"
  // counts as code.
  if (!install::is_code_file(path)) return false;
  const std::string name = util::ascii_lowercase(path);
  return name.ends_with(".dll") || name.ends_with(".asi") || name.ends_with(".exe");
}

// A system clock set before 1970 gives a negative count, which becomes 0 here instead of wrapping
// to a huge unsigned number.
std::uint64_t unix_nanos() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace

// A missing user files folder is a failure, not a step to skip: without that path there is nowhere
// to create the SA-MP folder.
std::expected<void, std::string> prepare_samp_user_dir(const std::optional<std::string>& user_files) {
  if (!user_files) return std::unexpected(std::string("GTA 사용자 폴더를 찾을 수 없습니다."));
  if (auto made = client::ensure_samp_user_folder(*user_files); !made)
    return std::unexpected(fmt::format("SA-MP 사용자 폴더를 준비하지 못했습니다: {}", made.error().text()));
  return {};
}

std::expected<ManifestStep, std::string> launch_step_manifest_locked(std::optional<std::uint64_t> stored_version,
                                                                     std::string_view gta_dir) {
  auto endpoints = config::endpoints();
  if (!endpoints) return std::unexpected(endpoints.error());
  auto client = http::files_client(endpoints->files_base);
  if (!client) return std::unexpected(client.error().text());
  // A failed fetch does not end the step. The result is passed on as it is, value or error, and
  // launch_update_status turns either into a status; only endpoint, client, record and plan
  // failures return early.
  auto fetched = fetch_manifest(*client, stored_version);
  auto installed = install::load_installed(gta_dir);
  if (!installed) return std::unexpected(gta_error_text(installed.error().text(), gta_dir));
  const std::uint64_t before = hash::hashed_bytes();
  auto status = install::launch_update_status(fetched, gta_dir, *installed);
  if (!status) return std::unexpected(gta_error_text(status.error().text(), gta_dir));
  log::log(fmt::format("[launch] plan hashed {} bytes", hash::hashed_bytes() - before));
  ManifestStep out{std::move(*status), std::nullopt};
  // The move has to wait until the status is computed, since the planner reads the same `fetched`;
  // moving earlier would hand it an emptied manifest.
  if (fetched) out.manifest = std::move(*fetched);
  return out;
}

// Rounds up to whole mebibytes and adds a reserve of 500; with nothing left to download a flat 300
// is enough. One byte gives 0 + 1 + 500 = 501, exactly 1048576 bytes also give 501, and 1048577
// give 502.
std::uint64_t preflight_need_mb(std::uint64_t remaining) {
  if (remaining == 0) return 300;
  return (remaining >> 20) + ((remaining & 0xFFFFF) != 0 ? 1 : 0) + 500;
}

std::expected<void, std::string> launch_step_preflight(std::string_view gta_dir, const install::InstallPlan& plan) {
  // The process id and the nanosecond time keep the name apart from a probe left by an earlier
  // launch or made by a parallel one.
  const std::string probe =
      os::fs::join(gta_dir, fmt::format(".ruvo-write-probe-{}-{}", os::env::process_id(), unix_nanos()));
  if (auto made = os::fs::write_new(probe, ""); !made) {
    log::log(fmt::format("preflight gta write: {}", made.error().text()));
    return std::unexpected(std::string("GTA 폴더에 쓸 수 없습니다. 쓰기 가능한 폴더로 옮기세요."));
  }
  // A probe that was written but cannot be deleted also fails the step, so a launch does not go on
  // while leaving stray files in the game folder.
  if (auto removed = os::fs::remove_file(probe); !removed) {
    log::log(fmt::format("preflight gta probe cleanup: {}", removed.error().text()));
    return std::unexpected(std::string("GTA 폴더의 쓰기 확인 파일을 지우지 못했습니다. 백신 검사 후 다시 시작하세요."));
  }
  if (auto probed = install::write_probe(gta_dir); !probed) {
    // The log gets the raw text in every case; the player sees the link message when a link is the
    // cause, else the general advice about folder permissions.
    const std::string text = install_error_text(probed.error());
    log::log(fmt::format("preflight RUVO write: {}", text));
    if (auto link = client::link_in_way_message(text, gta_dir, client::LinkPlace::GtaFolder))
      return std::unexpected(std::move(*link));
    return std::unexpected(std::string("RUVO 폴더에 쓸 수 없습니다. 폴더 권한을 확인하세요."));
  }
  const std::uint64_t need = preflight_need_mb(install::remaining_bytes(plan, gta_dir));
  // An unknown amount of free space does not stop the launch, and having exactly the needed amount
  // passes: with need 501, 501 free is enough and 500 is not.
  if (auto free = client::free_space(gta_dir); free && *free < need)
    return std::unexpected(fault::no_space_text(need, *free));
  return {};
}

std::expected<void, InstallFailure> launch_step_install_locked(const install::InstallPlan& plan,
                                                               std::string_view gta_dir, events::EventSink& sink) {
  return run_install(sink, gta_dir, plan);
}

std::expected<void, InstallFailure> launch_step_verify_locked(const manifest::Manifest& manifest,
                                                              std::string_view gta_dir,
                                                              const std::vector<std::string>& installed) {
  const std::uint64_t before = hash::hashed_bytes();
  auto differing = install::verify_files(manifest, gta_dir);
  log::log(fmt::format("[launch] final check hashed {} bytes", hash::hashed_bytes() - before));
  if (!differing) return {};
  // Narrows the differing files to those this launch wrote and can no longer read. They are
  // handled before the plain mismatch because the player needs other advice; the report code
  // "av_removed" marks this case.
  const auto gone = install::unreadable_listed_targets(gta_dir, *differing, installed);
  if (!gone.empty()) {
    log::log(fmt::format("antivirus: {} just written file(s) are gone at verify, first {}", gone.size(), gone.front()));
    const std::string& first = gone.front();
    // Keeps the part after the last separator of either kind, so "data/core.dll" is shown as
    // "core.dll"; a path without a separator is shown whole. Only the first file is named to the
    // player.
    const auto cut = first.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? first : first.substr(cut + 1);
    return std::unexpected(InstallFailure{fault::antivirus_removed_text(name), "av_removed"});
  }
  // The empty code sets an ordinary mismatch apart from the antivirus case above.
  return std::unexpected(InstallFailure{fmt::format(fmt::runtime(kChangedFilesText), join(*differing, ", ")), ""});
}

std::expected<void, InstallFailure> launch_step_verify_offline_locked(std::string_view gta_dir) {
  auto installed = install::load_installed(gta_dir);
  if (!installed)
    return std::unexpected(InstallFailure{gta_error_text(installed.error().text(), gta_dir), ""});
  // Holds pointers into installed->files, so `installed` must stay alive and unchanged until the
  // end of the function. The flat list gives the parallel loop an index to work by.
  std::vector<std::pair<const std::string*, const install::InstalledFile*>> code;
  for (const auto& [path, recorded] : installed->files) {
    if (runs_as_code(path)) code.emplace_back(&path, &recorded);
  }
  // One char per file, not vector<bool>, whose packed bits would make threads writing neighbouring
  // results race. Starting at 0 means a refused path, a link or a failed hash counts as differing
  // without further code.
  std::vector<char> same(code.size(), 0);
  hash::for_each_index(code.size(), hash::default_threads(), [&](std::size_t i) {
    const auto& [path, recorded] = code[i];
    // The recorded path is checked, and links on the way are ruled out, before the file is opened.
    auto rel = install::checked_rel_path(*path);
    if (rel && install::ensure_no_links(gta_dir, *rel)) {
      auto digest = hash::hash_file(os::fs::join(gta_dir, *rel));
      // The digest has two layers, and both must hold a value before size and hash are compared.
      // Lowercasing both hashes lets hex digits match whatever their case.
      same[i] = digest && *digest && (*digest)->size == recorded->size &&
                util::ascii_lowercase((*digest)->sha256) == util::ascii_lowercase(recorded->sha256);
    }
    return true;
  });
  std::vector<std::string> differing;
  // Collected after the parallel loop and in the order of the record, so the message does not
  // depend on which thread finished first.
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (same[i] == 0) differing.push_back(*code[i].first);
  }
  log::log(fmt::format("[launch] offline code check: {} file(s) differ", differing.size()));
  if (differing.empty()) return {};
  return std::unexpected(InstallFailure{fmt::format(fmt::runtime(kChangedFilesText), join(differing, ", ")), ""});
}

guard::GuardReport launch_step_guard(std::string_view gta_dir, const std::optional<std::set<std::string>>& own_paths) {
  return restore_from_virtualstore(gta_dir, own_paths, true);
}

std::expected<prefetch::PrefetchStats, std::string> launch_step_runtime_locked(events::EventSink& sink) {
  auto dir = prefetch::prefetch_dir();
  if (!dir) return std::unexpected(std::string("LOCALAPPDATA 없음"));
  auto endpoints = config::endpoints();
  if (!endpoints) return std::unexpected(endpoints.error());
  auto client = http::files_client(endpoints->files_base);
  if (!client) return std::unexpected(client.error().text());
  // The callback borrows `sink` by reference, so the sink must outlive the sync.
  return prefetch::sync_packs(*client, *dir, [&sink](std::string_view name, std::uint64_t done, std::uint64_t total) {
    emit_prefetch_progress(sink, name, done, total);
  });
}

std::expected<std::uint32_t, std::string> launch_step_audio() { return env::count_audio_outputs(); }

client::LaaOutcome launch_step_laa(std::string_view gta_dir) { return client::patch_large_address_aware(gta_dir); }

}  // namespace ruvo::commands

namespace ruvo::launch {

std::string exit_code_text(std::optional<std::int32_t> code) {
  return code ? std::to_string(*code) : std::string("unknown");
}

bool folder_in_program_files_or_readonly(std::string_view gta_dir) {
  const std::string text = util::to_valid_utf8(gta_dir);
  for (auto risk : client::path_risk_classes(text))
    if (risk == "program_files") return true;
  // A folder whose metadata cannot be read counts as not read-only, so only the Program Files test
  // can make it risky then.
  auto meta = os::fs::metadata(gta_dir);
  return meta && meta->readonly;
}

LaaVerdict laa_verdict(const client::LaaOutcome& outcome, std::string_view gta_dir) {
  if (std::holds_alternative<client::LaaOutcome::Patched>(outcome.kind)) return {"ok", std::nullopt, std::nullopt};
  if (std::holds_alternative<client::LaaOutcome::Already>(outcome.kind)) return {"already", std::nullopt, std::nullopt};
  if (std::holds_alternative<client::LaaOutcome::SkippedNotUs>(outcome.kind))
    return {"skipped_not_us", "이 GTA 실행 파일은 지원하는 1.0 US 버전이 아닙니다. 게임 파일을 확인하세요.", std::nullopt};
  // std::get throws for any other alternative, so a new outcome kind needs its own branch above
  // this line.
  const auto& error = std::get<client::LaaOutcome::Error>(outcome.kind);
  const bool risky_folder = folder_in_program_files_or_readonly(gta_dir);
  std::string warning;
  if (error.os_error == 32) {
    warning = "게임 파일을 다른 프로그램이 사용 중입니다. 게임을 끄고 다시 시작하세요.";
  } else if (error.os_error == 5) {
    // Code 5 alone does not tell the folder's fault from an antivirus block, so the folder decides
    // which advice the player gets.
    warning = risky_folder ? "GTA 폴더가 읽기 전용이거나 Program Files 안에 있습니다. 쓰기 가능한 폴더로 옮기세요."
                           : "백신이 GTA 실행 파일을 막았을 수 있습니다. 백신 격리 내역과 폴더 권한을 확인하세요.";
  } else {
    warning = "GTA 실행 파일을 고치지 못했습니다. 백신 격리 내역과 폴더 권한을 확인하세요.";
  }
  // An error with code 5 gives the word "failed:5", one without a code "failed:unknown".
  return {fmt::format("failed:{}", exit_code_text(error.os_error)), std::move(warning),
          fmt::format("laa failed: {}", error.message)};
}

// Uses the same word as a patch error without a code, so the report treats both alike; the line
// for the log tells them apart.
LaaVerdict laa_join_failure(std::string_view text) {
  return {"failed:unknown", "GTA 실행 파일을 확인하지 못했습니다. 다시 시도하세요.", fmt::format("laa worker: {}", text)};
}

}  // namespace ruvo::launch
