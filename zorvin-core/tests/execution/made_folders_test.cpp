// The folders a quarantine made for its targets go again after a rollback
// that put every file back, and only those: real folders, real moves.
#include <gtest/gtest.h>

#include <functional>

#include "support/execution_scene.hpp"
#include "support/executor_fixtures.hpp"
#include "zorvin/execution/executor.hpp"

namespace zorvin::executor {
namespace {

namespace fs = std::filesystem;
using zorvin::testing::read_file;
using zorvin::testing::Scene;
using zorvin::testing::write_file;

// Every row quarantines the same two files in a fresh scene, disturbs the result through
// `meanwhile`, rolls back and then runs its own check. That the deep file is back is asserted for
// all rows, the partial rollback included.
TEST(MadeFolders, GoAfterAFullRollbackUnlessTheyHoldAnythingOrAreAnotherFolder) {
    struct Row {
        const char* name;
        bool root_existed;
        // Runs between the execution and the rollback; `quarantined` is the
        // target of the file in the deepest made folder.
        std::function<void(Scene&, const fs::path& quarantined)> meanwhile;
        // Checks after the rollback.
        std::function<void(Scene&, const fs::path& quarantined)> check;
        // Compared with whether the rollback returned a value; the last row alone turns it off.
        bool full_rollback = true;
    };
    const auto nothing = [](Scene&, const fs::path&) {};
    const Row rows[] = {
        {"every made folder goes", false, nothing,
         [](Scene& s, const fs::path&) { EXPECT_FALSE(fs::exists(s.quarantine)); }},
        {"a quarantine root that was there stays", true, nothing,
         [](Scene& s, const fs::path&) {
             EXPECT_TRUE(fs::is_directory(s.quarantine));
             EXPECT_TRUE(fs::is_empty(s.quarantine));
         }},
        {"a user's file keeps its folder", false,
         [](Scene&, const fs::path& q) { write_file(q.parent_path() / "mine.txt", "mine"); },
         [](Scene& s, const fs::path& q) {
             // The rollback itself still succeeds here: a folder that can't go because it holds
             // something is no error.
             EXPECT_EQ(read_file(q.parent_path() / "mine.txt"), "mine");
             // The other file's branch, empty, is gone.
             EXPECT_FALSE(fs::exists(s.quarantined(s.dir / "tree/other")));
         }},
        {"a folder put in the place of one made stays", false,
         [](Scene&, const fs::path& q) {
             // Moves the made folder aside, creates a new one under the same path and puts the
             // quarantined file back at q, so the rollback finds its file and succeeds. Path and
             // emptiness then match a made folder, and it still has to stay.
             const fs::path folder = q.parent_path();
             fs::rename(folder, folder.string() + ".old");
             fs::create_directory(folder);
             fs::rename(fs::path(folder.string() + ".old") / q.filename(), q);
         },
         [](Scene&, const fs::path& q) {
             EXPECT_TRUE(fs::is_directory(q.parent_path()));
             EXPECT_TRUE(fs::is_directory(q.parent_path().string() + ".old"));
         }},
        {"nothing goes after a partial rollback", false,
         [](Scene& s, const fs::path&) {
             // Overwrites the quarantined copy of the second file, so that this one can't be put
             // back while the first still can.
             write_file(s.quarantined(s.dir / "tree/other"), "changed");
         },
         [](Scene& s, const fs::path& q) {
             EXPECT_TRUE(fs::is_directory(q.parent_path()));
             EXPECT_EQ(read_file(s.quarantined(s.dir / "tree/other")), "changed");
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene s;
        if (row.root_existed) {
            // Has to come before the execution, so that the root isn't among the folders the run
            // makes.
            fs::create_directories(s.quarantine);
        }
        // `deep` goes into the plan first, which is why entries.at(0) below is its journal entry.
        const auto deep = s.file("sub/deeper/c", "deep");
        const auto other = s.file("other", "other");
        auto executed = s.execute(s.quarantine_plan({deep, other}));
        ASSERT_TRUE(executed) << executed.error().message();
        const fs::path q = s.quarantined(deep);
        ASSERT_TRUE(fs::exists(q));
        const auto& made = executed->entries.at(0).made_folders;
        ASSERT_TRUE(made);
        // The list runs from the outermost folder to the innermost: its last path is the one that
        // holds the quarantined file.
        EXPECT_EQ(made->back().path, q.parent_path());
        // Compares two truths: a root made by the run comes first in the list, and a root that was
        // there is not its first entry.
        EXPECT_EQ(made->front().path == s.quarantine, !row.root_existed);
        row.meanwhile(s, q);
        auto undone = s.rollback();
        EXPECT_EQ(undone.has_value(), row.full_rollback);
        EXPECT_EQ(read_file(deep), "deep");
        row.check(s, q);
    }
}

// Takes the folder list out of the journal on disk between execution and rollback. The field is
// optional, and a journal without it must still bring its file back.
TEST(MadeFolders, AJournalWithoutThemRollsBackAsBefore) {
    Scene s;
    const auto file = s.file("sub/f", "bytes");
    auto executed = s.execute(s.quarantine_plan({file}));
    ASSERT_TRUE(executed) << executed.error().message();
    auto entries = read_journal(s.journal).value();
    entries.at(0).made_folders.reset();
    ASSERT_TRUE(write_journal(s.journal, entries));
    // An unset list leaves no key at all in the file, not even one with a null value.
    EXPECT_EQ(read_file(s.journal).find("made_folders"), std::string::npos);
    auto undone = s.rollback();
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(undone->rolled_back, 1u);
    EXPECT_EQ(read_file(file), "bytes");
    // The folders stay, empty: nothing says they were made by this run.
    EXPECT_TRUE(fs::is_directory(s.quarantined(file).parent_path()));
    EXPECT_FALSE(fs::exists(s.quarantined(file)));
}

}  // namespace
}  // namespace zorvin::executor
