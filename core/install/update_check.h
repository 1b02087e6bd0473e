// The update check: fetch and verify the manifest, adopt present files, plan, clean up.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "install/plan.h"
#include "manifest/manifest.h"

namespace ruvo::http {
struct FilesClient;
}

namespace ruvo::commands {

// The result of an update check: the plan for a later install and the manifest it came from.
struct UpdatePrepared {
  install::InstallPlan plan;
  manifest::Manifest manifest;
};

// The update check: fetch and verify the manifest, adopt present files (quick check only),
// plan, clean leftover parts. The error is the text for the player's message.
std::expected<UpdatePrepared, std::string> prepare_update(std::string_view gta_dir, bool full);
// The same with the file server's client already built.
std::expected<UpdatePrepared, std::string> prepare_update_with(const http::FilesClient& client,
                                                               std::string_view gta_dir,
                                                               bool full);

}  // namespace ruvo::commands
