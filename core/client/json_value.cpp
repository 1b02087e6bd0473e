// The exact JSON tree of the browser client's files: read through the strict record
// reader, written back with number texts as they were read.
#include <algorithm>
#include <charconv>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "client/json_value.h"
#include "record/record.h"
#include "record/tree.h"

namespace ruvo::client {

namespace {

using Kind = record::Event::Kind;

// Declared ahead because objects and arrays build their contents through build, which calls them
// in turn.
std::optional<JsonValue> build(record::Cursor& cursor);

// build has already taken the BeginObject event, so this reads key and value pairs up to and
// including EndObject. Any other event in a key's place, or a value that fails, gives up the whole
// object.
std::optional<JsonValue> build_object(record::Cursor& cursor) {
  JsonValue out = JsonValue::object();
  std::vector<JsonMember> members;
  for (;;) {
    auto key = cursor.take();
    if (!key) return std::nullopt;
    if ((*key)->kind == Kind::EndObject) break;
    if ((*key)->kind != Kind::Key) return std::nullopt;
    // The name is copied before build takes more events from the cursor.
    std::string name = (*key)->text;
    auto value = build(cursor);
    if (!value) return std::nullopt;
    members.push_back(JsonMember{std::move(name), std::move(*value)});
  }
  // Sorted by key; of equal keys the one written last stays.
  std::stable_sort(members.begin(), members.end(),
                   [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; });
  // Equal keys now stand side by side in the order written, so a member followed by its equal is
  // skipped. With {"a":1,"b":2,"a":3} the sorted run is a:1, a:3, b:2; a:1 is dropped and a:3, b:2
  // remain. This gives find and set the sorted, duplicate-free members their binary searches need.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    out.members.push_back(std::move(members[i]));
  }
  return out;
}

std::optional<JsonValue> build_array(record::Cursor& cursor) {
  JsonValue out;
  out.kind = JsonValue::Kind::Array;
  for (;;) {
    // Only peeked at: unless it closes the array, this event is the first of the next element and
    // build has to take it.
    auto next = cursor.peek();
    if (!next) return std::nullopt;
    if ((*next)->kind == Kind::EndArray) {
      (void)cursor.take();
      return out;
    }
    auto item = build(cursor);
    if (!item) return std::nullopt;
    out.items.push_back(std::move(*item));
  }
}

// Takes one whole value: a single event for a scalar, or everything up to the matching end for an
// object or array. An event that cannot start a value ends in the default case and yields none.
std::optional<JsonValue> build(record::Cursor& cursor) {
  auto taken = cursor.take();
  if (!taken) return std::nullopt;
  const record::Event& e = **taken;
  JsonValue out;
  switch (e.kind) {
    case Kind::Null:
      return out;
    case Kind::Bool:
      return JsonValue::from_bool(e.boolean);
    // JSON has one way to write an integer, so printing the value gives the text back.
    case Kind::Unsigned:
      return JsonValue::number(std::to_string(e.unsigned_value));
    case Kind::Negative:
      return JsonValue::number(std::to_string(e.negative_value));
    case Kind::Float:
      // The text is passed on instead of a converted double, which could change digits or the
      // exponent form.
      return JsonValue::number(e.text);
    case Kind::String:
      out.kind = JsonValue::Kind::String;
      out.text = e.text;
      return out;
    case Kind::BeginObject:
      return build_object(cursor);
    case Kind::BeginArray:
      return build_array(cursor);
    default:
      return std::nullopt;
  }
}

void write_string(std::string_view text, std::string& out) {
  // The library adds the quotes and escapes. With ensure_ascii false, non-ASCII characters stay as
  // UTF-8, and the replace handler writes U+FFFD for ill-formed bytes where the default handler
  // would throw.
  out += nlohmann::json(std::string(text))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `indent` < 0: compact.
void write_value(const JsonValue& value, int indent, int depth, std::string& out) {
  // Starts a new line indented for `level`: with an indent of 2, level 2 gives four blanks. In
  // compact form it adds nothing.
  const auto newline = [&](int level) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent * level), ' ');
  };
  switch (value.kind) {
    case JsonValue::Kind::Null:
      out += "null";
      return;
    case JsonValue::Kind::Bool:
      out += value.boolean ? "true" : "false";
      return;
    case JsonValue::Kind::Number:
      // Written without quotes or any check, so the text must already be a valid JSON number.
      out += value.text;
      return;
    case JsonValue::Kind::String:
      write_string(value.text, out);
      return;
    case JsonValue::Kind::Array:
      if (value.items.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ',';
        newline(depth + 1);
        write_value(value.items[i], indent, depth + 1, out);
      }
      // The closing bracket goes back to the depth of the value itself, one level less than its
      // elements.
      newline(depth);
      out += ']';
      return;
    case JsonValue::Kind::Object:
      if (value.members.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      for (std::size_t i = 0; i < value.members.size(); ++i) {
        if (i > 0) out += ',';
        newline(depth + 1);
        write_string(value.members[i].key, out);
        out += indent < 0 ? ":" : ": ";
        write_value(value.members[i].value, indent, depth + 1, out);
      }
      newline(depth);
      out += '}';
      return;
  }
}

// Shared by both public parsers: builds the tree and sorts a failure into TooDeep or NotJson.
// NotObject is left to parse_json_object, since any kind of value is accepted here.
std::expected<JsonValue, JsonFault> parse_tree(std::string_view text) {
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  if (text.starts_with(BOM)) text.remove_prefix(BOM.size());
  try {
    record::Cursor cursor = record::Cursor::parse(text);
    auto value = build(cursor);
    // A complete value is not enough: finish must also succeed, so text left over after it makes
    // the parse fail.
    if (value && cursor.finish()) return std::move(*value);
    // A failed build stops at the event it could not take: the parser's refusal, if any.
    const auto next = cursor.peek();
    if (!next && next.error().description == record::too_deep_text()) return std::unexpected(JsonFault::TooDeep);
    return std::unexpected(JsonFault::NotJson);
  } catch (const std::exception&) {
    // An exception during parsing is reported as a fault too, so callers have only one failure
    // path to handle.
    return std::unexpected(JsonFault::NotJson);
  }
}

}  // namespace

JsonValue JsonValue::object() {
  JsonValue v;
  v.kind = Kind::Object;
  return v;
}

// Takes the text as it is; the caller must pass a valid JSON number, because the writer copies it
// out unchanged.
JsonValue JsonValue::number(std::string text) {
  JsonValue v;
  v.kind = Kind::Number;
  v.text = std::move(text);
  return v;
}

JsonValue JsonValue::from_bool(bool value) {
  JsonValue v;
  v.kind = Kind::Bool;
  v.boolean = value;
  return v;
}

// Binary search, so `members` must be sorted by key. The pointer refers into `members` and may
// dangle once set inserts a member.
const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  const auto it = std::lower_bound(members.begin(), members.end(), key,
                                   [](const JsonMember& m, std::string_view k) { return m.key < k; });
  if (it == members.end() || it->key != key) return nullptr;
  return &it->value;
}

// Leaves `kind` alone, so the value must already be an object; on another kind, find and the
// writer would ignore the member. Inserting at the lower bound keeps the keys sorted and unique.
void JsonValue::set(std::string key, JsonValue value) {
  const auto it = std::lower_bound(members.begin(), members.end(), key,
                                   [](const JsonMember& m, const std::string& k) { return m.key < k; });
  if (it != members.end() && it->key == key) {
    it->value = std::move(value);
  } else {
    members.insert(it, JsonMember{std::move(key), std::move(value)});
  }
}

std::optional<std::uint64_t> JsonValue::as_u64() const {
  if (kind != Kind::Number || text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  const char* end = text.data() + text.size();
  // from_chars takes neither a sign nor a fraction, so only plain digits pass.
  const auto [at, ec] = std::from_chars(text.data(), end, n);
  // Both tests are needed: "18446744073709551616" is one past the largest value and sets `ec`,
  // while "1.5" reads 1 without an error but stops at the point, short of `end`.
  if (ec != std::errc{} || at != end) return std::nullopt;
  return n;
}

std::optional<JsonValue> parse_json(std::string_view text) {
  auto value = parse_tree(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::expected<JsonValue, JsonFault> parse_json_object(std::string_view text) {
  auto value = parse_tree(text);
  // A parse fault passes through as it is; NotObject is given only for text that parsed, such as
  // "[1]".
  if (value && !value->is_object()) return std::unexpected(JsonFault::NotObject);
  return value;
}

std::string unusable_json_text(std::string_view file, JsonFault fault) {
  std::string_view why;
  switch (fault) {
    case JsonFault::NotJson:
      why = "JSON 형식이 아니거나 중간에 잘린 파일";
      break;
    case JsonFault::TooDeep:
      why = "너무 깊이 겹친 JSON";
      break;
    case JsonFault::NotObject:
      why = "설정 목록이 아닌 JSON";
      break;
  }
  return fmt::format("{}을 읽을 수 없어 그대로 두었습니다 ({}). 파일을 바로잡거나 지운 뒤 다시 해 주세요.", file,
                     why);
}

std::string to_compact_json(const JsonValue& value) {
  std::string out;
  // The negative indent turns off line breaks and the blank after colons, giving {"a":[1,2]}.
  write_value(value, -1, 0, out);
  return out;
}

std::string to_pretty_json(const JsonValue& value) {
  std::string out;
  // With an indent of 2, the element in {"a":[1]} stands on its own line after four blanks; empty
  // containers stay "{}" and "[]".
  write_value(value, 2, 0, out);
  return out;
}

}  // namespace ruvo::client
