// A person's Stop of a rollback, through the real executor and file system:
// pressed while an entry is restored, the entry at hand is finished and no
// further one begins; what was restored stays restored and recorded, and a
// second rollback brings back the rest, every file with its bytes.
#include "commands/rollback_stop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "support/executor_fixtures.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/execution/executor.hpp"
#include "zorvin/execution/journal.hpp"

namespace zorvin::desktop::commands {
namespace {

namespace fs = std::filesystem;
using executor::JournalStatus;

// Each test starts from one state: SetUp quarantines twelve files through the executor, which
// leaves a journal of Complete entries, and the test rolls that journal back under a RollbackStop.
// roll_back wires the stop in twice, as the file operations and as a wrapper round the caller's
// RunWatch, so a test can raise the flag from its progress callback at an exact entry. The outcome
// is read from two sides that must agree: the statuses in the journal and the files on disk.
class RollbackStopTest : public ::testing::Test {
  protected:
    // SetUp fills file i with the letter 'a' + i, so up to 26 files get a letter of their own;
    // twelve use a to l.
    static constexpr std::size_t kFiles = 12;

    void SetUp() override {
        zorvin::testing::write_key_file(key_);
        std::vector<plan::PlannedAction> actions;
        for (std::size_t i = 0; i < kFiles; ++i) {
            const fs::path file = dir_ / "tree/photos" / ("img-" + std::to_string(i) + ".jpg");
            fs::create_directories(file.parent_path());
            // Length and letter both differ from file to file: file 3 is 1003 times 'd'. A file
            // restored under another's name is caught in back_home.
            const std::string bytes(1000 + i, static_cast<char>('a' + i));
            zorvin::testing::write_file(file, bytes);
            files_.push_back(file);
            bytes_.push_back(bytes);
            actions.push_back(zorvin::testing::planned(plan::ActionType::Quarantine,
                                                       "quarantine:" + std::to_string(i), file,
                                                       quarantined(file)));
        }
        const plan::ActionPlan plan = zorvin::testing::sealed_plan(actions, dir_ / "tree");
        auto receipts = executor::ReceiptContext::from_env_for(
                            journal_, zorvin::testing::key_env(key_), executor::FileOps::system())
                            .value();
        ASSERT_TRUE(executor::execute_approved_plan(zorvin::testing::approved(plan), journal_, {},
                                                    receipts, std::nullopt));
    }

    fs::path quarantined(const fs::path& file) const {
        // relative_path() drops the leading slash; an absolute right-hand side would replace the
        // quarantine folder instead of being added to it.
        return dir_ / "tree/.quarantine" / file.relative_path();
    }

    // Rolls the journal back with `stop` as its file operations.
    std::expected<executor::RollbackResult, executor::RollbackError> roll_back(
        RollbackStop& stop, executor::RunWatch watch) {
        // Takes up the receipts SetUp began for this journal with from_env_for, so a second
        // rollback in one test can go through here as well.
        auto receipts = executor::ReceiptContext::resume_from_env_for(
                            journal_, zorvin::testing::key_env(key_), executor::FileOps::system())
                            .value();
        const executor::RunWatch watched = stop.watching(std::move(watch));
        return executor::rollback_journal(journal_, receipts, stop, watched);
    }

    std::size_t count(JournalStatus status) const {
        std::size_t n = 0;
        for (const auto& entry : executor::read_journal(journal_).value())
            n += entry.status == status ? 1 : 0;
        return n;
    }

    // Counts the files at their old paths and checks that each file is in exactly one place, home
    // or quarantine, with its own bytes.
    std::size_t back_home() const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (fs::exists(files_[i])) {
                EXPECT_EQ(zorvin::testing::read_file(files_[i]), bytes_[i]) << files_[i];
                EXPECT_FALSE(fs::exists(quarantined(files_[i]))) << files_[i];
                ++n;
            } else {
                EXPECT_EQ(zorvin::testing::read_file(quarantined(files_[i])), bytes_[i]);
            }
        }
        return n;
    }

    // Declared first because the initializers of key_ and journal_ below build their paths from
    // it, and members are initialized in order of declaration.
    zorvin::testing::TempDir dir_;
    fs::path key_ = dir_ / "config/signing_key.json";
    fs::path journal_ = dir_ / "app/journals/journal-1.json";
    std::vector<fs::path> files_;
    std::vector<std::string> bytes_;
};

TEST_F(RollbackStopTest, AStopEndsTheRollbackAfterTheEntryAtHandAndASecondRunRestoresTheRest) {
    std::atomic<bool> pressed{false};
    RollbackStop stop(&pressed);
    std::vector<std::uint64_t> reports;
    executor::RunWatch watch;
    // Pressed while the fourth entry is restored (the report before it).
    watch.progress = [&](const executor::RunProgress& progress) {
        reports.push_back(progress.entries_done);
        // A report of 3 done comes before the fourth entry is restored, so the flag goes up with
        // that entry at hand and the run ends at 4, not 3.
        if (progress.entries_done == 3)
            pressed = true;
    };
    const auto stopped = roll_back(stop, watch);
    ASSERT_FALSE(stopped) << "a stopped rollback is no success";
    ASSERT_TRUE(stop.stopped_at());
    EXPECT_EQ(stop.stopped_at()->entries_done, 4u) << "the entry at hand is finished";
    EXPECT_EQ(stop.stopped_at()->entries_total, kFiles);
    EXPECT_EQ(count(JournalStatus::RolledBack), 4u);
    EXPECT_EQ(count(JournalStatus::Complete), kFiles - 4);
    EXPECT_EQ(back_home(), 4u);
    EXPECT_EQ(reports.back(), 4u) << "no further entry was reported as begun";

    // With no flag to watch, this run cannot be stopped; it skips the 4 entries already rolled
    // back and restores the other 8.
    RollbackStop again(nullptr);
    const auto rest = roll_back(again, {});
    ASSERT_TRUE(rest) << rest.error().message();
    EXPECT_EQ(rest->rolled_back, kFiles - 4);
    EXPECT_EQ(rest->skipped, 4u);
    EXPECT_FALSE(again.stopped_at());
    EXPECT_EQ(back_home(), kFiles);
    EXPECT_EQ(count(JournalStatus::RolledBack), kFiles);
}

TEST_F(RollbackStopTest, AStopPressedAfterTheLastEntryLeavesTheRollbackWhole) {
    std::atomic<bool> pressed{false};
    RollbackStop stop(&pressed);
    executor::RunWatch watch;
    watch.progress = [&](const executor::RunProgress& progress) {
        // Raised only at 12 of 12, when no entry is left to hold back, so the run counts as a
        // success and stopped_at() stays empty.
        if (progress.entries_done == progress.entries_total)
            pressed = true;
    };
    const auto done = roll_back(stop, watch);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->rolled_back, kFiles);
    EXPECT_FALSE(stop.stopped_at());
    EXPECT_EQ(back_home(), kFiles);
}

TEST_F(RollbackStopTest, AStopPressedBeforeTheStartRestoresNothing) {
    std::atomic<bool> pressed{true};
    RollbackStop stop(&pressed);
    ASSERT_FALSE(roll_back(stop, {}));
    ASSERT_TRUE(stop.stopped_at());
    EXPECT_EQ(stop.stopped_at()->entries_done, 0u);
    EXPECT_EQ(back_home(), 0u);
    EXPECT_EQ(count(JournalStatus::Complete), kFiles);
}

}  // namespace
}  // namespace zorvin::desktop::commands
