/*
 * Streams client files into a sink, from byte 0 or from a resume offset. Every download entry
 * point ends in stream, which sends the request, has open_ranged judge the head, and passes body
 * chunks straight to the sink. The head callback must run first: it restarts the sink if needed
 * and sets the count that the body callback then advances. A caller that resumes must pass the
 * number of bytes its sink already holds, since nothing here compares the two.
 */
#include <fmt/format.h>

#include <charconv>

#include "fault/fault.h"
#include "http/http.h"
#include "http/transport.h"

namespace ruvo::http {

namespace {

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The Hash kind sets an unusable range answer apart from the Http kind that open_ranged gives
// other bad statuses.
os::IoError hash_error(std::string text) {
  return os::IoError::from_net(
      fault::NetError{std::move(text), fault::kind(fault::FaultTag::Hash)});
}

// The one streaming GET behind both fetcher operations; `restart` is there only for a
// resumable sink.
os::IoResult<void> stream(const FilesClient& client, std::string_view path, std::uint64_t offset,
                          Writer& out, DownloadSink* restartable,
                          const ByteProgress& progress) {
  detail::Request request;
  request.url = client_url(client, path);
  // The range has no end, so offset 1000 sends "bytes=1000-" and asks for the rest of the file. At
  // 0 no header is sent and a plain 200 is the normal answer.
  if (offset > 0) request.headers.emplace_back("Range", fmt::format("bytes={}-", offset));
  std::uint64_t count = 0;
  const detail::HeadCheck on_head = [&](const detail::Head& head) -> os::IoResult<detail::Next> {
    auto resumed = open_ranged(head.status, head.header("Content-Range"), offset, path);
    if (!resumed) return std::unexpected(std::move(resumed.error()));
    // The offset test also guards the pointer: restartable is null only for the plain Writer
    // overload, which always passes offset 0.
    if (!*resumed && offset > 0) {
      // The server sent the whole file: never append it to the piece already there.
      if (auto restarted = restartable->restart(); !restarted) {
        return std::unexpected(std::move(restarted.error()));
      }
    }
    // Progress counts from the start of the file. Resumed at 1000, a first chunk of 200 reports
    // 1200; after a restart the same chunk reports 200.
    count = *resumed ? offset : 0;
    return detail::Next::Continue;
  };
  const detail::BodyChunk on_body = [&](std::string_view chunk) -> os::IoResult<detail::Next> {
    // Bytes are counted only after the sink took them, so progress never covers a chunk it
    // refused. The sink's error ends the exchange and comes back below as Refused.
    if (auto written = out.write_all(chunk); !written) {
      return std::unexpected(std::move(written.error()));
    }
    count += chunk.size();
    // The callback may be empty, and calling an empty std::function throws.
    if (progress) progress(count);
    return detail::Next::Continue;
  };
  auto done = detail::exchange(client.client, request, on_head, on_body);
  if (done) return {};
  if (auto* none = std::get_if<detail::NoAnswer>(&done.error())) {
    return std::unexpected(error_text(none->error));
  }
  if (auto* refused = std::get_if<detail::Refused>(&done.error())) {
    return std::unexpected(std::move(refused->error));
  }
  const TransportError& broken = std::get<detail::BodyBroken>(done.error()).error;
  // Only the fault kind differs between a time-out and any other break; the text is libcurl's
  // cause in both cases.
  const auto kind = detail::is_timeout(broken) ? fault::kind(fault::FaultTag::Timeout)
                                               : fault::kind(fault::FaultTag::Truncated);
  return std::unexpected(os::IoError::from_net(fault::NetError{error_text(broken).text(), kind}));
}

}  // namespace

bool content_range_starts_at(std::string_view value, std::uint64_t offset) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (!(byte == ' ' || byte == '\t' || (byte >= 0x21 && byte <= 0x7E))) return false;
  }
  // The unit must be exactly "bytes" in lower case, followed by a space.
  if (!value.starts_with("bytes ")) return false;
  std::string_view start = value.substr(6);
  start = start.substr(0, start.find_first_of("-/"));
  while (!start.empty() && is_white(start.front())) start.remove_prefix(1);
  while (!start.empty() && is_white(start.back())) start.remove_suffix(1);
  // from_chars accepts no '+', so a single leading one is removed and "+1000" reads as 1000.
  // "+-5", "++5" and a lone "+" are left as they are and fail.
  if (start.size() > 1 && start.front() == '+' && start[1] != '-' && start[1] != '+') {
    start.remove_prefix(1);
  }
  std::uint64_t number = 0;
  // from_chars stops at the first non-digit and reports overflow through ec, so the end is
  // compared too: "10x0" would otherwise pass as 10.
  const auto [end, ec] = std::from_chars(start.data(), start.data() + start.size(), number);
  return !start.empty() && ec == std::errc{} && end == start.data() + start.size() &&
         number == offset;
}

os::IoResult<bool> open_ranged(std::uint16_t status, std::optional<std::string_view> content_range,
                               std::uint64_t offset, std::string_view path) {
  // Checked before the offset, so a 416 is a Hash error even for a request that sent no range.
  if (status == 416) return std::unexpected(hash_error(fmt::format("HTTP 416 for {}", path)));
  if (offset > 0 && status == 206) {
    if (content_range && content_range_starts_at(*content_range, offset)) return true;
    return std::unexpected(
        hash_error(fmt::format("Content-Range does not start at {} for {}", offset, path)));
  }
  // A 206 at offset 0 also lands here and counts as the whole file, without a look at its
  // Content-Range.
  if (status >= 200 && status <= 299) return false;
  return std::unexpected(os::IoError::from_net(
      fault::NetError{fmt::format("HTTP {} for {}", status, path), fault::http(status)}));
}

os::IoResult<void> download_into(const FilesClient& client, std::string_view path,
                                 Writer& out, const ByteProgress& progress) {
  // No restart is needed from byte 0, so the sink can be a plain Writer.
  return stream(client, path, 0, out, nullptr, progress);
}

os::IoResult<void> download_into(const FilesClient& client, std::string_view path,
                                 std::uint64_t offset, DownloadSink& sink,
                                 const ByteProgress& progress) {
  return stream(client, path, offset, sink, &sink, progress);
}

os::IoResult<void> fetch_for_install(const FilesClient& client, std::string_view path,
                                     std::uint64_t offset, DownloadSink& sink,
                                     const ByteProgress& progress) {
  return download_into(client, path, offset, sink, progress);
}

os::IoResult<void> FilesClient::fetch(std::string_view path, Writer& out,
                                      const ByteProgress& progress) const {
  return download_into(*this, path, out, progress);
}

os::IoResult<void> FilesClient::fetch_from(std::string_view path, std::uint64_t offset,
                                           DownloadSink& sink,
                                           const ByteProgress& progress) const {
  return fetch_for_install(*this, path, offset, sink, progress);
}

}  // namespace ruvo::http
