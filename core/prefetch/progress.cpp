// The pack prefetch's progress as "install://progress" events, without the file counts.
#include "install/install_run.h"
#include "prefetch/prefetch.h"

namespace ruvo::commands {

void emit_prefetch_progress(events::EventSink& sink, std::string_view name, std::uint64_t done,
                            std::uint64_t total) {
  const InstallProgressPayload payload{std::string(name), done, total, done, total, std::nullopt, std::nullopt};
  (void)sink.emit(INSTALL_PROGRESS_EVENT, payload.to_json());
}

}  // namespace ruvo::commands
