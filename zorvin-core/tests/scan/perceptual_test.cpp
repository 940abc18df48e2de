#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <initializer_list>
#include <numeric>
#include <random>
#include <unordered_map>

#include "support/image_files.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/scan/duplicate.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::duplicate {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Any fingerprint with set bits; zero means a flat picture and takes no part.
constexpr std::uint64_t kBase = 0xF0F0'0000'0000'0000;

apfs_clone::CloneProbe no_clones() {
    return [](const fs::path&) { return std::nullopt; };
}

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
    struct Row {
        std::uint64_t other;
        bool linked;
    } rows[] = {{0b111, true}, {0b1111, false}, {0, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.other);
        std::vector<graph::FileNode> nodes{image("/p/a.jpg", kBase),
                                           image("/p/b.jpg", kBase ^ row.other)};
        auto result = detect_perceptual_duplicates(nodes, 0.95, no_clones());
        EXPECT_EQ(result.groups, row.linked ? 1u : 0u);
        EXPECT_EQ(result.distinct_hashes, 2u);
    }
}

TEST(PerceptualDuplicates, AChainSplitsWhereItLeavesTwiceTheDistanceOfTheKeeper) {
    // a-b differ in 3 bits, b-c in 3, c-d in 3; a-c in 6 and a-d in 9: b is
    // a near copy of the keeper a; c is none, but within twice the linked
    // distance of a, so its group joins a's; d is neither, so c's group (c
    // and d) does not join, and no group chains on through its members.
    std::vector<graph::FileNode> nodes{image("/p/a.jpg", kBase), image("/p/x.txt", kBase),
                                       image("/p/b.jpg", kBase | 0b000'000'111),
                                       image("/p/c.jpg", kBase | 0b000'111'111),
                                       image("/p/d.jpg", kBase | 0b111'111'111)};
    nodes[1].perceptual_hash = "not hex";
    auto result = detect_perceptual_duplicates(nodes, 0.95, no_clones());
    EXPECT_EQ(result.nodes_considered, 5u);
    EXPECT_EQ(result.distinct_hashes, 4u);
    ASSERT_EQ(result.clusters.size(), 2u);
    const auto& cluster = result.clusters[0];
    EXPECT_EQ(cluster.cluster_type, graph::ClusterType::PerceptualDuplicate);
    EXPECT_EQ(cluster.members, (std::vector<graph::NodeId>{nodes[0].id, nodes[2].id}));
    EXPECT_EQ(cluster.canonical, nodes[0].id);
    EXPECT_EQ(result.clusters[1].members, (std::vector<graph::NodeId>{nodes[3].id, nodes[4].id}));
    ASSERT_EQ(result.edges.size(), 2u);
    EXPECT_EQ(result.edges[0].source, nodes[0].id);
    EXPECT_EQ(result.edges[0].target, nodes[2].id);
    EXPECT_EQ(result.edges[0].edge_type, graph::EdgeType::PerceptualDuplicateOf);
    EXPECT_EQ(result.edges[0].evidence, (std::vector<std::string>{"perceptual_similarity:0.953"}));
    EXPECT_DOUBLE_EQ(cluster.confidence, 1.0 - 3.0 / 64.0);
    EXPECT_EQ(cluster.rationale, "perceptual duplicate cluster at similarity >= 0.95");
    ASSERT_TRUE(cluster.assessment);
    EXPECT_EQ(cluster.assessment->evidence.at(0).value, "perceptual similarity avg: 0.953");
    EXPECT_EQ(cluster.assessment->rationale,
              "Perceptual duplicate cluster: 2 files, average similarity 0.953");
    EXPECT_FALSE(cluster.assessment->action_confidence);
    EXPECT_EQ(result.total_files, 4u);
    EXPECT_EQ(result.space_recoverable_bytes, 200u);

    // Without d, c's group is c alone, which joins a's: one group of three,
    // the edge to c weighed by its 6 bits, the mean that of the edges.
    nodes.pop_back();
    auto joined = detect_perceptual_duplicates(nodes, 0.95, no_clones());
    ASSERT_EQ(joined.clusters.size(), 1u);
    EXPECT_EQ(joined.clusters[0].members,
              (std::vector<graph::NodeId>{nodes[0].id, nodes[2].id, nodes[3].id}));
    ASSERT_EQ(joined.edges.size(), 2u);
    EXPECT_EQ(joined.edges[1].source, nodes[0].id);
    EXPECT_EQ(joined.edges[1].target, nodes[3].id);
    EXPECT_DOUBLE_EQ(joined.edges[1].weight, 1.0 - 6.0 / 64.0);
    EXPECT_DOUBLE_EQ(joined.clusters[0].confidence, 1.0 - 9.0 / (2 * 64.0));

    auto looser = detect_perceptual_duplicates(nodes, 0.9, no_clones());
    ASSERT_EQ(looser.clusters.size(), 1u);
    EXPECT_EQ(looser.clusters[0].rationale, "perceptual duplicate cluster at similarity >= 0.90");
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
    node.media_metadata.reset();
    EXPECT_EQ(image_resolution_score(node), 600u);
    node.path = dir / "missing.bmp";
    EXPECT_EQ(image_resolution_score(node), 0u);
}

TEST(PerceptualDuplicates, TheSizeTheScanDecodedRanksKeepersWithoutAHeader) {
    // Neither file exists to have its header read: the smaller file is the
    // keeper because its look says it is the larger picture.
    std::vector<graph::FileNode> nodes{image("/gone/a.jpg", kBase, 900),
                                       image("/gone/b.jpg", kBase | 1, 300)};
    for (graph::FileNode& node : nodes)
        node.media_metadata.reset();
    const auto look = [](std::uint64_t hash, std::uint32_t side) {
        return fingerprint::ImageLook{.view_hash = hash,
                                      .cosine_hash = 0x00FF'00FF'00FF'00FF,
                                      .size = {side, side},
                                      .aspect = 1.0f};
    };
    const std::vector<fingerprint::IndexedLook> looks{{0, look(kBase, 200)},
                                                      {1, look(kBase | 1, 800)}};
    auto result = detect_perceptual_duplicates(nodes, 0.95, looks, no_clones());
    ASSERT_EQ(result.clusters.size(), 1u);
    EXPECT_EQ(result.clusters[0].canonical, nodes[1].id);
}

TEST(PerceptualDuplicates, HardLinkedNamesFreeNothingAndLeaveTheCluster) {
    TempDir dir;
    testing::write_file(dir / "a.jpg", "pixels of a");
    testing::write_file(dir / "c.jpg", "pixels of c!");
    ASSERT_EQ(::link((dir / "a.jpg").c_str(), (dir / "b.jpg").c_str()), 0);
    auto real = [&](const char* name) {
        graph::FileNode node = image((dir / name).string(), 7, fs::file_size(dir / name));
        return node;
    };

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
    EXPECT_EQ(result.space_recoverable_bytes, fs::file_size(dir / "a.jpg"));
}

TEST(PerceptualDuplicates, FewerThanTwoImagesGiveAnEmptyResult) {
    std::vector<graph::FileNode> nodes{image("/p/a.jpg", kBase), image("/p/b.txt", kBase)};
    nodes[1].perceptual_hash.reset();
    auto result = detect_perceptual_duplicates(nodes, 0.95, no_clones());
    EXPECT_EQ(result.nodes_considered, 2u);
    EXPECT_EQ(result.distinct_hashes, 1u);
    EXPECT_TRUE(result.clusters.empty());

    nodes[1].perceptual_hash = "+f0f0000000000000";  // a leading plus still reads
    EXPECT_EQ(detect_perceptual_duplicates(nodes, 0.95, no_clones()).groups, 1u);
}

TEST(PerceptualDuplicates, FlatnessComesFromTheLookNotFromAZeroFingerprint) {
    std::vector<graph::FileNode> nodes{image("/p/blank.png", 0), image("/p/empty.png", 0),
                                       image("/p/a.jpg", kBase), image("/p/b.jpg", kBase | 1),
                                       image("/p/ramp.png", 0),  image("/p/ramp_small.png", 0)};
    const fingerprint::ImageLook flat{.aspect = 1.0f, .flat = true};
    // A look carries the hash of the picture as seen, here the stored one.
    const auto shaped = [](std::uint64_t view_hash) {
        return fingerprint::ImageLook{
            .view_hash = view_hash, .cosine_hash = 0x00FF'00FF'00FF'00FF, .aspect = 1.0f};
    };
    const std::vector<fingerprint::IndexedLook> looks{{0, flat},          {1, flat},
                                                      {2, shaped(kBase)}, {3, shaped(kBase | 1)},
                                                      {4, shaped(0)},     {5, shaped(0)}};
    auto result = detect_perceptual_duplicates(nodes, 0.95, looks, no_clones());
    EXPECT_EQ(result.flat_fingerprints, 2u);
    EXPECT_EQ(result.distinct_hashes, 4u);
    ASSERT_EQ(result.clusters.size(), 2u);
    EXPECT_EQ(result.clusters[0].members, (std::vector<graph::NodeId>{nodes[2].id, nodes[3].id}));
    EXPECT_EQ(result.clusters[1].members, (std::vector<graph::NodeId>{nodes[4].id, nodes[5].id}));
}

// ---------------------------------------------------------------------------
// Real pictures: written as PNG files, fingerprinted and hashed as the scan
// does, and given to the detector with the scan's looks.

struct Pictures {
    TempDir dir;
    std::vector<graph::FileNode> nodes;
    std::vector<fingerprint::IndexedLook> looks;
    std::vector<std::uint64_t> fingerprints;

    std::size_t add(const std::string& name, const testing::RgbImage& picture) {
        const fs::path path = dir / name;
        fs::create_directories(path.parent_path());
        testing::write_png(path, picture);
        return add_file(path, picture.width, picture.height);
    }
    std::size_t add_file(const fs::path& path, std::uint32_t width, std::uint32_t height) {
        const auto print = fingerprint::fingerprint_image(path).value();
        graph::FileNode node =
            image(path.string(), print.difference_hash, fs::file_size(path), width, height);
        node.blake3_hash = fingerprint::full_blake3(path).value();
        looks.push_back({nodes.size(), print.look});
        fingerprints.push_back(print.difference_hash);
        nodes.push_back(std::move(node));
        return nodes.size() - 1;
    }
    int bits_apart(std::size_t a, std::size_t b) const {
        return std::popcount(fingerprints[a] ^ fingerprints[b]);
    }
    int looks_apart(std::size_t a, std::size_t b) const {
        return std::popcount(looks[a].look.cosine_hash ^ looks[b].look.cosine_hash);
    }
    DuplicateDetectionResult detect() const {
        return detect_perceptual_duplicates(nodes, 0.95, looks, no_clones());
    }
};

// Grey blocks, 9 across and 8 down, `side` pixels each: block (x, y) has
// the shade levels[y][x].
using Levels = std::array<std::array<int, 9>, 8>;

testing::RgbImage blocks(const Levels& levels, std::uint32_t side) {
    return testing::grey_image(9 * side, 8 * side, [&](std::uint32_t x, std::uint32_t y) {
        return static_cast<std::uint8_t>(levels[y / side][x / side]);
    });
}

// Each row ends in two blocks of one grey and a last block a little
// lighter or darker, so moving the last block across its neighbour turns
// that row's last fingerprint bit and changes the picture little.
Levels base_levels() {
    Levels levels{};
    for (std::size_t y = 0; y < 8; ++y) {
        for (std::size_t x = 0; x < 5; ++x)
            levels[y][x] = 45 + int((x * 2 + y * 3) % 7) * 28;
        levels[y][5] = y % 2 == 0 ? 40 : 216;
        levels[y][6] = levels[y][7] = 128;
        levels[y][8] = y % 3 == 0 ? 140 : 116;
    }
    return levels;
}

Levels crossed(Levels levels, std::initializer_list<std::size_t> rows) {
    for (std::size_t y : rows)
        levels[y][8] = 256 - levels[y][8];
    return levels;
}

TEST(PerceptualDuplicates, NearCopiesOfAChainGatherAroundTheKeeperOnly) {
    // a ~ b in 3 bits, b ~ c in 3, a and c 6 apart: whichever keeps, every
    // member is within twice the linked distance of the keeper, tied to it
    // by an edge. The largest picture keeps.
    const Levels a = base_levels();
    const Levels b = crossed(a, {0, 1, 2});
    const Levels c = crossed(b, {3, 4, 5});
    struct Row {
        const char* name;
        std::uint32_t a_side, b_side;
        std::size_t members;
    } rows[] = {
        {"an end keeps: the far end joins within twice the distance", 32, 16, 3},
        {"the middle keeps: both ends are near copies of it", 16, 32, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pictures pictures;
        const std::size_t ia = pictures.add("a.png", blocks(a, row.a_side));
        const std::size_t ib = pictures.add("b.png", blocks(b, row.b_side));
        const std::size_t ic = pictures.add("c.png", blocks(c, 16));
        ASSERT_EQ(pictures.bits_apart(ia, ib), 3);
        ASSERT_EQ(pictures.bits_apart(ib, ic), 3);
        ASSERT_EQ(pictures.bits_apart(ia, ic), 6);
        ASSERT_LE(pictures.looks_apart(ia, ib), kLookMaxDistance);
        ASSERT_LE(pictures.looks_apart(ib, ic), kLookMaxDistance);

        auto result = pictures.detect();
        ASSERT_EQ(result.clusters.size(), 1u);
        const auto& cluster = result.clusters[0];
        ASSERT_EQ(cluster.members.size(), row.members);
        const std::size_t keeper = row.a_side > row.b_side ? ia : ib;
        EXPECT_EQ(cluster.canonical, pictures.nodes[keeper].id);
        for (const graph::Edge& edge : result.edges) {
            EXPECT_EQ(edge.source, pictures.nodes[keeper].id);
            EXPECT_GE(edge.weight, 1.0 - 6.0 / 64.0);
        }
        EXPECT_EQ(result.edges.size(), row.members - 1);
    }
}

TEST(PerceptualDuplicates, UnrelatedPicturesWithEqualFingerprintsAreNotGrouped) {
    // Both brighter in the middle than at the sides, so every row of the
    // fingerprint reads the same (it compares neighbours across a row only):
    // a soft glow down the middle, and dark and bright stripes across the
    // picture, each stripe's middle brighter than its sides.
    struct Stripe {
        double contrast;
        int offset;
    };
    auto glow_under = [](std::vector<Stripe> stripes) {
        return testing::grey_image(144, 128, [stripes](std::uint32_t x, std::uint32_t y) {
            const Stripe& stripe = stripes[y * stripes.size() / 128];
            return static_cast<std::uint8_t>(stripe.offset +
                                             stripe.contrast * (72 - std::abs(int(x) - 72)));
        });
    };
    Pictures pictures;
    const std::size_t glow = pictures.add("glow.png", glow_under({{1.0, 60}}));
    std::vector<Stripe> stripes;
    for (int i = 0; i < 4; ++i) {
        stripes.push_back({0.3, 150});
        stripes.push_back({1.5, 10});
    }
    const std::size_t striped = pictures.add("striped.png", glow_under(stripes));
    ASSERT_EQ(pictures.fingerprints[glow], pictures.fingerprints[striped]);
    ASSERT_GT(pictures.looks_apart(glow, striped), kLookMaxDistance);
    EXPECT_EQ(pictures.detect().groups, 0u);
    // By their fingerprints alone they would be one group.
    EXPECT_EQ(detect_perceptual_duplicates(pictures.nodes, 0.95, no_clones()).groups, 1u);
}

TEST(PerceptualDuplicates, AnExactPairIsOneImageSoNoGroupRepeatsIt) {
    Pictures pictures;
    const std::size_t original = pictures.add("a.png", blocks(base_levels(), 32));
    fs::create_directories(pictures.dir / "copies");
    fs::copy_file(pictures.dir / "a.png", pictures.dir / "copies" / "a.png");
    const std::size_t copy = pictures.add_file(pictures.dir / "copies" / "a.png", 288, 256);

    // The pair alone is the exact detector's and no perceptual group.
    EXPECT_EQ(detect_exact_duplicates(pictures.nodes, no_clones()).groups, 1u);
    EXPECT_EQ(pictures.detect().groups, 0u);

    const std::size_t small = pictures.add("small.png", blocks(base_levels(), 16));
    const auto exact = detect_exact_duplicates(pictures.nodes, no_clones());
    const auto perceptual = pictures.detect();
    ASSERT_EQ(exact.clusters.size(), 1u);
    EXPECT_EQ(exact.clusters[0].canonical, pictures.nodes[original].id);
    EXPECT_EQ(exact.space_recoverable_bytes, pictures.nodes[copy].size);
    ASSERT_EQ(perceptual.clusters.size(), 1u);
    // The copy the exact group keeps stands for the pair.
    EXPECT_EQ(perceptual.clusters[0].members,
              (std::vector<graph::NodeId>{pictures.nodes[original].id, pictures.nodes[small].id}));
    EXPECT_EQ(perceptual.clusters[0].canonical, pictures.nodes[original].id);
    // Each file's bytes are counted once over both detectors.
    EXPECT_EQ(perceptual.space_recoverable_bytes, pictures.nodes[small].size);
}

TEST(PerceptualDuplicates, ASteadilyBrighteningPictureIsComparedAndAFlatOneIsNot) {
    Pictures pictures;
    auto ramp = [](std::uint32_t width) {
        return testing::grey_image(width, width * 3 / 4, [width](std::uint32_t x, std::uint32_t) {
            return static_cast<std::uint8_t>(30 + 200 * x / width);
        });
    };
    auto flat = [](std::uint8_t shade) {
        return testing::grey_image(160, 120, [shade](auto, auto) { return shade; });
    };
    const std::size_t page = pictures.add("page.png", ramp(400));
    const std::size_t half = pictures.add("page-half.png", ramp(200));
    pictures.add("grey.png", flat(128));
    pictures.add("dark.png", flat(40));
    ASSERT_EQ(pictures.fingerprints[page], 0u);  // no set bit, yet a shape
    auto result = pictures.detect();
    EXPECT_EQ(result.flat_fingerprints, 2u);
    EXPECT_EQ(result.distinct_hashes, 2u);
    ASSERT_EQ(result.clusters.size(), 1u);
    EXPECT_EQ(result.clusters[0].members,
              (std::vector<graph::NodeId>{pictures.nodes[page].id, pictures.nodes[half].id}));
}

// The groups, members and mean similarity the plainest gathering gives:
// every pair compared, the images taken in keeper order, each image in no
// group yet taking every linked image in no group yet; then each group (one
// image with a link counts) joining the first earlier group, not itself
// joined, whose keeper every one of its images lies within twice the linked
// distance of.
struct Reference {
    std::vector<std::vector<std::size_t>> groups;  // keeper first, then in keeper order
    std::vector<double> means;                     // over the edges from the keeper
};

Reference all_pairs_reference(const std::vector<graph::FileNode>& nodes,
                              const std::vector<std::uint64_t>& fps, int max_distance) {
    const std::size_t m = fps.size();
    auto bits = [&](std::size_t i, std::size_t j) { return std::popcount(fps[i] ^ fps[j]); };
    const int join = std::min(2 * max_distance, 11);
    std::vector<std::size_t> order(m);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return keeps_image_over(nodes[a], nodes[b]); });
    std::vector<std::vector<std::size_t>> gathered;
    std::vector<bool> joined;
    std::vector<bool> taken(m, false);
    for (std::size_t k : order) {
        if (taken[k])
            continue;
        bool linked = false;
        for (std::size_t j = 0; j < m && !linked; ++j)
            linked = j != k && bits(k, j) <= max_distance;
        if (!linked)
            continue;
        taken[k] = true;
        std::vector<std::size_t> group{k};
        for (std::size_t j : order)
            if (!taken[j] && bits(k, j) <= max_distance) {
                taken[j] = true;
                group.push_back(j);
            }
        bool joins = false;
        for (std::size_t h = 0; h < gathered.size() && !joins; ++h) {
            if (joined[h] || gathered[h].empty())
                continue;
            joins = std::ranges::all_of(
                group, [&](std::size_t u) { return bits(gathered[h][0], u) <= join; });
            if (joins)
                gathered[h].insert(gathered[h].end(), group.begin(), group.end());
        }
        gathered.push_back(joins ? std::vector<std::size_t>{} : group);
        joined.push_back(joins);
    }
    Reference out;
    for (std::vector<std::size_t>& group : gathered) {
        if (group.size() < 2)
            continue;
        std::sort(group.begin() + 1, group.end(), [&](std::size_t a, std::size_t b) {
            return keeps_image_over(nodes[a], nodes[b]);
        });
        double sum = 0;
        for (std::size_t e = 1; e < group.size(); ++e)
            sum += 1.0 - bits(group[0], group[e]) / 64.0;
        out.groups.push_back(group);
        out.means.push_back(sum / double(group.size() - 1));
    }
    return out;
}

// Random fingerprints with planted near copies (1 to 6 bits flipped, chains
// and exact repeats among them).
std::vector<std::uint64_t> planted_fingerprints(std::uint64_t seed, std::size_t count) {
    std::mt19937_64 rng(seed);
    std::vector<std::uint64_t> fps;
    while (fps.size() < count) {
        std::uint64_t f = rng() | 1;
        if (!fps.empty() && rng() % 2 == 0) {
            f = fps[rng() % fps.size()];
            for (std::uint64_t flips = rng() % 7; flips > 0; --flips)
                f ^= std::uint64_t{1} << (rng() % 64);
            if (f == 0)
                continue;
        }
        fps.push_back(f);
    }
    return fps;
}

TEST(PerceptualDuplicates, LinkedDistanceFollowsTheThresholdUpToWhatTheIndexFinds) {
    EXPECT_EQ(max_linked_distance(0.95), 3);
    EXPECT_EQ(max_linked_distance(0.9), 6);
    EXPECT_EQ(max_linked_distance(1.0), 0);
    EXPECT_EQ(max_linked_distance(1.01), -1);
    EXPECT_EQ(max_linked_distance(0.5), 11);
}

// The detector's clusters and edges on `nodes` (whose fingerprints are
// `fps`) equal the plainest gathering's: the same members in the same order,
// the keeper first, means, and one edge from the keeper to each other member.
void expect_plainest_gathering(const std::vector<graph::FileNode>& nodes,
                               const std::vector<std::uint64_t>& fps, double threshold) {
    std::unordered_map<std::string, std::size_t> index_of;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        index_of[nodes[i].id.value] = i;
    const int max_distance = max_linked_distance(threshold);
    const Reference expected = all_pairs_reference(nodes, fps, max_distance);
    auto result = detect_perceptual_duplicates(nodes, threshold, no_clones());
    ASSERT_EQ(result.clusters.size(), expected.groups.size());
    std::size_t edge_at = 0;
    for (std::size_t c = 0; c < result.clusters.size(); ++c) {
        SCOPED_TRACE(c);
        const auto& cluster = result.clusters[c];
        std::vector<std::size_t> members;
        for (const auto& id : cluster.members)
            members.push_back(index_of.at(id.value));
        EXPECT_EQ(members, expected.groups[c]);
        EXPECT_EQ(cluster.canonical, cluster.members.front());
        EXPECT_NEAR(cluster.confidence, expected.means[c], 1e-12);
        // n - 1 edges, from the keeper to each other member in turn.
        for (std::size_t e = 1; e < members.size(); ++e, ++edge_at) {
            ASSERT_LT(edge_at, result.edges.size());
            const auto& edge = result.edges[edge_at];
            EXPECT_EQ(edge.source, cluster.members.front());
            EXPECT_EQ(edge.target, cluster.members[e]);
            const int d = std::popcount(fps[members.front()] ^ fps[members[e]]);
            EXPECT_LE(d, std::min(2 * max_distance, 11));
            EXPECT_DOUBLE_EQ(edge.weight, 1.0 - d / 64.0);
        }
    }
    EXPECT_EQ(edge_at, result.edges.size());
}

TEST(PerceptualDuplicates, ClustersEqualThePlainestGatheringWithEdgesFromTheKeeper) {
    for (double threshold : {0.95, 0.9}) {
        SCOPED_TRACE(threshold);
        const auto fps = planted_fingerprints(42, 800);
        std::vector<graph::FileNode> nodes;
        for (std::size_t i = 0; i < fps.size(); ++i)
            nodes.push_back(image("/p/" + std::to_string(i) + ".jpg", fps[i]));
        expect_plainest_gathering(nodes, fps, threshold);
        const auto result = detect_perceptual_duplicates(nodes, threshold, no_clones());
        EXPECT_GT(result.clusters.size(), 20u);  // the planted copies did link
    }
}

// The first `count` bits of `from` on, set: a fingerprint that many bits
// from kBase's empty low half.
std::uint64_t bits(int from, int count) {
    return count == 0 ? 0 : ((std::uint64_t{1} << count) - 1) << from;
}

TEST(PerceptualDuplicates, ATableOfNearFingerprintsGroupsAsEveryPairComparedDoes) {
    // Rows of (fingerprint, size, count): the size orders the keepers (all
    // share one resolution), equal sizes leave it to the paths.
    struct Row {
        std::uint64_t fingerprint;
        std::uint64_t size;
        int count;
    };
    const Row rows[] = {
        // Many images of one fingerprint, and one 0 to 5 bits from it each.
        {kBase, 100, 60},
        {kBase | bits(0, 1), 100, 1},
        {kBase | bits(0, 2), 90, 1},
        {kBase | bits(0, 3), 100, 1},
        {kBase | bits(0, 4), 120, 1},
        {kBase | bits(0, 5), 80, 1},
        // A chain of 2-bit steps: each a near copy of the next, the ends 10
        // bits apart.
        {kBase | bits(20, 2), 300, 1},
        {kBase | bits(20, 4), 200, 1},
        {kBase | bits(20, 6), 250, 1},
        {kBase | bits(20, 8), 150, 1},
        {kBase | bits(20, 10), 350, 1},
        // Ties: two keepers of one size 6 bits apart, and images equally
        // near both (3 bits from each), or 0 to 5 bits from one of them.
        {kBase | bits(40, 6), 500, 2},
        {kBase | bits(40, 3), 500, 3},
        {kBase | bits(40, 5), 400, 1},
        {kBase | bits(41, 5), 400, 1},
        {kBase | bits(43, 3), 500, 1},
        {kBase | bits(42, 4), 450, 4},
    };
    std::vector<graph::FileNode> nodes;
    std::vector<std::uint64_t> fps;
    for (const Row& row : rows)
        for (int i = 0; i < row.count; ++i) {
            nodes.push_back(
                image("/t/" + std::to_string(nodes.size()) + ".jpg", row.fingerprint, row.size));
            fps.push_back(row.fingerprint);
        }
    // The same images in reverse order name the same groups.
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        if (reversed) {
            std::ranges::reverse(nodes);
            std::ranges::reverse(fps);
        }
        for (double threshold : {0.95, 0.93, 0.9}) {
            SCOPED_TRACE(threshold);
            expect_plainest_gathering(nodes, fps, threshold);
        }
    }
    // The table does make groups: the crowd's, the chain's and the ties'.
    EXPECT_GE(detect_perceptual_duplicates(nodes, 0.95, no_clones()).clusters.size(), 3u);
}

TEST(PerceptualDuplicates, ThousandsOfEqualFingerprintsAreOneClusterOfNMinusOneEdges) {
    constexpr std::size_t copies = 3000;
    std::vector<graph::FileNode> nodes;
    for (std::size_t i = 0; i < copies; ++i)
        nodes.push_back(image("/icons/" + std::to_string(i) + ".png", kBase));
    nodes.push_back(image("/icons/near.png", kBase | 0b11));
    auto result = detect_perceptual_duplicates(nodes, 0.95, no_clones());
    ASSERT_EQ(result.clusters.size(), 1u);
    EXPECT_EQ(result.clusters[0].members.size(), copies + 1);
    EXPECT_EQ(result.edges.size(), copies);
    // The mean of the edges: the near one is 2 bits from the keeper.
    EXPECT_DOUBLE_EQ(result.clusters[0].confidence, 1.0 - 2.0 / (64.0 * copies));
}

}  // namespace
}  // namespace zorvin::duplicate
