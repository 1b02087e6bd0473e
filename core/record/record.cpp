/*
 * Turns JSON text into a flat list of events and lets typed readers take them one by one, with
 * errors that carry line and column. Cursor::parse runs the nlohmann SAX parser over a
 * CountingIterator, and the Collector stores each callback together with the offset reached. A
 * syntax error becomes the last event in the list, so it surfaces only when a reader gets there,
 * and a type error earlier in the text is reported first. Readers such as read_u64 take an event,
 * and finish checks that nothing follows the value.
 */
#include "record/record.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "record/tree.h"
#include "util/util.h"

namespace ruvo::record {

namespace {

using Kind = Event::Kind;

// How far the parser has read. The SAX callbacks carry no position, so the input iterator
// records it.
struct Progress {
  // Start of the text; consumed is measured from here.
  const char* begin = nullptr;
  std::size_t consumed = 0;
  // Set once the parser has compared its position with the end; number_end needs it to know
  // whether a look-ahead character was read.
  bool reached_end = false;
};

// The parser copies its iterators freely, so the position lives in a Progress that the copies
// share through a pointer. That Progress must outlive the parse.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, Progress* progress) : at_(at), progress_(progress) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    progress_->consumed = static_cast<std::size_t>(at_ - progress_->begin);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  // The parser compares with the end before every read: equality means it saw the end.
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    const bool same = a.at_ == b.at_;
    // A comparison has a side effect here: it records that the end was seen. A default-made
    // iterator has no Progress, hence the null check.
    if (same && a.progress_) a.progress_->reached_end = true;
    return same;
  }

 private:
  const char* at_ = nullptr;
  Progress* progress_ = nullptr;
};

// Receives the parser's callbacks. Returning true lets the parse go on; returning false stops it.
class Collector {
 public:
  using json = nlohmann::json;

  Collector(const Progress& progress, std::size_t text_size) : progress_(progress) {
    // About one event per dozen bytes of compact text. Growing the list instead, one
    // doubling after another, made parsing a 2,000-file manifest (280 kB) fifteen times
    // slower; the cap keeps a huge text from reserving what it may never use.
    events_.reserve(std::min<std::size_t>(text_size / 12, 1u << 18));
  }

  bool null() { return push(Kind::Null); }
  bool boolean(bool value) {
    Event& e = push_event(Kind::Bool);
    e.boolean = value;
    return true;
  }
  bool number_integer(json::number_integer_t value) {
    // Non-negative integers arrive as unsigned; a signed zero was written "-0".
    if (value == 0) return number_text("-0");
    // The parser has already read one character past the number, so the end comes from number_end
    // instead of the plain count.
    Event& e = push_event(Kind::Negative, number_end());
    e.negative_value = value;
    return true;
  }
  bool number_unsigned(json::number_unsigned_t value) {
    Event& e = push_event(Kind::Unsigned, number_end());
    e.unsigned_value = value;
    return true;
  }
  // Keeps the source text and drops the double. The library also reports integers too large for 64
  // bits here, and the text lets read_u64 and read_u32 tell them from real fractions, and error
  // texts repeat the number as written.
  bool number_float(json::number_float_t, const json::string_t& text) { return number_text(text); }
  bool string(json::string_t& value) {
    // The library lets a handler move the string out, which saves a copy for each text.
    push_event(Kind::String).text = std::move(value);
    return true;
  }
  bool binary(json::binary_t&) { return true; }  // never produced by JSON text
  bool key(json::string_t& value) {
    push_event(Kind::Key).text = std::move(value);
    return true;
  }
  bool start_object(std::size_t) { return open(Kind::BeginObject); }
  bool end_object() { return close(Kind::EndObject); }
  bool start_array(std::size_t) { return open(Kind::BeginArray); }
  bool end_array() { return close(Kind::EndArray); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    broken(description_of(ex.what()), position);
    return false;
  }

  // Stores the error as an ordinary event; Cursor::peek later turns it into an Error.
  void broken(std::string description, std::size_t offset) {
    Event& e = push_event(Kind::Broken, offset);
    e.text = std::move(description);
  }
  std::vector<Event> take() { return std::move(events_); }

 private:
  // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
  // keeps what follows the position; the position is added again in our own form.
  static std::string description_of(std::string_view what) {
    const auto at = what.find("parse error");
    if (at != std::string_view::npos) {
      const auto colon = what.find(": ", at);
      if (colon != std::string_view::npos) return std::string(what.substr(colon + 2));
    }
    const auto bracket = what.find("] ");
    if (what.starts_with('[') && bracket != std::string_view::npos) {
      return std::string(what.substr(bracket + 2));
    }
    return std::string(what);
  }

  // A number ends where the parser's look-ahead character begins, unless the text ended.
  std::size_t number_end() const {
    // In "[12,3]" the comma has been read when 12 is reported, so consumed is 4 and the number
    // ends at 3. In the bare text "12" nothing follows, and consumed is already right.
    return progress_.reached_end ? progress_.consumed : progress_.consumed - 1;
  }
  bool number_text(std::string_view text) {
    push_event(Kind::Float, number_end()).text = text;
    return true;
  }
  Event& push_event(Kind kind) { return push_event(kind, progress_.consumed); }
  Event& push_event(Kind kind, std::size_t end) {
    // The reference handed back is valid only until the next event is added, as the list may move
    // when it grows.
    Event& e = events_.emplace_back();
    e.kind = kind;
    e.end = end;
    return e;
  }
  bool push(Kind kind) {
    push_event(kind);
    return true;
  }
  bool open(Kind kind) {
    // Counts first and compares afterwards, so exactly MAX_JSON_DEPTH open levels are allowed. One
    // more leaves a Broken event and stops the parse.
    if (++depth_ > MAX_JSON_DEPTH) {
      broken(too_deep_text(), progress_.consumed);
      return false;
    }
    return push(kind);
  }
  bool close(Kind kind) {
    --depth_;
    return push(kind);
  }

  const Progress& progress_;
  std::vector<Event> events_;
  std::size_t depth_ = 0;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True for an optional minus and digits only: "-0" and "18446744073709551616" pass, while "-",
// "1.5" and "1e3" do not.
bool is_integer_literal(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// What was found, in the words of the invalid-type and invalid-value errors.
std::string unexpected_text(const Event& e) {
  switch (e.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return e.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return fmt::format("integer `{}`", e.unsigned_value);
    case Kind::Negative:
      return fmt::format("integer `{}`", e.negative_value);
    case Kind::Float:
      // An integer too large for 64 bits is stored as Float but should still be called an integer
      // in the message.
      if (is_integer_literal(e.text)) return fmt::format("integer `{}`", e.text);
      return fmt::format("floating point `{}`", e.text);
    case Kind::String:
    case Kind::Key:
      return "string " + util::debug_quoted(e.text);
    case Kind::BeginObject:
      return "map";
    case Kind::BeginArray:
      return "sequence";
    case Kind::EndObject:
    case Kind::EndArray:
    case Kind::End:
    case Kind::Broken:
      break;
  }
  return "end of value";
}

}  // namespace

Cursor::Cursor(std::string_view input, std::vector<Event> events)
    : input_(input), events_(std::move(events)) {}

// Does not fail on bad JSON: it returns a cursor over the events collected up to the error. Only
// running out of memory leaves as an exception.
Cursor Cursor::parse(std::string_view input) {
  Progress progress{input.data(), 0, false};
  Collector collector(progress, input.size());
  // The mark is not white space here, though the parser would skip it.
  if (input.starts_with("\xEF\xBB\xBF")) {
    collector.broken("expected value", 1);
    return Cursor(input, collector.take());
  }
  const char* begin = input.data();
  const char* end = begin + input.size();
  bool complete = false;
  try {
    // The final true makes the parser insist on the end of the text after the value. Anything else
    // there makes it fail, and finish reports that as trailing characters.
    complete = nlohmann::json::sax_parse(CountingIterator(begin, &progress),
                                         CountingIterator(end, &progress), &collector,
                                         nlohmann::json::input_format_t::json, true);
  } catch (const std::bad_alloc&) {
    throw;  // read() turns it into an error text
  } catch (const std::exception& e) {
    collector.broken(e.what(), progress.consumed);
  }
  std::vector<Event> events = collector.take();
  // The End event is added only after a full success, so finish can rely on it.
  if (complete) {
    Event& e = events.emplace_back();
    e.kind = Kind::End;
    e.end = input.size();
  }
  return Cursor(input, std::move(events));
}

// Does not advance, so asking again gives the same event or the same error. The pointer refers
// into the cursor's own list.
std::expected<const Event*, Error> Cursor::peek() const {
  if (next_ >= events_.size()) return std::unexpected(Error{"unexpected end of events", last_end_});
  const Event& e = events_[next_];
  if (e.kind == Kind::Broken) return std::unexpected(Error{e.text, e.end});
  return &e;
}

std::expected<const Event*, Error> Cursor::take() {
  auto e = peek();
  if (e) {
    ++next_;
    // Remembers where the last taken event ended; finish and next_element_offset search onward
    // from there.
    last_end_ = (*e)->end;
  }
  return e;
}

// Must stand at the start of a value. A plain value leaves depth at 0 and ends after one event;
// for [1,{"a":2}] the depth goes 1, 2, 1, 0. A syntax error inside the skipped part is still
// returned.
Status Cursor::skip_value() {
  int depth = 0;
  do {
    auto e = take();
    if (!e) return std::unexpected(e.error());
    switch ((*e)->kind) {
      case Kind::BeginObject:
      case Kind::BeginArray:
        ++depth;
        break;
      case Kind::EndObject:
      case Kind::EndArray:
        --depth;
        break;
      default:
        break;
    }
  } while (depth > 0);
  return {};
}

Status Cursor::finish() {
  if (next_ < events_.size() && events_[next_].kind == Kind::End) return {};
  // Whatever made the parser stop after a complete value is trailing text.
  std::size_t at = last_end_;
  while (at < input_.size() && is_json_space(input_[at])) ++at;
  // For "{} x" the value ends at 2 and the search stops at index 3, so the offset is 4 and the
  // message says column 4.
  return std::unexpected(Error{"trailing characters", at + 1});
}

// Finds where an element not yet taken begins, for errors that concern it. In "[1, 2]" after the
// 1, last_end_ is 2; passing the comma and the space reaches index 4, and the result is 5, just
// behind the first character.
std::size_t Cursor::next_element_offset() const {
  std::size_t at = last_end_;
  while (at < input_.size() && is_json_space(input_[at])) ++at;
  if (at < input_.size() && input_[at] == ',') ++at;
  while (at < input_.size() && is_json_space(input_[at])) ++at;
  return at + 1;
}

// For an event of the wrong kind; invalid_value is for the right kind with a value out of range.
Error Cursor::invalid_type(const Event& found, std::string_view expected) const {
  return Error{fmt::format("invalid type: {}, expected {}", unexpected_text(found), expected),
               found.end};
}

Error Cursor::invalid_value(const Event& found, std::string_view expected) const {
  return Error{fmt::format("invalid value: {}, expected {}", unexpected_text(found), expected),
               found.end};
}

std::string Cursor::message(const Error& error) const {
  // The offsets built with at + 1 can lie one past the end, so they are cut to the text length.
  const std::size_t offset = std::min(error.offset, input_.size());
  const std::string_view before = input_.substr(0, offset);
  std::size_t line = 1;
  for (char c : before) line += c == '\n' ? 1 : 0;
  const auto last_break = before.rfind('\n');
  const std::size_t column = last_break == std::string_view::npos ? offset : offset - last_break - 1;
  return fmt::format("{} at line {} column {}", error.description, line, column);
}

// The wording depends on the number of choices: one stands alone, two are joined by "or", and more
// follow "one of" with commas.
std::string unknown_variant(std::string_view got, std::span<const std::string_view> expected) {
  if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", got);
  std::string list;
  if (expected.size() == 1) {
    list = fmt::format("`{}`", expected[0]);
  } else if (expected.size() == 2) {
    list = fmt::format("`{}` or `{}`", expected[0], expected[1]);
  } else {
    list = "one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) list += ", ";
      list += fmt::format("`{}`", expected[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", got, list);
}

std::string struct_text(std::string_view name) { return fmt::format("struct {}", name); }

std::string invalid_length(std::size_t found, std::string_view name, std::size_t fields) {
  return fmt::format("invalid length {}, expected struct {} with {} elements", found, name,
                     fields);
}

std::string to_pretty_text(const nlohmann::ordered_json& value) {
  // Indents by two and leaves non-ASCII text as UTF-8. With the replace handler, invalid UTF-8
  // becomes U+FFFD, where the default handler would throw.
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Leaves out untouched on failure, but the event has been taken by then, so the reader cannot
// simply be tried again.
Status read_u64(Cursor& c, std::uint64_t& out) {
  auto e = c.take();
  if (!e) return std::unexpected(e.error());
  const Event& ev = **e;
  switch (ev.kind) {
    case Kind::Unsigned:
      out = ev.unsigned_value;
      return {};
    case Kind::Negative:
      return std::unexpected(c.invalid_value(ev, "u64"));
    case Kind::Float:
      // 18446744073709551616 and "-0" are integers outside the accepted values, so they give an
      // invalid value; 1.5 and 1e3 give an invalid type.
      if (is_integer_literal(ev.text)) return std::unexpected(c.invalid_value(ev, "u64"));
      return std::unexpected(c.invalid_type(ev, "u64"));
    default:
      return std::unexpected(c.invalid_type(ev, "u64"));
  }
}

Status read_u32(Cursor& c, std::uint32_t& out) {
  auto e = c.take();
  if (!e) return std::unexpected(e.error());
  const Event& ev = **e;
  switch (ev.kind) {
    case Kind::Unsigned:
      // Checked before the cast, which would otherwise wrap: 4294967295 passes, and 4294967296
      // would turn into 0.
      if (ev.unsigned_value > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(c.invalid_value(ev, "u32"));
      }
      out = static_cast<std::uint32_t>(ev.unsigned_value);
      return {};
    case Kind::Negative:
      return std::unexpected(c.invalid_value(ev, "u32"));
    case Kind::Float:
      if (is_integer_literal(ev.text)) return std::unexpected(c.invalid_value(ev, "u32"));
      return std::unexpected(c.invalid_type(ev, "u32"));
    default:
      return std::unexpected(c.invalid_type(ev, "u32"));
  }
}

Status read_bool(Cursor& c, bool& out) {
  auto e = c.take();
  if (!e) return std::unexpected(e.error());
  // No conversion takes place: the number 1 and the string "true" are both refused.
  if ((*e)->kind != Kind::Bool) return std::unexpected(c.invalid_type(**e, "a boolean"));
  out = (*e)->boolean;
  return {};
}

Status read_string(Cursor& c, std::string& out) {
  auto e = c.take();
  if (!e) return std::unexpected(e.error());
  if ((*e)->kind != Kind::String) return std::unexpected(c.invalid_type(**e, "a string"));
  // Copies, because take hands out a pointer to a const event that stays in the list.
  out = (*e)->text;
  return {};
}

}  // namespace ruvo::record
