// Temporal groups: files modified close together, found by ordering the file
// nodes by modification time and cutting the sequence wherever two
// neighbours lie more than a window apart. Reads nothing from disk, never
// fails; pure functions, thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zorvin/graph.hpp"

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
    std::vector<const graph::FileNode*> order;              // every node, oldest first
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // [begin, end) in `order`, kept ones

    std::span<const graph::FileNode* const> run(std::size_t index) const {
        return std::span(order).subspan(runs[index].first, runs[index].second - runs[index].first);
    }
};
TemporalRuns find_temporal_runs(std::span<const graph::FileNode> nodes,
                                const TemporalClusterConfig& config);

// A run's confidence, shared by its cluster and every edge of its chain.
double run_confidence(std::span<const graph::FileNode* const> members);

// A run's cluster without its edges.
graph::ClusterNode build_temporal_group(std::span<const graph::FileNode* const> members);

// The chain edge from member `k` to member `k + 1` of a run.
graph::Edge chain_edge(std::span<const graph::FileNode* const> members, std::size_t k,
                       double confidence);

// "{m}m" below an hour, "{d}d" from a day, else "{h}h"; whole units, the
// rest dropped (3599 s is "59m", 86399 s is "23h").
std::string duration_text(std::chrono::nanoseconds duration);

}  // namespace zorvin::temporal
