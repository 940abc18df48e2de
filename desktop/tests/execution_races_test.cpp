// The execute command while other programs work on the same files, each
// attack a row: another program renaming files in the folder where the file
// system refuses renameat2's flags, a writer editing a file being quarantined
// onto another file system or replaced by a hard link, a source swapped for
// a folder again and again, the data folder reached through a bind mount.
// After every row every file of the tree and of a folder outside it is
// checked by its content hash: nothing is lost, doubled or changed but what
// the attack itself wrote, and the outside folder is untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_context.hpp"
#include "app_context_values.hpp"
#include "commands/plan_registry.hpp"
#include "signed_execution_fixture.hpp"
#include "support/executor_fixtures.hpp"
#include "support/rename_flags_seam.hpp"
#include "support/tree.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/planning/plan.hpp"

namespace zorvin::desktop::commands {
namespace {

namespace fs = std::filesystem;
using plan::ActionType;
using zorvin::testing::hash_of;
using zorvin::testing::make_file;
using zorvin::testing::planned;
using zorvin::testing::read_file;

// Content hash -> how many names hold it, over every regular file below the
// folders; entries that are neither files nor folders count by their path.
using Contents = std::map<std::string, int>;

Contents contents_of(const std::vector<fs::path>& folders) {
    Contents contents;
    for (const fs::path& folder : folders) {
        if (!fs::exists(folder))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_symlink() || !(entry.is_regular_file() || entry.is_directory()))
                ++contents["other: " + entry.path().string()];
            else if (entry.is_regular_file())
                ++contents[hash_of(entry.path())];
        }
    }
    return contents;
}

// Path -> content hash of every file below `folder`.
std::map<fs::path, std::string> files_of(const fs::path& folder) {
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files[entry.path()] = entry.is_regular_file() ? hash_of(entry.path()) : "not a file";
    return files;
}

// A thread that runs `step` again and again until the value goes.
class Attacker {
  public:
    explicit Attacker(std::function<void()> step)
        : thread_([this, step = std::move(step)] {
              while (!stop_.load())
                  step();
          }) {}
    ~Attacker() {
        stop_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool exchange(const fs::path& a, const fs::path& b) {
    // Asked of the kernel itself, so the seam that refuses the flags for the
    // system under test does not refuse the attacker.
    return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// A writer that saves one edit after another the way an editor appends to
// a log: open the path, append a numbered line, close. `saved` counts the
// edits whose write was accepted while the file still had a name: an edit
// that reached a file already removed by a finished move was written after
// that move, which no mover can keep.
class EditWriter {
  public:
    explicit EditWriter(fs::path path)
        : path_(std::move(path)), attacker_([this] {
              // Bounded, so a slow executor on a loaded machine meets a file
              // of known size rather than one that grows without end.
              if (saved_.load() >= kMaxEdits) {
                  std::this_thread::yield();
                  return;
              }
              const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW);
              if (fd < 0)
                  return;
              const std::string line = "edit " + std::to_string(saved_.load()) + "\n";
              struct stat after {};
              if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                  ::fstat(fd, &after) == 0 && after.st_nlink > 0)
                  ++saved_;
              ::close(fd);
          }) {}
    int saved() const { return saved_.load(); }

  private:
    static constexpr int kMaxEdits = 20'000;
    fs::path path_;
    std::atomic<int> saved_{0};
    Attacker attacker_;  // last: stopped before the counter goes
};

// Every edit the writer saved is in the file's content. One pass over the
// lines: a loaded machine lets the writer save many thousands of edits.
void expect_every_edit_in(const std::string& content, int saved) {
    std::vector<bool> found(static_cast<std::size_t>(saved), false);
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        int edit = -1;
        if (line.starts_with("edit ") && std::sscanf(line.c_str() + 5, "%d", &edit) == 1 &&
            edit >= 0 && edit < saved)
            found[static_cast<std::size_t>(edit)] = true;
    }
    for (int i = 0; i < saved; ++i) {
        ASSERT_TRUE(found[static_cast<std::size_t>(i)])
            << "edit " << i << " of " << saved << " lost";
    }
}

class ExecutionRacesTest : public SignedExecutionTest {
  protected:
    void SetUp() override {
        SignedExecutionTest::SetUp();
        ::setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
        journal_ = dir_ / "journals/journal.json";
        tree_ = fs::canonical(zorvin::testing::make_dir(dir_ / "tree"));
        quarantine_ = tree_ / ".quillmoor-quarantine";
        outside_ = zorvin::testing::make_dir(dir_ / "outside");
        make_file(outside_ / "notes.txt", "a file outside the tree");
        make_file(outside_ / "deep/photo.jpg", std::string(5000, 'o'));
        outside_files_ = files_of(outside_);
    }
    void TearDown() override {
        // The rows' checks after every row: the outside folder untouched.
        EXPECT_EQ(files_of(outside_), outside_files_);
        ::unsetenv("XDG_DATA_HOME");
        SignedExecutionTest::TearDown();
    }

    fs::path quarantined(const fs::path& file) const { return quarantine_ / file.relative_path(); }

    plan::ActionPlan quarantine_plan(const std::vector<fs::path>& files) const {
        std::vector<plan::PlannedAction> actions;
        for (std::size_t i = 0; i < files.size(); ++i)
            actions.push_back(planned(ActionType::Quarantine, "quarantine:" + std::to_string(i),
                                      files[i], quarantined(files[i])));
        return zorvin::testing::sealed_plan(actions, tree_);
    }

    // The plan through the command, with the approval the page would send.
    std::expected<json::Value, std::string> execute(const plan::ActionPlan& plan) {
        // Plans made here stand in for those a plan command answers.
        if (auto remembered = commands::remember_plan(plan); !remembered)
            return std::unexpected(remembered.error());
        const executor::ExecutionApproval approval = zorvin::testing::approval_for(plan);
        std::string ids;
        for (const std::string& id : approval.approved_action_ids)
            ids += (ids.empty() ? "" : ",") + quoted(id);
        const std::string approval_text =
            R"({"schema_version":"1.0.0","approval_id":"approval-1","approved_by":"tester",)"
            R"("approved_at":"2023-11-14T22:15:00Z","plan_id":)" +
            quoted(plan.plan_id) + R"(,"plan_checksum":)" + quoted(plan.checksum) +
            R"(,"approved_action_ids":[)" + ids + R"(],"acknowledgement":)" +
            quoted(approval.acknowledgement) + R"(,"signature":null})";
        // Each run writes a journal of its own; rollback undoes the last.
        journal_ = dir_ / "journals" / ("journal-" + std::to_string(++runs_) + ".json");
        return call("execute_plan", R"({"request":{"plan":)" + *plan::to_json(plan) +
                                        R"(,"approval":)" + approval_text + R"(,"journal_path":)" +
                                        quoted(journal_) + "}}");
    }

    std::expected<json::Value, std::string> rollback() {
        return call("rollback_journal", R"({"request":{"journal_path":)" + quoted(journal_) + "}}");
    }

    fs::path journal_;
    int runs_ = 0;
    fs::path tree_;
    fs::path quarantine_;
    fs::path outside_;
    std::map<fs::path, std::string> outside_files_;
};

// An answer of the command: done, or failed items only, or (where the attack
// may already show before anything moves) refused by the simulation; never
// another error, which would mean the run stopped in the middle.
void expect_done_or_failed_items(const std::expected<json::Value, std::string>& answer,
                                 bool simulation_may_refuse = false) {
    if (!answer) {
        const bool refused =
            simulation_may_refuse && answer.error().starts_with("execution failed: simulation");
        EXPECT_TRUE(refused || answer.error().starts_with(
                                   "execution failed: execution completed with failed items"))
            << answer.error();
    }
}

TEST_F(ExecutionRacesTest, WithoutRenameFlagsAProgramRenamingInTheFolderLosesNothing) {
    constexpr int kFiles = 24;
    std::vector<fs::path> sources;
    for (int i = 0; i < kFiles; ++i) {
        const fs::path file =
            make_file(tree_ / "dup" / ("f" + std::to_string(i)), "file " + std::to_string(i));
        if (i % 2 == 0)
            sources.push_back(file);
    }
    const Contents before = contents_of({tree_});
    {
        zorvin::testing::RenameFlagsRefused no_flags;
        Attacker renamer([&, i = 0u]() mutable {
            ++i;
            exchange(tree_ / "dup" / ("f" + std::to_string(i % kFiles)),
                     tree_ / "dup" / ("f" + std::to_string((i * 7 + 5) % kFiles)));
        });
        expect_done_or_failed_items(execute(quarantine_plan(sources)));
    }
    EXPECT_EQ(contents_of({tree_}), before) << "every file once, none lost or doubled";
    for (const auto& entry : fs::recursive_directory_iterator(tree_))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
            << entry.path();
    const auto undone = rollback();
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(contents_of({tree_}), before);
}

TEST_F(ExecutionRacesTest, ASourceSwappedForAFolderIsNeverMovedAndRollbackStillWorks) {
    const fs::path source = make_file(tree_ / "docs/report.txt", "the report");
    make_file(tree_ / "docs/project/plan.txt", "a folder of the user");
    make_file(tree_ / "docs/project/more/notes.txt", "with other bytes");
    const fs::path other = make_file(tree_ / "docs/other.txt", "another file");
    const Contents before = contents_of({tree_});
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        {
            // The file's name holds the file, the folder, or the other file,
            // changing all the time.
            Attacker swapper([&, i = 0u]() mutable {
                ++i;
                exchange(source, tree_ / "docs" / (i % 2 ? "project" : "other.txt"));
            });
            expect_done_or_failed_items(execute(quarantine_plan({source})), true);
        }
        // Nothing but a regular file ever reached the quarantine.
        if (fs::exists(quarantine_)) {
            for (const auto& entry : fs::recursive_directory_iterator(quarantine_)) {
                if (!entry.is_directory()) {
                    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
                }
                EXPECT_NE(entry.path().filename(), "plan.txt") << "a user's folder quarantined";
            }
        }
        const auto undone = rollback();
        ASSERT_TRUE(undone) << undone.error();
        EXPECT_EQ(contents_of({tree_}), before);
        EXPECT_FALSE(fs::exists(quarantine_ / source.relative_path()));
        // Each name back to what it held when the row started, for the next
        // round.
        const fs::path project = tree_ / "docs/project";
        for (const fs::path& name : {source, other}) {
            if (fs::is_directory(name)) {
                ASSERT_TRUE(exchange(name, project));
            }
        }
        if (read_file(other) == "the report") {
            ASSERT_TRUE(exchange(source, other));
        }
    }
}

TEST_F(ExecutionRacesTest, AHardlinkTargetBeingWrittenKeepsEveryEdit) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(tree_ / "pair");
        const fs::path keeper = make_file(tree_ / "pair/keeper.log", "same start\n");
        const fs::path copy = make_file(tree_ / "pair/copy.log", "same start\n");
        const auto plan = zorvin::testing::sealed_plan(
            {planned(ActionType::Hardlink, "hardlink:0", keeper, copy)}, tree_);
        int saved = 0;
        {
            EditWriter writer(copy);
            expect_done_or_failed_items(execute(plan));
            saved = writer.saved();
        }
        expect_every_edit_in(read_file(copy), saved);
        EXPECT_EQ(read_file(keeper).substr(0, 11), "same start\n");
        std::cout << "round " << round << ": " << saved << " edits saved\n";
    }
}

// A second file system mounted inside the scanned folder, where the
// quarantine lies: the move becomes copy, verify, remove.
class AcrossFileSystems : public ExecutionRacesTest {
  protected:
    void SetUp() override {
        ExecutionRacesTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a tmpfs needs root";
        fs::create_directories(quarantine_);
        if (::mount("tmpfs", quarantine_.c_str(), "tmpfs", 0, "size=64m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_)
            ::umount2(quarantine_.c_str(), MNT_DETACH);
        ExecutionRacesTest::TearDown();
    }
    bool mounted_ = false;
};

TEST_F(AcrossFileSystems, AQuarantinedFileBeingWrittenKeepsEveryEdit) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(tree_ / "logs");
        for (const auto& entry : fs::directory_iterator(quarantine_))
            fs::remove_all(entry.path());
        const fs::path log = make_file(tree_ / "logs/app.log", std::string(200'000, 'l') + "\n");
        const fs::path calm = make_file(tree_ / "logs/old.log", "not written");
        int saved = 0;
        {
            EditWriter writer(log);
            expect_done_or_failed_items(execute(quarantine_plan({calm, log})));
            saved = writer.saved();
        }
        // Wherever the log is now, once, with every edit.
        const bool moved = !fs::exists(log);
        const fs::path now = moved ? quarantined(log) : log;
        EXPECT_EQ(fs::exists(quarantined(log)), moved) << "one copy only";
        expect_every_edit_in(read_file(now), saved);
        EXPECT_EQ(read_file(quarantined(calm)), "not written");
        std::cout << "round " << round << ": " << saved << " edits saved, the log "
                  << (moved ? "quarantined" : "kept") << "\n";
    }
}

TEST_F(ExecutionRacesTest, TheDataFolderThroughABindMountIsNeverQuarantined) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a bind mount needs root";
    const fs::path data = app_data_dir(context_values::identifier);
    make_file(data / "journals/another-run.json", "[]");
    make_file(data / "journals/another-run.receipts.jsonl", "");
    const fs::path view = zorvin::testing::make_dir(tree_ / "mounted");
    ASSERT_EQ(::mount(data.c_str(), view.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{view};
    const fs::path user_file = make_file(tree_ / "photos/a.jpg", "pixels");
    const plan::ActionPlan plan = quarantine_plan({user_file, view / "journals/another-run.json",
                                                   view / "journals/another-run.receipts.jsonl"});
    ASSERT_TRUE(remember_plan(plan));  // its record in the data folder is there before
    const Contents before = contents_of({tree_, data});
    const auto answer = execute(plan);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("SacredPathViolation"), std::string::npos) << answer.error();
    EXPECT_EQ(contents_of({tree_, data}), before);
    EXPECT_FALSE(fs::exists(quarantine_));
}

}  // namespace
}  // namespace zorvin::desktop::commands
