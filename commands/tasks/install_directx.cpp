#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <random>

#include "commands/perf_mode.h"
#include "commands/records.h"
#include "commands/tasks.h"
#include "fault/fault.h"
#include "game/game.h"
#include "hash/hash.h"
#include "http/http.h"
#include "log/log.h"
#include "os/fs.h"
#include "os/session.h"
#include "os/shell.h"
#include "util/util.h"

namespace ruvo::commands {

namespace fs = os::fs;

namespace {

constexpr std::string_view SETUP_URL =
    "https://download.microsoft.com/download/1/7/1/1718CCC4-6315-4D8E-9543-8E28A4E18C4C/dxwebsetup.exe";
constexpr std::string_view FALLBACK_PAGE = "https://www.microsoft.com/download/details.aspx?id=35";
// Empty until the digest of Microsoft's web setup is filled in; until then the command
// downloads nothing and opens the fallback page.
constexpr std::string_view SETUP_SHA256 = "";
constexpr std::uint64_t DOWNLOAD_TIMEOUT_SECONDS = 120;
constexpr std::string_view UNCHECKED_TEXT =
    "DirectX 설치 파일을 확인할 수 없어 Microsoft 페이지를 열었습니다. 그 페이지에서 받아 설치해 "
    "주세요.";
constexpr std::string_view CHANGED_TEXT =
    "Microsoft 가 설치 파일을 바꿨습니다. 열린 Microsoft 페이지에서 받아 설치해 주세요.";
// When the page did not open, the player is told so and where to get the runtime.
constexpr std::string_view GET_IT_YOURSELF =
    " Microsoft 웹사이트에서 DirectX 최종 사용자 런타임을 받아 설치해 주세요.";
constexpr std::string_view UNCHECKED_NOT_OPENED_TEXT =
    "DirectX 설치 파일을 확인할 수 없는데 Microsoft 페이지도 열지 못했습니다.";
constexpr std::string_view CHANGED_NOT_OPENED_TEXT =
    "Microsoft 가 설치 파일을 바꿨는데 Microsoft 페이지도 열지 못했습니다.";
constexpr std::string_view ALREADY_RUNNING_TEXT = "DirectX 설치가 이미 진행 중입니다. 끝난 뒤 다시 눌러 주세요.";

// One setup at a time: a second one would race the first for the prompt and the files.
std::mutex setup_running;

std::string setup_url() {
#ifdef RUVO_TEST_HOOKS
  // Loopback only, so a test build cannot be pointed at another machine's program.
  if (auto url = util::env_var("RUVO_TEST_DIRECTX_URL");
      url && (url->starts_with("https://127.0.0.1:") || url->starts_with("http://127.0.0.1:"))) {
    return *url;
  }
#endif
  return std::string(SETUP_URL);
}

std::optional<std::string> setup_sha256() {
  std::string digest(SETUP_SHA256);
#ifdef RUVO_TEST_HOOKS
  // An empty value stands for a build that knows no digest.
  if (auto hook = util::env_var("RUVO_TEST_DIRECTX_SHA256");
      hook && (hook->empty() || hook->size() == 64)) {
    digest = *hook;
  }
#endif
  if (digest.empty()) return std::nullopt;
  return digest;
}

// The text for the player: `opened_text` once the page is open, else `not_opened_text` with
// where to get the runtime.
std::string open_fallback_page(std::string_view opened_text, std::string_view not_opened_text) {
  auto opened = os::shell::open_url(FALLBACK_PAGE);
  if (opened) return std::string(opened_text);
  log::log(fmt::format("directx page: {}", opened.error()));
  return std::string(not_opened_text) + std::string(GET_IT_YOURSELF);
}

std::string fresh_setup_path() {
  std::random_device random;
  return fs::join(os::session::temp_folder(), fmt::format("ruvo_dxwebsetup_{:08x}{:08x}.exe", random(), random()));
}

std::expected<std::string, std::string> run_setup(const std::string& bytes,
                                                  const std::string& digest) {
  const std::string path = fresh_setup_path();
  // Created new: a file someone placed under that name beforehand is never run.
  if (auto written = fs::write_new(path, bytes); !written) return std::unexpected(written.error().text());
  // What runs is what was checked: read back from the disk, not the buffer.
  auto stored = fs::read(path);
  if (!stored || stored->size() != bytes.size() || hash::sha256_hex(*stored) != digest) {
    (void)fs::remove_file(path);
    return std::unexpected(std::string("DirectX 설치가 취소되었거나 실패했습니다. 다시 눌러 주세요."));
  }
  const std::string script =
      fmt::format("Start-Process -FilePath '{}' -ArgumentList '/Q' -Verb RunAs -Wait", game::powershell_quote(path));
  auto code = game::run_elevated_powershell(script);
  if (!code) return std::unexpected(code.error().text());
  (void)fs::remove_file(path);
  if (*code != 0) {
    log::log(fmt::format("directx setup: powershell exit {}", *code));
    return std::unexpected(std::string("DirectX 설치가 취소되었거나 실패했습니다. 다시 눌러 주세요."));
  }
  return std::string("DirectX 를 설치했습니다. 게임 시작을 다시 눌러 주세요.");
}

}  // namespace

std::expected<std::string, std::string> install_directx_blocking() {
  std::unique_lock running(setup_running, std::try_to_lock);
  if (!running.owns_lock()) return std::unexpected(std::string(ALREADY_RUNNING_TEXT));
  const std::optional<std::string> digest = setup_sha256();
  if (!digest) return std::unexpected(open_fallback_page(UNCHECKED_TEXT, UNCHECKED_NOT_OPENED_TEXT));
  auto bytes = http::download_url(setup_url(), DOWNLOAD_TIMEOUT_SECONDS);
  if (!bytes) {
    log::log(fmt::format("directx download: {}", bytes.error().text()));
    return std::unexpected(fmt::format("DirectX 설치 파일을 받지 못했습니다. {}",
                                       fault::kind_message(fault::kind_of_io_error(bytes.error()), "")));
  }
  if (bytes->empty() || hash::sha256_hex(*bytes) != *digest) {
    return std::unexpected(open_fallback_page(CHANGED_TEXT, CHANGED_NOT_OPENED_TEXT));
  }
  return run_setup(*bytes, *digest);
}

void install_directx(Task& task) {
  task.finish(task.blocking([] { return install_directx_blocking(); }),
              [](const std::string& text) { return compact(nlohmann::ordered_json(text)); });
}

}  // namespace ruvo::commands
