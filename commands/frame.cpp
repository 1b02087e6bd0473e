/*
 * Checks a call's arguments against its command's parameter list and gives the running task its
 * means of answering. read_args builds the map that Task::arg later reads, and stops at the first
 * argument that does not fit. Answers pass through resolve_json or reject_unmapped, which share
 * one flag so that only the first reaches the responder.
 */
#include "commands/frame.h"

#include <fmt/format.h>

#include "fault/fault.h"
#include "log/log.h"
#include "util/util.h"

namespace ruvo::commands {

namespace {

// How the JSON reader names a value it did not expect.
std::string found_text(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: {
      std::string number = fmt::format("{}", value.get<double>());
      // A whole number prints without a point, so 2.0 comes out as "2" and gets ".0" back;
      // exponents, inf and nan are left as they are.
      if (number.find_first_of(".eEni") == std::string::npos) number += ".0";
      return fmt::format("floating point `{}`", number);
    }
    case nlohmann::json::value_t::string:
      return "string " + util::echo_quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    // Null lands here, as does any kind not listed above.
    default:
      return "null";
  }
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found_text(value), expected);
}

std::expected<Arg, std::string> read_arg(const nlohmann::json& value, ParamKind kind) {
  switch (kind) {
    case ParamKind::boolean:
      if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
      return Arg(value.get<bool>());
    case ParamKind::text:
      if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
      return Arg(value.get<std::string>());
    case ParamKind::texts: {
      if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
      std::vector<std::string> texts;
      texts.reserve(value.size());
      for (const auto& item : value) {
        // One wrong item refuses the whole list, and the error names that item rather than the
        // list.
        if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
        texts.push_back(item.get<std::string>());
      }
      return Arg(std::move(texts));
    }
    case ParamKind::u32: {
      // A floating point value is refused even when it is whole, such as 60.0.
      if (!value.is_number_integer()) return std::unexpected(invalid_type(value, "u32"));
      // JSON integers may be held signed or unsigned; a signed one that is not negative is
      // accepted too.
      if (value.is_number_unsigned() || value.get<std::int64_t>() >= 0) {
        std::uint64_t n = value.get<std::uint64_t>();
        // 4294967295 still passes, 4294967296 is refused.
        if (n > 0xFFFFFFFFull) return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", n));
        return Arg(static_cast<std::uint32_t>(n));
      }
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", value.get<std::int64_t>()));
    }
    case ParamKind::app:
    case ParamKind::ctx:
      break;
  }
  // read_args skips app and ctx before calling, so this is only a guard for a kind without a value
  // from the page.
  return std::unexpected(std::string("not a keyed argument"));
}

}  // namespace

std::string argument_error(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::expected<Args, std::string> read_args(const CommandSpec& spec, const nlohmann::json& args) {
  Args out;
  for (const Param& param : spec.params) {
    if (param.kind == ParamKind::app || param.kind == ParamKind::ctx) continue;
    const std::string key(param.key);
    // The object test comes first because the lookup needs an object; a command without keyed
    // parameters accepts any args, even null. A key that is present with the value null passes
    // here and fails on its type instead.
    if (!args.is_object() || !args.contains(key))
      return std::unexpected(
          argument_error(key, spec.name, fmt::format("command {} missing required key {}", spec.name, key)));
    auto value = read_arg(args[key], param.kind);
    if (!value) return std::unexpected(argument_error(key, spec.name, value.error()));
    out.emplace(key, std::move(*value));
  }
  return out;
}

std::string ui_error(std::string_view raw) {
  std::string user = fault::user_message(raw);
  // The raw text is logged only when the player sees a different one, since otherwise the cause
  // would be lost.
  if (user != raw) log::log(fmt::format("[ui-error] {}", raw));
  return user;
}

std::string not_available_text(std::string_view command) {
  return fmt::format("아직 지원하지 않는 명령입니다: {}", command);
}

// A miss means the table and the task disagree on a key. The exception ends the command, and
// run_task turns it into a failure.
const Arg& Task::arg(std::string_view key) const {
  auto it = args_.find(key);
  if (it == args_.end()) throw std::logic_error(fmt::format("command {} has no argument {}", call_.name, key));
  return it->second;
}

void Task::resolve_json(std::string json) {
  if (answered_) return;
  answered_ = true;
  call_.responder->resolve_json(std::move(json));
}

void Task::resolve(const nlohmann::ordered_json& value) {
  // Invalid UTF-8 is replaced instead of making dump throw, so a bad string from disk cannot cost
  // the page its answer.
  resolve_json(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void Task::resolve_null() { resolve_json("null"); }

// The mapping runs before the answered check, so a late failure can still be logged although the
// page no longer gets it.
void Task::fail(std::string_view raw) { reject_unmapped(ui_error(raw)); }

// For texts already meant for the player, which must not go through ui_error.
void Task::reject_unmapped(std::string text) {
  if (answered_) return;
  answered_ = true;
  call_.responder->reject(std::move(text));
}

void Task::not_available() { reject_unmapped(not_available_text(call_.name)); }

}  // namespace ruvo::commands
