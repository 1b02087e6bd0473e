/*
 * Pins, word for word, the Korean texts a player reads when a download or an install fails. A
 * fault kind and a detail go through kind_message; install_failure_text puts a count and the first
 * failed file in front of that same kind text, and may add a clock hint after it. Because whole
 * strings are compared, rewording one kind text means editing it in both tables. The tests call
 * plain functions and share no changing state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault/fault.h"

namespace ruvo::fault {
namespace {

DownloadFaultKind kind_of(FaultTag tag) { return kind(tag); }

// Passed as the detail for every row of the first table, but only the PathTooLong text shows it.
// The other rows thereby prove that a detail is ignored when the kind has no place for it.
constexpr const char* FILE_PATH = R"(C:\Games\GTA San Andreas\models\gta3.img)";

TEST(KindMessage, EveryKindAndStatus) {
  struct Case {
    DownloadFaultKind kind;
    const char* want;
  };
  // The Http rows sit on the edges between groups. 499 still gets the general text and 500 the
  // server text; 65535 gets the server text too, so that group does not end at 599. 403 and 404
  // have texts of their own, while 402 and 405 beside them do not. 0 and 200 are no error
  // statuses, yet they must still yield the general text.
  const std::vector<Case> cases = {
      {kind_of(FaultTag::NoSpace), R"t(디스크 공간이 부족합니다. GTA 폴더가 있는 드라이브의 공간을 비운 뒤 다시 시도하세요.)t"},
      {kind_of(FaultTag::Access), R"t(파일을 바꾸지 못했습니다. 게임을 완전히 끈 뒤 다시 시도하세요. 계속되면 설정에서 로그 보내기를 눌러 주세요.)t"},
      {kind_of(FaultTag::PathTooLong), R"t(파일 경로가 너무 깁니다 (C:\Games\GTA San Andreas\models\gta3.img). GTA 폴더를 C:\Games\GTA San Andreas 처럼 짧은 경로로 옮긴 뒤 다시 시도하세요.)t"},
      {kind_of(FaultTag::Connect), R"t(파일 서버에 연결하지 못했습니다. 인터넷 연결을 확인하고, VPN 이나 방화벽, 백신이 접속기를 막고 있다면 잠시 끈 뒤 다시 시도하세요.)t"},
      {kind_of(FaultTag::Timeout), R"t(파일 서버의 응답이 너무 늦습니다. 인터넷 연결 상태를 확인하고 잠시 뒤 다시 시도하세요.)t"},
      {kind_of(FaultTag::Dns), R"t(파일 서버 주소를 찾지 못했습니다. 인터넷 연결과 DNS 설정을 확인하고, VPN 을 끈 뒤 다시 시도하세요.)t"},
      {kind_of(FaultTag::Tls), R"t(보안 연결을 만들지 못했습니다. PC 의 날짜와 시간이 맞는지 확인하고, 백신이나 보안 프로그램의 웹 검사 기능을 끈 뒤 다시 시도하세요.)t"},
      {http(403), R"t(파일 서버가 접근을 거부했습니다. VPN 이나 프록시를 끄고 다시 시도하세요. 계속되면 디스코드로 문의하세요.)t"},
      {http(404), R"t(서버에서 파일을 찾지 못했습니다. 업데이트가 올라오는 중일 수 있으니 잠시 뒤 다시 시도하세요. 계속되면 디스코드로 문의하세요.)t"},
      {http(500), R"t(파일 서버에 문제가 있습니다. 잠시 뒤 다시 시도하세요.)t"},
      {http(503), R"t(파일 서버에 문제가 있습니다. 잠시 뒤 다시 시도하세요.)t"},
      {http(599), R"t(파일 서버에 문제가 있습니다. 잠시 뒤 다시 시도하세요.)t"},
      {http(65535), R"t(파일 서버에 문제가 있습니다. 잠시 뒤 다시 시도하세요.)t"},
      {http(0), R"t(파일 서버가 요청을 처리하지 못했습니다. 잠시 뒤 다시 시도하세요. 계속되면 디스코드로 문의하세요.)t"},
      {http(200), R"t(파일 서버가 요청을 처리하지 못했습니다. 잠시 뒤 다시 시도하세요. 계속되면 디스코드로 문의하세요.)t"},
      {http(402), R"t(파일 서버가 요청을 처리하지 못했습니다. 잠시 뒤 다시 시도하세요. 계속되면 디스코드로 문의하세요.)t"},
      {http(405), R"t(파일 서버가 요청을 처리하지 못했습니다. 잠시 뒤 다시 시도하세요. 계속되면 디스코드로 문의하세요.)t"},
      {http(416), R"t(파일 서버가 요청을 처리하지 못했습니다. 잠시 뒤 다시 시도하세요. 계속되면 디스코드로 문의하세요.)t"},
      {http(429), R"t(파일 서버가 요청을 처리하지 못했습니다. 잠시 뒤 다시 시도하세요. 계속되면 디스코드로 문의하세요.)t"},
      {http(499), R"t(파일 서버가 요청을 처리하지 못했습니다. 잠시 뒤 다시 시도하세요. 계속되면 디스코드로 문의하세요.)t"},
      {kind_of(FaultTag::Truncated), R"t(파일을 끝까지 받지 못했습니다. 인터넷 연결이 불안정할 수 있습니다. 잠시 뒤 다시 시도하세요.)t"},
      {kind_of(FaultTag::Hash), R"t(받은 파일이 서버의 파일과 다릅니다. 다시 시도하세요. 계속되면 백신이 파일을 바꾸고 있는지 확인하세요.)t"},
      {kind_of(FaultTag::Other), R"t(파일을 받지 못했습니다. 다시 시도하세요. 계속되면 설정의 로그 보내기를 눌러 주세요.)t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_message(c.kind, FILE_PATH), c.want) << to_string(c.kind);
  }
  // The status only matters for Http.
  EXPECT_EQ(kind_message({FaultTag::Dns, 404}, ""), R"t(파일 서버 주소를 찾지 못했습니다. 인터넷 연결과 DNS 설정을 확인하고, VPN 을 끈 뒤 다시 시도하세요.)t");
}

TEST(KindMessage, PathTooLongTakesTheDetailAsItIs) {
  // An empty detail leaves "()" in the sentence; the brackets are not dropped.
  EXPECT_EQ(kind_message(kind_of(FaultTag::PathTooLong), ""), R"t(파일 경로가 너무 깁니다 (). GTA 폴더를 C:\Games\GTA San Andreas 처럼 짧은 경로로 옮긴 뒤 다시 시도하세요.)t");
  // Braces in the detail must come out unchanged, so the detail may not be used as, or become part
  // of, a format pattern.
  EXPECT_EQ(kind_message(kind_of(FaultTag::PathTooLong), "{} {0}"), R"t(파일 경로가 너무 깁니다 ({} {0}). GTA 폴더를 C:\Games\GTA San Andreas 처럼 짧은 경로로 옮긴 뒤 다시 시도하세요.)t");
}

TEST(NoSpaceText, NeedFirstThenFree) {
  // Both arguments are plain numbers, so swapping them would still compile; the unequal values
  // 1700 and 12 reveal it.
  EXPECT_EQ(no_space_text(1700, 12), R"t(디스크 공간이 부족합니다. 1700MB가 필요하고 12MB가 남았습니다. 공간을 비운 뒤 다시 시작하세요.)t");
  // 18446744073709551615 is the largest unsigned 64-bit number. It must print in full, which a
  // detour through a signed or narrower type would spoil.
  EXPECT_EQ(no_space_text(0, 18446744073709551615ULL), R"t(디스크 공간이 부족합니다. 0MB가 필요하고 18446744073709551615MB가 남았습니다. 공간을 비운 뒤 다시 시작하세요.)t");
}

TEST(AntivirusRemovedText, NamesTheFile) {
  EXPECT_EQ(antivirus_removed_text(R"(samp\samp.dll)"), R"t(백신이 파일을 지웠습니다: samp\samp.dll. 1) 백신 프로그램의 제외 목록에 GTA 폴더와 RUVO 접속기를 추가하세요. 2) 백신에서 격리된 파일이 있으면 복원하세요. 3) 접속기의 설정과 문제 해결에서 "파일 전체 검사" 를 눌러 지워진 파일을 다시 받으세요.)t");
  EXPECT_EQ(antivirus_removed_text(""), R"t(백신이 파일을 지웠습니다: . 1) 백신 프로그램의 제외 목록에 GTA 폴더와 RUVO 접속기를 추가하세요. 2) 백신에서 격리된 파일이 있으면 복원하세요. 3) 접속기의 설정과 문제 해결에서 "파일 전체 검사" 를 눌러 지워진 파일을 다시 받으세요.)t");
}

TEST(InstallFailureText, WithAndWithoutClockHint) {
  struct Case {
    std::uint32_t failed;
    const char* file;
    DownloadFaultKind fault;
    bool clock_ahead;
    const char* want;
  };
  // Each expected text is joined from neighbouring literals: the head with count and file, the
  // kind text, then for some rows a blank and the clock hint. The two Hash rows differ only in
  // clock_ahead, and the 404 row shows that the hint is not tied to Hash. In the last row the file
  // name appears twice, since it also serves as the detail of the PathTooLong text; 4294967295 is
  // the largest 32-bit count.
  const std::vector<Case> cases = {
      {3, "models/gta3.img", kind_of(FaultTag::Hash), false,
       R"t(설치 실패: 파일 3개를 받거나 바꾸지 못했습니다 (처음 실패한 파일: models/gta3.img). )t" R"t(받은 파일이 서버의 파일과 다릅니다. 다시 시도하세요. 계속되면 백신이 파일을 바꾸고 있는지 확인하세요.)t"},
      {3, "models/gta3.img", kind_of(FaultTag::Hash), true,
       R"t(설치 실패: 파일 3개를 받거나 바꾸지 못했습니다 (처음 실패한 파일: models/gta3.img). )t" R"t(받은 파일이 서버의 파일과 다릅니다. 다시 시도하세요. 계속되면 백신이 파일을 바꾸고 있는지 확인하세요.)t" " " R"t(PC 의 날짜와 시간이 맞는지 확인하세요 (Windows 설정 > 시간 및 언어 > 지금 동기화).)t"},
      {1, "samp.dll", kind_of(FaultTag::Tls), false, R"t(설치 실패: 파일 1개를 받거나 바꾸지 못했습니다 (처음 실패한 파일: samp.dll). )t" R"t(보안 연결을 만들지 못했습니다. PC 의 날짜와 시간이 맞는지 확인하고, 백신이나 보안 프로그램의 웹 검사 기능을 끈 뒤 다시 시도하세요.)t"},
      // The Tls text already tells the player to check the clock.
      {1, "samp.dll", kind_of(FaultTag::Tls), true, R"t(설치 실패: 파일 1개를 받거나 바꾸지 못했습니다 (처음 실패한 파일: samp.dll). )t" R"t(보안 연결을 만들지 못했습니다. PC 의 날짜와 시간이 맞는지 확인하고, 백신이나 보안 프로그램의 웹 검사 기능을 끈 뒤 다시 시도하세요.)t"},
      {2, "cleo/a.cs", http(404), true,
       R"t(설치 실패: 파일 2개를 받거나 바꾸지 못했습니다 (처음 실패한 파일: cleo/a.cs). )t" R"t(서버에서 파일을 찾지 못했습니다. 업데이트가 올라오는 중일 수 있으니 잠시 뒤 다시 시도하세요. 계속되면 디스코드로 문의하세요.)t" " " R"t(PC 의 날짜와 시간이 맞는지 확인하세요 (Windows 설정 > 시간 및 언어 > 지금 동기화).)t"},
      {4294967295U, "audio/sfx/GENRL", kind_of(FaultTag::PathTooLong), false,
       R"t(설치 실패: 파일 4294967295개를 받거나 바꾸지 못했습니다 (처음 실패한 파일: audio/sfx/GENRL). )t" R"t(파일 경로가 너무 깁니다 (audio/sfx/GENRL). GTA 폴더를 C:\Games\GTA San Andreas 처럼 짧은 경로로 옮긴 뒤 다시 시도하세요.)t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(install_failure_text(c.failed, c.file, c.fault, c.clock_ahead), c.want)
        << to_string(c.fault) << " clock_ahead=" << c.clock_ahead;
  }
}

}  // namespace
}  // namespace ruvo::fault
