/*
 * Feeds hand-built file nodes to the census and checks the totals, buckets, top lists and caveats
 * that come out. Two tests compare the whole JSON text, so a change in field order, rounding or
 * caveat wording shows up there, while the others look at single fields or call the path and
 * extension classifiers directly. Nodes need not exist on disk. Real files are made where the
 * result depends on them, as with link counts, .git entries and Cargo.toml, and they must be in
 * place before generate_census runs.
 */
#include "zorvin/scan/census.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/tree.hpp"
#include "zorvin/base/paths.hpp"

namespace zorvin::census {
namespace {

namespace fs = std::filesystem;
using zorvin::testing::make_dir;
using zorvin::testing::make_file;
using zorvin::testing::TempDir;

// A fixed date far in the past makes default nodes land in "modified >1 year ago" and score
// stale=1.00/frozen whenever the test runs.
const timefmt::UtcInstant kLongAgo = timefmt::from_civil({2000, 1, 1}, 0, 0, 0);

// Sizes are taken as given and never read from disk, so a caller can describe a sparse file by
// passing an allocated size below the logical one.
graph::FileNode node(const fs::path& path, std::uint64_t size, std::uint64_t allocated,
                     timefmt::UtcInstant modified = kLongAgo) {
    graph::FileNode n;
    n.path = path;
    n.size = size;
    n.allocated_size = allocated;
    n.modified_at = modified;
    // A name without an extension leaves the field at its default. Letter case is not touched
    // here, yet gone.JPG is reported as "jpg" below.
    if (auto ext = paths::extension(path))
        n.extension = *ext;
    return n;
}

// With no input the lists are empty and the counters zero, but two caveats remain because they do
// not depend on the files. The unclassified, sparse and hardlink caveats must be absent.
TEST(Census, EmptyListGolden) {
    EXPECT_EQ(record::to_json(generate_census({})).value(),
              R"j({"total_files":0,"total_bytes":0,"total_allocated_bytes":0,"sparse_bytes":0,)j"
              R"j("sparse_file_count":0,"dir_count":0,"buckets":[],"top_extensions":[],)j"
              R"j("largest_files":[],"largest_by_allocated":[],"newest_groups":[],)j"
              R"j("oldest_groups":[],"active_count":0,"stale_count":0,"sacred_count":0,)j"
              R"j("review_required_count":0,"unknown_count":0,"recoverable_bytes_estimate":0,)j"
              R"j("freeable_bytes_claim":0,"hardlink_shared_bytes":0,"hardlink_file_count":0,)j"
              R"j("stale_buckets":{},"highest_stale_reclaim":[],"caveats":[)j"
              R"j("Recoverable bytes estimate is 0 — run full scan pipeline for duplicate )j"
              R"j(analysis.","Census is deterministic (extension + path pattern). No model )j"
              R"j(classifications included."]})j");
}

TEST(Census, GoldenWithHardLinksSparseFilesAndMissingFiles) {
    TempDir tmp;
    // Three names share this one inode, so its link count is 3. Deleting one name is credited with
    // 12288 / 3 = 4096 bytes, and the other 8192 are reported as shared.
    const fs::path linked = make_file(tmp / "a/linked.bin", std::string(12288, 'x'));
    ::link(linked.c_str(), (tmp / "a/second").c_str());
    ::link(linked.c_str(), (tmp / "a/third").c_str());
    // The two extra links are left out of the list. The census therefore has to learn the link
    // count from the file itself, as node() does not supply it.
    const std::vector<graph::FileNode> nodes = {
        node(linked, 12288, 12288),
        node(tmp / "a/gone.JPG", 100, 40, timefmt::now()),  // vanished, sparse, new
    };
    const std::string a = (tmp / "a").string();
    // Totals are 12288 + 100 = 12388 logical and 12288 + 40 = 12328 allocated bytes, which leaves
    // 60 sparse. The freeable claim is 12328 - 8192 = 4136, so the vanished file still counts with
    // its own 40 bytes. percent_total is a share of the file count, hence 50.0 for both buckets
    // despite their sizes. The temporary path is pasted in as it stands, so it must not contain
    // characters that JSON escapes.
    EXPECT_EQ(record::to_json(generate_census(nodes)).value(),
              R"j({"total_files":2,"total_bytes":12388,"total_allocated_bytes":12328,)j"
              R"j("sparse_bytes":60,"sparse_file_count":1,"dir_count":1,"buckets":[)j"
              R"j({"label":"images","count":1,"bytes":100,"percent_total":50.0},)j"
              R"j({"label":"unknown","count":1,"bytes":12288,"percent_total":50.0}],)j"
              R"j("top_extensions":[{"ext":"bin","count":1,"bytes":12288},)j"
              R"j({"ext":"jpg","count":1,"bytes":100}],)j"
              R"j("largest_files":[{"path":")j" +
                  a +
                  R"j(/linked.bin","bytes":12288,)j"
                  R"j("allocated_bytes":12288,"classification":"unknown"},{"path":")j" +
                  a +
                  R"j(/gone.JPG","bytes":100,"allocated_bytes":40,"classification":"images"}],)j"
                  R"j("largest_by_allocated":[{"path":")j" +
                  a +
                  R"j(/linked.bin","bytes":12288,)j"
                  R"j("allocated_bytes":12288,"classification":"unknown"},{"path":")j" +
                  a +
                  R"j(/gone.JPG","bytes":100,"allocated_bytes":40,"classification":"images"}],)j"
                  R"j("newest_groups":[{"label":"modified within 7 days","count":1}],)j"
                  R"j("oldest_groups":[{"label":"modified >1 year ago","count":1}],)j"
                  R"j("active_count":0,"stale_count":0,"sacred_count":0,)j"
                  R"j("review_required_count":0,"unknown_count":1,"recoverable_bytes_estimate":0,)j"
                  R"j("freeable_bytes_claim":4136,"hardlink_shared_bytes":8192,)j"
                  R"j("hardlink_file_count":1,"stale_buckets":{"frozen":1,"hot":1},)j"
                  R"j("highest_stale_reclaim":[{"path":")j" +
                  a +
                  R"j(/linked.bin","bytes":12288,"allocated_bytes":12288,)j"
                  R"j("classification":"stale=1.00/frozen"}],"caveats":[)j"
                  R"j("1 file(s) could not be classified into any known category. Review )j"
                  R"j(required.","Recoverable bytes estimate is 0 — run full scan pipeline for )j"
                  R"j(duplicate analysis.","Census is deterministic (extension + path pattern). )j"
                  R"j(No model classifications included.","1 sparse file(s) contribute 60 )j"
                  R"j(logical bytes beyond allocated on-disk size. Use total_allocated_bytes / )j"
                  R"j(largest_by_allocated for reclaim estimates.","1 hardlinked file(s): )j"
                  R"j(freeable_bytes_claim=4136 (allocated reduced by )j"
                  R"j(hardlink_shared_bytes=8192). Deleting one link reclaims freeable only."]})j");
}

TEST(Census, CategoriesFromProtectionLocationPathNameAndExtension) {
    TempDir tmp;
    // A .git that is a file marks a linked worktree. The .git directory in repo does not, so
    // main.py there is classified by its extension.
    make_file(tmp / "wt/.git", "gitdir: x\n");
    make_dir(tmp / "repo/.git");
    // Only app has a manifest beside target, which makes its build output cargo_target. The same
    // layout under lib falls back to cache_build.
    make_file(tmp / "app/Cargo.toml");
    make_dir(tmp / "lib/target/debug");
    struct Row {
        graph::FileNode node;
        const char* category;
    };
    // This path lies inside the worktree, so the expected "sensitive" shows that protection is
    // tested before location.
    graph::FileNode protected_node = node(tmp / "wt/secret.txt", 1, 1);
    protected_node.is_sacred = true;
    // The .localized and sha256-abc rows give system and unknown here, but unknown and models in
    // the StructureClass test. The two classifiers follow different rules and must not be merged
    // blindly.
    const Row rows[] = {
        {protected_node, "sensitive"},
        {node(tmp / "wt/src/a.rs", 1, 1), "git_worktree"},
        {node(tmp / "app/target/debug/app", 1, 1), "cargo_target"},
        {node(tmp / "lib/target/debug/lib.rs", 1, 1), "cache_build"},
        {node(tmp / "m/.ollama/models/blobs/x", 1, 1), "ollama_models"},
        {node(tmp / "repo/src/main.py", 1, 1), "source_code"},
        {node(tmp / "d/Thumbs.DB", 1, 1), "system"},
        {node(tmp / "d/.localized", 1, 1), "system"},
        {node(tmp / "d/sha256-abc", 1, 1), "unknown"},
        {node(tmp / "d/App.tsx", 1, 1), "unknown"},
        {node(tmp / "d/w.safetensors", 1, 1), "models"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.node.path.string());
        const CensusReport report = generate_census({row.node});
        // A lone node must give exactly one bucket. ASSERT leaves the test before buckets[0] could
        // read from an empty vector.
        ASSERT_EQ(report.buckets.size(), 1u);
        EXPECT_EQ(report.buckets[0].label, row.category);
    }
}

// The 25 files have extensions "0" to "24" and matching sizes, so both lists have more candidates
// than they keep. The first entry must be the 24-byte file. Allocated sizes are all 0, so nothing
// is freeable.
TEST(Census, TopListsAreCut) {
    std::vector<graph::FileNode> nodes;
    for (int i = 0; i < 25; ++i)
        nodes.push_back(node("/nowhere/f." + std::to_string(i), static_cast<std::uint64_t>(i), 0));
    const CensusReport report = generate_census(nodes);
    EXPECT_EQ(report.top_extensions.size(), 20u);
    EXPECT_EQ(report.largest_files.size(), 10u);
    EXPECT_EQ(report.largest_files[0].bytes, 24u);
    EXPECT_EQ(report.freeable_bytes_claim, 0u);
}

// Each path could fit more than one rule or sits at the edge of one. The sacred flag beats the
// transcript suffix, that suffix beats the plain extension, and node_modules beats .js. A bare
// "sha256-" prefix is enough for models.
TEST(StructureClass, FirstMatchWins) {
    struct Row {
        const char* path;
        bool sacred;
        const char* expected;
    };
    const Row rows[] = {
        {"/a/x.transcript.json", true, "sensitive"},
        {"/a/clip.Transcript.JSON", false, "transcript"},
        {"/a/node_modules/x.js", false, "cache_build"},
        {"/a/dist/x.js", false, "source_code"},  // only four cache patterns here
        {"/a/.localized", false, "unknown"},
        {"/a/desktop.INI", false, "system"},
        {"/a/sha256-abc", false, "models"},
        {"/a/sha256-", false, "models"},
        {"/a/Photo.HEIC", false, "images"},
        {"/a/notes", false, "unknown"},
        {"/a/x.weird", false, "unknown"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(classify_path_for_structure(row.path, row.sacred), row.expected);
    }
}

// The lookup compares the extension exactly as passed, so callers must lower-case it first.
// Anything not in the table, the empty string included, gives Unknown rather than an error.
TEST(ExtensionTable, IsCaseSensitiveAndTotal) {
    EXPECT_EQ(categorize_by_extension("jpg"), CensusCategory::Images);
    EXPECT_EQ(categorize_by_extension("JPG"), CensusCategory::Unknown);
    EXPECT_EQ(categorize_by_extension(""), CensusCategory::Unknown);
    EXPECT_EQ(categorize_by_extension("m"), CensusCategory::Unknown);
    EXPECT_EQ(label(CensusCategory::Config), "config");
}

}  // namespace
}  // namespace zorvin::census
