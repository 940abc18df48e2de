// The native menu bar: application menu, Edit, Window and Help.
#pragma once

#include <expected>
#include <string>

#include "app_window.hpp"

namespace zorvin::desktop::shell {

/// Builds the whole menu bar and installs it above the page; the setup hook's only work.
/// Main thread. Fails with a text when a part cannot be built (then nothing is installed).
std::expected<void, std::string> apply_menu(AppWindow& window);

}  // namespace zorvin::desktop::shell
