// The native menu bar: the application menu (About, Hide, Quit on Ctrl+Q),
// Edit (the web view's editing commands, with no accelerators so the page
// keeps its own keys), Window (Minimize, Maximize, Close Window) and Help. The
// Help items go to menu::handle_event and open in the user's browser through
// xdg-open found on PATH, not waited for; a failure to start it is ignored.
// The window grows by the bar's height, so the page keeps its configured size.
#pragma once

#include <expected>
#include <string>

#include "app_window.hpp"

namespace zorvin::desktop::shell {

/// Builds the whole menu bar and installs it above the page; the setup hook's only work.
/// Main thread. Fails with a text when a part cannot be built (then nothing is installed).
std::expected<void, std::string> apply_menu(AppWindow& window);

}  // namespace zorvin::desktop::shell
