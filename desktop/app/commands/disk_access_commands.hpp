// `full_disk_access_status` and `open_full_disk_access_settings`. The grant
// they ask about is a macOS privacy control with no Linux counterpart: the
// probe lists HOME/Library/Safari as it would there, and on Linux that folder
// is normally missing, so the answer is that the state cannot be determined.
// The settings location is handed to `xdg-open` found on PATH.
#pragma once

#include <vector>

#include "dispatcher.hpp"

namespace zorvin::desktop::commands {

std::vector<Command> disk_access_commands();

}  // namespace zorvin::desktop::commands
