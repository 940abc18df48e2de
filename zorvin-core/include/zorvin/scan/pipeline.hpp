// The scan pipeline: one root folder into a filled scan database. The driver
// runs the scanner and then a fixed sequence of named stages (which ones
// depends on the stage profile), each logged to standard error with a
// heartbeat, checks the shared cancel flag between them, writes everything it
// finds through the store and returns the counters of every analysis. The
// caller turns the result into summary.txt and stats.json
// (zorvin/scan/summary.hpp).
//
// The scanned list becomes the file nodes (fresh ids, then sacred
// inheritance), held in memory while every stage reads them; the audio and
// migration stages change nodes in place and write them again. The run
// replaces the root's checkpoint with the hashes its files carry (computed or
// reused), and the next scan of that root reuses them for every file whose
// relative path, size and modification time are unchanged.
//
// The driver and the stages run on the caller's thread; the scanner's
// directory readers and per-file phase, the making of the nodes and the audio
// stage's tag reading use the oneTBB pool, and each stage has one heartbeat
// thread. After the scan and after every stage the freed memory goes back to
// the system, so a large scan peaks at the node list plus one stage's own
// lists. Nothing written is ever undone: after a failure or cancellation the
// store holds what the completed steps wrote.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvin/base/timefmt.hpp"
#include "zorvin/graph/graph.hpp"
#include "zorvin/graph/store.hpp"
#include "zorvin/policy/policy.hpp"
#include "zorvin/scan/audio_stage.hpp"
#include "zorvin/scan/duplicate.hpp"
#include "zorvin/scan/pipeline_options.hpp"
#include "zorvin/scan/scanner.hpp"

namespace zorvin::pipeline {

// The statistics of the walk and per-file phase.
struct ScanStats {
    std::string root;           // lossy UTF-8
    std::string scan_mode;      // "quick_inventory", "metadata_only" or "full"
    std::string stage_profile;  // stage_profile_text
    std::uint64_t file_count = 0;
    std::uint64_t dir_count = 0;
    std::uint64_t total_size_bytes = 0;
    std::uint64_t total_allocated_bytes = 0;
    std::uint64_t sparse_bytes = 0;
    std::uint64_t sparse_file_count = 0;
    std::uint64_t sacred_count = 0;  // after sacred inheritance
    std::uint64_t error_count = 0;
    // Files the walk left out because their names are not valid UTF-8 (a
    // stored path is UTF-8 text): counted among the errors, never compared.
    std::uint64_t names_not_utf8 = 0;
    std::uint64_t dirs_not_entered = 0;
    timefmt::UtcInstant started_at;
    timefmt::UtcInstant completed_at;  // end of the scanner's walk and per-file phase
    bool is_partial = true;            // false only for mode "full" under profile Full
};

using duplicate::DuplicateCounters;

// A successful run. Fields of stages that did not run are zero, empty or
// absent.
struct PipelineResult {
    ScanStats stats;
    // Size-candidate groups formed but not hashed, in the detector's order.
    std::vector<duplicate::CandidateDuplicateGroup> candidate_groups;
    std::optional<duplicate::ConfirmedCandidateResult> confirmed_candidates;
    // The exact detector's counters plus, for groups, files, bytes and sacred
    // clusters, those of the confirmed candidates.
    DuplicateCounters exact;
    DuplicateCounters perceptual;
    duplicate::CandidateDuplicateStats candidate_stats;  // unverified groups only
    std::uint64_t temporal_clusters = 0;
    std::uint64_t project_dirs = 0;
    std::uint64_t migration_artifacts = 0;
    std::uint64_t backup_artifacts = 0;
    AudioCounters audio;
    // Everything the stages wrote, counted as each stage finished (a stage's
    // own edges and clusters are not kept once written).
    std::uint64_t total_edges = 0;
    std::uint64_t total_clusters = 0;
    // Profile Full, and either the scan computed content hashes (mode "full")
    // or it grouped by size alone (at most 5 GiB in total, or fewer than
    // 5,001 files) and left no group unverified.
    bool duplicates_verified = false;
};

// How the stage runner logs: the heartbeat interval (10 s in the product;
// tests pass a shorter one).
struct StageLog {
    std::chrono::milliseconds heartbeat{std::chrono::seconds(10)};
};

// The steps of a run under `profile`, in the order they are reported:
// "load_checkpoint" (unless `skip_checkpoint`) and "clear_store", the
// scanner's "walk" and "scan", then the named stages that follow them.
std::vector<std::string> run_steps(StageProfile profile, bool skip_checkpoint);

// Controls whose reports carry their stage's place among `steps` (from 1)
// and the number of steps before the callback of `controls` gets them; a
// report of a stage not among them goes on unnumbered. A caller that runs
// steps of its own after the pipeline lists them after run_steps and reports
// them through the same controls.
scanner::ScanControls number_steps(scanner::ScanControls controls, std::vector<std::string> steps);

// scan_into_store_with_profile with options.stage_profile.
std::expected<PipelineResult, PipelineError> scan_into_store(const scanner::ScanConfig& config,
                                                             store::GraphStore& store,
                                                             const PipelineOptions& options,
                                                             scanner::ScanControls controls,
                                                             const StageLog& log = {});

// The driver: cancel check, "load_checkpoint" (unless skip_checkpoint; a
// checkpoint that cannot be read is only a lost cache: a Warn event under
// "zorvin_core::pipeline" names its table, key and error, and every file is
// hashed afresh), cancel check, "clear_store" (graph tables, hash index and
// decisions emptied, the checkpoint kept), cancel check, the scanner (no
// result: Cancelled), cancel check, file nodes with sacred inheritance,
// "save_checkpoint", "persist_file_nodes" (the flag asked before each chunk)
// and the profile's analysis stages, each between two cancel checks:
// under Full "audio_metadata", "exact_duplicates", "perceptual_duplicates"
// and "temporal_clusters"; under Full and Project "project_detection" and
// "migration_assessment"; under Full "candidate_confirmation" (a no-op for a
// scan in mode full). A set cancel flag gives Cancelled at the next check,
// with no further line; the audio stage also asks before each file it reads.
// Each named stage is reported through the controls as its body begins, so
// a watcher sees the work go on after the per-file phase: its name as the
// stage, words for it as the message, and after the scan its file count
// as both processed and total files with its byte totals (zeros and no
// total before the walk).
std::expected<PipelineResult, PipelineError> scan_into_store_with_profile(
    const scanner::ScanConfig& config, store::GraphStore& store, const PipelineOptions& options,
    StageProfile profile, scanner::ScanControls controls, const StageLog& log = {});

}  // namespace zorvin::pipeline
