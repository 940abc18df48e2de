// A person's Stop of a rollback through the command and its run board, as
// the window presses it from another task: the command answers with the
// stop and how far it came, and rolling back again restores the rest, every
// file with its bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "commands/execution_commands.hpp"
#include "commands/run_board.hpp"
#include "signed_execution_fixture.hpp"
#include "support/executor_fixtures.hpp"
#include "zorvin/execution/executor.hpp"

namespace zorvin::desktop::commands {
namespace {

namespace fs = std::filesystem;

// Enough entries that the Stop, pressed once the first is settled, lands
// long before the last one.
constexpr std::size_t kFiles = 400;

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
    std::atomic<bool> over{false};
    std::thread presser([&] {
        while (!over.load() && board.status(journal_).entries_done == 0)
            std::this_thread::yield();
        board.stop(journal_);
    });
    const auto stopped = rollback_journal(RollbackRequest{journal_}, &board);
    over = true;
    presser.join();
    ASSERT_FALSE(stopped) << "a stopped rollback is no success";
    std::smatch at;
    ASSERT_TRUE(std::regex_match(stopped.error(), at,
                                 std::regex("rollback failed: rollback stopped on request after "
                                            "([0-9]+) of 400 entries; roll back again to restore "
                                            "the rest")))
        << stopped.error();
    const std::size_t done = std::stoul(at[1].str());
    EXPECT_GE(done, 1u);
    EXPECT_LT(done, kFiles);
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
