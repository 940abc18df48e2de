/*
 * Builds small folder trees in a temporary directory, runs first_look over a list of roots and
 * checks the summary it returns, then checks the JSON text of a hand-built summary. Each root
 * gives one shelf entry, in the order given, whatever its state. The shelves' figures and the
 * groups of same-named, same-sized files feed one headline, so most cases choose their sizes to
 * push that headline one way or the other. The entry and time limits cover the whole run, not one
 * shelf, which is why some cases pass tight limits of their own.
 */
#include "zorvin/scan/first_look.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/tree.hpp"

namespace zorvin::first_look {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zorvin::testing::make_dir;
using zorvin::testing::make_file;
using zorvin::testing::make_sized_file;
using zorvin::testing::TempDir;

constexpr std::uint64_t kMiB = 1024 * 1024;
// Wide enough that the trees built here stay below every limit, and the long time budget keeps a
// slow machine from cutting a walk short. Cases about a limit pass their own values instead.
constexpr FirstLookLimits kRoomy{.max_entries = 80'000, .max_depth = 6, .time_budget = 600s};

FirstLook look_at(const std::vector<fs::path>& roots, FirstLookLimits limits = kRoomy) {
    return first_look(roots, limits);
}

TEST(FirstLook, NoRootsIsADropZone) {
    const FirstLook look = look_at({});
    EXPECT_TRUE(look.shelves.empty());
    EXPECT_EQ(look.coverage, Coverage{});
    EXPECT_EQ(look.looks_copied_bytes, 0u);
    EXPECT_EQ(look.headline, Headline{.kind = Headline::Kind::DropZone});
}

// A root that does not exist is Absent, while one that exists but is a plain file is Locked.
// Neither gets any counts.
TEST(FirstLook, AbsentAndLockedShelvesCarryNothing) {
    TempDir tmp;
    const fs::path file = make_file(tmp / "plain.txt", "x");
    const FirstLook look = look_at({tmp / "missing", file});
    const std::vector<ShelfLook> expected = {
        {.path = (tmp / "missing").string(), .state = ShelfState::Absent},
        {.path = file.string(), .state = ShelfState::Locked},
    };
    EXPECT_EQ(look.shelves, expected);
    // Only the locked root is named in the coverage; the absent one shows up in its shelf entry
    // alone.
    EXPECT_EQ(look.coverage, (Coverage{.locked = {file.string()}}));
    // Roots were given, but none could be read, so the headline is the same as with no roots at
    // all.
    EXPECT_EQ(look.headline.kind, Headline::Kind::DropZone);
}

TEST(FirstLook, UnreadableShelfIsLockedAndUnreadableSubfolderIsSkipped) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder whatever its permissions";
    TempDir tmp;
    make_file(tmp / "locked/a", "x");
    make_file(tmp / "open/hidden/b", "xx");
    make_file(tmp / "open/c", "xxx");
    // The permissions go last, since the files inside could not be created once the folders are
    // closed.
    fs::permissions(tmp / "locked", fs::perms::none);
    fs::permissions(tmp / "open/hidden", fs::perms::none);
    const FirstLook look = look_at({tmp / "locked", tmp / "open"});
    EXPECT_EQ(look.shelves[0].state, ShelfState::Locked);
    EXPECT_EQ(look.shelves[1].state, ShelfState::Read);
    // Only open/c counts, with its 3 bytes. The closed subfolder costs its own contents and leaves
    // the shelf Read, unlike a closed root.
    EXPECT_EQ(look.shelves[1].file_count, 1u);
    EXPECT_EQ(look.shelves[1].total_bytes, 3u);
}

TEST(FirstLook, CopiesAcrossShelvesDecideTheHeadline) {
    TempDir tmp;
    make_sized_file(tmp / "downloads/movie.mkv", 600 * kMiB);
    make_sized_file(tmp / "volume/backup/movie.mkv", 600 * kMiB);
    make_sized_file(tmp / "volume/big.iso", 700 * kMiB);
    const std::vector<fs::path> roots = {tmp / "downloads", tmp / "volume"};

    const FirstLook two = look_at(roots);
    // A group of n copies wastes n - 1 of them: two files of 600 MiB give 1 x 600 x 1,048,576 =
    // 629,145,600 bytes. That is too little for the headline, which goes to the larger shelf with
    // 600 + 700 = 1300 MiB.
    EXPECT_EQ(two.looks_copied_bytes, 629'145'600u);
    EXPECT_EQ(two.headline, (Headline{.kind = Headline::Kind::FattestShelf,
                                      .bytes = 1300 * kMiB,
                                      .path = (tmp / "volume").string()}));

    make_sized_file(tmp / "downloads/old/movie.mkv", 600 * kMiB);
    const FirstLook three = look_at(roots);
    // The third copy brings the waste to 2 x 600 MiB. This now takes the headline although the
    // volume shelf, at 1300 MiB, is still larger, so the two figures are not simply compared with
    // each other.
    EXPECT_EQ(three.looks_copied_bytes, 1'258'291'200u);
    ASSERT_EQ(three.headline.kind, Headline::Kind::LooksCopied);
    EXPECT_EQ(three.headline.bytes, 1'258'291'200u);
    ASSERT_TRUE(three.headline.top_group);
    EXPECT_EQ(three.headline.top_group->basename, "movie.mkv");
    EXPECT_EQ(three.headline.top_group->size_bytes, 600 * kMiB);
    EXPECT_EQ(three.headline.top_group->copies, 3u);
    EXPECT_EQ(three.headline.top_group->locations.size(), 3u);
    // Stays 0 even though this shelf holds two of the three copies; the total for the group is
    // read from the look itself.
    EXPECT_EQ(three.shelves[0].looks_copied_bytes, 0u);
}

TEST(FirstLook, EqualWasteGoesToTheFirstBasename) {
    TempDir tmp;
    for (const char* dir : {"x", "y", "z"}) {
        make_sized_file(tmp / dir / "b.bin", 600 * kMiB);
        // Made after b.bin in each folder, so a winner picked by order of creation would be the
        // wrong one.
        make_sized_file(tmp / dir / "a.bin", 600 * kMiB);
    }
    const FirstLook look = look_at({tmp.path()});
    // Two groups of three copies, each wasting 2 x 600 MiB. The total adds up both groups, while
    // the headline names one.
    EXPECT_EQ(look.looks_copied_bytes, 2 * 1'258'291'200u);
    ASSERT_TRUE(look.headline.top_group);
    EXPECT_EQ(look.headline.top_group->basename, "a.bin");
}

TEST(FirstLook, CopyGroupsStartAtOneMebibyte) {
    TempDir tmp;
    for (const char* dir : {"x", "y"}) {
        make_sized_file(tmp / dir / "small.bin", kMiB - 1);
        make_sized_file(tmp / dir / "edge.bin", kMiB);
    }
    // Same name, other size: a group of its own with one copy, dropped.
    make_sized_file(tmp / "edge.bin", kMiB + 1);
    const FirstLook look = look_at({tmp.path()});
    // One spare edge.bin of exactly 1 MiB. The small.bin pair, one byte shorter, adds nothing here
    // but is still in the file count below.
    EXPECT_EQ(look.looks_copied_bytes, kMiB);
    EXPECT_EQ(look.shelves[0].file_count, 5u);
}

TEST(FirstLook, CopyGroupKeepsEightLocations) {
    TempDir tmp;
    for (int i = 0; i < 10; ++i)
        make_sized_file(tmp / std::to_string(i) / "take.mov", 200 * kMiB);
    const FirstLook look = look_at({tmp.path()});
    ASSERT_EQ(look.headline.kind, Headline::Kind::LooksCopied);
    // Waste and copies are worked out from all ten files; only the list of locations stops at
    // eight.
    EXPECT_EQ(look.headline.bytes, 9 * 200 * kMiB);
    EXPECT_EQ(look.headline.top_group->copies, 10u);
    EXPECT_EQ(look.headline.top_group->locations.size(), 8u);
}

TEST(FirstLook, EntryLimitIsSharedByAllShelves) {
    TempDir tmp;
    for (int i = 0; i < 5; ++i)
        make_file(tmp / "first" / ("f" + std::to_string(i)), "abc");
    make_file(tmp / "second/g", "abc");
    const FirstLook look = look_at({tmp / "first", tmp / "second"},
                                   {.max_entries = 3, .max_depth = 6, .time_budget = 600s});
    // With a limit of 3, two of the five files are counted, 2 x 3 = 6 bytes. Nothing is left for
    // the second shelf, which is still opened and reported as Read, but empty and truncated.
    const std::vector<ShelfLook> expected = {
        {.path = (tmp / "first").string(),
         .state = ShelfState::Read,
         .file_count = 2,
         .total_bytes = 6,
         .truncated = true},
        {.path = (tmp / "second").string(), .state = ShelfState::Read, .truncated = true},
    };
    EXPECT_EQ(look.shelves, expected);
    EXPECT_TRUE(look.coverage.truncated);
    EXPECT_EQ(look.coverage.read.size(), 2u);
}

TEST(FirstLook, SpentTimeBudgetStillProbesEveryShelf) {
    TempDir tmp;
    make_file(tmp / "a/f", "abc");
    const FirstLook look = look_at({tmp / "a", tmp / "missing"},
                                   {.max_entries = 100, .max_depth = 6, .time_budget = 0s});
    // With no time at all the shelf's state is still found out, only its contents are not counted.
    // A shelf that was read but shows no bytes makes the headline Quiet rather than DropZone.
    EXPECT_EQ(
        look.shelves[0],
        (ShelfLook{.path = (tmp / "a").string(), .state = ShelfState::Read, .truncated = true}));
    EXPECT_EQ(look.shelves[1].state, ShelfState::Absent);
    EXPECT_EQ(look.headline.kind, Headline::Kind::Quiet);
}

TEST(FirstLook, SkipsToolFoldersBundlesLinksAndDeepFolders) {
    TempDir tmp;
    const fs::path root = tmp / "home";
    struct Row {
        const char* path;
        bool counted;
    };
    // Tool folders match by exact name, so Build and .GIT are walked, while bundle extensions
    // match in any case. Only the last extension matters: photos.library.d is an ordinary folder.
    const Row rows[] = {
        {"build/a", false},
        {".git/a", false},
        {"node_modules/a", false},
        {"Library/a", false},
        {".quillmoor-quarantine/a", false},
        {"Photos.PhotosLibrary/a", false},
        {"Tool.APP/a", false},
        {"Build/a", true},
        {".GIT/a", true},
        {"photos.library.d/a", true},
        {"1/a", true},
        {"1/2/a", true},
        {"1/2/3/a", false},  // below max_depth 2
    };
    std::uint64_t expected = 0;
    for (const Row& row : rows) {
        make_file(root / row.path, "x");
        expected += row.counted ? 1 : 0;
    }
    // Lies outside the root and is reachable only through the two links, so following either would
    // upset both the file count and the byte total.
    make_sized_file(tmp / "elsewhere/huge", 5000 * kMiB);
    fs::create_directory_symlink(tmp / "elsewhere", root / "link-to-folder");
    fs::create_symlink(tmp / "elsewhere/huge", root / "link-to-file");

    const FirstLook look =
        look_at({root}, {.max_entries = 1000, .max_depth = 2, .time_budget = 600s});
    EXPECT_EQ(look.shelves[0].file_count, expected);
    // Every file in the table is one byte long, so the bytes equal the count, here 5.
    EXPECT_EQ(look.shelves[0].total_bytes, expected);
    // Leaving out folders by name or depth is not truncation; that flag is for a walk cut short by
    // a limit.
    EXPECT_FALSE(look.shelves[0].truncated);
}

TEST(FirstLook, FattestShelfTieGoesToTheLaterShelfAndEmptyShelvesAreQuiet) {
    TempDir tmp;
    make_file(tmp / "a/x", "1234");
    make_file(tmp / "b/y", "abcd");
    make_dir(tmp / "c");
    // Both a and b hold 4 bytes, and the later root wins.
    EXPECT_EQ(
        look_at({tmp / "a", tmp / "b", tmp / "c"}).headline,
        (Headline{.kind = Headline::Kind::FattestShelf, .bytes = 4, .path = (tmp / "b").string()}));
    EXPECT_EQ(look_at({tmp / "c", tmp / "missing"}).headline.kind, Headline::Kind::Quiet);
}

}  // namespace
}  // namespace zorvin::first_look

namespace zorvin::first_look {
namespace {

// Compares whole strings, so the order of keys, the lack of spaces and the fields each headline
// kind writes are all fixed. A new or moved field has to be changed here too.
TEST(FirstLookJson, KeysInOrderAndTheHeadlineTaggedByKind) {
    FirstLook look{
        .shelves = {{.path = "/a", .state = ShelfState::Read, .file_count = 2, .total_bytes = 9}},
        .coverage = {.read = {"/a"}, .locked = {"/b"}},
        .looks_copied_bytes = 5,
        .elapsed_ms = 7,
    };
    struct Row {
        Headline headline;
        std::string json;
    };
    // Each kind writes only its own fields: the first two write none, and a missing top group is
    // written as null rather than left out.
    const Row rows[] = {
        {{.kind = Headline::Kind::DropZone}, R"({"kind":"drop_zone"})"},
        {{.kind = Headline::Kind::Quiet}, R"({"kind":"quiet"})"},
        {{.kind = Headline::Kind::FattestShelf, .bytes = 9, .path = "/a"},
         R"({"kind":"fattest_shelf","path":"/a","bytes":9})"},
        {{.kind = Headline::Kind::LooksCopied, .bytes = 5},
         R"({"kind":"looks_copied","bytes":5,"top_group":null})"},
        {{.kind = Headline::Kind::LooksCopied,
          .bytes = 5,
          .top_group = CopyGroup{"m.mkv", 5, 2, {"/a/m.mkv", "/b/m.mkv"}}},
         R"({"kind":"looks_copied","bytes":5,"top_group":{"basename":"m.mkv","size_bytes":5,)"
         R"("copies":2,"locations":["/a/m.mkv","/b/m.mkv"]}})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        // Only the headline changes from row to row; the text around it must stay the same.
        look.headline = row.headline;
        EXPECT_EQ(record::to_json(look).value(),
                  R"({"shelves":[{"path":"/a","state":"read","file_count":2,"total_bytes":9,)"
                  R"("looks_copied_bytes":0,"truncated":false}],"headline":)" +
                      row.json +
                      R"(,"coverage":{"read":["/a"],"locked":["/b"],"truncated":false},)"
                      R"("looks_copied_bytes":5,"elapsed_ms":7})");
    }
}

}  // namespace
}  // namespace zorvin::first_look
