/*
 * Holds the Korean sentences for the fault kinds and puts them together. kind_message picks one
 * sentence by tag and, for Http, by status; install_failure_text wraps that sentence with the
 * number of failed files and may add the clock hint. The two remaining functions fill a template
 * of their own. Fixed texts are copied out, and those with placeholders go through fmt::format.
 */
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "fault/fault.h"
#include "fault/text.h"

namespace ruvo::fault {

namespace {

constexpr std::string_view NO_SPACE = R"t(디스크 공간이 부족합니다. GTA 폴더가 있는 드라이브의 공간을 비운 뒤 다시 시도하세요.)t";
constexpr std::string_view ACCESS = R"t(파일을 바꾸지 못했습니다. 게임을 완전히 끈 뒤 다시 시도하세요. 계속되면 설정에서 로그 보내기를 눌러 주세요.)t";
// Format string, not plain text: its one {} takes the detail of kind_message. The raw literal lets
// the backslashes of the path stand unescaped, but a literal brace would have to be doubled.
constexpr char PATH_TOO_LONG[] = R"t(파일 경로가 너무 깁니다 ({}). GTA 폴더를 C:\Games\GTA San Andreas 처럼 짧은 경로로 옮긴 뒤 다시 시도하세요.)t";
constexpr std::string_view CONNECT = R"t(파일 서버에 연결하지 못했습니다. 인터넷 연결을 확인하고, VPN 이나 방화벽, 백신이 접속기를 막고 있다면 잠시 끈 뒤 다시 시도하세요.)t";
constexpr std::string_view TIMEOUT = R"t(파일 서버의 응답이 너무 늦습니다. 인터넷 연결 상태를 확인하고 잠시 뒤 다시 시도하세요.)t";
constexpr std::string_view DNS = R"t(파일 서버 주소를 찾지 못했습니다. 인터넷 연결과 DNS 설정을 확인하고, VPN 을 끈 뒤 다시 시도하세요.)t";
constexpr std::string_view TLS = R"t(보안 연결을 만들지 못했습니다. PC 의 날짜와 시간이 맞는지 확인하고, 백신이나 보안 프로그램의 웹 검사 기능을 끈 뒤 다시 시도하세요.)t";
constexpr std::string_view HTTP_403 = R"t(파일 서버가 접근을 거부했습니다. VPN 이나 프록시를 끄고 다시 시도하세요. 계속되면 디스코드로 문의하세요.)t";
constexpr std::string_view HTTP_404 = R"t(서버에서 파일을 찾지 못했습니다. 업데이트가 올라오는 중일 수 있으니 잠시 뒤 다시 시도하세요. 계속되면 디스코드로 문의하세요.)t";
constexpr std::string_view HTTP_5XX = R"t(파일 서버에 문제가 있습니다. 잠시 뒤 다시 시도하세요.)t";
constexpr std::string_view HTTP_OTHER = R"t(파일 서버가 요청을 처리하지 못했습니다. 잠시 뒤 다시 시도하세요. 계속되면 디스코드로 문의하세요.)t";
constexpr std::string_view TRUNCATED = R"t(파일을 끝까지 받지 못했습니다. 인터넷 연결이 불안정할 수 있습니다. 잠시 뒤 다시 시도하세요.)t";
constexpr std::string_view HASH = R"t(받은 파일이 서버의 파일과 다릅니다. 다시 시도하세요. 계속되면 백신이 파일을 바꾸고 있는지 확인하세요.)t";
constexpr std::string_view OTHER = R"t(파일을 받지 못했습니다. 다시 시도하세요. 계속되면 설정의 로그 보내기를 눌러 주세요.)t";

// The needed amount comes first, the free amount second. Both arguments are plain integers, so
// swapping them would compile and mislead the player.
constexpr char NO_SPACE_NEEDED[] = R"t(디스크 공간이 부족합니다. {}MB가 필요하고 {}MB가 남았습니다. 공간을 비운 뒤 다시 시작하세요.)t";
constexpr char ANTIVIRUS_REMOVED[] = R"t(백신이 파일을 지웠습니다: {}. 1) 백신 프로그램의 제외 목록에 GTA 폴더와 RUVO 접속기를 추가하세요. 2) 백신에서 격리된 파일이 있으면 복원하세요. 3) 접속기의 설정과 문제 해결에서 "파일 전체 검사" 를 눌러 지워진 파일을 다시 받으세요.)t";
// Takes the count, the first failed file and then a full sentence from kind_message, which is why
// nothing follows the last placeholder.
constexpr char INSTALL_FAILURE[] = R"t(설치 실패: 파일 {}개를 받거나 바꾸지 못했습니다 (처음 실패한 파일: {}). {})t";
constexpr std::string_view CLOCK_HINT = R"t(PC 의 날짜와 시간이 맞는지 확인하세요 (Windows 설정 > 시간 및 언어 > 지금 동기화).)t";

}  // namespace

std::string kind_message(DownloadFaultKind kind, std::string_view detail) {
  switch (kind.tag) {
    case FaultTag::NoSpace: return std::string(NO_SPACE);
    case FaultTag::Access: return std::string(ACCESS);
    case FaultTag::PathTooLong: return fmt::format(PATH_TOO_LONG, detail);
    case FaultTag::Connect: return std::string(CONNECT);
    case FaultTag::Timeout: return std::string(TIMEOUT);
    case FaultTag::Dns: return std::string(DNS);
    case FaultTag::Tls: return std::string(TLS);
    case FaultTag::Http:
      // Same cut points as machine_code, so the code in the launch report and the sentence on
      // screen describe the same case; change both together.
      if (kind.status == 403) return std::string(HTTP_403);
      if (kind.status == 404) return std::string(HTTP_404);
      if (kind.status >= 500) return std::string(HTTP_5XX);
      return std::string(HTTP_OTHER);
    case FaultTag::Truncated: return std::string(TRUNCATED);
    case FaultTag::Hash: return std::string(HASH);
    case FaultTag::Other: return std::string(OTHER);
  }
  // Needed for a tag value outside the enumerators, as the switch has no default.
  return std::string(OTHER);
}

std::string no_space_text(std::uint64_t needed_mb, std::uint64_t free_mb) {
  return fmt::format(NO_SPACE_NEEDED, needed_mb, free_mb);
}

std::string antivirus_removed_text(std::string_view file) {
  return fmt::format(ANTIVIRUS_REMOVED, file);
}

std::string install_failure_text(std::uint32_t failed, std::string_view first_file,
                                 DownloadFaultKind fault, bool clock_ahead) {
  // first_file serves twice: as the named file and as the detail, so a PathTooLong fault shows the
  // path in both places. Other kinds ignore the detail.
  std::string text = fmt::format(INSTALL_FAILURE, failed, first_file, kind_message(fault, first_file));
  // The Tls text already tells the player to check the clock.
  if (clock_ahead && fault.tag != FaultTag::Tls) {
    // The template ends with a complete sentence, so the hint can follow after a single blank.
    text += ' ';
    text += CLOCK_HINT;
  }
  return text;
}

}  // namespace ruvo::fault
