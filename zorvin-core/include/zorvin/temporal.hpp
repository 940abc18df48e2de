// Temporal groups: files modified close together, found by ordering the file
// nodes by modification time and cutting the sequence wherever two
// neighbours lie more than a window apart. Reads nothing from disk, never
// fails; pure functions, thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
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

// "{m}m" below an hour, "{d}d" from a day, else "{h}h"; whole units, the
// rest dropped (3599 s is "59m", 86399 s is "23h").
std::string duration_text(std::chrono::nanoseconds duration);

}  // namespace zorvin::temporal
