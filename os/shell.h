// The desktop shell's helpers: the folder-picking dialog, the message box and the opener
// that hands an address to the user's default browser.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ruvo::os::shell {

// Shows a folder dialog with `title` (no owner window, no starting folder, no filters)
// and waits for it; none when it was closed without a choice.
using FolderPicker = std::function<std::optional<std::string>(std::string_view title)>;

// The window installs its own dialog here; without one (no window) the stand-in's
// scripted answer or none is given. Safe to call from any thread.
void set_folder_picker(FolderPicker picker);
std::optional<std::string> pick_folder(std::string_view title);

// MessageBoxW with no owner window: shows `text` under `caption` with the style bits
// (0x10: error icon and a single OK button) and waits until the player closes it.
// Returns the button that closed it (IDOK 1, IDYES 6, IDNO 7...), 0 when no box could be
// shown.
int message_box(std::string_view text, std::string_view caption, std::uint32_t style);

// Hands `url` unchanged, as one argument, to the system opener and waits for it to hand
// over; the error is a text for the log and the player's message.
std::expected<void, std::string> open_url(std::string_view url);

}  // namespace ruvo::os::shell
