// The launcher's line log (launcher.log in the settings folder). Every line passes the
// privacy scrub first.
#pragma once

#include <string_view>

namespace ruvo::log {

// Appends "<UTC time> <scrubbed text>\n"; carriage returns and line feeds inside the text
// are written as \r and \n. Callable from any thread; never fails and never throws.
void log(std::string_view text) noexcept;

}  // namespace ruvo::log
