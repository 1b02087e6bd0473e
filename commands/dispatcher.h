// The single door of the page's command calls: picks the command by its exact name,
// answers stop_wait in place and starts every other command as a task on the runtime.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/ctx.h"
#include "commands/frame.h"
#include "commands/runtime.h"

namespace ruvo::commands {

// The 33 commands with their parameters in the order their tasks take them.
std::span<const CommandSpec> command_table();
// Exact, case-sensitive; null for any other name.
const CommandSpec* find_command(std::string_view name);

class Dispatcher {
 public:
  explicit Dispatcher(Ctx& ctx, Runtime& runtime = Runtime::process()) : ctx_(&ctx), runtime_(&runtime) {}

  // False when `name` is none of the commands (the caller answers then). Otherwise the
  // call is answered once: at once for stop_wait, else by the command's task. Never
  // blocks: the task runs on the runtime.
  bool invoke(std::string_view name, nlohmann::json args, std::shared_ptr<Responder> responder, App app) const;

 private:
  Ctx* ctx_;
  Runtime* runtime_;
};

// Runs one call of `spec` on the current thread: reads the arguments, runs the task and
// turns an exception that escapes it into the task's failure.
void run_task(const CommandSpec& spec, Call call, Ctx& ctx, Runtime& runtime);

}  // namespace ruvo::commands
