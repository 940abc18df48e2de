// The scan commands: `start_scan` checks a request, refuses a second scan of
// the same folder or database, registers a queued job and starts its scan
// task; `get_scan_status` returns a job's record; `cancel_scan` raises a
// running job's cancel flag. A scan runs as a background job on the pool for
// blocking work; the page follows it by polling.
#pragma once

#include <vector>

#include "commands/scan_registry.hpp"
#include "dispatcher.hpp"

namespace zorvin::desktop::commands {

// The three commands' entries of the dispatcher's table, sharing `registry`.
std::vector<Command> scan_commands(SharedRegistry registry);

}  // namespace zorvin::desktop::commands
