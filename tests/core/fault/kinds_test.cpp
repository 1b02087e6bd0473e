/*
 * Checks how a failed download is sorted into a fault kind from three sorts of input: an I/O
 * error, the text such an error prints, and free network error text. For an I/O error a net
 * payload decides first, then a known code, then the category. The printed text must lead to the
 * same kind as the error it came from, and one test ties the two together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault/fault.h"

namespace ruvo::fault {
namespace {

using os::ErrorKind;
using os::IoError;

// For kinds that are a bare tag. Http kinds carry a status as well and are built with http(status)
// instead.
DownloadFaultKind k(FaultTag tag) { return kind(tag); }

TEST(FaultKind, PrintedFormAndMachineCodes) {
  struct Case {
    DownloadFaultKind kind;
    const char* printed;
    const char* code;
  };
  // 403 and 404 have codes of their own. Statuses from 500 up share dl_http_5xx without stopping
  // at 599, so even 65535 falls there; others, such as 499, 416 and 0, become dl_http_other. The
  // printed form keeps the exact number.
  const std::vector<Case> cases = {
      {k(FaultTag::NoSpace), "NoSpace", "dl_no_space"},
      {k(FaultTag::Access), "Access", "dl_access"},
      {k(FaultTag::PathTooLong), "PathTooLong", "dl_path_too_long"},
      {k(FaultTag::Connect), "Connect", "dl_connect"},
      {k(FaultTag::Timeout), "Timeout", "dl_timeout"},
      {k(FaultTag::Dns), "Dns", "dl_dns"},
      {k(FaultTag::Tls), "Tls", "dl_tls"},
      {http(403), "Http(403)", "dl_http_403"},
      {http(404), "Http(404)", "dl_http_404"},
      {http(500), "Http(500)", "dl_http_5xx"},
      {http(503), "Http(503)", "dl_http_5xx"},
      {http(65535), "Http(65535)", "dl_http_5xx"},
      {http(499), "Http(499)", "dl_http_other"},
      {http(416), "Http(416)", "dl_http_other"},
      {http(0), "Http(0)", "dl_http_other"},
      {k(FaultTag::Truncated), "Truncated", "dl_truncated"},
      {k(FaultTag::Hash), "Hash", "dl_hash"},
      {k(FaultTag::Other), "Other", "dl_other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.kind), c.printed);
    EXPECT_EQ(machine_code(c.kind), c.code) << c.printed;
  }
  // The tags keep their wire numbers.
  EXPECT_EQ(static_cast<int>(FaultTag::NoSpace), 0);
  // Http and Other pin the middle and the end: a tag inserted ahead of them would shift their
  // numbers and change what a number on the wire means.
  EXPECT_EQ(static_cast<int>(FaultTag::Http), 7);
  EXPECT_EQ(static_cast<int>(FaultTag::Other), 10);
}

TEST(KindOfIoError, OsCodes) {
  struct Case {
    std::int32_t code;
    DownloadFaultKind want;
  };
  // Codes of two systems share one table: 28 and 36 are the Linux numbers for a full disk and a
  // long name, 112 and 206 the Windows ones. 11001, a failed lookup, gives Other here, though the
  // same code inside a network text gives Dns in ClassifyNetworkText.
  const std::vector<Case> cases = {
      {5, k(FaultTag::Access)},         {32, k(FaultTag::Access)},
      {33, k(FaultTag::Access)},        {28, k(FaultTag::NoSpace)},
      {39, k(FaultTag::NoSpace)},       {112, k(FaultTag::NoSpace)},
      {36, k(FaultTag::PathTooLong)},   {206, k(FaultTag::PathTooLong)},
      // Any other code goes by its category.
      {2, k(FaultTag::Other)},          {3, k(FaultTag::Other)},
      {183, k(FaultTag::Other)},        {109, k(FaultTag::Connect)},
      {10054, k(FaultTag::Connect)},    {10061, k(FaultTag::Connect)},
      {10060, k(FaultTag::Timeout)},    {258, k(FaultTag::Timeout)},
      {10013, k(FaultTag::Access)},     {11001, k(FaultTag::Other)},
      {-5, k(FaultTag::Other)},         {0, k(FaultTag::Other)},
  };
  for (const auto& c : cases) {
    // A code without a rule of its own, such as 10054, reaches its kind through the category that
    // goes with it.
    EXPECT_EQ(kind_of_io_error(IoError::from_code(c.code)), c.want) << "code " << c.code;
  }
}

TEST(KindOfIoError, CategoriesWithoutCode) {
  struct Case {
    ErrorKind category;
    DownloadFaultKind want;
  };
  // The message is "failed" in every row, so the category alone decides. Lost and refused
  // connections fold into Connect, an early end of data means Truncated, and a missing file has no
  // kind of its own and lands in Other.
  const std::vector<Case> cases = {
      {ErrorKind::PermissionDenied, k(FaultTag::Access)},
      {ErrorKind::ConnectionRefused, k(FaultTag::Connect)},
      {ErrorKind::ConnectionReset, k(FaultTag::Connect)},
      {ErrorKind::ConnectionAborted, k(FaultTag::Connect)},
      {ErrorKind::NotConnected, k(FaultTag::Connect)},
      {ErrorKind::AddrNotAvailable, k(FaultTag::Connect)},
      {ErrorKind::BrokenPipe, k(FaultTag::Connect)},
      {ErrorKind::TimedOut, k(FaultTag::Timeout)},
      {ErrorKind::StorageFull, k(FaultTag::NoSpace)},
      {ErrorKind::UnexpectedEof, k(FaultTag::Truncated)},
      {ErrorKind::NotFound, k(FaultTag::Other)},
      {ErrorKind::AlreadyExists, k(FaultTag::Other)},
      {ErrorKind::InvalidInput, k(FaultTag::Other)},
      {ErrorKind::InvalidData, k(FaultTag::Other)},
      {ErrorKind::DirectoryNotEmpty, k(FaultTag::Other)},
      {ErrorKind::Other, k(FaultTag::Other)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_of_io_error(IoError::from_kind(c.category, "failed")), c.want)
        << static_cast<int>(c.category);
  }
}

TEST(KindOfIoError, NetErrorPayloadWinsOverCodeAndCategory) {
  IoError error = IoError::from_net({"HTTP 416 for file", http(416)});
  EXPECT_EQ(kind_of_io_error(error), http(416));
  // A payload whose text says otherwise is still taken by its fault.
  error.code = 5;
  // Each rival now points elsewhere: code 5 and PermissionDenied to Access, the 112 in the text to
  // NoSpace. Getting Http(416) back shows that the payload's fault outranks them.
  error.kind = ErrorKind::PermissionDenied;
  error.net->text = "(os error 112) timed out";
  EXPECT_EQ(kind_of_io_error(error), http(416));
  error.net->fault = k(FaultTag::Dns);
  EXPECT_EQ(kind_of_io_error(error), k(FaultTag::Dns));
  // The same text without a payload is not read.
  EXPECT_EQ(kind_of_io_error(IoError::from_kind(ErrorKind::Other, "HTTP 416 for file")),
            k(FaultTag::Other));
}

TEST(KindFromOsErrorText, Table) {
  struct Case {
    const char* text;
    DownloadFaultKind want;
  };
  // The number follows the last "os error " marker. Closing parentheses come off the end first,
  // then blanks, and the remainder must be a whole decimal number. So "112 )" gives 112, while "5)
  // " ends in a blank, keeps its parenthesis and gives Other. An unusable number after the last
  // marker does not fall back to an earlier one. 2147483648 is one past the largest signed 32-bit
  // value.
  const std::vector<Case> cases = {
      {"Access is denied. (os error 5)", k(FaultTag::Access)},
      {"being used by another process. (os error 32)", k(FaultTag::Access)},
      {"locked (os error 33)", k(FaultTag::Access)},
      {"No space left on device (os error 28)", k(FaultTag::NoSpace)},
      {"The disk is full. (os error 39)", k(FaultTag::NoSpace)},
      {"write C:\\Games\\a.img: There is not enough space on the disk. (os error 112)",
       k(FaultTag::NoSpace)},
      {"File name too long (os error 36)", k(FaultTag::PathTooLong)},
      {"(os error 206)", k(FaultTag::PathTooLong)},
      {"os error 5))", k(FaultTag::Access)},
      {"os error 5)))))", k(FaultTag::Access)},
      {"os error  112 )", k(FaultTag::NoSpace)},
      {"os error +112", k(FaultTag::NoSpace)},
      {"os error 10060", k(FaultTag::Timeout)},
      {"os error 10061", k(FaultTag::Connect)},
      {"The system cannot find the file specified. (os error 2)", k(FaultTag::Other)},
      // The last marker counts.
      {"first (os error 5), then (os error 112)", k(FaultTag::NoSpace)},
      {"(os error 112) then (os error 2)", k(FaultTag::Other)},
      {"(os error 112) then (os error x)", k(FaultTag::Other)},
      // No number, no marker, or not a 32-bit decimal number.
      {"failed (os error )", k(FaultTag::Other)},
      {"failed (os error)", k(FaultTag::Other)},
      {"Access is denied.", k(FaultTag::Other)},
      {"", k(FaultTag::Other)},
      {"OS ERROR 5", k(FaultTag::Other)},
      {"os error 5x", k(FaultTag::Other)},
      {"os error 5) ", k(FaultTag::Other)},
      {"os error 5 at C:\\x", k(FaultTag::Other)},
      {"os error -5", k(FaultTag::Other)},
      {"os error -", k(FaultTag::Other)},
      {"os error +", k(FaultTag::Other)},
      {"os error +-5", k(FaultTag::Other)},
      {"os error ++5", k(FaultTag::Other)},
      {"os error 0x70", k(FaultTag::Other)},
      {"os error 2147483648", k(FaultTag::Other)},
      {"os error -2147483649", k(FaultTag::Other)},
      // 2^32 + 5 and 2^32 + 112 must not wrap round to a known code.
      {"os error 4294967301", k(FaultTag::Other)},
      {"os error 4294967408", k(FaultTag::Other)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_from_os_error_text(c.text), c.want) << '"' << c.text << '"';
  }
}

TEST(KindFromOsErrorText, AgreesWithTheIoErrorItCameFrom) {
  // The list mixes codes with a direct rule, such as 5 and 112, and codes that go by category,
  // such as 2, 109 and 10060. A text path that knew just the direct ones would give Other for 109
  // where the error gives Connect.
  for (std::int32_t code : {2, 5, 28, 32, 33, 36, 39, 109, 112, 206, 10054, 10060}) {
    const IoError error = IoError::from_code(code);
    EXPECT_EQ(kind_from_os_error_text(error.text()), kind_of_io_error(error)) << code;
  }
}

TEST(ClassifyNetworkText, Keywords) {
  struct Case {
    const char* text;
    bool timed_out;
    DownloadFaultKind want;
  };
  // Matching ignores case and looks for set wordings: "dns error" counts but "dns" alone does not,
  // and "time out" with a blank is not a timeout. A text that matches nothing, even an empty one,
  // falls to Connect unless timed_out is set. The flag is weighed after Tls and Dns, so "dns
  // error" with it set stays Dns.
  const std::vector<Case> cases = {
      {"SSL certificate problem: unable to get local issuer certificate", false, k(FaultTag::Tls)},
      {"TLS handshake failed", false, k(FaultTag::Tls)},
      {"bad Handshake", false, k(FaultTag::Tls)},
      {"alert from tls layer", false, k(FaultTag::Tls)},
      {"SSL_ERROR_SYSCALL", false, k(FaultTag::Tls)},
      {"invalid peer certificate: UnknownIssuer", false, k(FaultTag::Tls)},
      {"UNKNOWNISSUER", false, k(FaultTag::Tls)},
      {"unknown issuer", false, k(FaultTag::Tls)},
      {"Invalid Peer", false, k(FaultTag::Tls)},
      {"received fatal alert: BadRecordMac", false, k(FaultTag::Tls)},
      {"dns error: no record", false, k(FaultTag::Dns)},
      {"failed to lookup address information", false, k(FaultTag::Dns)},
      {"Name or service not known", false, k(FaultTag::Dns)},
      {"No such host is known.", false, k(FaultTag::Dns)},
      {"nodename nor servname provided", false, k(FaultTag::Dns)},
      {"Temporary failure in name resolution", false, k(FaultTag::Dns)},
      {"(os error 11001)", false, k(FaultTag::Dns)},
      {"operation timed out", false, k(FaultTag::Timeout)},
      {"Timeout was reached", false, k(FaultTag::Timeout)},
      {"deadline has elapsed", false, k(FaultTag::Timeout)},
      {"(os error 10060)", false, k(FaultTag::Timeout)},
      {"connection refused", true, k(FaultTag::Timeout)},
      {"", true, k(FaultTag::Timeout)},
      {"connection refused", false, k(FaultTag::Connect)},
      {"", false, k(FaultTag::Connect)},
      {"dns", false, k(FaultTag::Connect)},
      {"time out", false, k(FaultTag::Connect)},
      // Precedence: Tls > Dns > Timeout > Connect.
      {"dns error: tls handshake timed out", true, k(FaultTag::Tls)},
      {"certificate fetch: failed to lookup", false, k(FaultTag::Tls)},
      {"dns error: operation timed out", false, k(FaultTag::Dns)},
      {"dns error", true, k(FaultTag::Dns)},
      {"connect: timeout", false, k(FaultTag::Timeout)},
  };
  for (const auto& c : cases) {
    // The flag is printed because "connection refused" and the empty text each appear twice, once
    // with it and once without.
    EXPECT_EQ(classify_network_text(c.text, c.timed_out), c.want)
        << '"' << c.text << "\" timed_out=" << c.timed_out;
  }
}

}  // namespace
}  // namespace ruvo::fault
