// The scan worker: one synchronous routine that carries one scan job from its
// request to its finished output files. It loads the policy bundle, opens a
// fresh database under a staged name, runs the pipeline into it, writes the
// summary and, when asked, the statistics, the report JSON (validated against
// the schema) and the report page under staged names, closes the database and
// promotes every staged file. The statistics are the pipeline's document
// with the worker's target_root, elapsed_ms and stage_profile set, keys sorted
// at every level. Cancellation is checked before and after every step; a failed or
// cancelled job leaves the final paths as they were. It never touches the job
// registry; it blocks for the whole scan and must run on a thread that may
// block.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/scan_job_error.hpp"
#include "commands/scan_registry.hpp"
#include "commands/scan_request.hpp"
#include "zorvin/scan/pipeline_options.hpp"
#include "zorvin/scan/scanner.hpp"

namespace zorvin::desktop::commands {

struct CompletedScan {
    ScanArtifacts artifacts;
    ScanJobResult result;
};

std::expected<CompletedScan, ScanJobError> run_scan(ScanRequest request,
                                                    scanner::ScanControls controls,
                                                    std::string_view scan_id);

// Cancelled when the controls' flag is set.
std::expected<void, ScanJobError> fail_if_scan_cancelled(const scanner::ScanControls& controls);

// Cancelled for a cancelled pipeline, else failed with "pipeline failed: {}".
ScanJobError pipeline_failure(const pipeline::PipelineError& error);

// Slug of the path's ASCII letters and digits ("-" for "_", "-" and "/"),
// "-", and the FNV-1a 32-bit hash of its display text in 8 hex digits:
// "/" gives "scan-root-2a0c975e".
std::string path_scoped_volume_id(const std::filesystem::path& path);

// The request's paths as the job's artifacts, with the canonical root the
// scan walked, artifact state complete.
ScanArtifacts completed_artifacts(const ScanRequest& request, std::filesystem::path scan_root);

}  // namespace zorvin::desktop::commands
