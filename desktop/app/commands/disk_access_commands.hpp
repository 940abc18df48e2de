// `full_disk_access_status` and `open_full_disk_access_settings`. The grant
// they ask about is a macOS privacy control with no Linux counterpart: the
// probe lists HOME/Library/Safari as it would there, and on Linux that folder
// is normally missing, so the answer is that the state cannot be determined
// ({granted, probe_path, note}, granted null). The settings location is handed
// to `xdg-open` found on PATH, its output discarded and only its own exit
// waited for (at most 30 s); failures read "failed to launch System Settings:
// …" or "System Settings launcher exited with …".
#pragma once

#include <vector>

#include "dispatcher.hpp"

namespace zorvin::desktop::commands {

std::vector<Command> disk_access_commands();

}  // namespace zorvin::desktop::commands
