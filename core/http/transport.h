// One request over libcurl, shared by every request of the module: the answer's head is
// judged before any body byte is taken, and the body is pushed chunk by chunk.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "http/http.h"

namespace ruvo::http::detail {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Head {
  std::uint16_t status = 0;
  Headers headers;  // names as sent; the last answer's only
  // The first value of a header, name compared in ASCII lower case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Request {
  std::string_view method = "GET";  // GET, HEAD or POST
  std::string url;
  Headers headers;                                         // sent in this order
  std::string_view body;                                   // POST only
  std::optional<std::chrono::milliseconds> total_timeout;  // replaces the client's
};

// What a callback wants next: the body, or an end that counts as success.
enum class Next { Continue, Stop };
using HeadCheck = std::function<os::IoResult<Next>(const Head&)>;
using BodyChunk = std::function<os::IoResult<Next>(std::string_view)>;

// Whether an answer's status is a 2xx success.
inline bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Chunks handed to BodyChunk are at most this long.
inline constexpr std::size_t BODY_CHUNK = 65'536;

struct NoAnswer {
  TransportError error;
};
struct Refused {  // a callback's own error
  os::IoError error;
};
struct BodyBroken {  // the head came, the body did not finish
  TransportError error;
};
using Failure = std::variant<NoAnswer, Refused, BodyBroken>;

std::expected<Head, Failure> exchange(const Client& client, const Request& request,
                                      const HeadCheck& on_head, const BodyChunk& on_body);

// Percent-encodes what libcurl cannot carry in the path and query of a URL: blanks,
// control bytes and bytes outside ASCII. The scheme and authority stay as they are.
std::string wire_url(std::string_view url);

// Whether the host of a URL is a loopback address (127.0.0.0/8 or ::1).
bool is_loopback_url(std::string_view url);

// Whether libcurl counts the code as a time-out.
bool is_timeout(const TransportError& error);

}  // namespace ruvo::http::detail
