/*
 * Feeds file nodes with chosen modification times to detect_temporal_clusters and checks which
 * runs become clusters, how confident each is and what its texts say. The helpers turn offsets
 * from kBase into nodes, and the tables pass those through the detector with one shared default
 * configuration. Expected edge counts are worked out from the clusters that came back, while sizes
 * and confidences are stated row by row. The last test covers duration_text by itself.
 */
#include "zorvin/scan/temporal.hpp"

#include <gtest/gtest.h>

namespace zorvin::temporal {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// 2024-03-01 00:00:00 UTC.
constexpr std::int64_t kBase = 1'709'251'200;

graph::FileNode at(std::int64_t offset_seconds, std::uint32_t nanos = 0) {
    graph::FileNode node;
    node.id = graph::new_node_id();
    node.path = "/t/f" + std::to_string(offset_seconds);
    node.modified_at = {kBase + offset_seconds, nanos};
    return node;
}

// The run spans (count - 1) * step seconds, so spaced(8, 23 * 3600) covers 161 hours.
std::vector<graph::FileNode> spaced(std::size_t count, std::int64_t step) {
    std::vector<graph::FileNode> nodes;
    for (std::size_t i = 0; i < count; ++i) {
        nodes.push_back(at(std::int64_t(i) * step));
    }
    return nodes;
}

// The rows below depend on these defaults: a window of 24 hours and at least three files to a
// cluster.
const TemporalClusterConfig kPipeline{};

TEST(TemporalClusters, RunsAreCutOnGapsLongerThanTheWindow) {
    struct Row {
        std::string name;
        std::vector<graph::FileNode> nodes;
        std::vector<std::size_t> cluster_sizes;
    } rows[] = {
        {"two files are too few", spaced(2, 60), {}},
        {"gaps of exactly 24 hours keep the run", spaced(3, 86'400), {3}},
        {"one second more splits it", {at(0), at(86'400), at(2 * 86'400 + 1)}, {}},
        {"a nanosecond more splits it too", {at(0), at(86'400), at(2 * 86'400, 1)}, {}},
        {"two runs",
         {at(0), at(60), at(120), at(10 * 86'400), at(10 * 86'400 + 1), at(10 * 86'400 + 2),
          at(10 * 86'400 + 3)},
         {3, 4}},
        {"no nodes", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto result = detect_temporal_clusters(row.nodes, kPipeline);
        std::vector<std::size_t> sizes;
        std::uint64_t edges = 0;
        for (const auto& cluster : result.clusters) {
            sizes.push_back(cluster.members.size());
            // Members are chained to their neighbours, not paired with every other member: runs of
            // 3 and 4 files give 2 + 3 = 5 edges.
            edges += cluster.members.size() - 1;
        }
        EXPECT_EQ(sizes, row.cluster_sizes);
        EXPECT_EQ(result.edges.size(), edges);
    }
}

TEST(TemporalClusters, ConfidenceFromSizeAndCloseness) {
    // Confidence is 0.05 a file, capped at 0.5, plus 0.5 / (1 + whole hours spanned). Three files
    // over 600 seconds get 0.15 + 0.5 = 0.65. Twenty files stepped by 172800 / 19 = 9094 seconds
    // end 14 seconds short of 48 hours, so 47 hours count and the divisor is 48.
    struct Row {
        std::string name;
        std::vector<graph::FileNode> nodes;
        double confidence;
    } rows[] = {
        {"three within ten minutes", spaced(3, 300), 0.65},
        {"ten within 59 minutes", spaced(10, 59 * 60 / 9), 1.0},
        {"three spanning five hours", spaced(3, 9000), 0.15 + 0.5 / 6},
        {"twenty spanning 48 hours", spaced(20, 48 * 3600 / 19 + 0), 0.5 + 0.5 / 48},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto result = detect_temporal_clusters(row.nodes, kPipeline);
        ASSERT_EQ(result.clusters.size(), 1u);
        EXPECT_NEAR(result.clusters[0].confidence, row.confidence, 1e-12);
        EXPECT_EQ(result.edges[0].weight, result.clusters[0].confidence);
    }
    // Exactly 48 hours: 0.5 + 0.5 / 49.
    std::vector<graph::FileNode> twenty = spaced(19, 9000);
    // The nineteen files end 45 hours in. This one comes three hours later, well inside the
    // window, and brings the span to the full 48.
    twenty.push_back(at(48 * 3600));
    EXPECT_NEAR(detect_temporal_clusters(twenty, kPipeline).clusters.at(0).confidence,
                0.5 + 0.5 / 49, 1e-12);
}

TEST(TemporalClusters, TextsOfClusterAndEdges) {
    // Out of input order, two with the same time: sorted stably.
    std::vector<graph::FileNode> nodes{at(40 * 60 + 10), at(15 * 60 + 59), at(15 * 60 + 59)};
    nodes[0].modified_at.seconds += 9 * 3600;
    nodes[1].modified_at.seconds += 9 * 3600;
    nodes[2].modified_at.seconds += 9 * 3600;
    nodes[2].is_sacred = true;
    // The sorted times are 09:15:59 twice and 09:40:10. They span 1451 seconds, hence 24m,
    // although the printed minutes, which drop the seconds, look 25 apart.
    auto result = detect_temporal_clusters(nodes, kPipeline);
    ASSERT_EQ(result.clusters.size(), 1u);
    const auto& cluster = result.clusters[0];
    EXPECT_EQ(cluster.members, (std::vector<graph::NodeId>{nodes[1].id, nodes[2].id, nodes[0].id}));
    EXPECT_EQ(cluster.rationale, "Temporal cluster: 3 files, 2024-03-01 09:15 to 2024-03-01 09:40");
    EXPECT_FALSE(cluster.canonical);
    EXPECT_TRUE(cluster.contains_sacred);
    ASSERT_TRUE(cluster.assessment);
    EXPECT_EQ(cluster.assessment->evidence.at(0).kind, assessment::EvidenceKind::TemporalSignal);
    EXPECT_EQ(cluster.assessment->evidence.at(0).value, "3 files modified within 24m window");
    EXPECT_FALSE(cluster.assessment->rationale);
    ASSERT_EQ(result.edges.size(), 2u);
    EXPECT_EQ(result.edges[0].evidence,
              (std::vector<std::string>{"modified within 0m of each other"}));
    EXPECT_EQ(result.edges[1].evidence,
              (std::vector<std::string>{"modified within 24m of each other"}));
    EXPECT_EQ(result.edges[1].source, nodes[2].id);
    EXPECT_EQ(result.edges[1].target, nodes[0].id);
    EXPECT_EQ(result.total_files, 3u);

    // Eight files 23 hours apart: one cluster spanning 161 hours.
    auto long_run = detect_temporal_clusters(spaced(8, 23 * 3600), kPipeline);
    ASSERT_EQ(long_run.clusters.size(), 1u);
    EXPECT_EQ(long_run.clusters[0].assessment->evidence.at(0).value,
              "8 files modified within 6d window");

    // A minimum of one turns a single file into a cluster without edges.
    auto single = detect_temporal_clusters(spaced(1, 0), {hours(24), 1});
    EXPECT_EQ(single.clusters.size(), 1u);
    EXPECT_TRUE(single.edges.empty());
}

// The largest unit that fits is used and the remainder is cut off, not rounded: 161 hours is 6
// days and 17 hours, so the text is 6d. Zero is still given in minutes.
TEST(TemporalClusters, DurationText) {
    struct Row {
        std::chrono::nanoseconds duration;
        std::string text;
    } rows[] = {{seconds(3599), "59m"},  {seconds(3600), "1h"}, {seconds(86'399), "23h"},
                {seconds(86'400), "1d"}, {minutes(0), "0m"},    {hours(161), "6d"}};
    for (const Row& row : rows) {
        EXPECT_EQ(duration_text(row.duration), row.text);
    }
}

}  // namespace
}  // namespace zorvin::temporal
