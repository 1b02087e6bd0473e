#include <atomic>

#include "commands/tasks.h"

namespace ruvo::commands {

namespace {

// The launch pipeline sits above this layer and hands its task in at start-up.
std::atomic<TaskFn> g_launch_body{nullptr};

}  // namespace

void set_launch_body(TaskFn body) { g_launch_body.store(body); }

void launch(Task& task) {
  if (TaskFn body = g_launch_body.load()) return body(task);
  task.not_available();
}

}  // namespace ruvo::commands
