// The scan commands: `start_scan` checks a request, refuses a second scan of
// the same folder or database, registers a queued job and starts its scan
// task; `get_scan_status` returns a job's record; `cancel_scan` raises a
// running job's cancel flag. A scan runs as a background job on the pool for
// blocking work; the page follows it by polling.
//
// `start_scan` refuses, before any job exists: a root that is missing or no
// folder, an unknown mode (ASCII-lower-cased; "quick" when absent) or stage
// profile, an output path that names a folder or another output's file, and a
// conflict with an active job (tested again under the lock that registers).
// It then removes abandoned staged files beside the outputs and answers the
// queued record. The task marks the job running, runs the scan worker and
// records completed, cancelled (the worker's error of kind Cancelled) or
// failed with the worker's message ("scan worker join failure: …" for an
// escaping exception). `get_scan_status` fails with "unknown scan_id: …";
// `cancel_scan` answers the record, now cancel_requested, or "unknown or
// terminal scan_id: …".
#pragma once

#include <vector>

#include "commands/scan_registry.hpp"
#include "dispatcher.hpp"

namespace zorvin::desktop::commands {

// The three commands' entries of the dispatcher's table, sharing `registry`.
std::vector<Command> scan_commands(SharedRegistry registry);

}  // namespace zorvin::desktop::commands
