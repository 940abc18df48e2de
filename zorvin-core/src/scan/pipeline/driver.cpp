// The driver: the scanner and the named stages in their fixed order, with a
// cancel check between every two steps, and the assembly of the result.
#include <algorithm>

#include "base/saturating.hpp"
#include "scan/pipeline/node_list.hpp"
#include "scan/pipeline/sacred_inheritance.hpp"
#include "scan/pipeline/stage_progress.hpp"
#include "scan/pipeline/stage_runner.hpp"
#include "scan/pipeline/stages.hpp"
#include "scan/scanner/messages.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/try.hpp"

namespace zorvin::pipeline {
namespace {

// Runs a scan from start to finish: the last checkpoint is read, the store cleared, the tree
// scanned, and the scanned files turned into nodes that the stages chosen by the profile then work
// on. Some searches start ahead in the background and read those same nodes, so the order in which
// objects are declared and waited for matters. The stages write to the store and leave their
// counts in one record, which is folded into the result at the end. An error or a cancel leaves
// the run at once, so a result is assembled only when the selected stages have succeeded.
bool runs_duplicate_stages(StageProfile profile) {
    return profile == StageProfile::Full;
}

// Holds for the full profile too, so a run with the duplicate stages also has the project stages
// after them.
bool runs_project_stages(StageProfile profile) {
    return profile == StageProfile::Full || profile == StageProfile::Project;
}

// Mostly carries the scanner's counters over; the protected count, the skipped-name count and the
// partial flag are worked out here. The nodes must already carry inherited protection, or the
// protected count comes out too low.
ScanStats scan_stats(const scanner::ScanResult& scan, StageProfile profile,
                     const std::vector<graph::FileNode>& nodes) {
    ScanStats stats;
    stats.root = paths::display(scan.root);
    stats.scan_mode = scan.scan_mode;
    stats.stage_profile = std::string(stage_profile_text(profile));
    stats.file_count = scan.file_count;
    stats.dir_count = scan.dir_count;
    stats.total_size_bytes = scan.total_size_bytes;
    stats.total_allocated_bytes = scan.total_allocated_bytes;
    stats.sparse_bytes = scan.sparse_bytes;
    stats.sparse_file_count = scan.sparse_file_count;
    // Counted on the nodes rather than taken from the scan, so files protected only through a
    // parent directory are included.
    stats.sacred_count = std::uint64_t(std::count_if(
        nodes.begin(), nodes.end(), [](const graph::FileNode& node) { return node.is_sacred; }));
    stats.error_count = scan.errors.size();
    // Such errors are told apart by their message text alone, and they are part of error_count as
    // well.
    stats.names_not_utf8 = std::uint64_t(std::count_if(
        scan.errors.begin(), scan.errors.end(),
        [](const scanner::ScanError& e) { return e.message == scanner::detail::kNotUtf8Skipped; }));
    stats.dirs_not_entered = scan.dirs_not_entered;
    stats.started_at = scan.started_at;
    stats.completed_at = scan.completed_at;
    // Both conditions are needed for a complete run: a full-mode scan with the project profile
    // still counts as partial.
    stats.is_partial =
        !(scan.scan_mode == scanner::mode_name(scanner::Full{}) && profile == StageProfile::Full);
    return stats;
}

// What the analysis stages produced, kept for the assembly. Once written, a
// result's edges and clusters are kept only as counts, but for the exact
// clusters of a scan that is not in full mode, which candidate confirmation
// reads.
struct Analyses {
    // The optionals stay empty when their stage did not run, and the assembly then leaves the
    // result's own initial values in place.
    std::optional<DuplicateCounters> exact;
    std::vector<graph::ClusterNode> exact_clusters;
    std::optional<DuplicateCounters> perceptual;
    std::optional<std::uint64_t> temporal_clusters;
    std::uint64_t edges = 0;
    std::uint64_t clusters = 0;
    stages::CandidateOutcome candidates;

    // Takes anything with edge and cluster lists, so the perceptual result and the confirmed
    // candidates are counted the same way.
    void count(const auto& found) {
        edges += found.edges.size();
        clusters += found.clusters.size();
    }
};

// Adds the groups proven by candidate confirmation to those of the exact stage. The byte sum
// saturates, so a huge total stops at the maximum instead of wrapping to a small number.
void add_confirmed(DuplicateCounters& exact, const DuplicateCounters& confirmed) {
    exact.groups += confirmed.groups;
    exact.total_files += confirmed.total_files;
    exact.space_recoverable_bytes =
        saturating::add(exact.space_recoverable_bytes, confirmed.space_recoverable_bytes);
    exact.sacred_clusters += confirmed.sacred_clusters;
}

// Moves the candidate lists out of the analyses, so it can run only once for a given record. The
// order inside matters: confirmed candidates are counted first and moved into the result last.
void assemble(PipelineResult& result, Analyses& analyses, StageProfile profile, ScanFacts facts) {
    if (analyses.exact) {
        result.exact = *analyses.exact;
    }
    if (analyses.perceptual) {
        result.perceptual = *analyses.perceptual;
    }
    if (analyses.temporal_clusters) {
        result.temporal_clusters = *analyses.temporal_clusters;
    }
    // Comes after the exact counters are copied, because that copy would overwrite anything added
    // to them earlier.
    if (const auto& confirmed = analyses.candidates.confirmed) {
        add_confirmed(result.exact, confirmed->result);
        analyses.count(confirmed->result);
    }
    // Read only now, so that the edges and clusters of the confirmed candidates are in the totals.
    std::uint64_t edges = analyses.edges;
    std::uint64_t clusters = analyses.clusters;
    // For example, 10 clustered tracks in 3 tempo clusters give 10 - 3 = 7 edges. With no tracks
    // and no clusters the comparison fails and 0 is added.
    const AudioCounters& audio = result.audio;
    // A tempo cluster of n tracks has n - 1 edges.
    edges += audio.clustered_tracks > audio.bpm_clusters
                 ? audio.clustered_tracks - audio.bpm_clusters
                 : 0;
    // Key and genre clusters raise the cluster total but add no edges here.
    clusters += audio.bpm_clusters + audio.key_clusters + audio.genre_clusters;
    result.total_edges = edges;
    result.total_clusters = clusters;

    result.candidate_groups = std::move(analyses.candidates.unverified);
    result.candidate_stats = analyses.candidates.unverified_stats;
    result.confirmed_candidates = std::move(analyses.candidates.confirmed);
    result.duplicates_verified = duplicates_verified(profile, facts, result.candidate_stats.groups);
}

}  // namespace

// Grouping counts as exhaustive only outside full mode, and one of the two bounds is enough: a
// total size up to and including the byte limit, or a node count strictly below the file bound.
ScanFacts scan_facts(const ScanStats& stats, std::size_t node_count) {
    ScanFacts facts;
    facts.full_mode = stats.scan_mode == scanner::mode_name(scanner::Full{});
    facts.exhaustive_grouping =
        !facts.full_mode && (stats.total_size_bytes <= kExhaustiveGroupingMaxBytes ||
                             node_count < kExhaustiveGroupingFileBound);
    return facts;
}

// In full mode the number of unverified groups does not matter. Otherwise a single unverified
// group is enough to make the answer false, even when the grouping was exhaustive.
bool duplicates_verified(StageProfile profile, ScanFacts facts, std::uint64_t unverified_groups) {
    return profile == StageProfile::Full &&
           (facts.full_mode || (facts.exhaustive_grouping && unverified_groups == 0));
}

std::expected<PipelineResult, PipelineError> scan_into_store(const scanner::ScanConfig& config,
                                                             store::GraphStore& store,
                                                             const PipelineOptions& options,
                                                             scanner::ScanControls controls,
                                                             const StageLog& log) {
    return scan_into_store_with_profile(config, store, options, options.stage_profile,
                                        std::move(controls), log);
}

// The profile argument decides which stages run; the one inside the options is not looked at here.
std::expected<PipelineResult, PipelineError> scan_into_store_with_profile(
    const scanner::ScanConfig& config, store::GraphStore& store, const PipelineOptions& options,
    StageProfile profile, scanner::ScanControls controls, const StageLog& log) {
    auto cancel_check = [&]() -> std::expected<void, PipelineError> {
        if (controls.is_cancelled()) {
            return std::unexpected(PipelineError::cancelled());
        }
        return {};
    };
    // Each stage is reported as its body begins, with the scan's counters
    // once there are some.
    scanner::ScanProgress counters;
    // Reads the shared counters at the moment of the call, so steps before the scan report zero
    // files and later ones the final count.
    auto announce = [&](std::string_view name) {
        scanner::ScanProgress progress = counters;
        progress.stage = std::string(name);
        progress.message = detail::stage_message(name, counters.processed_files);
        controls.report(std::move(progress));
    };
    // The body of stage `name`, reported as it begins; `body` outlives the stage.
    auto announced = [&](std::string_view name, auto&& body) {
        // Holds the body by reference and the name by value; the returned callable must therefore
        // be run before the body goes out of scope.
        return [&announce, &body, name] {
            announce(name);
            return body();
        };
    };
    // What a stage freed goes back to the system before the next one starts.
    auto stage = [&](std::string_view name, auto&& body) {
        // The outcome is kept until the memory has been given back, so that happens after a failed
        // stage too.
        auto outcome = run_cancelable_pipeline_stage(name, controls, announced(name, body), log);
        detail::release_free_memory();
        return outcome;
    };
    const std::string root = paths::display(config.root);

    ZORVIN_TRY_VOID(cancel_check());
    // Stays empty when the checkpoint is skipped, and the scanner is then given no earlier
    // entries.
    std::optional<std::vector<store::CheckpointEntry>> previous;
    if (!options.skip_checkpoint) {
        previous = ZORVIN_TRY(run_pipeline_stage(
            "load_checkpoint",
            announced("load_checkpoint", [&] { return stages::load_checkpoint(store, root); }),
            log));
    }
    ZORVIN_TRY_VOID(cancel_check());
    ZORVIN_TRY_VOID(run_pipeline_stage(
        "clear_store", announced("clear_store", [&] { return stages::clear_store(store); }), log));
    ZORVIN_TRY_VOID(cancel_check());

    std::optional<scanner::ScanResult> scan =
        scanner::scan_with_controls(config, previous, controls);
    // No result from the scanner is taken to mean that the scan was cancelled.
    if (!scan) {
        return std::unexpected(PipelineError::cancelled());
    }
    // From here on the reports carry the finished scan's figures, with processed and total files
    // equal.
    counters.processed_files = scan->file_count;
    counters.total_files = scan->file_count;
    counters.logical_bytes = scan->total_size_bytes;
    counters.allocated_bytes = scan->total_allocated_bytes;
    // The scanner was the last reader of the old entries, so they are dropped before the node list
    // is built.
    previous.reset();
    detail::release_free_memory();
    ZORVIN_TRY_VOID(cancel_check());
    // The nodes first, so the checkpoint's entries are made once the scanned
    // list is gone rather than beside it (the nodes hold what they copy).
    std::vector<graph::FileNode> nodes = detail::take_file_nodes(scan->files, config.volume_id);
    detail::release_free_memory();
    propagate_sacred_inheritance(nodes, config.root, config.sacred_paths);
    // Declared after the nodes, which their search and reads read: each
    // waits for its work before they go.
    std::optional<stages::ExactAhead> exact_ahead;
    std::optional<stages::AudioAhead> audio_ahead;
    // Started only after inherited protection has been written into the nodes, since these
    // searches read them while the next stages run.
    if (runs_duplicate_stages(profile)) {
        exact_ahead.emplace(nodes);
        if (!audio_width_error(options.audio_bpm_bucket_width)) {
            audio_ahead.emplace(nodes, config, controls);
        }
    }
    ZORVIN_TRY_VOID(
        stage("save_checkpoint", [&] { return stages::save_checkpoint(store, root, nodes); }));

    PipelineResult result;
    result.stats = scan_stats(*scan, profile, nodes);
    const ScanFacts facts = scan_facts(result.stats, nodes.size());
    // Tells the persist stage which of the later stages this profile will run.
    const stages::LaterRewrites later{.audio = runs_duplicate_stages(profile),
                                      .migration = runs_project_stages(profile)};
    ZORVIN_TRY_VOID(stage("persist_file_nodes", [&] {
        return stages::persist_file_nodes(store, nodes, controls, later);
    }));

    // Declared after the nodes and the scan, which its finds read: it waits
    // for them before those go. Begun once the audio stage has changed the
    // nodes, so the finds see what the stages one after another would.
    std::optional<stages::FindsAhead> ahead;
    Analyses analyses;
    if (runs_duplicate_stages(profile)) {
        exact_ahead->wait();  // before the audio stage changes the nodes
        result.audio = ZORVIN_TRY(stage("audio_metadata", [&] {
            const auto cancelled = [&] { return controls.is_cancelled(); };
            if (!audio_ahead) {  // a width the stage refuses, before it reads anything
                return extract_and_cluster_audio(nodes, config.root, store,
                                                 options.audio_bpm_bucket_width, cancelled);
            }
            return extract_and_cluster_audio(nodes, audio_ahead->take(), store,
                                             options.audio_bpm_bucket_width, cancelled);
        }));
        // Passes true because the perceptual and temporal finds will be asked for; a run with only
        // the project stages passes false.
        ahead.emplace(nodes, scan->image_looks, options, config, true);
        {
            // Candidate confirmation runs only without full hashes.
            const bool keep_clusters = !facts.full_mode;
            // The block ends the outcome's life before the next stage; only its counts and the
            // kept clusters survive.
            stages::ExactOutcome exact = ZORVIN_TRY(stage("exact_duplicates", [&] {
                return stages::exact_duplicates(exact_ahead->take(), store, keep_clusters);
            }));
            analyses.edges += exact.edges;
            analyses.clusters += exact.clusters;
            analyses.exact = exact.counters;
            analyses.exact_clusters = std::move(exact.kept_clusters);
        }
        {
            duplicate::DuplicateDetectionResult perceptual =
                ZORVIN_TRY(stage("perceptual_duplicates", [&] {
                    return stages::perceptual_duplicates(ahead->perceptual(), store);
                }));
            analyses.count(perceptual);
            // Copies just the counter part, so the edge and cluster lists are freed at the end of
            // the block.
            analyses.perceptual = static_cast<const DuplicateCounters&>(perceptual);
        }
        {
            stages::TemporalCounts temporal = ZORVIN_TRY(stage("temporal_clusters", [&] {
                return stages::temporal_clusters(nodes, ahead->temporal(), store);
            }));
            analyses.edges += temporal.edges;
            analyses.clusters += temporal.clusters;
            analyses.temporal_clusters = temporal.clusters;
        }
        detail::release_free_memory();
    }
    if (runs_project_stages(profile)) {
        // A full run began the finds after the audio stage; only the project profile reaches this
        // with none started.
        if (!ahead) {
            ahead.emplace(nodes, scan->image_looks, options, config, false);
        }
        result.project_dirs = ZORVIN_TRY(stage("project_detection", [&] {
                                  return stages::project_detection(ahead->projects(), store);
                              })).size();
        stages::ArtifactCounts artifacts = ZORVIN_TRY(stage(
            "migration_assessment", [&] { return stages::migration_assessment(nodes, store); }));
        result.migration_artifacts = artifacts.migration;
        result.backup_artifacts = artifacts.backup;
    }
    if (runs_duplicate_stages(profile)) {
        // Needs the clusters kept by the exact stage; in full mode that list is empty.
        analyses.candidates = ZORVIN_TRY(stage("candidate_confirmation", [&] {
            return stages::candidate_confirmation(facts, nodes, analyses.exact_clusters, options,
                                                  store);
        }));
    }
    assemble(result, analyses, profile, facts);
    return result;
}

}  // namespace zorvin::pipeline
