// The report's web view version from the real registry: the runtime's client key in the
// current user's hive and in both views of the local machine's.
#include <gtest/gtest.h>

#include "core/env/webview2_cases.h"
#include "env/env.h"

namespace {

TEST(WebViewVersion, FromTheFirstPlaceWithACleanVersion) {
  ruvo::test::check_webview2_version_cases(&ruvo::env::webview2_version);
}

}  // namespace
