#include "commands/tasks.h"
#include "updater/updater.h"

namespace ruvo::commands {

// Answers one of the updater's texts, never an error: a job that cannot run counts as a
// failed check.
void check_launcher_update(Task& task) {
  auto outcome = task.blocking([]() -> std::expected<updater::Outcome, updater::UpdateError> {
    auto options = updater::default_options();
    if (!options)
      return std::unexpected(updater::UpdateError{.signature = false, .text = options.error()});
    return updater::update_launcher(*options);
  });
  const std::expected<updater::Outcome, updater::UpdateError> result =
      outcome ? *outcome
              : std::unexpected(updater::UpdateError{.signature = false, .text = outcome.error()});
  task.resolve(nlohmann::ordered_json(updater::check_text(result)));
}

}  // namespace ruvo::commands
