#include <fmt/format.h>

#include <chrono>

#include "client/free_space.h"
#include "commands/helpers.h"
#include "commands/main_jobs.h"
#include "commands/records.h"
#include "commands/repair.h"
#include "commands/tasks.h"
#include "config/state.h"
#include "fault/fault.h"
#include "game/game.h"
#include "log/log.h"
#include "os/fs.h"
#include "record/record.h"
#include "relocate/relocate.h"
#include "util/util.h"

namespace ruvo::commands {

namespace fs = os::fs;

namespace {

constexpr std::string_view GAME_RUNNING_TEXT = "게임이 켜져 있습니다. 게임을 완전히 끈 뒤 다시 누르세요.";
constexpr std::string_view INVENTORY_FAILED_TEXT =
    "GTA 폴더 안의 파일 목록을 읽지 못했습니다 (바로가기 연결 폴더가 있거나 파일이 잠겨 있음). 폴더를 직접 "
    "C:\\Games\\GTA San Andreas 로 옮긴 뒤 \"폴더 바꾸기\" 로 고르세요.";
constexpr std::string_view DRIVE_ROOT_TEXT =
    "GTA 폴더가 드라이브 맨 위에 있어 통째로 옮길 수 없습니다. 게임 파일을 C:\\Games\\GTA San Andreas 같은 새 "
    "폴더에 직접 옮긴 뒤 \"폴더 바꾸기\" 로 고르세요.";
constexpr std::string_view TARGET_INSIDE_TEXT =
    "옮길 곳이 지금 GTA 폴더 안이라 옮길 수 없습니다. 게임 파일을 C:\\Games\\GTA San Andreas 같은 새 폴더에 직접 "
    "옮긴 뒤 \"폴더 바꾸기\" 로 고르세요.";
constexpr std::string_view ALREADY_PLACED_TEXT = "GTA 폴더가 이미 알맞은 곳에 있어 옮기지 않아도 됩니다.";
constexpr char LINK_TEXT[] =
    "GTA 폴더({})는 {} 폴더로 이어진 바로가기 연결 폴더라서 옮길 수 없습니다. 이어진 실제 폴더를 \"폴더 바꾸기\" 로 "
    "고른 뒤 다시 눌러 주세요.";

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The download texts of these two kinds would mislead here: a full disk is the drive the
// files go to, which need not be the GTA folder's, and nothing is downloaded.
constexpr char NO_SPACE_ON_DRIVE_TEXT[] = "디스크 공간이 부족합니다. {} 드라이브의 공간을 비운 뒤 다시 시도하세요.";
constexpr std::string_view MOVE_OTHER_TEXT =
    "파일을 옮기는 중 문제가 생겼습니다. 다시 시도하세요. 계속되면 설정의 로그 보내기를 눌러 주세요.";

// `written` is where the failed write went: its drive is the one to free.
std::string move_failed_text(const os::IoError& error, std::string_view written) {
  const fault::DownloadFaultKind kind = fault::kind_of_io_error(error);
  const auto root = relocate::drive_root(written);
  std::string message;
  if (kind.tag == fault::FaultTag::NoSpace && root) {
    message = fmt::format(NO_SPACE_ON_DRIVE_TEXT, root->substr(0, 2));
  } else if (kind.tag == fault::FaultTag::Other) {
    message = MOVE_OTHER_TEXT;
  } else {
    message = fault::kind_message(kind, "");
  }
  // The message's own sentence ends where the text's sentence does.
  while (message.ends_with('.')) message.pop_back();
  return fmt::format("GTA 폴더를 옮기지 못했습니다: {}. 원래 폴더는 그대로이며 계속 그 폴더로 실행합니다.", message);
}

// Whether a target name is taken: anything there, a link that leads nowhere included, or a
// parent that is no folder (a file named Games), in which no folder can be made.
bool name_taken(std::string_view path) {
  if (fs::symlink_metadata(path) || fs::metadata(path)) return true;
  const std::string parent = fs::parent(path);
  if (parent.empty()) return false;
  if (const auto meta = fs::metadata(parent)) return !meta->is_dir;
  return fs::symlink_metadata(parent).has_value();
}

// An event sink that drops everything, for a move started without the application.
struct NoEvents final : events::EventSink {
  bool emit(std::string_view, nlohmann::ordered_json) override { return false; }
};

std::unexpected<RelocateFailure> mapped(std::string text) { return std::unexpected(RelocateFailure{std::move(text)}); }

bool holds_game(std::string_view folder) {
  const auto exe = fs::metadata(fs::join(folder, game::GTA_EXE));
  return exe && exe->is_file;
}

}  // namespace

}  // namespace ruvo::commands

namespace ruvo::record {

template <>
struct Describe<commands::MoveRecord> {
  static constexpr std::string_view name = "MoveRecord";
  static constexpr auto fields =
      std::tuple{required("from", &commands::MoveRecord::from), required("to", &commands::MoveRecord::to)};
};

}  // namespace ruvo::record

namespace ruvo::commands {

namespace {

// Written before anything is moved and removed once the settings name the folder where the
// game is: a launcher killed in between finds it at the next start.
os::IoResult<void> save_move_record(const MoveRecord& move) {
  const auto path = move_record_path();
  if (!path) return std::unexpected(os::IoError::from_kind(os::ErrorKind::NotFound, "no settings folder"));
  if (auto made = fs::create_dir_all(fs::parent(*path)); !made) return made;
  return fs::write_atomic(*path, *path + ".tmp", record::to_pretty_text(record::to_json(move)));
}

void drop_move_record() {
  const auto path = move_record_path();
  if (!path) return;
  if (auto removed = fs::remove_file(*path); !removed && removed.error().kind != os::ErrorKind::NotFound)
    log::log(fmt::format("relocate: record of the move not removed: {}", removed.error().text()));
}

// A failed move may still have left its work folder (its own clean-up failed): the record
// stays for the next start to remove it.
void settle_failed_move(std::string_view target) {
  if (auto removed = relocate::remove_work_folder(target); !removed) {
    log::log(fmt::format("relocate: work folder not removed: {}", removed.error().text()));
    return;
  }
  drop_move_record();
}

}  // namespace

std::optional<std::string> move_record_path() {
  auto folder = config::settings_folder();
  if (!folder) return std::nullopt;
  return fs::join(*folder, "relocate.json");
}

void finish_interrupted_move() {
  const auto path = move_record_path();
  if (!path) return;
  auto bytes = fs::read(*path);
  if (!bytes) return;
  auto move = record::read<MoveRecord>(*bytes);
  if (!move) {
    log::log(fmt::format("relocate: unreadable record of an interrupted move removed: {}", move.error()));
    drop_move_record();
    return;
  }

  // Only a record the move itself wrote is acted on: anything else could name any folder
  // to remove or to switch the settings to.
  if (!relocate::is_move_target(move->to)) {
    log::log(fmt::format("relocate: record of an interrupted move dropped: its target is no folder the move makes: {}",
                         move->to));
    drop_move_record();
    return;
  }
  const Saved saved = load_state();
  const bool saved_target = saved.gta_dir && relocate::same_path(*saved.gta_dir, move->to);
  const bool saved_source = saved.gta_dir && !move->from.empty() && relocate::same_path(*saved.gta_dir, move->from);
  if (!saved_target && !saved_source) {
    log::log(fmt::format("relocate: record of an interrupted move dropped: its source is not the saved GTA folder: {}",
                         move->from));
    drop_move_record();
    return;
  }
  // The settings still name the old folder while the game is at the target: the move went
  // through but was not saved.
  if (!saved_target && holds_game(move->to)) {
    if (auto finished = validate_and_save_gta_dir(move->to)) {
      log::log("relocate: finished the interrupted move");
    } else if (holds_game(move->from)) {
      // A copy: the old folder is still there and still saved.
      log::log(fmt::format("relocate: the interrupted move's copy was not taken: {}", finished.error()));
    } else if (auto back = fs::rename(move->to, move->from); back) {
      log::log(fmt::format("relocate: moved back after an interrupted move: {}", finished.error()));
    } else {
      log::log(fmt::format("relocate: the interrupted move can be neither saved ({}) nor undone ({})",
                           finished.error(), back.error().text()));
      return;
    }
  }
  if (auto removed = relocate::remove_work_folder(move->to); !removed) {
    log::log(fmt::format("relocate: work folder of an interrupted move not removed: {}", removed.error().text()));
    return;
  }
  drop_move_record();
}

std::expected<std::string, RelocateFailure> relocate_gta_blocking(const std::string& gta_folder, const App& app,
                                                                  const std::shared_ptr<WorkLock>& work_lock) {
  auto hold = work_lock->lock();
  if (!hold) return mapped(hold.error());
  if (game::is_gta_running()) return mapped(std::string(GAME_RUNNING_TEXT));
  // Before the inventory: a whole drive is not listed.
  if (relocate::is_drive_root(gta_folder)) return mapped(std::string(DRIVE_ROOT_TEXT));
  if (is_player_folder(gta_folder)) return mapped(std::string(PLAYER_FOLDER_TEXT));
  if (relocate::already_placed(gta_folder)) return mapped(std::string(ALREADY_PLACED_TEXT));

  const auto files = relocate::list_files(gta_folder);
  if (!files) {
    log::log(fmt::format("relocate: inventory failed: {}", files.error().text()));
    return mapped(std::string(INVENTORY_FAILED_TEXT));
  }
  std::uint64_t bytes = 0;
  for (const relocate::ListedFile& file : *files) bytes += file.size;
  const std::uint64_t need_mb = bytes / 1'048'576 + 1;

  const auto target = relocate::suggest_target(
      gta_folder, need_mb, [](std::string_view folder) { return client::free_space(folder); },
      [](std::string_view path) { return name_taken(path); });
  if (!target) return mapped(fault::no_space_text(need_mb + 500, client::free_space("C:\\").value_or(0)));
  if (relocate::within(gta_folder, *target)) return mapped(std::string(TARGET_INSIDE_TEXT));
  // A rename would move the link alone, and what it leads to is a folder the player did not
  // choose. The paths are the point of the text: it goes to the player whole.
  if (relocate::is_link(gta_folder)) {
    const auto real = relocate::real_folder(gta_folder);
    if (!real) return mapped(std::string(INVENTORY_FAILED_TEXT));
    return std::unexpected(RelocateFailure{
        fmt::format(LINK_TEXT, util::to_valid_utf8(relocate::without_trailing_separators(gta_folder)),
                    util::to_valid_utf8(*real)),
        true});
  }

  // The next start acts on the record only while the settings name the folder it moves
  // from: a folder found through the SA-MP client's registry value is saved first, as it
  // is (one the launcher cannot write to is what the move is for).
  if (const Saved saved = load_state(); !saved.gta_dir || !relocate::same_path(*saved.gta_dir, gta_folder)) {
    const std::string source = util::to_valid_utf8(gta_folder);
    if (auto named = update_state([&](Saved& s) { s.gta_dir = source; }); !named) return mapped(named.error());
  }
  if (auto recorded = save_move_record(MoveRecord{util::to_valid_utf8(gta_folder), util::to_valid_utf8(*target)});
      !recorded) {
    log::log(fmt::format("relocate: the move could not be recorded: {}", recorded.error().text()));
    return mapped(move_failed_text(recorded.error(), move_record_path().value_or("")));
  }

  const bool same_drive = relocate::same_drive(gta_folder, *target);
  NoEvents no_events;
  RelocateProgress progress(app ? *app : static_cast<events::EventSink&>(no_events));
  const auto start = std::chrono::steady_clock::now();
  const auto moved = relocate::move_tree(gta_folder, *target, same_drive, [&](std::uint64_t done, std::uint64_t total) {
    emit_relocate_progress(progress, done, total);
  });
  if (!moved) {
    log::log(fmt::format("relocate: failed after {} ms: {}", elapsed_ms(start), moved.error().text()));
    settle_failed_move(*target);
    return mapped(move_failed_text(moved.error(), *target));
  }
  const auto reason = location_class(gta_folder, true);
  log::log(fmt::format("relocate: {} {} files {} MB in {} ms, reason={} same_drive={}",
                       moved->copied ? "Copied" : "Renamed", files->size(), need_mb, elapsed_ms(start),
                       reason.value_or("-"), same_drive));

  const std::string shown_target = util::to_valid_utf8(*target);
  if (auto saved = validate_and_save_gta_dir(*target); !saved) {
    if (moved->copied) {
      drop_move_record();
      return mapped(saved.error());
    }
    // After a rename the old folder is gone: put it back so the saved folder stays valid.
    if (auto back = fs::rename(*target, gta_folder); !back) {
      log::log(fmt::format("relocate: saving the new folder failed: {}; moving back failed: {}", saved.error(),
                           back.error().text()));
      // The record stays: the next start tries the save again. The text names the place
      // the game is now, so it reaches the player whole.
      return std::unexpected(RelocateFailure{
          fmt::format("GTA 폴더를 {} 로 옮겼지만 설정에 저장하지 못했습니다. \"폴더 바꾸기\" 로 이 폴더를 골라 주세요.",
                      shown_target),
          true});
    }
    drop_move_record();
    log::log("relocate: moved back after the new folder was refused");
    return mapped(saved.error());
  }
  drop_move_record();
  if (moved->copied) {
    return fmt::format("GTA 폴더를 {} 에 복사했고 이제 이 폴더로 실행합니다. 원래 폴더({})는 그대로 있으니 확인 후 지워도 됩니다.",
                       shown_target, util::to_valid_utf8(gta_folder));
  }
  return fmt::format("GTA 폴더를 {} 로 옮겼습니다. 이제 이 폴더로 실행합니다.", shown_target);
}

void relocate_gta(Task& task) {
  const std::optional<std::string> gta = gta_dir(load_state());
  if (!gta) return task.fail(GTA_DIR_MISSING);
  auto outcome = task.blocking([gta = *gta, app = task.app(), lock = task.ctx().work_lock] {
    return relocate_gta_blocking(gta, app, lock);
  });
  if (!outcome) return task.fail(outcome.error());
  if (!*outcome) {
    const RelocateFailure& failure = outcome->error();
    return failure.whole ? task.reject_unmapped(failure.text) : task.fail(failure.text);
  }
  // The pending plan was made for the old folder.
  if (auto cleared = task.ctx().plan.set(std::nullopt); !cleared) return task.fail(cleared.error());
  task.resolve_json(compact(nlohmann::ordered_json(**outcome)));
}

}  // namespace ruvo::commands
