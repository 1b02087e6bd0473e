#include "main/main.h"

#include <cstdio>
#include <cstdlib>

#include "commands/tasks.h"
#include "launch/attempt.h"

namespace ruvo::main {

int main(int, char**) {
  InstanceDecision instance = claim_instance(instance_name(IDENTIFIER));
  if (instance.outcome == InstanceOutcome::raised_other) return 0;

  std::expected<Context, std::string> context = context_thread(assets::embedded());
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 101;
  }

  // Registered before the window opens and never destroyed: command tasks may still run
  // when the window closes. Held by a static so that it stays reachable to the end.
  static commands::Ctx* const ctx = new commands::Ctx;
  commands::set_launch_body(&launch::launch_command);
  ShellOptions options;
  options.instance = instance.guard;
  options.invoke_handler = command_handler(commands::Dispatcher(*ctx));
  std::expected<int, std::string> result = run_shell(*context, std::move(options));
  if (!result) std::fprintf(stderr, "%s\n", result.error().c_str());
  // Detached threads (report senders, the game watcher, the client probe) may still run
  // and use what static destructors would tear down: end without them. The log has
  // written every line through already.
  std::fflush(nullptr);
  std::_Exit(result ? *result : 101);
}

}  // namespace ruvo::main
