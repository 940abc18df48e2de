// A person's Stop of a rollback through the command and its run board, as
// the window presses it from another task: the command answers with the
// stop and how far it came, and rolling back again restores the rest, every
// file with its bytes. The press lands while the first file goes home: the
// run waits at that file's move until the other task has pressed, so where
// the Stop falls does not hang on either thread's speed.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/fsops/sys.hpp"
#include "commands/execution_commands.hpp"
#include "commands/run_board.hpp"
#include "signed_execution_fixture.hpp"
#include "support/executor_fixtures.hpp"
#include "zorvin/execution/executor.hpp"

namespace zorvin::desktop::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFiles = 40;

class RollbackCommandStopTest : public SignedExecutionTest {
  protected:
    void SetUp() override {
        SignedExecutionTest::SetUp();
        const fs::path tree = fs::canonical(dir_.path()) / "tree";
        journal_ = fs::canonical(dir_.path()) / "data/journals/journal.json";
        std::vector<plan::PlannedAction> actions;
        for (std::size_t i = 0; i < kFiles; ++i) {
            const fs::path file = tree / "photos" / ("img-" + std::to_string(i) + ".jpg");
            fs::create_directories(file.parent_path());
            const std::string bytes(100 + i, static_cast<char>('a' + i % 26));
            zorvin::testing::write_file(file, bytes);
            files_.push_back(file);
            bytes_.push_back(bytes);
            actions.push_back(zorvin::testing::planned(
                plan::ActionType::Quarantine, "quarantine:" + std::to_string(i), file,
                tree / ".quarantine" / file.relative_path()));
        }
        auto receipts = executor::ReceiptContext::from_env_for(
                            journal_, zorvin::testing::key_env(key_), executor::FileOps::system())
                            .value();
        ASSERT_TRUE(executor::execute_approved_plan(
            zorvin::testing::approved(zorvin::testing::sealed_plan(actions, tree)), journal_, {},
            receipts, std::nullopt));
    }

    std::size_t back_home() const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (fs::exists(files_[i])) {
                EXPECT_EQ(zorvin::testing::read_file(files_[i]), bytes_[i]) << files_[i];
                ++n;
            }
        }
        return n;
    }

    fs::path journal_;
    std::vector<fs::path> files_;
    std::vector<std::string> bytes_;
};

TEST_F(RollbackCommandStopTest, TheCommandReportsTheStopAndASecondRollbackRestoresTheRest) {
    RunBoard board;
    std::promise<void> moving;
    std::promise<void> pressed;
    std::thread presser([&] {
        moving.get_future().wait();
        board.stop(journal_);
        pressed.set_value();
    });
    bool held_at_first_move = false;
    std::expected<executor::RollbackResult, std::string> stopped;
    {
        fsops::sys::ScopedInterposer first_move_home([&](const fsops::sys::CallSite& site) {
            if (!held_at_first_move && site.call == fsops::sys::Call::RenameNoReplace &&
                site.other.starts_with("img-")) {
                held_at_first_move = true;
                moving.set_value();
                pressed.get_future().wait();
            }
            return 0;
        });
        stopped = rollback_journal(RollbackRequest{journal_}, &board);
    }
    if (!held_at_first_move)
        moving.set_value();  // lets the presser go; the checks below fail
    presser.join();
    ASSERT_TRUE(held_at_first_move) << "no file went home by a rename";
    ASSERT_FALSE(stopped) << "a stopped rollback is no success";
    EXPECT_EQ(stopped.error(), "rollback failed: rollback stopped on request after 1 of " +
                                   std::to_string(kFiles) +
                                   " entries; roll back again to restore the rest");
    const std::size_t done = 1;
    EXPECT_EQ(back_home(), done);
    EXPECT_FALSE(board.status(journal_).running) << "the run left the board";

    const auto rest = rollback_journal(RollbackRequest{journal_}, &board);
    ASSERT_TRUE(rest) << rest.error();
    EXPECT_EQ(rest->rolled_back, kFiles - done);
    EXPECT_EQ(rest->skipped, done);
    EXPECT_EQ(back_home(), kFiles);
}

}  // namespace
}  // namespace zorvin::desktop::commands
