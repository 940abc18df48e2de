/*
 * Tests how exact duplicates are grouped, which copy is kept, how hard links and clones are
 * dropped from a group, and how files of equal size become candidates that hashing then confirms.
 * Real files in temporary folders serve where content or file status matters, and made-up nodes
 * serve where paths, sizes or hash texts are enough. Tests on disk write files and links first,
 * build nodes from them, and only then remove files, so that a node can outlive its file. Where
 * the input is large, the expected groups are worked out beside the call by a plainer method and
 * compared.
 */
#include "zorvin/scan/duplicate.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "scan/duplicate/hash_groups.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/base/diag.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::duplicate {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// A node for a real file under `root`, hashed in full unless told otherwise.
graph::FileNode node_for(const fs::path& root, const std::string& relative,
                         std::optional<std::string> hash = std::nullopt, bool sampled = false) {
    // Size and hash are taken from the disk at this moment, so the file must exist when the node
    // is built. A later removal leaves both in the node. Passing a hash skips reading the content,
    // which lets a test give different files the same hash.
    graph::FileNode node;
    node.id = graph::new_node_id();
    node.path = root / relative;
    node.relative_path = relative;
    std::error_code ec;
    node.size = fs::file_size(node.path, ec);
    if (hash) {
        node.blake3_hash = *hash;
    } else if (auto full = fingerprint::full_blake3(node.path)) {
        node.blake3_hash = *full;
    }
    node.blake3_hash_is_sampled = sampled;
    // The extension is what follows the last dot, without the dot and in its original case. A name
    // such as "a/1" leaves it unset.
    auto dot = relative.rfind('.');
    if (dot != std::string::npos) {
        node.extension = relative.substr(dot + 1);
    }
    return node;
}

// Touches no file: size, hash and extension keep their defaults, so two such nodes differ only in
// id and path until a test sets more.
graph::FileNode bare_node(const std::string& path) {
    graph::FileNode node;
    node.id = graph::new_node_id();
    node.path = path;
    node.relative_path = path;
    return node;
}

// Keeps the cluster's own member order, so callers can check that the keeper comes first. An id
// that matches no node adds nothing, which then shows up as a missing path in the comparison.
std::vector<std::string> member_paths(const graph::ClusterNode& cluster,
                                      const std::vector<graph::FileNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& id : cluster.members) {
        for (const auto& node : nodes) {
            if (node.id == id) {
                out.push_back(node.relative_path);
            }
        }
    }
    return out;
}

// Collects diagnostic messages for as long as the object lives. It must be created before the call
// under test, since earlier messages are not seen. The sink captures this, so the object has to
// stay where it was built; the mutex member already rules out copying and moving.
class Warnings {
  public:
    Warnings()
        : guard_(diag::install_sink([this](const diag::Event& event) {
              std::lock_guard lock(mutex_);
              // The text is copied into a string of its own, so it can be read after the event is
              // over.
              messages_.emplace_back(event.message);
          })) {}
    // Returns a copy made under the lock, so the caller can go through it while the sink may still
    // be adding.
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
    // Must stay the last member: it is then built after the mutex and the list that the sink uses,
    // and destroyed before them, so the sink is never installed without them.
    diag::SinkGuard guard_;
};

TEST(DuplicatePaths, BackupAndActiveRootTests) {
    struct Row {
        std::string path;
        bool backup;
        bool active;
    };
    // A backup word wins over a home folder: "/Users/me/Backup/a.txt" is a backup path and not an
    // active root. The word may be in upper or mixed case, and "/srv/x" shows that a path can be
    // neither. The last row puts a byte that is not valid UTF-8 before the word, which must still
    // be found.
    const Row rows[] = {
        {"/Users/me/Backup/a.txt", true, false},
        {"/Users/me/Docs/a.txt", false, true},
        {"/home/me/Docs/a.txt", false, true},
        {"/home/me/backups/a.txt", true, false},
        {"/data/Workspace/Active/x", false, true},
        {"/data/transfer/x", true, false},
        {"/data/Mirror/x", true, false},
        {"/srv/NORMALIZED/x", true, false},
        {"/srv/x", false, false},
        // Paths that are not plain ASCII are lower-cased in full.
        {"/Users/Zo\xC3\xAB/BACKUP/a.txt", true, false},
        {"/home/\xC3\x85sa/Docs/a.txt", false, true},
        {"/srv/bac\xE2\x84\xAAup/x", true, false},  // KELVIN SIGN lower-cases to k
        {"/srv/\xFFMIRROR/x", true, false},
    };
    for (const Row& row : rows) {
        // Names the row's path in a failure message, since the checks below are the same lines for
        // each row.
        SCOPED_TRACE(row.path);
        EXPECT_EQ(is_backup_path(row.path), row.backup);
        EXPECT_EQ(is_active_root(row.path), row.active);
    }
}

// Sets HOME for one test and puts the old value back.
class HomeGuard {
  public:
    explicit HomeGuard(const char* home) {
        // The old value is copied into a string because the pointer from getenv may no longer be
        // valid after setenv. An unset HOME leaves old_ empty, which is different from a HOME set
        // to an empty string.
        if (const char* old = std::getenv("HOME"))
            old_ = old;
        ::setenv("HOME", home, 1);
    }
    // Unset and set are restored separately, so a test leaves the environment as it found it. HOME
    // belongs to the whole process, so two guards must end in the reverse order of their start.
    ~HomeGuard() {
        if (old_)
            ::setenv("HOME", old_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

  private:
    std::optional<std::string> old_;
};

TEST(DuplicatePaths, TheHomeFolderHomeNamesIsAnActiveRoot) {
    struct Row {
        const char* home;
        std::string path;
        bool active;
    };
    // A trailing "/" in HOME makes no difference, and only whole components match, so "/rootless"
    // is not inside "/root". A backup word below the home folder still rules it out. A HOME of "/"
    // would make everything active and a relative one names no fixed place; neither counts.
    const Row rows[] = {
        {"/root", "/root/Pictures/a.jpg", true},    {"/root/", "/root/Pictures/a.jpg", true},
        {"/root", "/rootless/a.jpg", false},        {"/root", "/root/Backup 2023/a.jpg", false},
        {"/var/lib/me", "/var/lib/me/a.jpg", true}, {"/", "/srv/a.jpg", false},
        {"relative", "relative/a.jpg", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.home) + " " + row.path);
        // Lives for one pass of the loop, so HOME is put back before the next row sets its own.
        HomeGuard home(row.home);
        EXPECT_EQ(is_active_root(row.path), row.active);
    }
    // Here the active root rule alone must decide: "/srv/a.jpg" is the shorter path and would win
    // if HOME were not taken into account.
    HomeGuard home("/root");
    const auto copy_at_home = bare_node("/root/Pictures/a.jpg");
    const auto copy_elsewhere = bare_node("/srv/a.jpg");
    EXPECT_TRUE(keeps_over(copy_at_home, copy_elsewhere));
    EXPECT_FALSE(keeps_over(copy_elsewhere, copy_at_home));
}

TEST(DuplicateKeeper, FirstRuleThatTellsApartDecides) {
    // The sacred node has a backup path and a longer name than its rival in a home folder, so it
    // can win only if the sacred flag is looked at before the path rules.
    auto sacred = bare_node("/srv/backup/zzzzzzzz.txt");
    sacred.is_sacred = true;
    // The path is longer than that of its rival "/srv/data/a", so the filled-in extension and hash
    // have to count before path length does.
    auto rich = bare_node("/srv/data/long-name.txt");
    rich.extension = "txt";
    rich.blake3_hash = "h";
    struct Row {
        std::string name;
        graph::FileNode winner;
        graph::FileNode loser;
    };
    // Rows follow the order of the rules. In the last one both paths are 8 bytes long, so length
    // ties. As plain text "/srv/a-b" would sort first, since "-" is below "/", but by components
    // "a" comes before "a-b", and "/srv/a/b" wins.
    const Row rows[] = {
        {"sacred", sacred, bare_node("/Users/me/a.txt")},
        {"active root", bare_node("/Users/me/Docs/a.txt"), bare_node("/srv/a.txt")},
        {"linux home", bare_node("/home/me/Docs/a.txt"), bare_node("/srv/a.txt")},
        {"backup path loses", bare_node("/srv/data/a.txt"), bare_node("/srv/old-backup/a.txt")},
        {"richness", rich, bare_node("/srv/data/a")},
        {"shorter path", bare_node("/srv/a/xy"), bare_node("/srv/a/xyz")},
        {"component order", bare_node("/srv/a/b"), bare_node("/srv/a-b")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(keeps_over(row.winner, row.loser));
        // The reverse call must fail too: a rule that answered true both ways would make the
        // keeper depend on input order.
        EXPECT_FALSE(keeps_over(row.loser, row.winner));
        // The loser is listed first, so simply taking the first element would fail. Comparing
        // addresses shows that the result refers to the node passed in, not to a copy.
        const graph::FileNode* either_order[] = {&row.loser, &row.winner};
        EXPECT_EQ(&choose_keeper(either_order), &row.winner);
    }
}

TEST(ExactDuplicates, HardLinksAndClonesAreCollapsedWithTheirNote) {
    TempDir dir;
    for (auto name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        write_file(dir / name, "same content");
    }
    // A hard link gives one file two names, so b.txt and b-link.txt share their storage. The
    // ASSERT stops the test if the link could not be made, since the counts below depend on it.
    ASSERT_EQ(::link((dir / "b.txt").c_str(), (dir / "b-link.txt").c_str()), 0);
    std::vector<graph::FileNode> nodes;
    for (auto name : {"a.txt", "b.txt", "b-link.txt", "c.txt", "d.txt"}) {
        nodes.push_back(node_for(dir.path(), name));
    }
    // c.txt and d.txt stand for two clones of one file.
    apfs_clone::CloneProbe clones =
        [&](const fs::path& p) -> std::optional<apfs_clone::CloneIdentity> {
        // The probe is replaced, so the test needs no file system that can clone. Equal identities
        // are what marks c.txt and d.txt as clones; for the other files the probe reports no
        // identity.
        if (p.filename() == "c.txt" || p.filename() == "d.txt") {
            return apfs_clone::CloneIdentity{1, 42};
        }
        return std::nullopt;
    };
    auto result = detect_exact_duplicates(nodes, clones);
    ASSERT_EQ(result.clusters.size(), 1u);
    const auto& cluster = result.clusters[0];
    // Of each sibling pair the first name in path order stays. "b-link.txt" comes before "b.txt"
    // because "-" sorts below ".", so the link's name stays and the name written first goes. In
    // the same way c.txt stays and d.txt goes.
    EXPECT_EQ(member_paths(cluster, nodes),
              (std::vector<std::string>{"a.txt", "b-link.txt", "c.txt"}));
    EXPECT_EQ(cluster.canonical, nodes[0].id);
    const std::string hash = nodes[0].blake3_hash.value().str();
    const std::string note =
        " (1 hardlink + 1 APFS clone sibling(s) excluded: 0 bytes reclaimable)";
    EXPECT_EQ(cluster.rationale, "blake3 exact match: " + hash + note);
    ASSERT_TRUE(cluster.assessment);
    // The assessment's text shows only the first 8 digits of the hash, while its evidence and the
    // cluster's rationale carry the whole hash.
    EXPECT_EQ(*cluster.assessment->rationale,
              "Exact duplicate cluster: 3 files, blake3 " + hash.substr(0, 8) + note);
    EXPECT_EQ(cluster.assessment->evidence.at(0).value, "blake3:" + hash);
    EXPECT_EQ(cluster.assessment->action_confidence, 1.0);
    // Three kept members give two edges, one for each member other than the keeper.
    EXPECT_EQ(result.edges.size(), 2u);
    EXPECT_EQ(result.edges[0].evidence, (std::vector<std::string>{"blake3:" + hash}));
    // All five nodes count as considered, while total_files counts the three left after the
    // collapse.
    EXPECT_EQ(result.nodes_considered, 5u);
    EXPECT_EQ(result.distinct_hashes, 1u);
    EXPECT_EQ(result.total_files, 3u);
    // Two of the three kept files could go, at 12 bytes each, which makes 24. The link and the
    // clone add nothing, because removing them frees no storage.
    EXPECT_EQ(result.space_recoverable_bytes, 2 * std::string("same content").size());

    // Only one sibling kind: the note names just that kind.
    auto no_clones = detect_exact_duplicates(nodes, [](const fs::path&) { return std::nullopt; });
    ASSERT_EQ(no_clones.clusters.size(), 1u);
    // Without clone identities d.txt is an ordinary copy, so the hard link is the one sibling left
    // to report.
    EXPECT_TRUE(no_clones.clusters[0].rationale.ends_with(
        " (1 hardlink sibling(s) excluded: 0 bytes reclaimable)"));
}

TEST(ExactDuplicates, AHardLinkPairAloneMakesNoCluster) {
    TempDir dir;
    write_file(dir / "a.txt", "x");
    ASSERT_EQ(::link((dir / "a.txt").c_str(), (dir / "b.txt").c_str()), 0);
    std::vector<graph::FileNode> nodes{node_for(dir.path(), "a.txt"),
                                       node_for(dir.path(), "b.txt")};
    auto result = detect_exact_duplicates(nodes);
    // Both names have the same hash, but after the collapse one member is left, and a cluster
    // needs at least two. The groups count is taken after the collapse as well, so it is zero.
    EXPECT_TRUE(result.clusters.empty());
    EXPECT_EQ(result.groups, 0u);
}

TEST(ExactDuplicates, SacredMemberIsKeeperAndWithholdsActionConfidence) {
    TempDir dir;
    write_file(dir / "plain.txt", "q");
    write_file(dir / "kept.txt", "q");
    std::vector<graph::FileNode> nodes{node_for(dir.path(), "plain.txt"),
                                       node_for(dir.path(), "kept.txt")};
    // Set on the second node, so the keeper cannot be right just by being first in the input.
    nodes[1].is_sacred = true;
    auto result = detect_exact_duplicates(nodes);
    ASSERT_EQ(result.clusters.size(), 1u);
    EXPECT_EQ(result.clusters[0].canonical, nodes[1].id);
    // The keeper is both named as canonical and listed first among the members.
    EXPECT_EQ(result.clusters[0].members.front(), nodes[1].id);
    EXPECT_TRUE(result.clusters[0].contains_sacred);
    // The confidence is absent rather than low. A cluster without a sacred member, as in the hard
    // link test above, gets 1.0.
    EXPECT_FALSE(result.clusters[0].assessment->action_confidence);
    EXPECT_EQ(result.sacred_clusters, 1u);
}

TEST(ExactDuplicates, SampledGroupsAreConfirmedOverTheWholeContent) {
    TempDir dir;
    // The contents have equal length and differ in one byte in the middle for b.bin, so size
    // cannot tell them apart and only a hash over the whole file can.
    write_file(dir / "a.bin", "head-1-tail");
    write_file(dir / "b.bin", "head-2-tail");
    write_file(dir / "c.bin", "head-1-tail");
    write_file(dir / "d.bin", "head-1-tail");
    std::vector<graph::FileNode> nodes;
    for (auto name : {"a.bin", "b.bin", "c.bin", "d.bin"}) {
        // All four nodes get the same made-up hash and the sampled flag, so they start as one
        // group. Only the full hash taken during detection can split b.bin off.
        nodes.push_back(node_for(dir.path(), name, "sampled", true));
    }
    fs::remove(dir / "d.bin");  // gone since the scan: dropped with a warning
    Warnings warnings;
    auto result = detect_exact_duplicates(nodes);
    ASSERT_EQ(result.clusters.size(), 1u);
    // From the group of four, b.bin falls out through its different full hash and d.bin because it
    // can't be read. One unreadable member does not cost the others their cluster.
    EXPECT_EQ(member_paths(result.clusters[0], nodes),
              (std::vector<std::string>{"a.bin", "c.bin"}));
    auto full = *fingerprint::full_blake3(dir / "a.bin");
    // The wording differs from a plain match, so a reader can tell that the scan's hash was only a
    // sample. The rationale and the edge hold the full hash, the assessment its first 8 digits.
    EXPECT_EQ(result.clusters[0].rationale, "confirmed full-hash exact match: " + full);
    EXPECT_EQ(result.clusters[0].assessment->evidence.at(0).value,
              "confirmed full hash: " + full.substr(0, 8));
    EXPECT_EQ(*result.clusters[0].assessment->rationale,
              "Exact duplicate cluster: 2 files, confirmed full hash " + full.substr(0, 8));
    EXPECT_EQ(result.edges.at(0).evidence.at(0), "confirmed_blake3:" + full);
    auto seen = warnings.messages();
    // One message for one missing file: the readable members must not warn.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].starts_with("full-hash confirmation failed for " +
                                    (dir / "d.bin").string() + ": IO error reading"));

    // Two sampled files whose contents differ: no cluster.
    std::vector<graph::FileNode> differ{nodes[0], nodes[1]};
    // After confirmation a.bin and b.bin each stand alone in their group, and a group of one is
    // dropped.
    EXPECT_TRUE(detect_exact_duplicates(differ).clusters.empty());
}

TEST(ExactDuplicates, EveryCopyHasOneEdgeToTheKeeper) {
    TempDir dir;
    std::vector<graph::FileNode> nodes;
    // The nodes go in from d to a, so the order a to d in the result must come from sorting and
    // not from the input.
    for (auto name : {"d", "c", "b", "a"}) {
        write_file(dir / name, "z");
        nodes.push_back(node_for(dir.path(), name));
    }
    auto result = detect_exact_duplicates(nodes);
    ASSERT_EQ(result.clusters.size(), 1u);
    EXPECT_EQ(member_paths(result.clusters[0], nodes),
              (std::vector<std::string>{"a", "b", "c", "d"}));
    const auto& members = result.clusters[0].members;
    // An ASSERT, because the loop below reads members[k + 1] and would run past the end if there
    // were as many edges as members.
    ASSERT_EQ(result.edges.size(), members.size() - 1);
    for (std::size_t k = 0; k < result.edges.size(); ++k) {
        SCOPED_TRACE(k);
        // Edges follow the member order: with members a, b, c, d, edge 0 goes from b to a, edge 1
        // from c to a and edge 2 from d to a. No edge joins two copies that are not the keeper.
        EXPECT_EQ(result.edges[k].source, members[k + 1]);
        EXPECT_EQ(result.edges[k].target, *result.clusters[0].canonical);
        EXPECT_EQ(result.edges[k].edge_type, graph::EdgeType::ExactDuplicateOf);
    }
}

// Hard links side by side in one folder, across folders, and a copy gone
// since the scan between them: each layout's kept members and sibling count.
TEST(ExactDuplicates, HardLinkSiblingsInAndAcrossFolders) {
    // One layout on disk and what must be left of it. The kept list has to be sorted, since the
    // result is sorted before the comparison, and siblings is the number that the note reports.
    struct Row {
        std::string name;
        std::vector<std::string> files;                          // written with one content
        std::vector<std::pair<std::string, std::string>> links;  // new name, existing file
        std::vector<std::string> gone;                           // removed after hashing
        std::vector<std::string> kept;
        std::uint64_t siblings;
    };
    // The name that stays is the first in path order, even if it was made later as a link. In
    // "folders taking turns", a/3 is a link to b/1, yet a/3 stays and b/1 goes; b/2 goes in favour
    // of a/2, and b/3 in favour of a/1. That gives three kept names and three siblings.
    std::vector<Row> rows = {
        {"links side by side",
         {"a/1", "a/2"},
         {{"a/3", "a/1"}, {"a/4", "a/2"}, {"a/5", "a/1"}},
         {},
         {"a/1", "a/2"},
         3},
        {"links in other folders",
         {"a/1", "b/2", "c/3"},
         {{"b/1", "a/1"}, {"c/1", "a/1"}, {"a/3", "c/3"}},
         {},
         {"a/1", "a/3", "b/2"},
         3},
        {"folders taking turns",
         {"a/1", "b/1", "a/2"},
         {{"b/2", "a/2"}, {"a/3", "b/1"}, {"b/3", "a/1"}},
         {},
         {"a/1", "a/2", "a/3"},
         3},
        {"a copy gone since the scan is kept; the links after it still collapse",
         {"a/1", "a/2", "a/3"},
         {{"a/4", "a/3"}},
         {"a/2"},
         {"a/1", "a/2", "a/3"},
         1},
        {"no links", {"a/1", "a/2", "b/1"}, {}, {}, {"a/1", "a/2", "b/1"}, 0},
    };
    // A group large enough to have its statuses read side by side: every
    // third file has a link in the next folder, the last folder's in the
    // first, where the link comes first in path order and is kept in the
    // file's place; a copy gone since the scan stays.
    Row large{"a large group", {}, {}, {"d3/f7"}, {}, 0};
    // Gives 8 * 80 = 640 files. In each folder 27 of them, f0, f3 up to f78, get a link, so there
    // are 216 siblings. The removed file d3/f7 is not among the linked ones, since 7 % 3 is 1.
    for (int d = 0; d < 8; ++d) {
        for (int f = 0; f < 80; ++f) {
            const std::string file = "d" + std::to_string(d) + "/f" + std::to_string(f);
            large.files.push_back(file);
            if (f % 3 != 0) {
                large.kept.push_back(file);
                continue;
            }
            const std::string link = "d" + std::to_string((d + 1) % 8) + "/l" + std::to_string(f);
            large.links.emplace_back(link, file);
            // For d = 7 the link is put in folder (7 + 1) % 8 = 0, so d0/l0 comes before d7/f0 and
            // takes its place. For the other folders the link lies in a later folder and the file
            // stays.
            large.kept.push_back(d == 7 ? link : file);
            ++large.siblings;
        }
    }
    // The loop adds the d0 links last, so the list is not yet in the sorted order that the
    // comparison expects.
    std::ranges::sort(large.kept);
    rows.push_back(large);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, because the rows reuse names such as a/1.
        TempDir dir;
        for (const std::string& file : row.files) {
            fs::create_directories((dir / file).parent_path());
            write_file(dir / file, "same bytes");
        }
        for (const auto& [name, target] : row.links) {
            fs::create_directories((dir / name).parent_path());
            ASSERT_EQ(::link((dir / target).c_str(), (dir / name).c_str()), 0);
        }
        // Nodes are built after the links and before the removals, so a file that will be gone
        // still has its hash and joins the group.
        std::vector<graph::FileNode> nodes;
        for (const std::string& file : row.files) {
            nodes.push_back(node_for(dir.path(), file));
        }
        for (const auto& link : row.links) {
            nodes.push_back(node_for(dir.path(), link.first));
        }
        // From here the node's path leads nowhere. No status can be read to show that it is a
        // sibling, so it has to stay among the kept.
        for (const std::string& file : row.gone) {
            fs::remove(dir / file);
        }
        auto result = detect_exact_duplicates(nodes);
        ASSERT_EQ(result.clusters.size(), 1u);
        std::vector<std::string> kept = member_paths(result.clusters[0], nodes);
        std::ranges::sort(kept);
        EXPECT_EQ(kept, row.kept);
        std::string note = row.siblings == 0
                               ? ""
                               : " (" + std::to_string(row.siblings) +
                                     " hardlink sibling(s) excluded: 0 bytes reclaimable)";
        // All files of a row have the same content, so the hash of the first node stands for the
        // whole group.
        EXPECT_EQ(result.clusters[0].rationale,
                  "blake3 exact match: " + nodes[0].blake3_hash.value().str() + note);
    }
}

// A folder and its copies give one group per file, the groups one after
// another over the same folders; the status of their members is read through
// handles kept from group to group, more folders than handles are kept. Each
// group still finds its own hard-link siblings, and a copy gone since the
// scan stays in its group.
TEST(ExactDuplicates, SiblingsAcrossGroupsOverTheSameFolders) {
    TempDir dir;
    const std::vector<std::string> folders{"a", "b", "c", "d", "e", "f"};
    constexpr int kFiles = 10;
    for (const std::string& folder : folders) {
        fs::create_directories(dir / folder);
        for (int k = 0; k < kFiles; ++k) {
            // The content depends on k alone, so files with the same number match across folders
            // and different numbers don't. That gives ten groups of six nodes.
            const fs::path file = dir / folder / (std::to_string(k) + ".txt");
            // In the last folder every even file is a second name of the first folder's.
            if (folder == "f" && k % 2 == 0) {
                ASSERT_EQ(::link((dir / "a" / (std::to_string(k) + ".txt")).c_str(), file.c_str()),
                          0);
            } else {
                write_file(file, "content " + std::to_string(k));
            }
        }
    }
    // Added folder by folder, so nodes[k] for k below 10 is the file k.txt in folder a. As groups
    // come in first-seen order, cluster k belongs to nodes[k], which the checks below rely on.
    std::vector<graph::FileNode> nodes;
    for (const std::string& folder : folders) {
        for (int k = 0; k < kFiles; ++k) {
            nodes.push_back(node_for(dir.path(), folder + "/" + std::to_string(k) + ".txt"));
        }
    }
    fs::remove(dir / "c" / "3.txt");

    auto result = detect_exact_duplicates(nodes);
    ASSERT_EQ(result.clusters.size(), std::size_t(kFiles));
    for (int k = 0; k < kFiles; ++k) {
        SCOPED_TRACE(k);
        const std::string name = std::to_string(k) + ".txt";
        std::vector<std::string> expected;
        for (const std::string& folder : folders) {
            // For an even k the name in f is a link to the one in a, which comes first and stays.
            // So k = 4 keeps five members and reports one sibling, while k = 3 keeps all six,
            // including c/3.txt, which was removed.
            if (folder != "f" || k % 2 != 0) {
                expected.push_back(folder + "/" + name);
            }
        }
        std::vector<std::string> kept = member_paths(result.clusters[k], nodes);
        std::ranges::sort(kept);
        EXPECT_EQ(kept, expected);
        const std::string note =
            k % 2 == 0 ? " (1 hardlink sibling(s) excluded: 0 bytes reclaimable)" : "";
        // The sibling count must start afresh for each group; a count carried over from group to
        // group would put a note on the odd ones.
        EXPECT_EQ(result.clusters[k].rationale,
                  "blake3 exact match: " + nodes[std::size_t(k)].blake3_hash.value().str() + note);
    }
}

// The collapse lists the keeper, then the others component by component:
// paths that differ where one component ends, in a byte that sorts below or
// above "/", with repeated separators, "." and ".." components, a trailing
// "/", relative ones and bytes above 0x7f, against a stable sort by
// paths::compare. Repeated in a group large enough to be sorted on the pool,
// where paths that compare equal keep the order they came in.
TEST(ExactDuplicates, CollapseOrdersTheOthersComponentByComponent) {
    // There are 21 spellings, so 40 copies make a group of 840 nodes. In that run each spelling
    // occurs 40 times, so the order of equal paths matters as well.
    const std::vector<std::string> spellings{
        "/n/a/b",  "/n/a-c",   "/n/a",   "/n/a/b/c", "/n/a//b",   "/n/a/./b",    "/n/a/../b",
        "/n/a/b/", "/n/a\x01", "/n/a.b", "/n/a b",   "/n/\xff/x", "/n/\xc3\xbc", "n/a",
        "./n/a",   "/n//a-c",  "/n/A",   "/n/a/b0",  "/n/a/.",    "/n/ab",       "/n/a/b/c/d"};
    for (const std::size_t copies : {std::size_t{1}, std::size_t{40}}) {
        SCOPED_TRACE(copies);
        std::vector<graph::FileNode> nodes;
        for (std::size_t c = 0; c < copies; ++c)
            for (const std::string& path : spellings)
                nodes.push_back(bare_node(path));  // missing: nothing collapses
        std::vector<const graph::FileNode*> members;
        // Pointers are taken only once nodes is complete. A later push_back could move the nodes
        // and leave these pointers and the keeper reference dangling.
        for (const graph::FileNode& node : nodes)
            members.push_back(&node);
        // An element from the middle, so that moving the keeper to the front is a visible change
        // of order.
        const graph::FileNode& keeper = nodes[5];
        const CollapseResult collapse = collapse_hardlink_siblings(members, keeper.id);
        std::vector<const graph::FileNode*> expected;
        for (const graph::FileNode* member : members)
            if (member != &keeper)
                expected.push_back(member);
        // A stable sort leaves equal paths in input order, which is the order the collapse must
        // give them too.
        std::ranges::stable_sort(expected, [](const graph::FileNode* a, const graph::FileNode* b) {
            return paths::compare(a->path, b->path) < 0;
        });
        expected.insert(expected.begin(), &keeper);
        // The id is added to the path because copies of one spelling have the same path. Without
        // it, a wrong order among them would go unnoticed.
        std::vector<std::string> got_ids, expected_ids;
        for (const graph::FileNode* member : collapse.kept)
            got_ids.push_back(member->path.native() + " " + std::string(member->id.value.view()));
        for (const graph::FileNode* member : expected)
            expected_ids.push_back(member->path.native() + " " +
                                   std::string(member->id.value.view()));
        EXPECT_EQ(got_ids, expected_ids);
    }
}

// Groups by the exact hash text (case and all), in the order each text was
// first seen, against a plain reference.
TEST(ExactDuplicates, GroupsByExactTextInFirstSeenOrder) {
    // "a" and "A" are both listed, since texts that differ only in case must form separate groups.
    const std::vector<std::string> texts{"b", "a", "A", "b", "", "a", "cc", "b", "A", "", "d"};
    std::vector<graph::FileNode> nodes;
    for (std::size_t i = 0; i < 600; ++i) {
        // Missing files: no status, nothing collapses.
        nodes.push_back(
            bare_node("/nonexistent/dir" + std::to_string(i % 7) + "/f" + std::to_string(i)));
        // Every tenth node has no hash; a few hashes are seen once.
        if (i % 10 != 3) {
            // Stepping by 7 through 11 texts reaches each position, as the two numbers share no
            // factor, and mixes the groups in the input. The "single-" case applies to seven
            // nodes: 0, 97, 194, 291, 388, 485 and 582.
            nodes.back().blake3_hash =
                i % 97 == 0 ? "single-" + std::to_string(i) : texts[(i * 7) % texts.size()];
        }
    }
    // The plain reference: order remembers when a text was first seen, which the map, sorted by
    // text, cannot tell. Nodes without a hash are passed over.
    std::vector<std::string> order;
    std::map<std::string, std::vector<graph::NodeId>> members;
    for (const graph::FileNode& node : nodes) {
        if (!node.blake3_hash) {
            continue;
        }
        if (!members.contains(node.blake3_hash.value().str())) {
            order.push_back(node.blake3_hash.value().str());
        }
        members[node.blake3_hash.value().str()].push_back(node.id);
    }
    auto result = detect_exact_duplicates(nodes);
    // Counts hashes seen once too, so it is larger than the number of clusters.
    EXPECT_EQ(result.distinct_hashes, members.size());
    std::vector<std::string> groups;
    for (const std::string& text : order) {
        if (members[text].size() >= 2) {
            groups.push_back(text);
        }
    }
    ASSERT_EQ(result.clusters.size(), groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        SCOPED_TRACE(groups[g]);
        const graph::ClusterNode& cluster = result.clusters[g];
        EXPECT_EQ(cluster.rationale, "blake3 exact match: " + groups[g]);
        std::vector<graph::NodeId> expected = members[groups[g]];
        std::vector<graph::NodeId> got = cluster.members;
        // Cluster members start with the keeper and follow path order, while the reference has
        // input order. Both are sorted by id, so only membership is compared here; the order of
        // the groups is checked through the index g.
        std::ranges::sort(expected, {}, [](const graph::NodeId& id) { return id.value; });
        std::ranges::sort(got, {}, [](const graph::NodeId& id) { return id.value; });
        EXPECT_EQ(got, expected);
    }
}

// The grouper sorts by a key of each text and compares the texts only where
// keys meet: with keys that collide for some texts or for every one, the
// groups are still those of the texts, in first-seen order, each with its
// items in the order added.
TEST(HashGrouper, TextsThatShareAKeyStayApart) {
    std::vector<std::string> texts{"b1", "a", "ab", "b2", "", "a", "abc", "b1", "ab", "", "d"};
    // Hashes of 64 digits (held as bytes) among them, and digits in upper
    // case or of another length (held as texts).
    const std::string digits(64, 'a');
    const std::string upper(64, 'A');
    // Adds texts close to the 64-digit one: the same length in upper case, one digit shorter and
    // one longer. Each must form its own group, however it is held.
    for (const std::string& text : {digits, upper, digits, digits.substr(1), "b" + digits, upper})
        texts.push_back(text);
    constexpr std::uint32_t kItems = 400;
    std::vector<OptionalHashText> hashes;
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::uint32_t>> members;
    for (std::uint32_t i = 0; i < kItems; ++i) {
        // Makes eight texts that occur once, at i = 0, 53 and so on up to 371. They count as
        // distinct but form no group of two.
        const std::string text =
            i % 53 == 0 ? "once-" + std::to_string(i) : texts[(i * 7) % texts.size()];
        hashes.emplace_back(text);
        if (!members.contains(text)) {
            order.push_back(text);
        }
        members[text].push_back(i);
    }
    // The grouping must not depend on the key. By first byte, "a", "ab", "abc" and the lower-case
    // texts of 64 and 63 digits all get the key 97, so comparing texts has to separate them. With
    // one key for everything, the texts alone decide.
    struct Row {
        std::string name;
        detail::HashGrouper::KeyOf key;
    } rows[] = {
        {"the scan's key", detail::HashGrouper::hash_key},
        {"the first byte alone",
         [](const OptionalHashText& hash) -> std::size_t {
             // The value is kept in a local, so that the views taken from it below have something
             // to refer to.
             const HashText text = hash.value();
             return text.view().empty() ? 0 : static_cast<unsigned char>(text.view()[0]);
         }},
        {"one key for every text", [](const OptionalHashText&) -> std::size_t { return 7; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        detail::HashGrouper grouper(kItems, row.key);
        for (std::uint32_t i = 0; i < kItems; ++i) {
            // Each item goes in with its index i, and groups() uses the function passed to it to
            // get from an index back to its hash. So hashes must not change between the two calls.
            grouper.add(hashes[i], i);
        }
        const detail::HashGrouper::Grouped grouped = grouper.groups(
            2, [&](std::uint32_t i) -> const OptionalHashText& { return hashes[i]; });
        // Counts all texts, including those below the minimum group size of 2 passed above.
        EXPECT_EQ(grouped.distinct, members.size());
        std::vector<std::string> expected_order;
        for (const std::string& text : order) {
            if (members[text].size() >= 2) {
                expected_order.push_back(text);
            }
        }
        ASSERT_EQ(grouped.groups.size(), expected_order.size());
        for (std::size_t g = 0; g < expected_order.size(); ++g) {
            EXPECT_EQ(grouped.groups[g].hash, expected_order[g]);
            // Compared without sorting: the items must come out in the order they were added, here
            // rising i, even where texts with equal keys were mixed in between.
            EXPECT_EQ(grouped.groups[g].items, members[expected_order[g]]);
        }
    }
}

// The size is only claimed, as no file exists. That is enough for finding candidates, which go by
// the nodes' fields.
graph::FileNode sized(const std::string& path, std::uint64_t size,
                      std::optional<std::string> extension) {
    auto node = bare_node(path);
    node.size = size;
    node.extension = std::move(extension);
    return node;
}

TEST(SizeCandidates, BoundsExtensionsAndOrder) {
    std::vector<graph::FileNode> nodes;
    for (int i = 0; i < 2; ++i) {
        // Both limits are inclusive: 1024 bytes is large enough and 1023 is not, and further down
        // 50 files are accepted and 51 are too many. The files without an extension are large
        // enough but form no group.
        nodes.push_back(sized("min" + std::to_string(i) + ".bin", 1024, "bin"));
        nodes.push_back(sized("below" + std::to_string(i) + ".bin", 1023, "bin"));
        nodes.push_back(sized("noext" + std::to_string(i), 4096, std::nullopt));
    }
    // Equal in size but with extensions in different case, these two do not make a group.
    nodes.push_back(sized("a.JPG", 2048, "JPG"));
    nodes.push_back(sized("b.jpg", 2048, "jpg"));
    for (int i = 0; i < 50; ++i) {
        nodes.push_back(sized("fifty" + std::to_string(i) + ".dat", 3000, "dat"));
    }
    for (int i = 0; i < 51; ++i) {
        nodes.push_back(sized("many" + std::to_string(i) + ".raw", 3000, "raw"));
    }
    auto found = detect_size_candidates(nodes, 1024, 50);
    ASSERT_EQ(found.groups.size(), 2u);
    // Groups with more to gain come first: dat could free 49 * 3000 = 147000 bytes and bin only
    // 1024. The raw files have the same size as the dat ones but form a group of their own, which
    // is over the limit.
    EXPECT_EQ(found.groups[0].extension, "dat");
    EXPECT_EQ(found.groups[0].file_count, 50u);
    EXPECT_EQ(found.groups[0].method, "size_extension");
    EXPECT_EQ(found.groups[1].member_paths, (std::vector<std::string>{"min0.bin", "min1.bin"}));
    // Two groups with 50 + 2 files, and 147000 + 1024 = 148024 bytes that could be freed.
    EXPECT_EQ(found.stats, (CandidateDuplicateStats{2, 52, 3000 * 49 + 1024}));
}

TEST(SizeCandidates, ExhaustiveGroupsBySizeAloneLargestPotentialFirst) {
    std::vector<graph::FileNode> nodes;
    nodes.push_back(sized("empty1", 0, std::nullopt));
    for (int i = 0; i < 2; ++i) {
        nodes.push_back(sized("big" + std::to_string(i) + ".a", 5000, "a"));
    }
    // Extensions alternate between "x" and none. All ten must still end up in one group, because
    // only the size counts here.
    for (int i = 0; i < 10; ++i) {
        nodes.push_back(sized("small" + std::to_string(i), 1000,
                              i % 2 ? std::optional<std::string>("x") : std::nullopt));
    }
    nodes.push_back(sized("empty2.txt", 0, "txt"));
    auto groups = detect_size_candidates_exhaustive(nodes);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].size_bytes, 1000u);
    // One file of the group stays, so 9 * 1000 bytes could go. That puts the ten small files ahead
    // of the two big ones, which could free only 5000.
    EXPECT_EQ(groups[0].potential_bytes(), 9000u);
    EXPECT_EQ(groups[1].size_bytes, 5000u);
    // Empty files form a group as well; no lower size limit applies. They could free nothing and
    // so come last.
    EXPECT_EQ(groups[2].member_paths, (std::vector<std::string>{"empty1", "empty2.txt"}));
    EXPECT_EQ(groups[2].method, "size_exhaustive");
    EXPECT_EQ(groups[2].extension, "");
}

TEST(SizeCandidates, MembersOfExactClustersAreLeftOut) {
    std::vector<graph::FileNode> nodes{sized("a.bin", 2000, "bin"), sized("b.bin", 2000, "bin"),
                                       sized("c.bin", 2000, "bin")};
    graph::ClusterNode exact;
    exact.members = {nodes[0].id, nodes[1].id};
    // Collects the ids of the members of the one cluster, passed as a span of length 1.
    auto exclude = clustered_ids(std::span(&exact, 1));
    // With a.bin and b.bin left out, c.bin is the only file of its size, and one file makes no
    // group. The last check shows that the same nodes do give a group when nothing is excluded.
    EXPECT_TRUE(detect_size_candidates(nodes, 1024, 50, exclude).groups.empty());
    EXPECT_TRUE(detect_size_candidates_exhaustive(nodes, exclude).empty());
    EXPECT_EQ(detect_size_candidates(nodes, 1024, 50).groups.size(), 1u);
}

TEST(CandidateConfirmation, HashesGroupsAndClustersEqualContents) {
    TempDir dir;
    write_file(dir / "a.txt", "abc");
    write_file(dir / "b.txt", "abc");
    write_file(dir / "c.txt", "xyz");
    write_file(dir / "h1.txt", "hhh");
    ASSERT_EQ(::link((dir / "h1.txt").c_str(), (dir / "h2.txt").c_str()), 0);
    std::vector<graph::FileNode> nodes;
    for (auto name : {"a.txt", "b.txt", "c.txt", "h1.txt", "h2.txt"}) {
        nodes.push_back(node_for(dir.path(), name, std::nullopt));
        // The hash is cleared, so the clusters below can only come from hashes taken during
        // confirmation.
        nodes.back().blake3_hash.reset();
    }
    auto groups = detect_size_candidates_exhaustive(nodes);
    ASSERT_EQ(groups.size(), 1u);  // all five are 3 bytes
    // The same group twice shows that each candidate group is handled on its own: the clusters are
    // neither merged nor dropped as repeats, and the totals add up.
    std::vector<CandidateDuplicateGroup> twice{groups[0], groups[0]};
    // A path that belongs to no node is skipped. It is not counted either, as nodes_considered
    // stays at 10, five for each pass.
    twice[1].member_paths.push_back("no/such/node.txt");
    auto confirmed = confirm_candidates_with_hash(twice, nodes);
    EXPECT_EQ(confirmed.hashed_candidate_groups, 2u);
    // a+b in each pass; the hard-link pair collapses to one member.
    ASSERT_EQ(confirmed.result.clusters.size(), 2u);
    auto hash = *fingerprint::full_blake3(dir / "a.txt");
    const auto& cluster = confirmed.result.clusters[0];
    // c.txt is alone with its content, and h1.txt and h2.txt are one file under two names, so of
    // the five only a.txt and b.txt form a cluster.
    EXPECT_EQ(member_paths(cluster, nodes), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(cluster.rationale, "candidate confirmed via blake3: " + hash);
    EXPECT_EQ(cluster.assessment->evidence.at(0).value,
              "candidate confirmed via blake3: " + hash.substr(0, 8));
    EXPECT_EQ(*cluster.assessment->rationale,
              "Confirmed duplicate: 2 files, blake3 " + hash.substr(0, 8));
    EXPECT_EQ(confirmed.result.edges.at(0).evidence.at(0), "confirmed_blake3:" + hash);
    EXPECT_EQ(confirmed.confirmed_groups, 2u);
    EXPECT_EQ(confirmed.confirmed_files, 4u);
    // Each pass could free one 3-byte copy, which makes 6 bytes over the two passes.
    EXPECT_EQ(confirmed.confirmed_bytes, 6u);
    EXPECT_EQ(confirmed.result.nodes_considered, 10u);
    // This route does not count distinct hashes, so the field stays at zero.
    EXPECT_EQ(confirmed.result.distinct_hashes, 0u);
}

TEST(CandidateConfirmation, UnreadableMemberIsLeftOutWithAWarning) {
    TempDir dir;
    for (auto name : {"a.txt", "b.txt", "c.txt"}) {
        write_file(dir / name, "abc");
    }
    std::vector<graph::FileNode> nodes;
    for (auto name : {"a.txt", "b.txt", "c.txt"}) {
        nodes.push_back(node_for(dir.path(), name));
    }
    // The nodes keep the size and hash read before the removal, so b.txt is still a candidate. The
    // warning shows that confirmation reads the file again and does not rely on the stored hash.
    fs::remove(dir / "b.txt");
    Warnings warnings;
    auto confirmed = confirm_candidates_with_hash(detect_size_candidates_exhaustive(nodes), nodes);
    // The two files that can still be read are enough for a cluster, so one failure does not
    // discard the group.
    ASSERT_EQ(confirmed.result.clusters.size(), 1u);
    EXPECT_EQ(member_paths(confirmed.result.clusters[0], nodes),
              (std::vector<std::string>{"a.txt", "c.txt"}));
    auto seen = warnings.messages();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].starts_with("candidate hash failed for " + (dir / "b.txt").string()));
}

}  // namespace
}  // namespace zorvin::duplicate
