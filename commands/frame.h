// The frame every command task runs in: the call as the dispatcher hands it over, the
// reading of the keyed arguments with the argument-error texts, the blocking job, the
// error mapping for the player and the one answer.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/ctx.h"
#include "commands/runtime.h"
#include "events/events.h"

namespace ruvo::commands {

// The answer channel of one call. Only the first answer counts; usable from any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve_json(std::string json) = 0;  // the result as compact JSON text
  virtual void reject(std::string error) = 0;
};

// The application handle: commands emit their events through it.
using App = std::shared_ptr<events::EventSink>;

struct Call {
  std::string name;
  nlohmann::json args;  // the argument object the page sent
  std::shared_ptr<Responder> responder;
  App app;
};

enum class ParamKind : std::uint8_t { app, ctx, boolean, text, texts, u32 };
struct Param {
  std::string_view key;  // the argument key; "app" and "ctx" for the two others
  ParamKind kind;
};
using Arg = std::variant<bool, std::string, std::vector<std::string>, std::uint32_t>;
using Args = std::map<std::string, Arg, std::less<>>;

class Task;
using TaskFn = void (*)(Task&);

struct CommandSpec {
  std::string_view name;
  std::span<const Param> params;  // in the order the task takes them
  TaskFn run;                     // null only for stop_wait, answered by the dispatcher
};

// "invalid args `{key}` for command `{command}`: {cause}".
std::string argument_error(std::string_view key, std::string_view command, std::string_view cause);
// The keyed arguments of `spec` in parameter order; the first that cannot be had gives
// the argument error. Keys the command does not take are ignored.
std::expected<Args, std::string> read_args(const CommandSpec& spec, const nlohmann::json& args);

// The text the player sees for a command's raw error text; logs "[ui-error] {raw}" when
// the two differ.
std::string ui_error(std::string_view raw);
template <class T>
std::expected<T, std::string> ui_error(std::expected<T, std::string> outcome) {
  if (!outcome) return std::unexpected(ui_error(outcome.error()));
  return outcome;
}

// The answer of a command whose body is not built yet (not mapped, nothing logged).
std::string not_available_text(std::string_view command);

// One running command: its arguments, Ctx, the application handle and its answer.
class Task {
 public:
  Task(Call call, Ctx& ctx, Runtime& runtime, std::uint64_t id, Args args)
      : call_(std::move(call)), ctx_(&ctx), runtime_(&runtime), id_(id), args_(std::move(args)) {}

  std::string_view name() const { return call_.name; }
  std::uint64_t id() const { return id_; }
  Ctx& ctx() const { return *ctx_; }
  const App& app() const { return call_.app; }
  Runtime& runtime() const { return *runtime_; }

  // The keyed arguments, already checked against the command's table entry.
  bool flag(std::string_view key) const { return std::get<bool>(arg(key)); }
  const std::string& text(std::string_view key) const { return std::get<std::string>(arg(key)); }
  const std::vector<std::string>& texts(std::string_view key) const {
    return std::get<std::vector<std::string>>(arg(key));
  }
  std::uint32_t u32(std::string_view key) const { return std::get<std::uint32_t>(arg(key)); }

  // Runs one blocking job on the runtime and waits for it (see run_blocking).
  template <class F>
  auto blocking(F job) {
    return run_blocking(*runtime_, std::move(job));
  }

  // Answers. Only the first answer of a call counts.
  void resolve_json(std::string json);
  void resolve(const nlohmann::ordered_json& value);
  void resolve_null();
  // Rejects with ui_error of the raw text.
  void fail(std::string_view raw);
  // Rejects with the text as it is (argument errors, texts that bypass the mapping).
  void reject_unmapped(std::string text);
  // The common end: on success writes the value with `write`, else fails.
  template <class T, class W>
  void finish(const std::expected<T, std::string>& outcome, W write) {
    if (!outcome) return fail(outcome.error());
    if constexpr (std::is_void_v<T>)
      resolve_null();
    else
      resolve_json(write(*outcome));
  }
  void finish(const std::expected<void, std::string>& outcome) {
    if (!outcome) return fail(outcome.error());
    resolve_null();
  }
  // Rejects with not_available_text: the command's body is not built yet.
  void not_available();
  bool answered() const { return answered_; }

 private:
  const Arg& arg(std::string_view key) const;

  Call call_;
  Ctx* ctx_;
  Runtime* runtime_;
  std::uint64_t id_;
  Args args_;
  bool answered_ = false;
};

}  // namespace ruvo::commands
