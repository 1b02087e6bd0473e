/*
 * Fetches whole documents into memory, one GET each. The two file-server calls build their URL and
 * go through get_document, which caps the body, while download_url builds its own client and runs
 * its own exchange. In both paths the head callback turns a bad status into an error before body
 * bytes are collected, and a failed exchange is then sorted by how far it got: no answer, refused
 * by a callback, or broken off in the body.
 */
#include <curl/curl.h>
#include <fmt/format.h>

#include "fault/fault.h"
#include "http/http.h"
#include "http/transport.h"

namespace ruvo::http {

namespace {

// The status goes into both the text and the fault kind: 404 for "manifest.json" reads "HTTP 404
// for manifest.json".
os::IoError status_error(std::uint16_t status, std::string_view what) {
  return os::IoError::from_net(
      fault::NetError{fmt::format("HTTP {} for {}", status, what), fault::http(status)});
}

// A body that broke off, as the reading itself reports it: no NetError, only its kind.
os::IoError read_error(const TransportError& error) {
  // Other stands for every libcurl code the switch does not name.
  os::ErrorKind kind = os::ErrorKind::Other;
  switch (error.code) {
    case CURLE_OPERATION_TIMEDOUT:
      kind = os::ErrorKind::TimedOut;
      break;
    case CURLE_PARTIAL_FILE:
      kind = os::ErrorKind::UnexpectedEof;
      break;
    case CURLE_RECV_ERROR:
      kind = os::ErrorKind::ConnectionReset;
      break;
    default:
      break;
  }
  return os::IoError::from_kind(kind, error_text(error).text());
}

// GET of a document; the body is kept up to `limit` bytes and the rest is never read.
os::IoResult<std::string> get_document(const FilesClient& client, std::string url,
                                       std::string_view what, std::uint64_t limit,
                                       std::chrono::seconds timeout) {
  detail::Request request;
  // The time in the query changes the URL from one second to the next, so a cache on the way does
  // not answer with an older copy.
  request.url = add_cache_buster(url);
  // Takes the place of the client's own 1,800 s total for this request.
  request.total_timeout = timeout;
  std::string body;
  const detail::HeadCheck on_head = [&](const detail::Head& head) -> os::IoResult<detail::Next> {
    if (!detail::is_success(head.status)) return std::unexpected(status_error(head.status, what));
    return detail::Next::Continue;
  };
  const detail::BodyChunk on_body = [&](std::string_view chunk) -> os::IoResult<detail::Next> {
    // The subtraction cannot wrap, because a chunk longer than the room is cut to fit. With a
    // limit of 10 and 7 bytes held, a chunk of 5 finds room for 3, adds those and stops; a body of
    // exactly 10 never reaches the Stop.
    const std::uint64_t room = limit - body.size();
    if (chunk.size() > room) {
      body.append(chunk.substr(0, room));
      return detail::Next::Stop;
    }
    body.append(chunk);
    return detail::Next::Continue;
  };
  auto done = detail::exchange(client.client, request, on_head, on_body);
  if (!done) {
    if (auto* none = std::get_if<detail::NoAnswer>(&done.error())) {
      return std::unexpected(error_text(none->error));
    }
    // Refused carries the error that on_head made, so it is passed on unchanged.
    if (auto* refused = std::get_if<detail::Refused>(&done.error())) {
      return std::unexpected(std::move(refused->error));
    }
    return std::unexpected(read_error(std::get<detail::BodyBroken>(done.error()).error));
  }
  return body;
}

}  // namespace

os::IoResult<std::string> get_client_file(const FilesClient& client, std::string_view path) {
  return get_document(client, client_url(client, path), path, CLIENT_FILE_LIMIT,
                      std::chrono::seconds(30));
}

os::IoResult<std::string> get_launcher_file(const FilesClient& client, std::string_view name,
                                            std::uint64_t limit) {
  // Escaping the name keeps a '?' or '#' in it part of the path instead of starting a query or
  // fragment.
  return get_document(client, fmt::format("{}/launcher/{}", client.base, encode_path(name)), name,
                      limit, std::chrono::seconds(10));
}

os::IoResult<std::string> download_url(std::string_view url, std::uint64_t timeout_seconds) {
  ClientConfig config = client_builder();
  // 0 seconds means no total time-out, as in ClientConfig.
  config.total_timeout = std::chrono::seconds(timeout_seconds);
  auto client = build_client(std::move(config));
  if (!client) return std::unexpected(error_text(client.error()));
  detail::Request request;
  request.url = std::string(url);
  std::string body;
  const detail::HeadCheck on_head = [](const detail::Head& head) -> os::IoResult<detail::Next> {
    if (!detail::is_success(head.status))
      return std::unexpected(status_error(head.status, "download"));
    return detail::Next::Continue;
  };
  const detail::BodyChunk on_body = [&](std::string_view chunk) -> os::IoResult<detail::Next> {
    body.append(chunk);
    return detail::Next::Continue;
  };
  auto done = detail::exchange(*client, request, on_head, on_body);
  if (!done) {
    if (auto* refused = std::get_if<detail::Refused>(&done.error())) {
      return std::unexpected(std::move(refused->error));
    }
    if (auto* none = std::get_if<detail::NoAnswer>(&done.error())) {
      return std::unexpected(error_text(none->error));
    }
    // Unlike get_document, a body that breaks off here goes through error_text and so carries a
    // network fault.
    return std::unexpected(error_text(std::get<detail::BodyBroken>(done.error()).error));
  }
  return body;
}

}  // namespace ruvo::http
