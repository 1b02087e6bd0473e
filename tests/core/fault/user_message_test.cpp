/*
 * Checks how a raw error text is turned into one a player may read. is_user_facing says whether a
 * text is free of technical marks, and user_message trims the raw text, drops technical groups,
 * cuts off a foreign detail or picks one of the constant texts below. Both tables are grouped by
 * rule number, and where a text fits several rules the earlier one decides. Inputs and expected
 * texts are built from the same constants with fill and before_colon, so rewording a command's
 * pattern here changes both sides together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault/fault.h"

namespace ruvo::fault {
namespace {

// Player texts.
const std::string FALLBACK = R"t(작업을 끝내지 못했습니다. 다시 시도하세요. 계속되면 설정의 로그 보내기를 눌러 주세요.)t";
const std::string SAVE_FAILED = R"t(파일 저장 실패. 게임과 GTA 관련 프로그램을 끄고 다시 시도하세요. 계속되면 GTA 폴더를 C:\Games 로 옮기세요.)t";
const std::string PATH_TOO_LONG = R"t(파일 경로가 너무 깁니다. GTA 폴더를 C:\Games\GTA San Andreas 처럼 짧은 경로로 옮긴 뒤 다시 시도하세요.)t";
const std::string SIGNATURE_FAILED = R"t(업데이트 서명 확인 실패. 파일이 중간에 바뀌었을 수 있습니다. 잠시 뒤 다시 시도하세요.)t";
const std::string NO_SPACE = R"t(디스크 공간이 부족합니다. GTA 폴더가 있는 드라이브의 공간을 비운 뒤 다시 시도하세요.)t";
const std::string CONNECT = R"t(파일 서버에 연결하지 못했습니다. 인터넷 연결을 확인하고, VPN 이나 방화벽, 백신이 접속기를 막고 있다면 잠시 끈 뒤 다시 시도하세요.)t";
const std::string TIMEOUT = R"t(파일 서버의 응답이 너무 늦습니다. 인터넷 연결 상태를 확인하고 잠시 뒤 다시 시도하세요.)t";
const std::string DNS = R"t(파일 서버 주소를 찾지 못했습니다. 인터넷 연결과 DNS 설정을 확인하고, VPN 을 끈 뒤 다시 시도하세요.)t";
const std::string TLS = R"t(보안 연결을 만들지 못했습니다. PC 의 날짜와 시간이 맞는지 확인하고, 백신이나 보안 프로그램의 웹 검사 기능을 끈 뒤 다시 시도하세요.)t";
const std::string HTTP_404 = R"t(서버에서 파일을 찾지 못했습니다. 업데이트가 올라오는 중일 수 있으니 잠시 뒤 다시 시도하세요. 계속되면 디스코드로 문의하세요.)t";
const std::string HTTP_403 = R"t(파일 서버가 접근을 거부했습니다. VPN 이나 프록시를 끄고 다시 시도하세요. 계속되면 디스코드로 문의하세요.)t";
const std::string HTTP_5XX = R"t(파일 서버에 문제가 있습니다. 잠시 뒤 다시 시도하세요.)t";
const std::string HTTP_OTHER = R"t(파일 서버가 요청을 처리하지 못했습니다. 잠시 뒤 다시 시도하세요. 계속되면 디스코드로 문의하세요.)t";

// Korean texts that commands of the launcher fail with.
const std::string GTA_GUARD = R"t(GTA 폴더를 먼저 고르세요.)t";
// Of the three patterns with a placeholder, this is the one with ": " before it. That is why a bad
// detail can be cut off here and the Korean part kept, while a bad detail in MANIFEST_PREFIX or
// DIRECTX_PREFIX makes the whole text give way to a constant one.
const std::string D3D9_PREFIX = R"t(d3d9.dll 을 지우지 못했습니다 (게임을 끄고 다시 해 주세요): {})t";  // "...: {}"
const std::string MANIFEST_PREFIX = R"t(업데이트 목록을 받지 못했습니다. {})t";  // "... {}"
const std::string DIRECTX_PREFIX = R"t(DirectX 설치 파일을 받지 못했습니다. {})t";  // "DirectX ... {}"
const std::string SIGNATURE_WORD = R"t(서명)t";

// Puts the value in literally, so braces or backslashes in it need no care. The pattern must
// contain "{}": without it find returns npos and replace throws std::out_of_range.
std::string fill(const std::string& pattern, const std::string& value) {
  std::string out = pattern;
  out.replace(out.find("{}"), 2, value);
  return out;
}

// Without ": " in the text, find returns npos and substr hands back the whole text. The separator
// itself is not kept, so callers add the final "." themselves.
std::string before_colon(const std::string& text) { return text.substr(0, text.find(": ")); }

TEST(IsUserFacing, Table) {
  struct Case {
    std::string text;
    bool want;
  };
  // The passing rows are near misses of the rules. "C:\Games" is compared as a prefix with exact
  // case, so "C:\Gamesfoo" passes and "c:\games" fails; "1D:\x" passes because a digit stands
  // before the letter. "a:1" has one digit after the colon and passes, "12:30" has two and fails.
  // "1.2" and "v1.2.3" pass, but "10.0.19045" is digits with two dots and fails. "example.com."
  // fails despite its last dot, and "NotFound" fails while "DirectXNotFound" passes.
  const std::vector<Case> cases = {
      {"", true},
      {GTA_GUARD, true},
      {fill(D3D9_PREFIX, GTA_GUARD), true},
      {R"(C:\Games\GTA San Andreas)", true},
      {fill(MANIFEST_PREFIX, R"(C:\Games)"), true},
      {R"(C:\Gamesfoo)", true},
      {"DirectX 9.0c", true},
      {"OneDrive ReShade SmartScreen PowerShellScript", true},
      {"DirectXNotFound", true},
      {"samp.NotFound", true},
      {"d3d9.dll gta_sa.exe", true},
      {"v1.2.3 1.2", true},
      {"ERROR_ACCESS_DENIED __init__", true},
      {".kr kr", true},
      {"at 10 : 30, a:1, pause :7", true},
      {fill(MANIFEST_PREFIX, ":7777"), true},
      // Rule 1: marks of program-made texts, ASCII case ignored.
      {"http", false},
      {"HTTPS only", false},
      {"a://b", false},
      {"std::io", false},
      {"OS Error", false},
      {"{x", false},
      {"x}", false},
      {R"(\\?\C:\Games)", false},
      {R"(%LOCALAPPDATA%)", false},
      {R"(%AppData%)", false},
      {R"(Users\me)", false},
      {"Error Sending request", false},
      {"curl said no", false},
      {"OpenSSL said no", false},
      // Rule 2: drive paths other than C:\Games.
      {R"(D:\GTA)", false},
      {"d:/GTA", false},
      {R"(c:\games)", false},
      {"C:/Games", false},
      {R"(C:\Game)", false},
      {R"(C:\Gam)", false},
      {R"(in (E:\x))", false},
      {fill(MANIFEST_PREFIX, R"(D:\GTA)"), false},
      {SIGNATURE_WORD + R"(D:\GTA)", false},
      {R"(C:\Games and D:\x)", false},
      {R"(1D:\x)", true},
      // Rule 3: ports and times.
      {":77", false},
      {"host:7777", false},
      {"12:30", false},
      {SIGNATURE_WORD + "1:30", false},
      // Rule 4: words.
      {"192.168.0.1", false},
      {"10.0.19045", false},
      {"1..2.3", false},
      {fill(MANIFEST_PREFIX, "192.168.0.1"), false},
      {"files.ruvo.kr", false},
      {"RUVO.VIP", false},
      {"example.com.", false},
      {"a.io b", false},
      {"x.gg", false},
      {"x.dev", false},
      {"x.app", false},
      {"x.net", false},
      {"x.org", false},
      {"NotFound", false},
      {"kind notFound", false},
      {"camelCase-word", false},
      {"iPhone", false},
      {fill(DIRECTX_PREFIX, "NotFound"), false},
  };
  for (const auto& c : cases) {
    // The quotes in the failure output make empty texts and blanks at the ends visible.
    EXPECT_EQ(is_user_facing(c.text), c.want) << '"' << c.text << '"';
  }
}

// Being user-facing is not enough here: the empty text passes is_user_facing but must give
// FALLBACK. Order matters too: "Bad SIGNATURE for HTTP 404" is a signature failure although it
// holds a status, and in "got HTTP 502 http 404" the first status wins.
TEST(UserMessage, Table) {
  struct Case {
    std::string raw;
    std::string want;
  };
  // Filling in nothing leaves the blank that stood before "{}". The row below cuts this last
  // character, so its input is already trimmed and must come back unchanged.
  const std::string directx_ok = fill(DIRECTX_PREFIX, "");
  // Take NO_SPACE + ": No space left on device (os error 28)": the bracket group goes first, then
  // everything from ": " on, and since NO_SPACE already ends in "." no second one is added. An
  // unclosed "(os error 5" is not a group, so the text stays technical and its code picks
  // SAVE_FAILED. "HTTP +04" counts as a status, while "HTTP 40" and "HTTP 4x4" do not and end at
  // CONNECT through the network words. Codes 5 and 32 give SAVE_FAILED, 112 NO_SPACE, 206
  // PATH_TOO_LONG, and 2 gives FALLBACK.
  const std::vector<Case> cases = {
      // 1. cancelled, trimmed, exact case only.
      {"cancelled", "cancelled"},
      {" \t cancelled \n", "cancelled"},
      {"\u3000cancelled\u00a0", "cancelled"},
      {"Cancelled", FALLBACK},
      {"task was cancelled", FALLBACK},
      // 2b. The command's own Korean text.
      {GTA_GUARD, GTA_GUARD},
      {"  " + GTA_GUARD + "\r\n", GTA_GUARD},
      {directx_ok.substr(0, directx_ok.size() - 1), directx_ok.substr(0, directx_ok.size() - 1)},
      {fill(MANIFEST_PREFIX, R"(C:\Games\GTA San Andreas)"),
       fill(MANIFEST_PREFIX, R"(C:\Games\GTA San Andreas)")},
      {fill(D3D9_PREFIX, GTA_GUARD), fill(D3D9_PREFIX, GTA_GUARD)},
      // 2a. Technical groups are dropped with the blanks before them; user-facing ones stay.
      {GTA_GUARD + " (os error 5)", GTA_GUARD},
      {GTA_GUARD + "   (failed (os error 32))", GTA_GUARD},
      {"(os error 5)" + GTA_GUARD, GTA_GUARD},
      {GTA_GUARD + " (1) (D:\\x) (2)", GTA_GUARD + " (1) (2)"},
      // 2c. A Korean prefix before an English detail, with a final '.'.
      {fill(D3D9_PREFIX, "Access is denied. (os error 5)"), before_colon(D3D9_PREFIX) + "."},
      {fill(D3D9_PREFIX, R"(C:\Users\me\gta)"), before_colon(D3D9_PREFIX) + "."},
      {NO_SPACE + ": No space left on device (os error 28)", NO_SPACE},
      {NO_SPACE + "  : x", NO_SPACE},
      {GTA_GUARD + ": " + fill(D3D9_PREFIX, "NotFound"), GTA_GUARD},
      // 2d. Korean texts that cannot be shown fall to the fixed texts.
      {fill(MANIFEST_PREFIX, "files.ruvo.kr"), FALLBACK},
      {fill(MANIFEST_PREFIX, "192.168.0.1"), FALLBACK},
      {fill(MANIFEST_PREFIX, "play.ruvo:7777"), FALLBACK},
      {fill(MANIFEST_PREFIX, R"(D:\GTA San Andreas)"), FALLBACK},
      {fill(DIRECTX_PREFIX, "NotFound"), FALLBACK},
      {GTA_GUARD + " (os error 5", SAVE_FAILED},
      {"(" + GTA_GUARD + " os error 112)", NO_SPACE},
      {fill(MANIFEST_PREFIX, "error sending request for url (https://files.ruvo.kr/): "
                             "operation timed out"),
       TIMEOUT},
      {fill(MANIFEST_PREFIX, "HTTP 404 Not Found"), HTTP_404},
      // 3. Signatures.
      {"signature mismatch", SIGNATURE_FAILED},
      {"Bad SIGNATURE for HTTP 404", SIGNATURE_FAILED},
      {SIGNATURE_WORD + " http://x", SIGNATURE_FAILED},
      // 4. An HTTP status after "http ".
      {"HTTP 404 for join API", HTTP_404},
      {"http 403", HTTP_403},
      {"HTTP 503 Service Unavailable", HTTP_5XX},
      {"HTTP 500", HTTP_5XX},
      {"HTTP 429 Too Many Requests", HTTP_OTHER},
      {"HTTP +04", HTTP_OTHER},
      {"got HTTP 502 http 404", HTTP_5XX},
      {"HTTP error", CONNECT},
      {"HTTP 40", CONNECT},
      {"HTTP 4x4", CONNECT},
      {"HTTP -40", CONNECT},
      // 5. Network words.
      {"error sending request for url (https://files.ruvo.kr/client/manifest.json): "
       "client error (Connect): dns error: failed to lookup address information",
       DNS},
      {"error sending request for url (https://files.ruvo.kr/): operation timed out", TIMEOUT},
      {"error sending request for url (https://files.ruvo.kr/): invalid peer certificate: "
       "UnknownIssuer",
       TLS},
      {"Connection refused (os error 10061)", CONNECT},
      {"DNS lookup", CONNECT},
      {"the read timed out", TIMEOUT},
      {"https://files.ruvo.kr/", CONNECT},
      // 6. Operating-system errors.
      {"There is not enough space on the disk. (os error 112)", NO_SPACE},
      {"The process cannot access the file because it is being used by another process. "
       "(os error 32)",
       SAVE_FAILED},
      {"Access is denied. (os error 5)", SAVE_FAILED},
      {"The filename or extension is too long. (os error 206)", PATH_TOO_LONG},
      {"The system cannot find the file specified. (os error 2)", FALLBACK},
      {"failed (os error )", FALLBACK},
      {"failed (os error abc)", FALLBACK},
      {"task 7 panicked with message index out of bounds", FALLBACK},
      {"launcher_too_old", FALLBACK},
      {"", FALLBACK},
      {" \t\n ", FALLBACK},
      // Broken UTF-8 is never taken for Hangul or white space.
      {"\xea\xb0 (os error 5)", SAVE_FAILED},
      {"\xff cancelled \xa0", FALLBACK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(user_message(c.raw), c.want) << '"' << c.raw << '"';
  }
}

}  // namespace
}  // namespace ruvo::fault
