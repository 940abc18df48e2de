// The exact-duplicate groups of a scanned tree, checked against jdupes, an
// independent duplicate finder, on the same tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "support/temp_dir.hpp"
#include "zorvin/base/process.hpp"
#include "zorvin/scan/duplicate.hpp"
#include "zorvin/scan/scanner.hpp"

namespace zorvin {
namespace {

namespace fs = std::filesystem;
using Groups = std::set<std::set<std::string>>;

// Files of a few sizes and contents: some unique, some copied two to four
// times across folders, some of equal size but different content.
void generate_tree(const fs::path& root) {
    // The fixed seed gives the same tree on each run, so a mismatch with jdupes can be reproduced.
    std::mt19937 random(7);
    for (int d = 0; d < 6; ++d) {
        fs::create_directories(root / ("d" + std::to_string(d)) / "sub");
    }
    for (int i = 0; i < 120; ++i) {
        std::size_t size = 1 + random() % 5000;
        std::string content(size, '\0');
        for (char& c : content) {
            c = static_cast<char>(random());
        }
        // Only every third i can get more than one copy: 1 + (0 to 3) gives one to four. The other
        // files stay single.
        int copies = i % 3 == 0 ? 1 + static_cast<int>(random() % 4) : 1;
        for (int k = 0; k < copies; ++k) {
            fs::path dir = root / ("d" + std::to_string(random() % 6)) / (k % 2 ? "sub" : "");
            // The name holds both i and k, so two copies that land in the same folder don't
            // overwrite each other.
            testing::write_file(dir / ("f" + std::to_string(i) + "_" + std::to_string(k) + ".bin"),
                                content);
        }
        if (i % 10 == 0) {  // same size, one byte different
            // Size is at least 1, so content[0] exists. Adding 1 always changes the byte, which
            // leaves a file that a comparison by size alone would wrongly group.
            content[0] = static_cast<char>(content[0] + 1);
            testing::write_file(root / ("near" + std::to_string(i) + ".bin"), content);
        }
    }
}

// Reads one path per line, with an empty line closing a group. Sets drop the order of both paths
// and groups, so only membership is compared.
Groups jdupes_groups(const fs::path& jdupes, const fs::path& root) {
    auto run = process::run({.program = jdupes.string(), .args = {"-r", "-q", root.string()}});
    EXPECT_TRUE(run && run->success());
    Groups groups;
    std::set<std::string> current;
    std::size_t start = 0;
    const std::string& out = run->stdout_text;
    for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = out.substr(start, nl - start);
        if (line.empty()) {
            if (!current.empty()) {
                groups.insert(std::move(current));
            }
            // A moved-from set has no promised content, so it is cleared before the next group is
            // collected.
            current.clear();
        } else {
            current.insert(line);
        }
    }
    // Keeps the last group when no empty line follows it.
    if (!current.empty()) {
        groups.insert(std::move(current));
    }
    return groups;
}

TEST(DuplicateCrosscheck, ExactGroupsMatchJdupes) {
    auto jdupes = process::find_on_path("jdupes");
    if (!jdupes) {
        GTEST_SKIP() << "jdupes is not installed";
    }
    testing::TempDir dir;
    generate_tree(dir.path());
    scanner::ScanConfig config;
    config.root = dir.path();
    config.mode = scanner::Full{};
    auto result = scanner::scan_with_controls(config, std::nullopt, {});
    ASSERT_TRUE(result);
    std::vector<graph::FileNode> nodes;
    for (const auto& file : result->files) {
        nodes.push_back(scanner::scanned_to_file_node(file, "v"));
    }
    auto found = duplicate::detect_exact_duplicates(nodes);
    Groups ours;
    for (const auto& cluster : found.clusters) {
        std::set<std::string> members;
        for (const auto& id : cluster.members) {
            // Clusters hold ids while jdupes prints paths, so each id is looked up among the
            // scanned nodes. The result is used unchecked, which relies on member ids coming from
            // nodes.
            auto node =
                std::find_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n.id == id; });
            members.insert(node->path.string());
        }
        ours.insert(std::move(members));
    }
    // Without this, two empty results would count as agreement.
    EXPECT_FALSE(ours.empty());
    EXPECT_EQ(ours, jdupes_groups(*jdupes, dir.path()));
}

}  // namespace
}  // namespace zorvin
