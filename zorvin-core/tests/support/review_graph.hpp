// A scan database filled by hand for the review and planner tests: file nodes
// with readable ids, duplicate groups and classified artifacts, written
// through the real store.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "open_store.hpp"
#include "zorvin/graph/graph.hpp"

namespace zorvin::testing {

// Collects file nodes and clusters in memory and writes them to the store opened by OpenStore when
// save is called. The adding functions return references, so a test can adjust a node before
// saving it; a change made later does not reach the store. A successful save empties both queues,
// which ends the life of those references.
class ReviewGraph : public OpenStore {
  protected:
    graph::FileNode& file(std::string id, std::string path, std::uint64_t size,
                          bool sacred = false) {
        graph::FileNode node;
        node.id = graph::NodeId{std::move(id)};
        node.path = path;
        // Drops the leading slash, so "/data/a" becomes "data/a"; the path must not be empty.
        node.relative_path = path.substr(1);
        node.size = size;
        node.allocated_size = size;
        node.mime_type = "application/octet-stream";
        // A fixed time keeps results independent of the clock.
        node.modified_at = timefmt::from_civil({2024, 1, 2}, 3, 4, 5);
        node.is_sacred = sacred;
        node.volume_id = graph::VolumeId{"/data"};
        files_.push_back(std::move(node));
        return files_.back();
    }

    graph::FileNode& artifact(std::string id, std::string path, std::uint64_t size,
                              classifier::Classification classification, bool sacred = false,
                              std::optional<std::string> rationale = std::nullopt) {
        // The node is already queued here, so the assessment is set through the reference.
        graph::FileNode& node = file(std::move(id), std::move(path), size, sacred);
        assessment::NodeAssessment assessed;
        assessed.classification = classification;
        assessed.classification_confidence = 0.8;
        assessed.evidence = {
            assessment::EvidenceAtom{assessment::EvidenceKind::PathToken, "backup", 0.5,
                                     assessment::DecisionSource::DeterministicRule}};
        assessed.rationale = std::move(rationale);
        node.assessment = assessed;
        return node;
    }

    // Members are ids as given to file or artifact; nothing here checks that such nodes exist.
    graph::ClusterNode& group(std::string id, graph::ClusterType type,
                              std::vector<std::string> members,
                              std::optional<std::string> canonical, bool contains_sacred = false) {
        graph::ClusterNode cluster;
        cluster.id = graph::NodeId{std::move(id)};
        cluster.cluster_type = type;
        for (std::string& m : members)
            cluster.members.push_back(graph::NodeId{std::move(m)});
        if (canonical)
            cluster.canonical = graph::NodeId{*canonical};
        cluster.confidence = 0.9;
        cluster.rationale = "same content";
        cluster.contains_sacred = contains_sacred;
        clusters_.push_back(std::move(cluster));
        return clusters_.back();
    }

    // Writes what was added since the last save.
    void save() {
        // The batch calls are given vectors, so the queues are copied.
        const std::vector<graph::FileNode> files(files_.begin(), files_.end());
        const std::vector<graph::ClusterNode> clusters(clusters_.begin(), clusters_.end());
        // A failed assertion returns from save at once: the clusters are then not written and both
        // queues stay filled.
        ASSERT_TRUE(store->put_file_nodes_batch(files).has_value());
        ASSERT_TRUE(store->put_clusters_batch(clusters).has_value());
        files_.clear();
        clusters_.clear();
    }

  private:
    // Deques, so the references handed out stay valid while more are added.
    std::deque<graph::FileNode> files_;
    std::deque<graph::ClusterNode> clusters_;
};

}  // namespace zorvin::testing
