/*
 * Turns the JSON text of a page message into a typed message or a refusal, and writes the JSON
 * that goes back. Both readers first parse the text into a tree and then let one shared step pick
 * the message by its "kind"; the posted form also demands a usable id before that step. Only text
 * refused for its depth takes a second, treeless pass to recover the id. Nothing is kept between
 * calls.
 */
#include "main/page_message.h"

#include <optional>
#include <string>
#include <utility>

#include "record/tree.h"
#include "util/util.h"

namespace ruvo::main {

namespace {

// The member as a text, or none when it is missing or not a string.
const std::string* string_member(const nlohmann::json& message, const char* key) {
  // The returned pointer reaches into the message and holds only while that member stays in place.
  const auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Spelled-out ranges do not depend on the locale, and bytes outside ASCII fail them; "a b" is
    // refused at the space.
    bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '/' || c == ':' || c == '_';
    if (!fine) return false;
  }
  return true;
}

namespace {

// Spends the tree: args are moved out of it, so the caller must not read them afterwards.
PageMessage read_object(nlohmann::json& message) {
  if (!message.is_object()) return RefusedMessage{"malformed message"};
  const std::string* kind = string_member(message, "kind");
  if (kind == nullptr) return RefusedMessage{"malformed message"};

  if (*kind == "listen" || *kind == "unlisten") {
    const std::string* event = string_member(message, "event");
    if (event == nullptr) return RefusedMessage{"malformed message"};
    if (!valid_event_name(*event))
      return RefusedMessage{"invalid event name " + util::echo_text(*event)};
    return ListenMessage{*event, *kind == "listen"};
  }
  if (*kind == "invoke") {
    const std::string* name = string_member(message, "name");
    if (name == nullptr) return RefusedMessage{"malformed message"};
    // Moved, never copied: copying a tree is recursive.
    const auto args = message.find("args");
    // The type of args is not checked: an array or a number reaches the handler as it is.
    return InvokeMessage{*name, args != message.end() && !args->is_null()
                                    ? std::move(*args)
                                    : nlohmann::json::object()};
  }
  return RefusedMessage{"unknown message kind " + util::echo_text(*kind)};
}

std::string dump_text(std::string_view text) {
  // Invalid UTF-8 is replaced; the default error handler would throw here.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Neither key nor value is escaped, so value_json must already be complete JSON. Id 7, "ok" and
// null give {"id":7,"ok":null}.
std::string envelope(std::optional<std::uint64_t> id, std::string_view key, std::string_view value_json) {
  std::string out = "{";
  if (id) out += "\"id\":" + std::to_string(*id) + ",";
  out += "\"";
  out += key;
  out += "\":";
  out += value_json;
  out += "}";
  return out;
}

// 9007199254740991, the last whole number up to which a JavaScript number is exact.
constexpr std::uint64_t MAX_SAFE_ID = (std::uint64_t{1} << 53) - 1;

// The top-level "id" of a message too deep to be read as a tree, so that its refusal can
// still be answered: an event-driven pass keeps no tree and does not recurse.
class IdFinder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // When "id" is repeated, the last acceptable value stays.
  std::optional<std::uint64_t> id;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t value) override {
    // In {"a":{"id":5},"id":7} the 5 sits at depth 2 and is passed over; the 7 is taken.
    if (depth_ == 1 && id_next_ && value <= MAX_SAFE_ID) id = value;
    return scalar();
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    id_next_ = depth_ == 1 && name == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool scalar() {
    id_next_ = false;
    return true;
  }
  bool open() {
    // Without this, the 7 in "id":[7] could pass for the id once the array closes.
    id_next_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
  bool id_next_ = false;
};

std::optional<std::uint64_t> id_of_deep(std::string_view json_text) {
  IdFinder finder;
  try {
    // The result is ignored, so an id met before a syntax error still counts.
    nlohmann::json::sax_parse(json_text.begin(), json_text.end(), &finder);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return finder.id;
}

}  // namespace

PageMessage read_page_message(std::string_view json_text) {
  auto parsed = record::read_tree(json_text);
  if (!parsed) {
    // The depth refusal is recognised by its text alone; other parse errors are folded into the
    // general one.
    if (parsed.error() == record::too_deep_text()) return RefusedMessage{std::move(parsed.error())};
    return RefusedMessage{"malformed message"};
  }
  return read_object(*parsed);
}

PostedMessage read_posted_message(std::string_view json_text) {
  auto parsed = record::read_tree(json_text);
  if (!parsed) {
    if (parsed.error() == record::too_deep_text())
      return {id_of_deep(json_text), RefusedMessage{std::move(parsed.error())}};
    return {std::nullopt, RefusedMessage{"malformed message"}};
  }
  nlohmann::json& message = *parsed;
  std::optional<std::uint64_t> id;
  if (message.is_object()) {
    const auto it = message.find("id");
    // The type test must come first, as get throws on a string. -1, 7.0 and "7" all leave the id
    // empty.
    if (it != message.end() && it->is_number_unsigned() && it->get<std::uint64_t>() <= MAX_SAFE_ID)
      id = it->get<std::uint64_t>();
  }
  if (!id) return {std::nullopt, RefusedMessage{"malformed message"}};
  return {id, read_object(message)};
}

std::string answer_json(std::optional<std::uint64_t> id, std::string_view result_json) {
  return envelope(id, "ok", result_json);
}

std::string rejection_json(std::optional<std::uint64_t> id, std::string_view error) {
  // The error is plain text and needs quoting, unlike a result, which arrives as JSON.
  return envelope(id, "err", dump_text(error));
}

std::string event_json(std::string_view event, std::string_view payload_json) {
  // Only the name is escaped; an empty payload would leave the event unreadable as JSON.
  return "{\"event\":" + dump_text(event) + ",\"payload\":" + std::string(payload_json) + "}";
}

std::string command_not_found_text(std::string_view name) {
  return "command " + util::echo_text(name) + " not found";
}

}  // namespace ruvo::main
