// The one strict reader of the JSON records the launcher receives or keeps on disk, and
// the matching writer.
//
// A record is described once, by specialising `record::Describe`: its name text and its
// fields in declaration order (name, required or defaulted, member). The object form, the
// array form and the written form all come from that description:
//
//   template <> struct record::Describe<Pack> {
//     static constexpr std::string_view name = "Pack";
//     static constexpr auto fields = std::tuple{
//         record::required("name", &Pack::name), record::required("size", &Pack::size)};
//   };
//
// An enumeration is described by its name text and its variants in declaration order.
//
// Reading rules: only blanks, tabs, line feeds and carriage returns around the value; a
// leading byte-order mark is an error; unknown members are skipped whatever their value;
// a known member twice is an error; unsigned numbers are exact (no fraction, no exponent,
// no sign); a text nested deeper than MAX_JSON_DEPTH (record/tree.h) is refused with its
// one text. Every error text ends with " at line L column C" (one-based).
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ruvo::record {

// A reading failure: the description and the byte offset at which the reader stopped.
struct Error {
  std::string description;
  std::size_t offset = 0;
};
using Status = std::expected<void, Error>;

// One event of the parsed text, in document order.
struct Event {
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    Unsigned,  // a non-negative integer that fits in 64 bits
    Negative,  // a negative integer that fits in 64 bits
    Float,     // anything else that is a number: `text` holds it as written
    String,
    Key,
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
    End,     // the text ended after a complete value
    Broken,  // the parser stopped here: `text` is its description
  };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  std::string text;
  std::size_t end = 0;  // byte offset just after the token
};

// Walks over the events of one parsed text.
class Cursor {
 public:
  // Parses `input` (which must outlive the cursor) into its events.
  static Cursor parse(std::string_view input);

  // The next event; a parser failure at that point comes back as its error.
  std::expected<const Event*, Error> take();
  std::expected<const Event*, Error> peek() const;
  // Skips one whole value (nested to any depth).
  Status skip_value();
  // After the top-level value: only white space may follow.
  Status finish();

  // Offset at which the element after the last taken event starts (past a comma).
  std::size_t next_element_offset() const;
  // "invalid type: {found}, expected {expected}" at the end of `found`.
  Error invalid_type(const Event& found, std::string_view expected) const;
  // "invalid value: {found}, expected {expected}" at the end of `found`.
  Error invalid_value(const Event& found, std::string_view expected) const;
  // The description followed by " at line L column C".
  std::string message(const Error& error) const;

 private:
  Cursor(std::string_view input, std::vector<Event> events);
  std::string_view input_;
  std::vector<Event> events_;
  std::size_t next_ = 0;
  std::size_t last_end_ = 0;
};

// "unknown variant `{got}`, expected ..." with the allowed texts in declaration order.
std::string unknown_variant(std::string_view got, std::span<const std::string_view> expected);
// The record's texts: "struct Manifest" and "struct Manifest with 5 elements".
std::string struct_text(std::string_view name);
std::string invalid_length(std::size_t found, std::string_view name, std::size_t fields);

// Pretty text with a two-space indent and no final line break; invalid UTF-8 in texts is
// written as U+FFFD, so writing cannot fail.
std::string to_pretty_text(const nlohmann::ordered_json& value);

// ---- descriptions ----

template <class T>
struct Describe;  // specialised for every record and enumeration

enum class Presence : std::uint8_t {
  Required,   // missing is an error
  Defaulted,  // missing keeps the member's default value
};

template <class R, class T>
struct Field {
  std::string_view name;
  T R::*member;
  Presence presence;
};

template <class R, class T>
constexpr Field<R, T> required(std::string_view name, T R::*member) {
  return {name, member, Presence::Required};
}
template <class R, class T>
constexpr Field<R, T> defaulted(std::string_view name, T R::*member) {
  return {name, member, Presence::Defaulted};
}
// Missing or null leaves it absent.
template <class R, class T>
constexpr Field<R, std::optional<T>> optional(std::string_view name, std::optional<T> R::*member) {
  return {name, member, Presence::Defaulted};
}

template <class E>
struct Variant {
  std::string_view name;
  E value;
};

template <class T>
concept Record = requires {
  { Describe<T>::name } -> std::convertible_to<std::string_view>;
  Describe<T>::fields;
};
template <class T>
concept Enumeration = requires {
  { Describe<T>::name } -> std::convertible_to<std::string_view>;
  Describe<T>::variants;
};

// ---- value codecs ----

template <class T>
struct Codec;

Status read_u64(Cursor& cursor, std::uint64_t& out);
Status read_u32(Cursor& cursor, std::uint32_t& out);
Status read_bool(Cursor& cursor, bool& out);
Status read_string(Cursor& cursor, std::string& out);

template <>
struct Codec<std::uint64_t> {
  static Status read(Cursor& c, std::uint64_t& out) { return read_u64(c, out); }
  static nlohmann::ordered_json write(std::uint64_t v) { return v; }
};
template <>
struct Codec<std::uint32_t> {
  static Status read(Cursor& c, std::uint32_t& out) { return read_u32(c, out); }
  static nlohmann::ordered_json write(std::uint32_t v) { return v; }
};
template <>
struct Codec<bool> {
  static Status read(Cursor& c, bool& out) { return read_bool(c, out); }
  static nlohmann::ordered_json write(bool v) { return v; }
};
template <>
struct Codec<std::string> {
  static Status read(Cursor& c, std::string& out) { return read_string(c, out); }
  static nlohmann::ordered_json write(const std::string& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  static Status read(Cursor& c, std::optional<T>& out) {
    auto next = c.peek();
    if (!next) return std::unexpected(next.error());
    if ((*next)->kind == Event::Kind::Null) {
      (void)c.take();
      out.reset();
      return {};
    }
    T value{};
    if (auto s = Codec<T>::read(c, value); !s) return s;
    out = std::move(value);
    return {};
  }
  static nlohmann::ordered_json write(const std::optional<T>& v) {
    if (!v) return nullptr;
    return Codec<T>::write(*v);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Status read(Cursor& c, std::vector<T>& out) {
    out.clear();
    auto first = c.take();
    if (!first) return std::unexpected(first.error());
    if ((*first)->kind != Event::Kind::BeginArray) {
      return std::unexpected(c.invalid_type(**first, "a sequence"));
    }
    for (;;) {
      auto next = c.peek();
      if (!next) return std::unexpected(next.error());
      if ((*next)->kind == Event::Kind::EndArray) {
        (void)c.take();
        return {};
      }
      T value{};
      if (auto s = Codec<T>::read(c, value); !s) return s;
      out.push_back(std::move(value));
    }
  }
  static nlohmann::ordered_json write(const std::vector<T>& v) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& item : v) out.push_back(Codec<T>::write(item));
    return out;
  }
};

// A JSON object whose member names are the keys; a later duplicate replaces the earlier.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Status read(Cursor& c, std::map<std::string, T>& out) {
    out.clear();
    auto first = c.take();
    if (!first) return std::unexpected(first.error());
    if ((*first)->kind != Event::Kind::BeginObject) {
      return std::unexpected(c.invalid_type(**first, "a map"));
    }
    for (;;) {
      auto key = c.take();
      if (!key) return std::unexpected(key.error());
      if ((*key)->kind == Event::Kind::EndObject) return {};
      std::string name = (*key)->text;
      T value{};
      if (auto s = Codec<T>::read(c, value); !s) return s;
      out.insert_or_assign(std::move(name), std::move(value));
    }
  }
  static nlohmann::ordered_json write(const std::map<std::string, T>& v) {
    auto out = nlohmann::ordered_json::object();
    for (const auto& [key, value] : v) out[key] = Codec<T>::write(value);
    return out;
  }
};

// Either the variant's text or an object with that text as its only member and null.
template <Enumeration E>
struct Codec<E> {
  static constexpr auto& variants = Describe<E>::variants;

  static std::string unknown(std::string_view got) {
    std::array<std::string_view, std::size(variants)> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = variants[i].name;
    return unknown_variant(got, names);
  }
  static const Variant<E>* find(std::string_view text) {
    for (const auto& v : variants) {
      if (v.name == text) return &v;
    }
    return nullptr;
  }

  static Status read(Cursor& c, E& out) {
    auto first = c.take();
    if (!first) return std::unexpected(first.error());
    const Event& ev = **first;
    if (ev.kind == Event::Kind::String) {
      const auto* v = find(ev.text);
      if (!v) return std::unexpected(Error{unknown(ev.text), ev.end});
      out = v->value;
      return {};
    }
    if (ev.kind != Event::Kind::BeginObject) {
      return std::unexpected(
          c.invalid_type(ev, std::string("enum ").append(Describe<E>::name)));
    }
    auto key = c.take();
    if (!key) return std::unexpected(key.error());
    if ((*key)->kind != Event::Kind::Key) return std::unexpected(Error{"expected value", (*key)->end});
    const auto* v = find((*key)->text);
    if (!v) return std::unexpected(Error{unknown((*key)->text), (*key)->end});
    auto unit = c.take();
    if (!unit) return std::unexpected(unit.error());
    if ((*unit)->kind != Event::Kind::Null) {
      return std::unexpected(c.invalid_type(**unit, "unit variant"));
    }
    auto close = c.peek();
    if (!close) return std::unexpected(close.error());
    if ((*close)->kind != Event::Kind::EndObject) {
      return std::unexpected(Error{"expected value", c.next_element_offset()});
    }
    (void)c.take();
    out = v->value;
    return {};
  }
  static nlohmann::ordered_json write(E value) {
    for (const auto& v : variants) {
      if (v.value == value) return std::string(v.name);
    }
    return nullptr;  // unreachable for a described value
  }
};

template <Record R>
struct Codec<R> {
  static constexpr auto& fields = Describe<R>::fields;
  static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;

  template <std::size_t... Is>
  static constexpr std::array<std::string_view, count> names_of(std::index_sequence<Is...>) {
    return {std::get<Is>(fields).name...};
  }
  template <std::size_t... Is>
  static constexpr std::array<Presence, count> presence_of(std::index_sequence<Is...>) {
    return {std::get<Is>(fields).presence...};
  }
  static constexpr auto names = names_of(std::make_index_sequence<count>{});
  static constexpr auto presence = presence_of(std::make_index_sequence<count>{});

  template <class T>
  static Status read_member(Cursor& c, R& out, const Field<R, T>& field) {
    return Codec<T>::read(c, out.*(field.member));
  }
  template <std::size_t... Is>
  static Status read_field(Cursor& c, R& out, std::size_t index, std::index_sequence<Is...>) {
    Status status;
    (void)((index == Is ? (status = read_member(c, out, std::get<Is>(fields)), true) : false) ||
           ...);
    return status;
  }

  static Status read(Cursor& c, R& out) {
    auto first = c.take();
    if (!first) return std::unexpected(first.error());
    switch ((*first)->kind) {
      case Event::Kind::BeginObject:
        return read_object(c, out);
      case Event::Kind::BeginArray:
        return read_array(c, out);
      default:
        return std::unexpected(c.invalid_type(**first, struct_text(Describe<R>::name)));
    }
  }

  static Status read_object(Cursor& c, R& out) {
    std::array<bool, count> seen{};
    std::size_t close = 0;
    for (;;) {
      auto key = c.take();
      if (!key) return std::unexpected(key.error());
      if ((*key)->kind == Event::Kind::EndObject) {
        close = (*key)->end;
        break;
      }
      const Event& k = **key;
      std::size_t index = 0;
      while (index < count && names[index] != k.text) ++index;
      if (index == count) {
        if (auto s = c.skip_value(); !s) return s;
        continue;
      }
      if (seen[index]) {
        return std::unexpected(Error{"duplicate field `" + k.text + "`", k.end});
      }
      seen[index] = true;
      if (auto s = read_field(c, out, index, std::make_index_sequence<count>{}); !s) return s;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!seen[i] && presence[i] == Presence::Required) {
        return std::unexpected(
            Error{"missing field `" + std::string(names[i]) + "`", close});
      }
    }
    return {};
  }

  static Status read_array(Cursor& c, R& out) {
    std::size_t found = 0;
    std::optional<std::size_t> close;
    for (std::size_t i = 0; i < count; ++i) {
      if (!close) {
        auto next = c.peek();
        if (!next) return std::unexpected(next.error());
        if ((*next)->kind == Event::Kind::EndArray) close = (*c.take())->end;
      }
      if (close) {
        if (presence[i] == Presence::Required) {
          return std::unexpected(Error{invalid_length(found, Describe<R>::name, count), *close});
        }
        continue;  // a left-out trailing element keeps its default
      }
      if (auto s = read_field(c, out, i, std::make_index_sequence<count>{}); !s) return s;
      ++found;
    }
    if (close) return {};
    auto next = c.peek();
    if (!next) return std::unexpected(next.error());
    if ((*next)->kind != Event::Kind::EndArray) {
      return std::unexpected(Error{"trailing characters", c.next_element_offset()});
    }
    (void)c.take();
    return {};
  }

  template <std::size_t... Is>
  static nlohmann::ordered_json write_fields(const R& value, std::index_sequence<Is...>) {
    auto out = nlohmann::ordered_json::object();
    ((out[std::string(std::get<Is>(fields).name)] =
          write_member(value, std::get<Is>(fields))),
     ...);
    return out;
  }
  template <class T>
  static nlohmann::ordered_json write_member(const R& value, const Field<R, T>& field) {
    return Codec<T>::write(value.*(field.member));
  }
  static nlohmann::ordered_json write(const R& value) {
    return write_fields(value, std::make_index_sequence<count>{});
  }
};

// Reads one record (or any described value) from the whole text.
template <class T>
std::expected<T, std::string> read(std::string_view text) noexcept {
  try {
    Cursor cursor = Cursor::parse(text);
    T out{};
    Status status = Codec<T>::read(cursor, out);
    if (status) status = cursor.finish();
    if (!status) return std::unexpected(cursor.message(status.error()));
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// The JSON form of a described value: members in declaration order, absent as null.
template <class T>
nlohmann::ordered_json to_json(const T& value) {
  return Codec<T>::write(value);
}

}  // namespace ruvo::record
