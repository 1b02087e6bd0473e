/*
 * Finds the GTA folder through a registry reader handed in by the caller, and turns each kind of
 * start error into the player's text.
 */
#include "game/start_error.h"

#include "os/fs.h"

namespace ruvo::game {

namespace fs = os::fs;

std::optional<std::string> gta_dir_from_samp_registry(const SampRegistry& registry) {
  // Calling an empty std::function would throw.
  if (!registry.read) return std::nullopt;
  const auto exe = registry.read("gta_sa_exe");
  if (!exe) return std::nullopt;
  std::string folder = fs::parent(*exe);
  if (folder.empty()) return std::nullopt;
  if (!fs::is_file(fs::join(folder, "gta_sa.exe"))) return std::nullopt;
  return folder;
}

std::string StartError::display() const {
  // No catch-all overload: a new alternative of `kind` does not compile until it has a text here.
  struct Visitor {
    std::string operator()(const Step& s) const { return s.error.text; }
    std::string operator()(const AlreadyRunning&) const {
      return "gta_sa.exe 가 이미 실행 중입니다. 게임을 완전히 종료한 뒤 다시 시작하세요.";
    }
    std::string operator()(const InvalidName&) const {
      return "닉네임이 올바르지 않습니다. SA-MP 닉네임을 Firstname_Lastname 형식으로 입력하세요.";
    }
    std::string operator()(const ProcessStartFailed& s) const { return s.error.text(); }
  };
  return std::visit(Visitor{}, kind);
}

}  // namespace ruvo::game
