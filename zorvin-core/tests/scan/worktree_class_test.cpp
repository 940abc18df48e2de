/*
 * Checks how a path is sorted into an Ollama store, a Cargo build directory, a linked git
 * worktree, a repository or none of these. The single detectors are tried first, one on path text
 * alone and the others on small trees in a temporary directory. The last test then runs
 * classify_location over a tree where the kinds overlap, which fixes their precedence: Ollama and
 * Cargo matches win over the git walk, and that walk stops at the nearest .git.
 */
#include "zorvin/scan/worktree_class.hpp"

#include <gtest/gtest.h>

#include "support/tree.hpp"

namespace zorvin::worktree_class {
namespace {

namespace fs = std::filesystem;
using zorvin::testing::make_dir;
using zorvin::testing::make_file;
using zorvin::testing::TempDir;
using Kind = LocationClass::Kind;

TEST(OllamaModelsPath, MatchesBothPatternsInAnyCase) {
    struct Row {
        const char* path;
        bool expected;
    };
    // Only the text is looked at, so these paths need not exist. Backslashes count as slashes.
    const Row rows[] = {
        {"/home/a/.ollama/models/blobs/sha256-1", true},
        {"/srv/Ollama/Models/manifests/x", true},
        {"/home/a/.ollama/modelsbackup/x", true},  // the first pattern has no trailing slash
        {"C:\\Users\\a\\.ollama\\models\\blobs", true},
        {"/srv/ollama/models", false},  // the second pattern needs its trailing slash
        {"/home/a/ollama-models/x", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(is_ollama_models_path(row.path), row.expected);
    }
}

// The kind of the .git entry decides: a file marks a linked worktree, a directory a full
// repository. A directory that does not exist gives Neither, not an error.
TEST(GitDir, TellsFileFromDirectoryFromNeither) {
    TempDir tmp;
    make_file(tmp / "worktree/.git", "gitdir: /elsewhere\n");
    make_dir(tmp / "repo/.git");
    make_dir(tmp / "plain");
    EXPECT_EQ(inspect_git_dir(tmp / "worktree"), GitEntry::File);
    EXPECT_EQ(inspect_git_dir(tmp / "repo"), GitEntry::Directory);
    EXPECT_EQ(inspect_git_dir(tmp / "plain"), GitEntry::Neither);
    EXPECT_EQ(inspect_git_dir(tmp / "missing"), GitEntry::Neither);
}

TEST(GitDir, FollowsSymbolicLinks) {
    TempDir tmp;
    // The file has no gitdir line, yet it counts as File, since the type of the link's target is
    // enough.
    make_file(tmp / "gitfile");
    make_dir(tmp / "a");
    fs::create_symlink(tmp / "gitfile", tmp / "a/.git");
    EXPECT_EQ(inspect_git_dir(tmp / "a"), GitEntry::File);
}

TEST(CargoTarget, NeedsCargoTomlBesideAnExactTargetName) {
    TempDir tmp;
    make_file(tmp / "app/Cargo.toml");
    make_file(tmp / "app/target/debug/app");
    make_file(tmp / "lib/target/debug/lib");  // no Cargo.toml
    make_file(tmp / "big/Cargo.toml");
    make_file(tmp / "big/Target/debug/x");  // wrong case
    make_dir(tmp / "odd/Cargo.toml");       // a directory, not a file
    make_file(tmp / "odd/target/x");

    // The result is the package directory that holds Cargo.toml, not the target directory. The
    // target directory itself matches as well as paths below it.
    EXPECT_EQ(cargo_target_root(tmp / "app/target/debug/app"), tmp / "app");
    EXPECT_EQ(cargo_target_root(tmp / "app/target"), tmp / "app");
    EXPECT_EQ(cargo_target_root(tmp / "lib/target/debug/lib"), std::nullopt);
    EXPECT_EQ(cargo_target_root(tmp / "big/Target/debug/x"), std::nullopt);
    EXPECT_EQ(cargo_target_root(tmp / "odd/target/x"), std::nullopt);
    // The package is there, but no component of this path is called target.
    EXPECT_EQ(cargo_target_root(tmp / "app/src/main.rs"), std::nullopt);
}

TEST(CargoTarget, FindsAnOuterPackageAboveAnInnerTargetWithoutOne) {
    TempDir tmp;
    make_file(tmp / "ws/Cargo.toml");
    make_file(tmp / "ws/target/x/target/y");
    // The inner target has no Cargo.toml beside it in ws/target/x. The search must go on upwards
    // to the outer one instead of giving up there.
    EXPECT_EQ(cargo_target_root(tmp / "ws/target/x/target/y"), tmp / "ws");
}

TEST(ClassifyLocation, OnATemporaryTree) {
    TempDir tmp;
    // A repository with a linked worktree inside it, a Cargo package, and an
    // Ollama store inside the repository.
    make_dir(tmp / "repo/.git");
    make_file(tmp / "repo/src/main.c");
    // This .git file lies below the repository's .git directory, so paths under wt show that the
    // nearer entry wins.
    make_file(tmp / "repo/wt/.git", "gitdir: ../.git/worktrees/wt\n");
    make_file(tmp / "repo/wt/src/lib.c");
    make_file(tmp / "repo/.ollama/models/blobs/sha256-abc");
    make_file(tmp / "repo/app/Cargo.toml");
    make_file(tmp / "repo/app/target/debug/app");
    make_file(tmp / "repo/lib/target/debug/lib");
    make_file(tmp / "outside/notes.txt");

    struct Row {
        fs::path path;
        LocationClass expected;
    };
    const Row rows[] = {
        {tmp / "repo/src/main.c", {Kind::RepoRoot, tmp / "repo"}},
        {tmp / "repo", {Kind::RepoRoot, tmp / "repo"}},
        {tmp / "repo/wt/src/lib.c", {Kind::GitWorktree, tmp / "repo/wt"}},
        {tmp / "repo/wt", {Kind::GitWorktree, tmp / "repo/wt"}},
        {tmp / "repo/.ollama/models/blobs/sha256-abc", {Kind::OllamaModels}},
        {tmp / "repo/app/target/debug/app", {Kind::CargoTarget, tmp / "repo/app"}},
        // Without Cargo.toml the search falls through to the git walk.
        {tmp / "repo/lib/target/debug/lib", {Kind::RepoRoot, tmp / "repo"}},
        // A path that does not exist starts the walk at itself.
        {tmp / "repo/src/gone/x.c", {Kind::RepoRoot, tmp / "repo"}},
        {tmp / "outside/notes.txt", {Kind::Unclassified}},
    };
    // The whole value is compared, so rows without a second member also require that no root is
    // reported.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.string());
        EXPECT_EQ(classify_location(row.path), row.expected);
    }
}

}  // namespace
}  // namespace zorvin::worktree_class
