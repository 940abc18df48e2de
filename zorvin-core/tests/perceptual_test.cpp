/*
 * Checks how detect_perceptual_duplicates turns 64-bit image fingerprints into clusters, edges, a
 * keeper and a recoverable byte count. Nodes are built in memory by image() with a chosen
 * fingerprint, and no_clones() stands in as the clone probe. Similarity is one minus the differing
 * bits over 64, so a threshold amounts to a limit on whole bits. Real files are written only where
 * the result depends on the disk: reading a resolution from a header and recognising hard links.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/image_files.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/duplicate.hpp"
#include "zorvin/fingerprint.hpp"

namespace zorvin::duplicate {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Answers nullopt for any path, so no clone information enters the results.
apfs_clone::CloneProbe no_clones() {
    return [](const fs::path&) { return std::nullopt; };
}

// The id is new on each call, so expectations refer to nodes[i].id and rely on the order of the
// vector. Size and dimensions are taken as given, and their equal defaults leave neither image
// preferred.
graph::FileNode image(const std::string& path, std::uint64_t fingerprint, std::uint64_t size = 100,
                      std::uint32_t width = 10, std::uint32_t height = 10) {
    graph::FileNode node;
    node.id = graph::new_node_id();
    node.path = path;
    node.relative_path = path;
    node.size = size;
    node.perceptual_hash = fingerprint::format_perceptual_hash(fingerprint);
    node.media_metadata = graph::MediaMeta{width, height, {}, {}, {}};
    return node;
}

TEST(PerceptualDuplicates, LinksAtMostThreeDifferingBitsAtTheBuiltInThreshold) {
    // At 0.95 three differing bits give 1 - 3/64 = 0.953 and link, while four give 1 - 4/64 =
    // 0.9375 and do not. Equal fingerprints give 1.0.
    struct Row {
        std::uint64_t other;
        bool linked;
    } rows[] = {{0b111, true}, {0b1111, false}, {0, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.other);
        std::vector<graph::FileNode> nodes{image("/p/a.jpg", 0), image("/p/b.jpg", row.other)};
        auto result = detect_perceptual_duplicates(nodes, 0.95, no_clones());
        EXPECT_EQ(result.groups, row.linked ? 1u : 0u);
        EXPECT_EQ(result.distinct_hashes, 2u);
    }
}

TEST(PerceptualDuplicates, ChainIsOneClusterWithEdgesOnlyBetweenLinkedPairs) {
    // a-b differ in 3 bits, b-c in 3 bits, a-c in 6: linked only through b.
    std::vector<graph::FileNode> nodes{image("/p/a.jpg", 0b000'000), image("/p/x.txt", 0),
                                       image("/p/b.jpg", 0b000'111), image("/p/c.jpg", 0b111'111)};
    // An unreadable hash does not fail the run: the node counts in nodes_considered but joins no
    // cluster. It sits between a and b, so the indices expected below go 0, 2, 3.
    nodes[1].perceptual_hash = "not hex";
    auto result = detect_perceptual_duplicates(nodes, 0.95, no_clones());
    EXPECT_EQ(result.nodes_considered, 4u);
    EXPECT_EQ(result.distinct_hashes, 3u);
    ASSERT_EQ(result.clusters.size(), 1u);
    const auto& cluster = result.clusters[0];
    EXPECT_EQ(cluster.cluster_type, graph::ClusterType::PerceptualDuplicate);
    // Depth-first from a: a, then its only neighbour b, then c.
    EXPECT_EQ(cluster.members, (std::vector<graph::NodeId>{nodes[0].id, nodes[2].id, nodes[3].id}));
    ASSERT_EQ(result.edges.size(), 2u);
    EXPECT_EQ(result.edges[0].source, nodes[0].id);
    EXPECT_EQ(result.edges[0].target, nodes[2].id);
    EXPECT_EQ(result.edges[0].edge_type, graph::EdgeType::PerceptualDuplicateOf);
    EXPECT_EQ(result.edges[0].evidence, (std::vector<std::string>{"perceptual_similarity:0.953"}));
    // Both edges differ in 3 bits, so their average is again 1 - 3/64 = 0.953125, printed as 0.953
    // in the texts.
    EXPECT_DOUBLE_EQ(cluster.confidence, 1.0 - 3.0 / 64.0);
    EXPECT_EQ(cluster.rationale, "perceptual duplicate cluster at similarity >= 0.95");
    ASSERT_TRUE(cluster.assessment);
    EXPECT_EQ(cluster.assessment->evidence.at(0).value, "perceptual similarity avg: 0.953");
    EXPECT_EQ(cluster.assessment->rationale,
              "Perceptual duplicate cluster: 3 files, average similarity 0.953");
    EXPECT_FALSE(cluster.assessment->action_confidence);
    // Counts the files in the cluster, not the four nodes given. One file of 100 bytes is kept, so
    // the other two free 200.
    EXPECT_EQ(result.total_files, 3u);
    EXPECT_EQ(result.space_recoverable_bytes, 200u);

    // The a-c pair scores 1 - 6/64 = 0.906, which passes 0.9 but not 0.95. The rationale prints
    // two decimals, hence 0.90.
    auto looser = detect_perceptual_duplicates(nodes, 0.9, no_clones());
    EXPECT_EQ(looser.clusters.at(0).rationale,
              "perceptual duplicate cluster at similarity >= 0.90");
    EXPECT_EQ(looser.edges.size(), 3u);  // a-c (6 bits) now linked as well
}

TEST(PerceptualDuplicates, KeeperPrefersSacredThenResolutionThenSize) {
    struct Row {
        std::string name;
        bool small_is_sacred;
        std::uint32_t large_width, large_height;
        std::size_t keeper;  // 0: the small image, 1: the large one
    } rows[] = {
        {"resolution beats file size", false, 4000, 3000, 1},
        {"sacred beats resolution", true, 4000, 3000, 0},
        {"equal resolution: larger file", false, 1200, 900, 0},
    };
    // Both images carry fingerprint 1, so they cluster whatever the row says. The small image has
    // the larger file, 9000 bytes against 5000, which sets file size against resolution: 1,080,000
    // pixels against 12,000,000 in the first two rows, and equal in the third.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<graph::FileNode> nodes{
            image("/p/small.jpg", 1, 9000, 1200, 900),
            image("/p/large.jpg", 1, 5000, row.large_width, row.large_height)};
        nodes[0].is_sacred = row.small_is_sacred;
        auto result = detect_perceptual_duplicates(nodes, 0.95, no_clones());
        ASSERT_EQ(result.clusters.size(), 1u);
        EXPECT_EQ(result.clusters[0].canonical, nodes[row.keeper].id);
        EXPECT_EQ(result.sacred_clusters, row.small_is_sacred ? 1u : 0u);
    }
}

TEST(PerceptualDuplicates, ResolutionComesFromTheHeaderWhenNotStored) {
    TempDir dir;
    auto flat = [](std::uint32_t, std::uint32_t) -> std::uint8_t { return 128; };
    testing::write_bmp(dir / "wide.bmp", testing::grey_image(30, 20, flat));
    graph::FileNode node = image((dir / "wide.bmp").string(), 0);
    // Without stored metadata the score has to come from the file's own header: 30 x 20 = 600
    // pixels.
    node.media_metadata.reset();
    EXPECT_EQ(image_resolution_score(node), 600u);
    // A file that cannot be read scores 0 instead of raising an error, so it can still be compared
    // with others.
    node.path = dir / "missing.bmp";
    EXPECT_EQ(image_resolution_score(node), 0u);
}

TEST(PerceptualDuplicates, HardLinkedNamesFreeNothingAndLeaveTheCluster) {
    TempDir dir;
    testing::write_file(dir / "a.jpg", "pixels of a");
    testing::write_file(dir / "c.jpg", "pixels of c!");
    ASSERT_EQ(::link((dir / "a.jpg").c_str(), (dir / "b.jpg").c_str()), 0);
    // Takes the size from disk, and gives the names one fingerprint, so only the hard link
    // separates a.jpg and b.jpg from ordinary duplicates.
    auto real = [&](const char* name) {
        graph::FileNode node = image((dir / name).string(), 7, fs::file_size(dir / name));
        return node;
    };

    // Two names of one file share their data, so removing one frees nothing; with a single file
    // left there is no group.
    std::vector<graph::FileNode> pair{real("a.jpg"), real("b.jpg")};
    auto alone = detect_perceptual_duplicates(pair, 0.95, no_clones());
    EXPECT_EQ(alone.groups, 0u);
    EXPECT_EQ(alone.space_recoverable_bytes, 0u);

    std::vector<graph::FileNode> three{real("a.jpg"), real("b.jpg"), real("c.jpg")};
    auto result = detect_perceptual_duplicates(three, 0.95, no_clones());
    ASSERT_EQ(result.clusters.size(), 1u);
    // c.jpg is larger, so it is kept; of the two names of a.jpg one stays.
    EXPECT_EQ(result.clusters[0].canonical, three[2].id);
    EXPECT_EQ(result.clusters[0].members.size(), 2u);
    EXPECT_EQ(result.total_files, 2u);
    EXPECT_EQ(result.edges.size(), 1u);
    // Only the 11 bytes of a.jpg count; adding b.jpg as well would count the same data twice.
    EXPECT_EQ(result.space_recoverable_bytes, fs::file_size(dir / "a.jpg"));
}

TEST(PerceptualDuplicates, FewerThanTwoImagesGiveAnEmptyResult) {
    std::vector<graph::FileNode> nodes{image("/p/a.jpg", 0), image("/p/b.txt", 0)};
    // A node without a hash is still considered, but only one fingerprint remains and there is
    // nothing to compare it with.
    nodes[1].perceptual_hash.reset();
    auto result = detect_perceptual_duplicates(nodes, 0.95, no_clones());
    EXPECT_EQ(result.nodes_considered, 2u);
    EXPECT_EQ(result.distinct_hashes, 1u);
    EXPECT_TRUE(result.clusters.empty());

    // The text reads as zero, the same fingerprint as a.jpg, so the pair now links.
    nodes[1].perceptual_hash = "+0000000000000000";  // a leading plus still reads
    EXPECT_EQ(detect_perceptual_duplicates(nodes, 0.95, no_clones()).groups, 1u);
}

}  // namespace
}  // namespace zorvin::duplicate
