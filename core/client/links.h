// The link check of every file the launcher removes, rewrites or moves below a folder it
// works in (the GTA folder, the Desktop): a link or junction on the way would take the
// change to a file somewhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/io_error.h"

namespace ruvo::client {

// Fails with PermissionDenied "refusing symlink or junction: {}" (the path up to that
// entry) when any entry on the way from `base` (not examined) along `rel` is a link or other
// reparse point; stops at the first entry that does not exist.
os::IoResult<void> ensure_no_links(std::string_view base, std::string_view rel);

// The entry named by a refusal of ensure_no_links under `base`, relative to it with '\'
// separators; none for any other text.
std::optional<std::string> refused_link(std::string_view error_text, std::string_view base);

// The folder a refused link lies in, as the player's texts name it.
enum class LinkPlace : std::uint8_t { GtaFolder, Desktop };

// The player's text for a link in the way at `rel` inside the place (scrubbed of the
// profile path and user name).
std::string link_in_way_text(LinkPlace place, std::string_view rel);
// link_in_way_text of the refusal in `error_text` under `base`; none for any other text.
std::optional<std::string> link_in_way_message(std::string_view error_text, std::string_view base,
                                               LinkPlace place);

}  // namespace ruvo::client
