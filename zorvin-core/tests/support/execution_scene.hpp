// A tree of user files with a key file, a quarantine folder and a journal
// path, executed and rolled back through the real file system; and a second,
// real file system mounted for a test.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "support/executor_fixtures.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/process.hpp"
#include "zorvin/execution/executor.hpp"

namespace zorvin::testing {

using executor::execute_approved_plan;
using executor::ExecutionError;
using executor::ExecutionResult;
using executor::FileOps;
using executor::JournalEntry;
using executor::ReceiptContext;
using executor::rollback_journal;
using executor::RollbackError;
using executor::RollbackResult;
using executor::write_journal;
using plan::ActionType;

// A tree of user files, a key file, a quarantine folder and a journal path.
struct Scene {
    TempDir dir;
    fs::path key = dir / "config/signing_key.json";
    fs::path journal = dir / "app/journals/journal-1.json";
    fs::path quarantine = dir / "tree/.quarantine";
    fs::path receipts = dir / "app/journals/journal-1.receipts.jsonl";
    std::map<fs::path, std::string> hashes;
    std::map<fs::path, mode_t> modes;

    Scene() { write_key_file(key); }

    fs::path file(const std::string& rel, const std::string& content, mode_t mode = 0644) {
        const fs::path p = dir / "tree" / rel;
        fs::create_directories(p.parent_path());
        write_file(p, content, mode);
        hashes[p] = hash_of(p);
        modes[p] = mode;
        return p;
    }
    fs::path quarantined(const fs::path& p) const { return quarantine / p.relative_path(); }

    plan::ActionPlan quarantine_plan(const std::vector<fs::path>& files,
                                     std::optional<fs::path> root = std::nullopt) const {
        std::vector<plan::PlannedAction> actions;
        for (std::size_t i = 0; i < files.size(); ++i) {
            actions.push_back(planned(ActionType::Quarantine, "quarantine:" + std::to_string(i),
                                      files[i], quarantined(files[i])));
        }
        return sealed_plan(actions, root.value_or(dir / "tree"));
    }
    ReceiptContext context(FileOps& ops = FileOps::system()) const {
        return ReceiptContext::from_env_for(journal, key_env(key), ops).value();
    }
    ReceiptContext resumed(FileOps& ops = FileOps::system()) const {
        return ReceiptContext::resume_from_env_for(journal, key_env(key), ops).value();
    }
    std::expected<ExecutionResult, ExecutionError> execute(const plan::ActionPlan& p,
                                                           FileOps& ops = FileOps::system(),
                                                           std::optional<std::uint32_t> days = {}) {
        // Each run gets a journal of its own: an executed plan's journal is
        // never the next run's (a path holding anything else is the test's).
        for (int run = 2; fs::exists(journal) && executor::read_journal(journal); ++run) {
            const std::string name = "journal-" + std::to_string(run);
            journal = dir / "app/journals" / (name + ".json");
            receipts = dir / "app/journals" / (name + ".receipts.jsonl");
        }
        auto ctx = context(ops);
        return execute_approved_plan(approved(p), journal, {}, ctx, days, ops);
    }
    // Writes a hand-made journal and, for each entry with a digest, the
    // signed Pending receipt execution would have written before it.
    void write_vouched(const std::vector<JournalEntry>& entries) {
        ASSERT_TRUE(write_journal(journal, entries));
        auto ctx = context();
        for (const JournalEntry& e : entries) {
            if (e.content_hash) {
                ASSERT_TRUE(ctx.emit(receipts::ReceiptOpType::Execute, e.op_id, e.plan_id,
                                     *e.content_hash, "", receipts::ReceiptStatus::Pending));
            }
        }
    }
    std::expected<RollbackResult, RollbackError> rollback(FileOps& ops = FileOps::system()) {
        auto ctx = resumed(ops);
        return rollback_journal(journal, ctx, ops);
    }
    // Every file is back at its path with its content and mode.
    void expect_all_back() const {
        for (const auto& [p, h] : hashes) {
            SCOPED_TRACE(p.string());
            EXPECT_EQ(hash_of(p), h);
            EXPECT_EQ(mode_bits(p), modes.at(p));
            EXPECT_FALSE(fsops::exists_no_follow(quarantined(p)));
        }
    }
    // The receipts file passes the independent verifier.
    std::string verify(int chains) const {
        process::Command command;
        command.program = "/usr/bin/python3";
        command.args = {ZORVIN_TEST_DATA "/../tools/verify_receipts.py", receipts.string(),
                        key.string(), std::to_string(chains)};
        auto run = process::run(command);
        if (!run)
            return run.error().message();
        return run->stdout_text + run->stderr_text;
    }
};

// A second, real file system: a tmpfs mounted for the test (needs root).
class SecondFileSystem : public ::testing::Test {
  protected:
    TempDir mount_point;
    bool mounted = false;

    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "mounting a tmpfs needs root; cross-device moves are covered through "
                            "injected EXDEV instead";
        }
        if (::mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=64m") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        }
        mounted = true;
    }
    void TearDown() override {
        if (mounted) {
            ::umount2(mount_point.path().c_str(), MNT_DETACH);
        }
    }
};

}  // namespace zorvin::testing
