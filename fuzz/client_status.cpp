// The in-game client's status and statistics as the launch reports carry them: whatever the
// files hold, the report's facts stay within their words, the error text within its 80
// characters, every text sent is valid UTF-8 (a strict dump would throw otherwise), and no
// document nested deeper than the limit is taken.
#include "launch/client_status.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "check.h"
#include "env/env.h"
#include "record/tree.h"
#include "util/util.h"

namespace {

constexpr std::uint32_t kPid = 4242;

bool dumps_strictly(const nlohmann::json& value) {
  try {
    (void)value.dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

bool one_of(const nlohmann::json& value, std::initializer_list<std::string_view> words) {
  if (!value.is_string()) return false;
  for (const auto word : words)
    if (value.get_ref<const std::string&>() == word) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The scrub's profile and user steps run only with both set.
  setenv("USERPROFILE", R"(C:\Users\p)", 1);
  setenv("USERNAME", "p", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ruvo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const nlohmann::json status = launch::parse_client_status(text, kPid);
  FUZZ_CHECK(status.is_null() || launch::client_pid_matches(status, kPid));
  FUZZ_CHECK(tree_depth(status) <= record::MAX_JSON_DEPTH);
  for (const bool alive : {false, true}) {
    nlohmann::json report = nlohmann::json::object();
    launch::set_game_facts(report, status, alive);
    FUZZ_CHECK(report["game_stage"].is_null() ||
               one_of(report["game_stage"], {"start", "cef_init", "patches_installed", "in_game",
                                             "d3d_ready", "cef_ready", "samp_connected"}));
    FUZZ_CHECK(report["game_exit"].is_null() ||
               one_of(report["game_exit"],
                      {"running", "clean", "crash", "hang", "cef_failed", "load_failed"}));
    FUZZ_CHECK(one_of(report["outcome"], {"ok", "failed", "stopped"}));
    const auto& error_text = report["error_text"].get_ref<const std::string&>();
    FUZZ_CHECK(env::first_chars(error_text, launch::DETAIL_CHARS) == error_text);
    FUZZ_CHECK(dumps_strictly(report));
  }

  if (const auto stats = launch::parse_client_stats(text, kPid)) {
    FUZZ_CHECK(launch::client_pid_matches(*stats, kPid, true));
    FUZZ_CHECK(tree_depth(*stats) <= record::MAX_JSON_DEPTH);
    FUZZ_CHECK(dumps_strictly(*stats));
  }
  const std::string scrubbed = launch::scrub_for_report(text);
  FUZZ_CHECK(util::to_valid_utf8(scrubbed) == scrubbed);
  return 0;
}
