// Temporal groups: files modified close together, found by ordering the file
// nodes by modification time and cutting the sequence wherever two
// neighbours lie more than a window apart (the pipeline uses the defaults
// below). A run's confidence is half from its size (full at ten files) and
// half from its closeness (full within an hour); its cluster carries an
// assessment from DeterministicGraph with one TemporalSignal atom. Time
// differences are held to about 285 years either way, so far-off stored
// times cannot overflow the nanosecond count. Reads nothing from disk, never
// fails; pure functions, thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvin/graph/graph.hpp"

namespace zorvin::temporal {

struct TemporalClusterConfig {
    std::chrono::nanoseconds window{std::chrono::hours(24)};
    std::uint64_t min_members = 3;
};

struct TemporalClusterResult {
    std::vector<graph::ClusterNode> clusters;  // in time order of their first members
    std::vector<graph::Edge> edges;            // cluster by cluster
    std::uint64_t total_files = 0;
};

// Runs of nodes (oldest first, equal times in input order) whose
// neighbouring modification times are at most `window` apart; every run of
// at least `min_members` becomes a TemporalGroup cluster with an edge from
// each member to the next.
TemporalClusterResult detect_temporal_clusters(std::span<const graph::FileNode> nodes,
                                               const TemporalClusterConfig& config);

// The cluster and edges of one run (at least one node, in time order).
std::pair<graph::ClusterNode, std::vector<graph::Edge>> build_temporal_cluster(
    std::span<const graph::FileNode* const> members);

// The detector in steps, for a caller that stores a run's chain edges a
// slice at a time rather than holding one edge per file: the runs, then each
// run's cluster, then its edges one by one. The records are those of
// `detect_temporal_clusters`.
struct TemporalRuns {
    // A node's place in the time order: its modification time, held here so
    // that ordering and cutting never reach into the nodes, and its index in
    // the list given (a scan holds far fewer than 2^32 nodes).
    struct Entry {
        std::int64_t seconds;
        std::uint32_t nanoseconds;
        std::uint32_t node;
    };
    std::vector<Entry> order;                               // every node, oldest first
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // [begin, end) in `order`, kept ones

    // The time from the node at `position` to the next one.
    std::chrono::nanoseconds gap_after(std::size_t position) const;
};
TemporalRuns find_temporal_runs(std::span<const graph::FileNode> nodes,
                                const TemporalClusterConfig& config);

// A run's confidence, shared by its cluster and every edge of its chain.
double run_confidence(const TemporalRuns& found, std::size_t run);

// A run's cluster without its edges and without its members; `nodes` is
// the list the runs were found in. The members' ids are read from the nodes
// (run_member_id) as the cluster is written, so no copy of them takes
// memory while it is.
graph::ClusterNode temporal_group_without_members(std::span<const graph::FileNode> nodes,
                                                  const TemporalRuns& found, std::size_t run);
// The id of the member `k` (from 0, oldest first) of kept run `run`.
std::string_view run_member_id(std::span<const graph::FileNode> nodes, const TemporalRuns& found,
                               std::size_t run, std::size_t k);

// Makes `edge` the chain edge from the member `from` to the next one, `to`,
// modified `gap` later. The edge's strings are assigned, not made afresh, so
// a caller writing many edges through one record allocates nothing per edge.
void assign_chain_edge(graph::Edge& edge, std::string_view from, std::string_view to,
                       std::chrono::nanoseconds gap, double confidence);

// "{m}m" below an hour, "{d}d" from a day, else "{h}h"; whole units, the
// rest dropped (3599 s is "59m", 86399 s is "23h").
std::string duration_text(std::chrono::nanoseconds duration);

}  // namespace zorvin::temporal
