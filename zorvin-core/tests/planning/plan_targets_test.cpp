// Collision-free move targets on a real folder: the order of candidates, the
// disk check (lstat, so a dangling link is taken), the reserved set and the
// last fallback.
#include "zorvin/planning/plan_targets.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.hpp"
#include "support/tree.hpp"
#include "zorvin/base/paths.hpp"

namespace zorvin {
namespace {

namespace fs = std::filesystem;
using plan_targets::ReservedTargets;
using plan_targets::unique_move_target;
using testing::make_dir;
using testing::make_file;
using testing::TempDir;

TEST(MoveTargets, FreeNameIsKeptAndReserved) {
    TempDir dir;
    ReservedTargets reserved;
    const fs::path target = unique_move_target(dir / "not-yet", "a.txt", 3, reserved);
    EXPECT_EQ(target, dir / "not-yet/a.txt");
    EXPECT_TRUE(reserved.contains(target));
    // The same move again within the plan gets the tagged name.
    EXPECT_EQ(unique_move_target(dir / "not-yet", "a.txt", 5, reserved), dir / "not-yet/a_5.txt");
    EXPECT_EQ(reserved.size(), 2u);
}

TEST(MoveTargets, ReservedSetComparesComponents) {
    TempDir dir;
    ReservedTargets reserved;
    EXPECT_TRUE(reserved.insert(dir / "a//b/x.txt"));
    for (const char* same : {"a/b/x.txt", "a/./b/x.txt", "a/b//x.txt"}) {
        SCOPED_TRACE(same);
        EXPECT_TRUE(reserved.contains(dir / same));
    }
    EXPECT_FALSE(reserved.contains(dir / "a/b/../b/x.txt"));
    EXPECT_FALSE(reserved.contains(dir / "a/bx.txt"));
    // A folder spelt another way still collides with the promised target.
    EXPECT_EQ(unique_move_target(dir / "a/./b/", "x.txt", 4, reserved), dir / "a/./b/x_4.txt");
}

TEST(MoveTargets, TakenOnDiskGoesToTaggedThenNumbered) {
    TempDir dir;
    make_file(dir / "a.txt", "x");
    ReservedTargets reserved;
    EXPECT_EQ(unique_move_target(dir.path(), "a.txt", 3, reserved), dir / "a_3.txt");
    make_file(dir / "b.txt", "x");
    make_file(dir / "b_3.txt", "x");
    EXPECT_EQ(unique_move_target(dir.path(), "b.txt", 3, reserved), dir / "b_3_1.txt");
    // A candidate that exists on disk is never reserved.
    EXPECT_FALSE(reserved.contains(dir / "a.txt"));
    EXPECT_FALSE(reserved.contains(dir / "b_3.txt"));
    EXPECT_EQ(reserved.size(), 2u);
}

TEST(MoveTargets, DanglingLinkCountsAsTaken) {
    TempDir dir;
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "a.txt").c_str()), 0);
    ReservedTargets reserved;
    EXPECT_EQ(unique_move_target(dir.path(), "a.txt", 1, reserved), dir / "a_1.txt");
}

TEST(MoveTargets, StemAndExtensionSplit) {
    struct Row {
        const char* name;
        const char* second;  // when the plain name is taken
        const char* third;   // when the tagged name is taken too
        std::uint64_t tag;
    };
    const Row rows[] = {
        {"README", "README_4", "README_4_1", 4},
        {".bashrc", ".bashrc_2", ".bashrc_2_1", 2},
        {"archive.tar.gz", "archive.tar_1.gz", "archive.tar_1_1.gz", 1},
        {"notes.", "notes_7.", "notes_7_1.", 7},
        {"photo.jpg", "photo_12.jpg", "photo_12_1.jpg", 12},
        {"big.JPG", "big_0.JPG", "big_0_1.JPG", 0},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReservedTargets reserved;
        const fs::path folder = dir / row.name;  // a folder of its own per row
        EXPECT_EQ(unique_move_target(folder, row.name, row.tag, reserved), folder / row.name);
        EXPECT_EQ(unique_move_target(folder, row.name, row.tag, reserved), folder / row.second);
        EXPECT_EQ(unique_move_target(folder, row.name, row.tag, reserved), folder / row.third);
    }
}

TEST(MoveTargets, StemThatIsNotUtf8BecomesFile) {
    TempDir dir;
    const std::string name = std::string("caf\xe9") + ".txt";
    make_file(dir / name, "x");
    ReservedTargets reserved;
    EXPECT_EQ(unique_move_target(dir.path(), name, 9, reserved), dir / "file_9.txt");
    // An extension that is not UTF-8 is dropped; the stem stays.
    const std::string odd_ext = std::string("clip.m\xff");
    make_file(dir / odd_ext, "x");
    EXPECT_EQ(unique_move_target(dir.path(), odd_ext, 2, reserved), dir / "clip_2");
}

TEST(MoveTargets, FallbackWhenEveryCandidateIsTaken) {
    TempDir dir;
    // Every numbered candidate promised already: the plain and tagged names
    // and 1 ... 9999 reserved, the fallback free on disk.
    ReservedTargets reserved;
    reserved.insert(dir / "p.jpg");
    reserved.insert(dir / "p_5.jpg");
    for (int n = 1; n <= 9998; ++n)
        reserved.insert(dir / ("p_5_" + std::to_string(n) + ".jpg"));
    // The last numbered one still counts: 9,999 candidates, not 10,000.
    EXPECT_EQ(unique_move_target(dir.path(), "p.jpg", 5, reserved), dir / "p_5_9999.jpg");
    const std::size_t before = reserved.size();
    const fs::path fallback = unique_move_target(dir.path(), "p.jpg", 5, reserved);
    EXPECT_EQ(fallback, dir / "p_5_x.jpg");
    // Unchecked and never reserved, even when it exists: a second call gives
    // the same path.
    make_file(fallback, "x");
    EXPECT_EQ(unique_move_target(dir.path(), "p.jpg", 5, reserved), fallback);
    EXPECT_EQ(reserved.size(), before);
}

TEST(MoveTargets, StatusThatCannotBeReadCountsAsFree) {
    TempDir dir;
    // lstat below a regular file fails (ENOTDIR): the candidate counts as free.
    make_file(dir / "plain", "x");
    ReservedTargets reserved;
    EXPECT_EQ(unique_move_target(dir / "plain", "a.txt", 1, reserved), dir / "plain/a.txt");
}

TEST(MoveTargets, ReservedSetRefusesCaseTwinsAndNestedTargets) {
    struct Row {
        const char* name;
        const char* first;
        const char* second;
        bool second_taken;
    };
    const Row rows[] = {
        {"same name", "d/a.jpg", "d/a.jpg", true},
        {"case only", "d/IMG_0001.JPG", "d/img_0001.jpg", true},
        {"case of a folder", "D/a.jpg", "d/a.jpg", true},
        {"non-ASCII case", "d/\xc3\x89t\xc3\xa9.txt", "d/\xc3\xa9t\xc3\xa9.txt", true},
        {"file is the other's folder", "d/x/y.txt", "d/x", true},
        {"file is the other's folder, other case", "d/X/y.txt", "d/x", true},
        {"lies under the other file", "d/x", "d/x/y.txt", true},
        {"lies deep under the other file", "d/x", "d/x/e/f/y.txt", true},
        {"siblings", "d/x/y.txt", "d/x/z.txt", false},
        {"a name that extends another", "d/x", "d/xy/z.txt", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path base = "/plan";
        ReservedTargets reserved;
        EXPECT_TRUE(reserved.insert(base / row.first));
        EXPECT_EQ(reserved.insert(base / row.second), !row.second_taken);
    }
}

TEST(MoveTargets, CaseTwinsGetNamesThatDifferBeyondCase) {
    TempDir dir;
    ReservedTargets reserved;
    EXPECT_EQ(unique_move_target(dir / "d", "IMG_0001.JPG", 0, reserved), dir / "d/IMG_0001.JPG");
    EXPECT_EQ(unique_move_target(dir / "d", "img_0001.jpg", 1, reserved), dir / "d/img_0001_1.jpg");
}

class PlanTargetsOnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        make_dir(dir / "dest/real");
        make_dir(dir / "outside");
        ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "dest/linked").c_str()), 0);
        ASSERT_EQ(::symlink((dir / "dest").c_str(), (dir / "via").c_str()), 0);
    }
    TempDir dir;
};

TEST_F(PlanTargetsOnDisk, FoldersWithALinkOrAQuarantineOnTheWayAreRefused) {
    struct Row {
        const char* folder;  // below the destination root
        std::optional<plan_targets::Abstention> refused;
    };
    using enum plan_targets::Abstention;
    const Row rows[] = {
        {"real", std::nullopt},
        {"real/new/deeper", std::nullopt},
        {"not-yet", std::nullopt},
        {"linked", LinkInFolderChain},
        {"linked/new", LinkInFolderChain},
        {".quillmoor-quarantine/x", InsideQuarantine},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        plan_targets::PlanTargets targets(dir / "dest");
        const auto chosen = targets.choose(targets.root() / row.folder, "a.txt", 1);
        if (!row.refused) {
            ASSERT_TRUE(chosen) << chosen.error().message();
            EXPECT_EQ(*chosen, targets.root() / row.folder / "a.txt");
            continue;
        }
        ASSERT_FALSE(chosen);
        EXPECT_EQ(chosen.error().why, *row.refused);
    }
    plan_targets::PlanTargets targets(dir / "dest");
    const auto through_link = targets.choose(targets.root() / "linked/new", "a.txt", 1);
    EXPECT_EQ(through_link.error().message(),
              "a folder on the way is a link: " + (targets.root() / "linked").string());
}

TEST_F(PlanTargetsOnDisk, RootReachedThroughALinkIsResolvedOnce) {
    const fs::path real = fs::canonical(dir / "dest");
    for (const fs::path& given : {dir / "via", dir / "via/real/../", dir / "dest"}) {
        SCOPED_TRACE(given.string());
        plan_targets::PlanTargets targets(given);
        EXPECT_TRUE(paths::equal(targets.root(), real)) << targets.root();
        // A file named through the link compares equal to the same file
        // named under the resolved root.
        EXPECT_EQ(targets.resolved(dir / "via/real/a.txt"), real / "real/a.txt");
        EXPECT_EQ(targets.resolved(dir / "via/a.txt"), real / "a.txt");
        // Targets are chosen under the resolved root, where no link lies.
        ASSERT_TRUE(targets.choose(targets.root() / "real", "b.txt", 0));
    }
    // A root that does not exist yet keeps its missing part as written.
    plan_targets::PlanTargets missing(dir / "via/new/folder");
    EXPECT_EQ(missing.root(), real / "new/folder");
}

TEST_F(PlanTargetsOnDisk, FolderThatIsAnotherMovesTargetIsRefused) {
    plan_targets::PlanTargets targets(dir / "dest");
    ASSERT_TRUE(targets.choose(targets.root() / "real", "x", 0));
    const auto under = targets.choose(targets.root() / "real/X", "y.txt", 1);
    ASSERT_FALSE(under);
    EXPECT_EQ(under.error().why, plan_targets::Abstention::FolderIsATarget);
    // A file whose name is another target's folder takes the next name.
    ASSERT_TRUE(targets.choose(targets.root() / "real/d", "y.txt", 2));
    EXPECT_EQ(targets.choose(targets.root() / "real", "d", 3), targets.root() / "real/d_3");
}

}  // namespace
}  // namespace zorvin
