// The messages the page posts to the back end, read from their JSON text. Kept apart from
// the window code so that the reader can be exercised without a window.
#pragma once

#include <nlohmann/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ruvo::main {

// {kind:"listen"|"unlisten", event}
struct ListenMessage {
  std::string event;
  bool listen = true;
};
// {kind:"invoke", name, args}; missing or null args read as an empty object.
struct InvokeMessage {
  std::string name;
  nlohmann::json args;
};
// Anything else: the error text the page gets back.
struct RefusedMessage {
  std::string error;
};
using PageMessage = std::variant<ListenMessage, InvokeMessage, RefusedMessage>;

// Event names as the page may use them: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

// Never throws: text that is not JSON is a "malformed message"; text nested deeper than
// record::MAX_JSON_DEPTH is refused with record::too_deep_text() before it is built.
PageMessage read_page_message(std::string_view json_text);

// A message posted on a transport that has no reply of its own (the system web view on
// Windows): the page's {id, kind, ...}, the id a whole number from 0 to 2^53-1 that the
// answer carries back. Without such an id the message reads as a "malformed message" and
// no id: nothing can be answered. A text nested too deep keeps its top-level id, so that
// its refusal reaches the call.
struct PostedMessage {
  std::optional<std::uint64_t> id;
  PageMessage message;
};
PostedMessage read_posted_message(std::string_view json_text);

// The answer envelopes, {"ok":<result>} and {"err":"<text>"}, with "id" first when the
// transport needs it; `result_json` is written JSON, kept as it is.
std::string answer_json(std::optional<std::uint64_t> id, std::string_view result_json);
std::string rejection_json(std::optional<std::uint64_t> id, std::string_view error);
// An event for the page: {"event":"<name>","payload":<payload>}.
std::string event_json(std::string_view event, std::string_view payload_json);

// The refusal of a call whose name no command has: "command {name} not found".
std::string command_not_found_text(std::string_view name);

}  // namespace ruvo::main
