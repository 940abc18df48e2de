// The bodies of the named pipeline stages, called only by the driver inside
// the stage runner, and the facts of a scan that decide how its duplicate
// stages group. Store failures become PipelineError::store with the store's
// message.
//
// Write order: each chunk of a store batch commits on its own and copies
// every index page it touched, so rows in random id order cost about a page
// each. Stages that write many edges hand them over in key order
// (write_order.hpp), and nodes written a second time go in the store's
// rewrite order (GraphStore::order_for_rewrite). Only orders no reader sees
// are changed: the store keys the edges itself, and a rewritten node's id is
// in the hash index already, so no list there changes. Clusters and the
// first write of the nodes keep their order, as the hash index lists ids in
// the order first added.
#pragma once

#include <tbb/task_group.h>

#include <exception>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "scan/duplicate/emit.hpp"
#include "zorvin/scan/audio_stage.hpp"
#include "zorvin/scan/pipeline.hpp"
#include "zorvin/scan/temporal.hpp"

namespace zorvin::pipeline {

// Scans below this total size, or with fewer files than the bound, are
// grouped by size alone when they did not hash.
inline constexpr std::uint64_t kExhaustiveGroupingMaxBytes = 5'368'709'120;  // 5 GiB, inclusive
inline constexpr std::uint64_t kExhaustiveGroupingFileBound = 5'001;         // exclusive

// Two facts about a scan that decide how candidate groups are formed.
struct ScanFacts {
    bool full_mode = false;  // the scan computed content hashes (mode "full")
    // Not full mode, and at most kExhaustiveGroupingMaxBytes in total or
    // fewer than kExhaustiveGroupingFileBound files: group by size alone.
    bool exhaustive_grouping = false;
};

ScanFacts scan_facts(const ScanStats& stats, std::size_t node_count);

// Profile Full, and either full mode or exhaustive grouping with no
// unverified group left.
bool duplicates_verified(StageProfile profile, ScanFacts facts, std::uint64_t unverified_groups);

// Writes the clusters, then the edges; the first store failure stops it.
std::expected<void, PipelineError> persist_duplicate_result(
    store::GraphStore& store, const duplicate::DuplicateDetectionResult& result);

}  // namespace zorvin::pipeline

namespace zorvin::pipeline::stages {

using Nodes = std::vector<graph::FileNode>;

std::expected<std::optional<std::vector<store::CheckpointEntry>>, PipelineError> load_checkpoint(
    store::GraphStore& store, const std::string& root);

std::expected<void, PipelineError> clear_store(store::GraphStore& store);

// One entry per scanned file that carries a content hash, in order; always
// written, so the checkpoint never keeps files this scan did not hash. Made
// from the file nodes, which carry each scanned file's relative path, times,
// size and hash unchanged: the scanned list is gone by then, so the entries
// never sit beside it.
std::expected<void, PipelineError> save_checkpoint(store::GraphStore& store,
                                                   const std::string& root, const Nodes& nodes);

// Which later stages of the run write file nodes again: the audio stage its
// tracks, the migration assessment the files it names.
struct LaterRewrites {
    bool audio = false;
    bool migration = false;
};

// In the store's chunks, the cancel flag asked before each; a set flag gives
// Cancelled. The nodes `later` stages write again are laid out together in
// each chunk, so those writes touch few pages.
std::expected<void, PipelineError> persist_file_nodes(store::GraphStore& store, const Nodes& nodes,
                                                      const scanner::ScanControls& controls,
                                                      LaterRewrites later = {});

// The exact stage's edges handed to the store at a time: a multiple of the
// store's chunk, as kEdgeSlice, but smaller, as each edge carries a hash
// text of its own.
inline constexpr std::size_t kExactEdgeSlice = 10'000;

// What the exact stage stored, and its clusters when asked to keep them.
struct ExactOutcome {
    duplicate::DuplicateCounters counters;
    std::uint64_t clusters = 0;
    std::uint64_t edges = 0;
    std::vector<graph::ClusterNode> kept_clusters;  // as stored, when kept
};

// Exact duplicates held as a few numbers per group and the places of the
// kept members: each cluster's row is made as it is written, and then the
// edges to the keepers `edge_slice` at a time in key order, so the stage
// never holds a record of every cluster member or edge (but for the
// clusters it is asked to keep, for a scan that hashed few files).
std::expected<ExactOutcome, PipelineError> exact_duplicates(
    const Nodes& nodes, store::GraphStore& store, bool keep_clusters = false,
    std::size_t edge_slice = kExactEdgeSlice);
// The same with the groups found already (find_exact_groups over the
// nodes); their held warnings are given first.
std::expected<ExactOutcome, PipelineError> exact_duplicates(
    const duplicate::detail::ExactGroups& found, store::GraphStore& store,
    bool keep_clusters = false, std::size_t edge_slice = kExactEdgeSlice);

// A value worked out on the pool from the moment this is made, while the
// stages before the one that takes it run. Its maker may only read what
// nothing changes before the value is taken.
template <class T>
class Ahead {
  public:
    template <class Make>
    explicit Ahead(Make make) {
        group_.run([this, make = std::move(make)] {
            try {
                value_ = make();
            } catch (...) {
                failure_ = std::current_exception();
            }
        });
    }
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;
    // Waits for the maker (a run that ends early drops its value).
    ~Ahead() { wait(); }

    // Waits for the maker to end; throws nothing.
    void wait() { group_.wait(); }
    // Waits and takes the value, asked once; what the maker threw is thrown
    // here.
    T take() {
        wait();
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        return std::move(value_).value();
    }

  private:
    tbb::task_group group_;
    std::optional<T> value_;
    std::exception_ptr failure_;
};

// The exact groups of the nodes, searched for while the checkpoint and the
// nodes are written. The search only reads the nodes, and nothing changes
// them until the audio stage, which waits for it first, so the groups are
// those the exact stage would find in its turn; its warnings are held for
// that stage to give.
class ExactAhead : public Ahead<duplicate::detail::ExactGroups> {
  public:
    explicit ExactAhead(const Nodes& nodes);
};

// The audio stage's first reads (the device export and the first slice's
// tags), made while the checkpoint and the nodes are written: they only read
// the nodes' paths, which nothing changes before the audio stage takes them.
// Made only for a bucket width the stage accepts, so a refused one is
// refused before anything is read.
class AudioAhead : public Ahead<AudioFirstReads> {
  public:
    AudioAhead(const Nodes& nodes, const scanner::ScanConfig& config,
               const scanner::ScanControls& controls);
};

// What the perceptual, temporal and project stages find. Each only reads
// the nodes (and the scan's looks at its images), which nothing changes
// between "audio_metadata" and "migration_assessment", so the three are
// worked out side by side on the pool from the moment they are asked for,
// while the stages before them run; each stage then waits for its own and
// writes it in its turn, so the store's contents and the order of its writes
// are those of one stage after another. The perceptual and temporal finds
// are made only when `duplicate_stages` is set.
class FindsAhead {
  public:
    // `looks` are the scan's looks at its images, by place in `nodes`; both
    // outlive this.
    FindsAhead(const Nodes& nodes, std::span<const fingerprint::IndexedLook> looks,
               const PipelineOptions& options, const scanner::ScanConfig& config,
               bool duplicate_stages);
    FindsAhead(const FindsAhead&) = delete;
    FindsAhead& operator=(const FindsAhead&) = delete;
    // Waits for the finds still being made (a run that ends early drops them).
    ~FindsAhead();

    // Each waits for its find and takes it; asked once. What a find threw
    // is thrown here.
    duplicate::DuplicateDetectionResult perceptual();
    temporal::TemporalRuns temporal();
    std::vector<graph::DirectoryNode> projects();

  private:
    template <class T>
    struct Find {
        tbb::task_group group;
        std::optional<T> value;
    };
    template <class T>
    static T take(Find<T>& find);

    Find<duplicate::DuplicateDetectionResult> perceptual_;
    Find<temporal::TemporalRuns> temporal_;
    Find<std::vector<graph::DirectoryNode>> projects_;
};

std::expected<duplicate::DuplicateDetectionResult, PipelineError> perceptual_duplicates(
    duplicate::DuplicateDetectionResult found, store::GraphStore& store);

// What the temporal stage stored.
struct TemporalCounts {
    std::uint64_t clusters = 0;
    std::uint64_t edges = 0;
};

// Edges handed to the store at a time by a stage that makes many: a multiple
// of the store's chunk, so the chunks and their commits are those of one
// batch of every edge.
inline constexpr std::size_t kEdgeSlice = 50'000;

// Window 24 hours, at least 3 members. The clusters are written first, then
// the chain edges `edge_slice` at a time, made in key order, so the stage
// never holds an edge for every file.
std::expected<TemporalCounts, PipelineError> temporal_clusters(const Nodes& nodes,
                                                               store::GraphStore& store,
                                                               std::size_t edge_slice = kEdgeSlice);
// The same with the runs found already (find_temporal_runs over `nodes`).
std::expected<TemporalCounts, PipelineError> temporal_clusters(const Nodes& nodes,
                                                               const temporal::TemporalRuns& found,
                                                               store::GraphStore& store,
                                                               std::size_t edge_slice = kEdgeSlice);

std::expected<std::vector<graph::DirectoryNode>, PipelineError> project_detection(
    std::vector<graph::DirectoryNode> found, store::GraphStore& store);

struct ArtifactCounts {
    std::uint64_t migration = 0;
    std::uint64_t backup = 0;
};

// Gives each artifact's node its proposed assessment (unless it has one) and
// writes the named nodes again, in the store's rewrite order.
std::expected<ArtifactCounts, PipelineError> migration_assessment(Nodes& nodes,
                                                                  store::GraphStore& store);

struct CandidateOutcome {
    std::vector<duplicate::CandidateDuplicateGroup> unverified;
    duplicate::CandidateDuplicateStats unverified_stats;
    std::optional<duplicate::ConfirmedCandidateResult> confirmed;
};

// Nothing for a scan in mode full. Otherwise size candidates (by size alone
// under exhaustive grouping, else by size and extension), leaving out the
// members of `exact_clusters` (found through hashes reused from a
// checkpoint) so that no group is counted twice; the first
// max_groups_to_hash groups (0: all) are hashed and their confirmed clusters
// written.
std::expected<CandidateOutcome, PipelineError> candidate_confirmation(
    ScanFacts facts, const Nodes& nodes, std::span<const graph::ClusterNode> exact_clusters,
    const PipelineOptions& options, store::GraphStore& store);

}  // namespace zorvin::pipeline::stages
