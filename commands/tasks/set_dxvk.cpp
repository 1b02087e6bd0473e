/*
 * Adds or removes a replacement d3d9.dll in the GTA folder. The task entry takes the folder from
 * the saved state and runs a blocking job, which classifies the d3d9.dll found there and hands
 * that kind to the on or off path. Switching on refuses as early as it can: the present DLL, then
 * the known digest, then the Vulkan probe, and only then the download, which stays in memory until
 * its hash matches. Both paths call clear_perf_state, and both report success or failure as text
 * for the player.
 */
#include <fmt/format.h>

#include "commands/helpers.h"
#include "commands/perf_mode.h"
#include "commands/records.h"
#include "commands/tasks.h"
#include "config/config.h"
#include "fault/fault.h"
#include "hash/hash.h"
#include "http/http.h"
#include "http/sink.h"
#include "log/log.h"
#include "os/fs.h"

namespace ruvo::commands {

namespace fs = os::fs;

namespace {

constexpr std::string_view OTHER_D3D9_TEXT =
    "GTA 폴더에 다른 d3d9.dll (ENB, ReShade 같은 그래픽 모드) 이 있어 켤 수 없습니다.";
constexpr std::string_view NO_VULKAN_TEXT =
    "이 PC 의 그래픽카드(또는 드라이버)는 성능 모드를 지원하지 않습니다. 그래픽 드라이버를 업데이트한 뒤 다시 "
    "시도하세요.";
constexpr std::string_view PROBE_UNKNOWN_TEXT =
    "그래픽카드가 성능 모드를 지원하는지 확인하지 못했습니다. 잠시 뒤 다시 해 주세요.";
constexpr std::string_view NO_DIGEST_TEXT =
    "이 버전의 런처는 성능 모드 파일을 확인할 수 없어 켤 수 없습니다.";

// The library is a few megabytes; a body beyond this is refused rather than held.
constexpr std::size_t BODY_LIMIT = 64 * 1024 * 1024;

// Collects the download in memory so that it can be hashed before any of it is written to disk.
struct MemoryWriter final : http::Writer {
  std::string bytes;
  os::IoResult<void> write_all(std::string_view chunk) override {
    // The size is tested before the append, so the buffer never grows past the limit. With
    // 67,108,000 of the 67,108,864 bytes held, a chunk of 864 still fits and one of 865 ends the
    // download.
    if (bytes.size() + chunk.size() > BODY_LIMIT) {
      return std::unexpected(os::IoError::from_kind(os::ErrorKind::InvalidData, "download larger than expected"));
    }
    bytes.append(chunk);
    return {};
  }
};

// Gives the player the general message for the kind of error; the callers log the detailed text
// themselves first.
std::string fault_message(const os::IoError& error) {
  return fault::kind_message(fault::kind_of_io_error(error), "");
}

// A present "dxvk" counts as success without a new download, and "other" is refused so that
// another mod's DLL is not overwritten. Any other kind goes on to the checks below.
std::expected<std::string, std::string> switch_on(std::string_view gta_dir, const std::string& kind) {
  if (kind == "dxvk") return std::string("성능 모드가 이미 켜져 있습니다.");
  if (kind == "other") return std::unexpected(std::string(OTHER_D3D9_TEXT));
  // Without a digest nothing fetched could be checked: refuse before the probe and the download.
  const std::optional<std::string> digest = dxvk_d3d9_sha256();
  if (!digest) return std::unexpected(std::string(NO_DIGEST_TEXT));
  const std::string probe = probe_vulkan_child();
  log::log(fmt::format("performance mode: vulkan probe = {}", probe));
  if (probe == "no_device" || probe == "missing") return std::unexpected(std::string(NO_VULKAN_TEXT));
  // "unknown" (timed out, could not start, printed something else) found no device either.
  if (probe != "ok") return std::unexpected(std::string(PROBE_UNKNOWN_TEXT));

  auto endpoints = config::endpoints();
  if (!endpoints) return std::unexpected(endpoints.error());
  auto client = http::files_client(endpoints->files_base);
  if (!client) {
    log::log(fmt::format("http client: {}", client.error().text()));
    return std::unexpected(fault_message(client.error()));
  }
  MemoryWriter body;
  if (auto got = http::download_into(*client, DXVK_D3D9_PATH, body, [](std::uint64_t) {}); !got) {
    log::log(fmt::format("dxvk download: {}", got.error().text()));
    return std::unexpected(fmt::format("성능 모드 파일을 받지 못했습니다. {}", fault_message(got.error())));
  }
  // Nothing reaches the GTA folder before the whole file matches.
  if (hash::sha256_hex(body.bytes) != *digest) {
    return std::unexpected(std::string("받은 파일이 맞지 않습니다. 잠시 뒤 다시 해 주세요."));
  }
  // The temporary file is in the same folder, so the rename stays on one volume and d3d9.dll
  // appears under its real name only once it is completely written.
  const std::string temp = fs::join(gta_dir, "d3d9.dll.ruvo_tmp");
  if (auto written = fs::write(temp, body.bytes); !written) return std::unexpected(written.error().text());
  if (auto renamed = fs::rename(temp, fs::join(gta_dir, "d3d9.dll")); !renamed) {
    return std::unexpected(renamed.error().text());
  }
  // Reached only after the rename, so a failed switch leaves this state as it was.
  clear_perf_state();
  return std::string("성능 모드를 켰습니다. 게임이 검게 나오거나 튕기면 다시 꺼 주세요.");
}

// The state is cleared first, so that happens even when there is nothing to remove or the deletion
// fails. A DLL of kind "other" is reported as already off and stays in place.
std::expected<std::string, std::string> switch_off(std::string_view gta_dir, const std::string& kind) {
  clear_perf_state();
  if (kind != "dxvk") return std::string("성능 모드가 이미 꺼져 있습니다.");
  // Windows refuses to delete a DLL that a running process has loaded, hence the advice in the
  // error text to close the game.
  if (auto removed = fs::remove_file(fs::join(gta_dir, "d3d9.dll")); !removed) {
    return std::unexpected(
        fmt::format("d3d9.dll 을 지우지 못했습니다 (게임을 끄고 다시 해 주세요): {}", removed.error().text()));
  }
  return std::string("성능 모드를 껐습니다.");
}

}  // namespace

std::expected<std::string, std::string> set_dxvk_blocking(std::string_view gta_dir, bool on) {
  const std::string kind = perf_d3d9_kind(gta_dir);
  return on ? switch_on(gta_dir, kind) : switch_off(gta_dir, kind);
}

void set_dxvk(Task& task) {
  const bool on = task.flag("on");
  const std::optional<std::string> gta = gta_dir(load_state());
  if (!gta) return task.fail(GTA_DIR_MISSING);
  // The job owns a copy of the folder path; the second function turns the success text into a JSON
  // string.
  task.finish(task.blocking([gta = *gta, on] { return set_dxvk_blocking(gta, on); }),
              [](const std::string& text) { return compact(nlohmann::ordered_json(text)); });
}

}  // namespace ruvo::commands
