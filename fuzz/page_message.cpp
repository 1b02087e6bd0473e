// The page's messages to the back end: any text is a listen, an invoke with an object or
// other value as arguments, or a refusal, and never an exception; nothing nested deeper
// than the limit gets through.
#include "main/page_message.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "check.h"
#include "record/tree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto message = ruvo::main::read_page_message(text);
  if (const auto* listen = std::get_if<ruvo::main::ListenMessage>(&message)) {
    FUZZ_CHECK(ruvo::main::valid_event_name(listen->event));
  } else if (const auto* invoke = std::get_if<ruvo::main::InvokeMessage>(&message)) {
    FUZZ_CHECK(!invoke->args.is_null() && !invoke->args.is_discarded());
    // The arguments sit one level inside the message.
    FUZZ_CHECK(tree_depth(invoke->args) < ruvo::record::MAX_JSON_DEPTH);
    (void)invoke->args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    FUZZ_CHECK(!std::get<ruvo::main::RefusedMessage>(message).error.empty());
  }
  return 0;
}
