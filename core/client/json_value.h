// JSON values of the in-game browser client's own files, numbers kept as written.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::client {

struct JsonMember;

// A JSON value of the browser client's own files. Numbers keep the text they were written
// with, so a rewrite gives back every number it does not change byte for byte (u64 values,
// fractions and exponents alike). An object holds one member per key, in ascending byte
// order of the keys; of duplicate keys the last one counts.
struct JsonValue {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;                 // a number as written, or a string's content
  std::vector<JsonValue> items;     // array elements
  std::vector<JsonMember> members;  // object members, sorted by key

  static JsonValue object();
  static JsonValue number(std::string text);
  static JsonValue from_bool(bool value);

  bool is_object() const { return kind == Kind::Object; }
  // The member of an object; none for a missing key or a value that is not an object.
  const JsonValue* find(std::string_view key) const;
  // Adds or replaces a member of an object.
  void set(std::string key, JsonValue value);
  // A number written as a plain non-negative integer that fits in 64 bits.
  std::optional<std::uint64_t> as_u64() const;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Why a file of the client's could not be taken as its settings.
enum class JsonFault : std::uint8_t { NotJson, TooDeep, NotObject };

// Strict JSON (nothing but white space after the value, nesting at most
// record::MAX_JSON_DEPTH deep); none when the text is not JSON. One UTF-8 byte-order mark
// before the value is no part of the text: Notepad writes one when the player saves.
std::optional<JsonValue> parse_json(std::string_view text);
// The same for a text whose value must be an object, with why it is not.
std::expected<JsonValue, JsonFault> parse_json_object(std::string_view text);
// What the player is told when a file of the client's is left as it is because it cannot be
// read as settings: "<file> 을 읽을 수 없어 ..." with the fault and what to do. `file` names
// the file for the player, e.g. "HD 텍스처 설정 파일(patches.json)".
std::string unusable_json_text(std::string_view file, JsonFault fault);
// No blanks or line breaks.
std::string to_compact_json(const JsonValue& value);
// Two-space indent, no line break after the last closing bracket.
std::string to_pretty_json(const JsonValue& value);

}  // namespace ruvo::client
