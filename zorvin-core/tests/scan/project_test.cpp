/*
 * Checks how project folders and migration or backup leftovers are recognised from a list of file
 * nodes. The nodes are built in memory by small helpers, so the paths need not exist on disk.
 * Tables fix the scores, signals and evidence for chosen path lists, and further tests cover the
 * root, nesting, path spellings and list order. A random tree is compared with a slow count made
 * independently of the detector, which guards the totals when its traversal is changed.
 */
#include "zorvin/scan/project.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

#include "zorvin/base/paths.hpp"

namespace zorvin::project {
namespace {

using classifier::Classification;

// The extension is the text after the last dot, in its original case, provided the dot lies beyond
// the first character of the name. So .gitignore has none, and neither has "e.rs/", whose dot
// comes before the last slash. For a bare "a.rs" the missing slash is npos, npos + 1 wraps to 0,
// and the dot at 1 still passes.
graph::FileNode file(const std::string& path, std::uint64_t size = 1) {
    graph::FileNode node;
    node.id = graph::new_node_id();
    node.path = path;
    node.size = size;
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot != std::string::npos && dot > slash + 1) {
        node.extension = path.substr(dot + 1);
    }
    return node;
}

// Sizes stay at the default of 1, which the totals in later tests build on.
std::vector<graph::FileNode> files(std::initializer_list<std::string> paths) {
    std::vector<graph::FileNode> out;
    for (const auto& p : paths) {
        out.push_back(file(p));
    }
    return out;
}

// A row without a type means that /r/p must not be reported at all; its confidence and signals are
// then not looked at.
struct ProjectRow {
    std::string name;
    std::vector<std::string> paths;   // under /r
    std::optional<std::string> type;  // of /r/p
    double confidence;
    std::vector<std::string> signals;
};

TEST(ProjectDetection, RuleSetsScoresAndSignals) {
    const ProjectRow rows[] = {
        {"cargo and src",
         {"p/Cargo.toml", "p/src/lib"},
         "rs",
         0.5,
         {"Cargo.toml present", "src/ directory present"}},
        {"every rs marker",
         {"p/Cargo.toml", "p/Cargo.lock", "p/src/a.rs", "p/src/b.rs", "p/.git/HEAD", "p/c.rs"},
         "rs",
         0.9,
         {".git present", "3 .rs files", "Cargo.lock present", "Cargo.toml present",
          "src/ directory present"}},
        {"src, gitignore and rs files reach exactly 0.5",
         {"p/.gitignore", "p/src/main.rs"},
         "rs",
         0.5,
         {".git present", "1 .rs files", "src/ directory present"}},
        {"cargo files alone are no project", {"p/Cargo.toml", "p/Cargo.lock"}, std::nullopt, 0, {}},
        {"py without sources stays below 0.45",
         {"p/pyproject.toml", "p/requirements.txt"},
         std::nullopt,
         0,
         {}},
        {"py with sources",
         {"p/setup.py", "p/requirements.txt", "p/x.py"},
         "py",
         0.6,
         {"2 .py files", "Python project file present", "requirements.txt present"}},
        {"node_modules, src and js files",
         {"p/node_modules/x/y", "p/src/a.js", "p/b.ts"},
         "js",
         0.5,
         {"2 JS/TS files", "node_modules/ present", "src/ directory present"}},
        {"rs wins over js",
         {"p/Cargo.toml", "p/package.json", "p/src/a.rs"},
         "rs",
         0.65,
         {"1 .rs files", "Cargo.toml present", "src/ directory present"}},
        {"markers and sources in folders several levels down",
         {"p/Cargo.toml", "p/src/a/b/c.rs", "p/tests/d/e.rs", "p/src/a/f.rs", "p/g.rs"},
         "rs",
         0.65,
         {"4 .rs files", "Cargo.toml present", "src/ directory present"}},
        {"extensions as stored", {"p/Cargo.toml", "p/A.RS", "p/x/y.jsx"}, std::nullopt, 0, {}},
    };
    for (const ProjectRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<graph::FileNode> nodes;
        for (const auto& p : row.paths) {
            nodes.push_back(file("/r/" + p));
        }
        auto projects = detect_projects(nodes, "/r", "vol");
        // The row speaks for /r/p alone, so the project is searched by path and others in the
        // result would not fail it.
        auto it = std::find_if(projects.begin(), projects.end(),
                               [](const auto& d) { return d.path == "/r/p"; });
        if (!row.type) {
            EXPECT_EQ(it, projects.end());
            continue;
        }
        ASSERT_NE(it, projects.end());
        EXPECT_EQ(it->dominant_type, row.type);
        EXPECT_DOUBLE_EQ(it->assessment->classification_confidence, row.confidence);
        // Compared as a list, so order matters: the expected signals are in byte order, with "."
        // before digits, then capitals, then small letters.
        EXPECT_EQ(it->structure_signals, row.signals);
        EXPECT_EQ(it->assessment->classification, Classification::ActiveProject);
        EXPECT_FALSE(it->assessment->action_confidence);
        // All paths of a row lie under p, including those in nested folders, and each counts as a
        // file of the project.
        EXPECT_EQ(it->file_count, row.paths.size());
        EXPECT_EQ(it->volume_id.value(), "vol");
    }
}

TEST(ProjectDetection, RootCountsOutsideFilesDoNotAndSacredIsInherited) {
    // The /elsewhere files would score 0.5 by themselves, so being outside the root is the one
    // thing that keeps them out.
    auto nodes = files({"/r/Cargo.toml", "/r/src/main.rs", "/r/src/deep/x.txt",
                        "/elsewhere/Cargo.toml", "/elsewhere/src/a.rs"});
    // The flag is set on a file two folders down and must still reach the project at /r, whose
    // provenance then records /r itself.
    nodes[2].is_sacred = true;
    nodes[1].size = 10;
    auto projects = detect_projects(nodes, "/r", "vol");
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(projects[0].path, "/r");
    EXPECT_EQ(projects[0].file_count, 3u);
    // 1 for Cargo.toml, 10 for main.rs and 1 for x.txt.
    EXPECT_EQ(projects[0].total_size, 12u);
    EXPECT_TRUE(projects[0].is_sacred);
    ASSERT_TRUE(projects[0].sacred_provenance);
    EXPECT_EQ(projects[0].sacred_provenance->reasons,
              (std::vector{assessment::SacredReason::InheritedFromAncestor}));
    EXPECT_EQ(projects[0].sacred_provenance->inherited_from, "/r");
}

TEST(ProjectDetection, NestedProjectsComeInPathOrder) {
    // "/r/a-b" sorts after everything below "/r/a", though "-" is below "/".
    auto nodes = files({"/r/b/Cargo.toml", "/r/b/src/x.rs", "/r/a-b/Cargo.toml", "/r/a-b/src/z.rs",
                        "/r/a/package.json", "/r/a/src/i.js", "/r/a/node_modules/m/package.json",
                        "/r/a/node_modules/m/src/k.js"});
    auto projects = detect_projects(nodes, "/r", "v");
    std::vector<std::string> found;
    for (const auto& p : projects) {
        found.push_back(p.path.string() + ":" + *p.dominant_type);
    }
    // A project inside another is reported as well, even below node_modules. /r and
    // /r/a/node_modules have markers only further down, which do not make them projects. The input
    // starts with /r/b, so the order cannot come from the list.
    EXPECT_EQ(found, (std::vector<std::string>{"/r/a:js", "/r/a/node_modules/m:js", "/r/a-b:rs",
                                               "/r/b:rs"}));
}

// Files of one directory written in different ways, listed one after the
// other as a scan lists them, and in the reverse order: one directory each.
TEST(ProjectDetection, SpellingsOfOneDirectoryAreOneDirectory) {
    auto nodes = files({"/r/p/Cargo.toml", "/r/p//src/a.rs", "/r/p/src/./b.rs", "/r/p/src//c.rs",
                        "/r/p/./src/d.rs", "/r/p/src/e.rs/", "/r//p/f.rs", "/r/./p/g.rs"});
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "in order");
        if (reversed) {
            std::ranges::reverse(nodes);
        }
        // The root carries a trailing slash here, so it too is a different spelling from the one
        // in the nodes.
        auto projects = detect_projects(nodes, "/r/", "v");
        ASSERT_EQ(projects.size(), 1u);
        // Which of the spellings is reported is left open, hence the comparison through
        // paths::equal and not by string.
        EXPECT_TRUE(paths::equal(projects[0].path, "/r/p"));
        EXPECT_EQ(projects[0].file_count, 8u);
        // The helper gives "/r/p/src/e.rs/" no extension.
        EXPECT_EQ(projects[0].structure_signals,
                  (std::vector<std::string>{"6 .rs files", "Cargo.toml present",
                                            "src/ directory present"}));
    }
}

// A seeded random tree of nested folders, some with a Cargo.toml, some with
// a src folder: every directory is checked against a count taken file by
// file over the whole list.
TEST(ProjectDetection, RandomTreesAgreeWithAFileByFileCount) {
    // With src among the folder names, a src folder can itself hold a Cargo.toml and another src,
    // and so become a project.
    const std::vector<std::string> names = {"a", "b", "src", "c"};
    const std::vector<std::string> leaves = {"Cargo.toml", "x.rs", "y.txt", "z"};
    // The fixed seed repeats the same tree on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::vector<graph::FileNode> nodes;
    for (int i = 0; i < 3000; ++i) {
        std::string path = "/r";
        // Depth runs from 0 to 5. About 500 files fall directly into /r with four possible names,
        // so paths repeat; each node still counts as a file of its own.
        const int depth = int(random() % 6);
        for (int d = 0; d < depth; ++d) {
            path += "/" + names[random() % names.size()];
        }
        // The two draws are arguments of one call and the language leaves their order open. The
        // expected values are taken from the finished nodes, so they fit whichever order was used.
        nodes.push_back(file(path + "/" + leaves[random() % leaves.size()], random() % 1000));
        nodes.back().is_sacred = random() % 50 == 0;
    }
    nodes.push_back(file("/elsewhere/Cargo.toml"));
    nodes.push_back(file("/elsewhere/src/main.rs"));

    // For each directory: file count, total size, any sacred file below, a Cargo.toml directly
    // inside, a src folder directly inside. A new map entry starts with zeros and false.
    std::map<std::string, std::tuple<std::uint64_t, std::uint64_t, bool, bool, bool>> expected;
    for (const graph::FileNode& node : nodes) {
        const std::string path = node.path.string();
        if (!path.starts_with("/r/")) {
            continue;
        }
        // Walks up from the file's folder to the root. For /r/a/x.rs the slash is at 4, giving
        // /r/a, then at 2, giving /r; the next one is at 0 and ends the loop.
        for (std::size_t slash = path.rfind('/'); slash >= 2; slash = path.rfind('/', slash - 1)) {
            auto& [count, size, sacred, cargo, src] = expected[path.substr(0, slash)];
            ++count;
            size += node.size;
            sacred = sacred || node.is_sacred;
            // The rest of the path must be exactly this name, so a Cargo.toml in a subfolder does
            // not count for the directory above it.
            cargo = cargo || path.substr(slash) == "/Cargo.toml";
            src = src || path.substr(slash).starts_with("/src/");
        }
    }
    // The files of a directory come together in a scan; here only in the
    // second round.
    std::vector<graph::FileNode> together = nodes;
    // Sorting by parent folder puts its files next to each other; the stable sort keeps their
    // order within it.
    std::ranges::stable_sort(
        together, {}, [](const graph::FileNode& node) { return node.path.parent_path().string(); });
    // Both orders are held against the same expected values, so the result may not depend on how
    // the list is arranged.
    for (const auto& order : {nodes, together}) {
        std::map<std::string, const graph::DirectoryNode*> found;
        const auto projects = detect_projects(order, "/r", "vol");
        for (const auto& project : projects) {
            // The pointer leads into projects, which is const and lives until the end of this
            // round, so it stays valid for the checks below.
            found[project.path.string()] = &project;
        }
        std::size_t made = 0;
        for (const auto& [dir, facts] : expected) {
            SCOPED_TRACE(dir);
            const auto& [count, size, sacred, cargo, src] = facts;
            auto it = found.find(dir);
            // Cargo.toml and src/ make 0.5; .rs files alone never reach it.
            ASSERT_EQ(it != found.end(), cargo && src);
            if (it == found.end()) {
                continue;
            }
            ++made;
            EXPECT_EQ(it->second->file_count, count);
            EXPECT_EQ(it->second->total_size, size);
            EXPECT_EQ(it->second->is_sacred, sacred);
        }
        // Catches what the loop over expected cannot see: a project outside the root, such as
        // /elsewhere, or one reported twice.
        EXPECT_EQ(made, projects.size());
        // Keeps the comparison from passing on a tree that holds hardly any projects.
        EXPECT_GT(made, 10u);
    }
}

struct MigrationRow {
    std::string path;
    std::optional<Classification> classification;
    std::vector<std::string> evidence;
};

TEST(MigrationArtifacts, WordsGroupsAndConfidences) {
    const MigrationRow rows[] = {
        {"/Users/a/Old-Mac/Documents/x.txt",
         Classification::MigrationArtifact,
         {"path contains 'old-mac'"}},
        {"/Volumes/m5-transfer/x",
         Classification::MigrationArtifact,
         {"path contains 'm5-transfer'", "path contains 'transfer'"}},
        {"/Backups/migration/x", Classification::MigrationArtifact, {"path contains 'migration'"}},
        {"/Users/a/Bakery/menu.pdf", Classification::BackupSnapshot, {"path contains 'bak'"}},
        {"/data/Backups/x",
         Classification::BackupSnapshot,
         {"path contains 'backup'", "path contains 'backups'"}},
        {"/data/ARCHIVES/x", Classification::BackupSnapshot, {"path contains 'archive'"}},
        {"/data/plain/x", std::nullopt, {}},
        {"/srv/BA\xE2\x84\xAA", Classification::BackupSnapshot, {"path contains 'bak'"}},
        {"/srv/\xC4\xB0MPORTED/Transfer",
         Classification::MigrationArtifact,
         {"path contains 'transfer'"}},
        {"/srv/\xC4\xB0MPORTED", std::nullopt, {}},
        {"/srv/\xFF\xC0Snapshot\xE2\x82",
         Classification::BackupSnapshot,
         {"path contains 'snapshot'"}},
        {"/\xC3\x9C"
         "bersicht/FROM-old-Mac-BACKUP",
         Classification::MigrationArtifact,
         {"path contains 'from-'", "path contains 'old-mac'"}},
    };
    std::vector<graph::FileNode> nodes;
    for (const auto& row : rows) {
        nodes.push_back(file(row.path));
    }
    const auto artifacts = detect_migration_artifacts(nodes);
    // Artifacts must come in node order. This iterator moves on only when a row expects one, so a
    // surplus or misplaced artifact shows up at the next comparison.
    auto next = artifacts.begin();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(rows[i].path);
        if (!rows[i].classification) {
            EXPECT_TRUE(next == artifacts.end() || next->node_id != nodes[i].id);
            continue;
        }
        ASSERT_NE(next, artifacts.end());
        EXPECT_EQ(next->node_id, nodes[i].id);
        // The old iterator is dereferenced before next moves on; the reference points into
        // artifacts and stays valid.
        const auto& a = (next++)->assessment;
        EXPECT_EQ(a.classification, rows[i].classification);
        bool migration = a.classification == Classification::MigrationArtifact;
        // The confidence depends on the group alone: two matching words give the same 0.75 as one.
        EXPECT_DOUBLE_EQ(a.classification_confidence, migration ? 0.75 : 0.7);
        std::vector<std::string> values;
        for (const auto& atom : a.evidence) {
            values.push_back(atom.value);
            EXPECT_DOUBLE_EQ(atom.weight, migration ? 0.6 : 0.5);
            EXPECT_EQ(atom.kind, assessment::EvidenceKind::PathToken);
        }
        EXPECT_EQ(values, rows[i].evidence);
        EXPECT_FALSE(a.action_confidence);
        EXPECT_FALSE(a.rationale);
    }
    // Nothing may be left over after the last row.
    EXPECT_EQ(next, artifacts.end());
}

}  // namespace
}  // namespace zorvin::project
