// Execution and rollback on real files: the journal and receipts they leave,
// failures injected at single steps, a second file system, a receipts file
// checked by an independent verifier, and runs killed at every step.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>

#include "support/execution_scene.hpp"
#include "support/executor_fixtures.hpp"
#include "support/journal_entry.hpp"
#include "support/rename_flags_seam.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/base/process.hpp"
#include "zorvin/execution/executor.hpp"

namespace zorvin::executor {
namespace {

namespace fs = std::filesystem;
using plan::ActionType;
using zorvin::testing::approved;
using zorvin::testing::Fault;
using zorvin::testing::FaultyOps;
using zorvin::testing::hash_of;
using zorvin::testing::hash_of_text;
using zorvin::testing::key_env;
using zorvin::testing::mode_bits;
using zorvin::testing::planned;
using zorvin::testing::read_file;
using zorvin::testing::Scene;
using zorvin::testing::sealed_plan;
using zorvin::testing::SecondFileSystem;
using zorvin::testing::Step;
using zorvin::testing::TempDir;
using zorvin::testing::write_file;
using zorvin::testing::write_key_file;

// Cuts the text at newlines and drops them, so "a\nb\n" gives two lines: the first search ends at
// 1, the next starts at 2 and ends at 3, and start then equals the size. An empty file gives no
// lines. Receipts and known keys are kept one to a line, which is why so many tests below use the
// size of this list as a record count.
std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> lines;
    std::string text = read_file(p);
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Parses the receipts file line by line in file order, so an index into the result is the position
// in the chain. value() throws on a line that does not parse, which fails the calling test at once
// instead of hiding a damaged receipt.
std::vector<receipts::SignedReceipt> receipts_in(const fs::path& p) {
    std::vector<receipts::SignedReceipt> out;
    const auto lines = lines_of(p);
    for (const auto& line : lines)
        out.push_back(receipts::SignedReceipt::from_jsonl(line).value());
    return out;
}

// The one receipt of `op_id` with `status` in the receipts file at `p`.
receipts::SignedReceipt receipt_for(const fs::path& p, const std::string& op_id,
                                    receipts::ReceiptStatus status) {
    // Collects every match instead of stopping at the first, so that a duplicate outcome for one
    // op_id is caught as well as an absent one.
    std::vector<receipts::SignedReceipt> found;
    for (auto& receipt : receipts_in(p))
        if (receipt.op_id == op_id && receipt.status == status)
            found.push_back(std::move(receipt));
    // This expectation is the real check, which is why several callers throw the result away with
    // a void cast. It does not stop the test: without a match an empty receipt is returned, so the
    // caller's own comparisons fail with a readable message instead of reading past an empty
    // vector.
    EXPECT_EQ(found.size(), 1u) << op_id;
    return found.empty() ? receipts::SignedReceipt{} : found.front();
}

// Another file system behind every rename from one folder to another, as
// with a quarantine on its own volume; a rename within one folder (a restored
// copy taking its name, a file moved aside before it is removed) works.
struct TwoDevices : FaultyOps {
    // Builds the error a real rename across file systems gives, kind CrossDevice with EXDEV. The
    // executor answers that kind by copying, checking and removing, as the tests that count
    // Step::Copy show. Another kind would end as a failed item instead.
    static std::unexpected<fsops::FsError> cross(const fs::path& from, const fs::path& to) {
        return std::unexpected(
            fsops::FsError(fsops::FsErrorKind::CrossDevice, "move", from, EXDEV, to));
    }
    std::expected<void, fsops::FsError> move_no_replace(const fs::path& from, const fs::path& to,
                                                        fsops::PendingFolders& later) override {
        // Equal parent folders mean one file system. The copy made under a private name beside its
        // target still has to be renamed into place, so refusing this case too would leave the
        // copying route no way to finish.
        if (from.parent_path() == to.parent_path()) {
            return FaultyOps::move_no_replace(from, to, later);
        }
        return cross(from, to);
    }
    std::expected<void, fsops::FsError> move_held(const fsops::OpenedFile& held,
                                                  const fs::path& from, const fs::path& to,
                                                  fsops::PendingFolders& later) override {
        // The same rule for the rename that carries an already opened file. Both entry points have
        // to refuse alike; if one let a rename through, that file would simply be moved and the
        // copy a test wants to exercise would not take place.
        if (from.parent_path() == to.parent_path()) {
            return FaultyOps::move_held(held, from, to, later);
        }
        return cross(from, to);
    }
};

// Reduces a journal to its statuses in entry order, so one comparison checks both how many entries
// there are and how each one ended. value() throws when the journal cannot be read, so an
// unreadable journal is not mistaken for an empty one.
std::vector<JournalStatus> statuses(const fs::path& journal) {
    std::vector<JournalStatus> out;
    const auto entries = read_journal(journal);
    for (const auto& e : entries.value())
        out.push_back(e.status);
    return out;
}

// The whole way there and back on three unlike files: a short one, one of 70,000 bytes and an
// empty one, each with its own mode and at its own folder depth. It checks the journal, then the
// receipts, then the restore, then a second rollback with nothing to do, and last a receipts file
// with one byte changed.
TEST(Execution, QuarantinesAndRollsBackWithJournalAndVerifiedReceipts) {
    Scene s;
    const auto a = s.file("a.txt", "alpha", 0640);
    const auto b = s.file("sub/b.jpg", std::string(70'000, 'b'), 0600);
    const auto c = s.file("sub/deeper/c", "", 0755);
    const auto p = s.quarantine_plan({a, b, c});

    auto result = s.execute(p);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->succeeded, 3u);
    EXPECT_EQ(result->failed, 0u);
    ASSERT_EQ(result->entries.size(), 3u);
    // What the run returns and what a later process would read from disk must be the same, since a
    // rollback in another process has only the journal file to go by.
    EXPECT_EQ(read_journal(s.journal).value(), result->entries);
    // The digest is compared three ways: the one in the entry, the one taken of the file at its
    // target, and the one the scene took when it made the file. Together they show that the
    // recorded digest belongs to the original bytes and that those bytes arrived.
    for (const auto& e : result->entries) {
        SCOPED_TRACE(e.source.string());
        EXPECT_EQ(e.status, JournalStatus::Complete);
        EXPECT_EQ(e.content_hash, s.hashes[e.source]);
        EXPECT_EQ(hash_of(*e.target), s.hashes[e.source]);
        EXPECT_EQ(e.inverse_action, ActionType::Move);
        // The inverse starts from where the file now lies, so its source is the target of the
        // action.
        EXPECT_EQ(e.inverse_source, e.target);
        // No retention period is given to this run, so no quarantine time is stamped. The test of
        // a second move plan passes 30 days and finds the time set.
        EXPECT_FALSE(e.quarantined_at);
        EXPECT_LE(*e.started_at, *e.completed_at);
        EXPECT_FALSE(fs::exists(e.source));
    }
    // Per action a Pending receipt before its move and a Complete one after
    // it. The outcomes of a batch of moves are recorded once the batch's
    // folders are on disk, so only the order within each status is fixed.
    auto executed = receipts_in(s.receipts);
    // Three actions with two receipts each. This has to be an ASSERT, because the loop below reads
    // the indices 0 to 5.
    ASSERT_EQ(executed.size(), 6u);
    std::vector<std::size_t> pending;
    std::vector<std::size_t> complete;
    // Sorts the positions by status. The order Pending x3, Complete x3 gives {0,1,2} and {3,4,5};
    // strictly alternating receipts give {0,2,4} and {1,3,5}. Both are accepted. Whatever is not
    // Pending lands in the second list, so the status is checked again for each pair below.
    for (std::size_t i = 0; i < 6; ++i)
        (executed[i].status == receipts::ReceiptStatus::Pending ? pending : complete).push_back(i);
    ASSERT_EQ(pending.size(), 3u);
    // The nth position of either list must belong to the nth journal entry. That fixes the order
    // within a status and, through the comparison of positions, that an intent stands in the file
    // before its own outcome.
    for (std::size_t n = 0; n < 3; ++n) {
        const JournalEntry& entry = result->entries[n];
        const auto& before = executed[pending[n]];
        const auto& after = executed[complete[n]];
        EXPECT_LT(pending[n], complete[n]);
        EXPECT_EQ(after.status, receipts::ReceiptStatus::Complete);
        EXPECT_EQ(before.op_id, entry.op_id);
        EXPECT_EQ(after.op_id, entry.op_id);
        EXPECT_EQ(before.inputs_hash, *entry.content_hash);
        EXPECT_EQ(after.inputs_hash, *entry.content_hash);
        // An intent has no output yet, so its outputs hash is empty. A move does not change the
        // bytes, so the outcome's output digest equals its input digest.
        EXPECT_EQ(before.outputs_hash, "");
        EXPECT_EQ(after.outputs_hash, *entry.content_hash);
    }
    EXPECT_EQ(s.verify(1), "ok 6 receipts, 1 chains\n");
    // The seed is in the key file only.
    const std::string seed = zorvin::testing::test_key().private_hex;
    EXPECT_EQ(read_file(s.receipts).find(seed), std::string::npos);
    EXPECT_EQ(read_file(s.journal).find(seed), std::string::npos);

    auto undone = s.rollback();
    ASSERT_TRUE(undone) << undone.error().message();
    // hash_verified counts the files whose digest was checked on the way back, here all three.
    // recovered stays 0 because no entry was left in progress.
    EXPECT_EQ(record::to_json(*undone).value(),
              "{\"rolled_back\":3,\"skipped\":0,\"hash_verified\":3,\"recovered\":0}");
    s.expect_all_back();
    EXPECT_EQ(statuses(s.journal), std::vector<JournalStatus>(3, JournalStatus::RolledBack));
    auto all = receipts_in(s.receipts);
    // Six receipts of the execution and three of the rollback. The indices 6 to 8 used below are
    // therefore the rollback's own.
    ASSERT_EQ(all.size(), 9u);
    // Newest entry first, each continuing the execution's chain.
    EXPECT_EQ(all[6].op_id, result->entries[2].op_id);
    EXPECT_EQ(all[8].op_id, result->entries[0].op_id);
    EXPECT_EQ(all[6].op_type, receipts::ReceiptOpType::Rollback);
    EXPECT_EQ(all[6].inputs_hash, *result->entries[2].content_hash);
    // The first rollback receipt points at the last one of the execution. The rollback continues
    // the chain instead of starting its own, so the verifier still counts one chain after nine
    // receipts.
    EXPECT_EQ(all[6].prev_receipt_hash, all[5].receipt_hash);
    EXPECT_EQ(s.verify(1), "ok 9 receipts, 1 chains\n");

    // Once more: nothing to do, nothing written.
    const std::string journal_before = read_file(s.journal);
    // A second rollback must be harmless. The entries are RolledBack by now, so each one is
    // skipped, and the journal is compared byte for byte because even rewriting it with equal
    // content in another form would be a write.
    auto again = s.rollback();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->skipped, 3u);
    EXPECT_EQ(again->rolled_back, 0u);
    EXPECT_EQ(read_file(s.journal), journal_before);
    EXPECT_EQ(lines_of(s.receipts).size(), 9u);

    // The verifier notices a changed byte.
    std::string tampered = read_file(s.receipts);
    // The text "op_id":" with its quotes and colon is 9 characters long, so the position found
    // plus 9 is the first character of the id. Flipping its lowest bit turns a 4 into a 5, for
    // example. The line keeps its length and shape, and the verifier has to find the change by
    // checking the content.
    tampered[tampered.find("\"op_id\":\"") + 9] ^= 1;
    write_file(s.receipts, tampered);
    // rfind with position 0 matches at the start only, so a result other than 0 means that the
    // verifier's answer does not begin with "ok".
    EXPECT_NE(s.verify(1).rfind("ok", 0), 0u);
}

// One plan is run three times with a different fault each time, and rolled back in between so that
// the next run finds the sources in place. The faults hit the hashing, the rename, and the flush
// after the rename, and each leaves a different trace in the journal.
TEST(Execution, ItemFailuresAreRecordedAndExecutionGoesOn) {
    Scene s;
    const auto a = s.file("a", "a");
    const auto b = s.file("b", "b");
    const auto c = s.file("c", "c");
    const auto p = s.quarantine_plan({a, b, c});

    FaultyOps unreadable;
    // The last argument ties the fault to b's path, so a and c are hashed normally. Hashing comes
    // before the intent is recorded, which is why this failure leaves neither an entry nor a
    // receipt.
    unreadable.faults = {Fault(Step::ContentHash, 1, EIO, "", "/tree/b")};
    auto hashed = s.execute(p, unreadable);
    ASSERT_FALSE(hashed);
    EXPECT_EQ(hashed.error().message(),
              "execution completed with failed items: 1 failed, 2 succeeded");
    EXPECT_EQ(hashed.error().failed_items(),
              (std::vector{
                  FailedItem{"quarantine:1", b.string(),
                             "IO error reading " + b.string() + ": Input/output error (os error 5)",
                             FailedItemKind::Other}}));
    auto entries = read_journal(s.journal).value();
    ASSERT_EQ(entries.size(), 2u);  // nothing for the unreadable source
    // With nothing recorded for b, the second entry is c. The receipts agree: two actions with two
    // receipts each make four.
    EXPECT_EQ(entries[1].source, c);
    EXPECT_EQ(lines_of(s.receipts).size(), 4u);
    ASSERT_TRUE(s.rollback());

    FaultyOps refused;
    // The first rename is a's. By then its intent is recorded, so unlike the hashing failure this
    // one stays in the journal, as Failed with the system's error text, and gets a Failed receipt
    // with the digest of the untouched source.
    refused.faults = {Fault(Step::Move, 1, EACCES)};
    auto denied = s.execute(p, refused);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().kind(), ExecutionError::Kind::CompletedWithFailures);
    EXPECT_EQ(denied.error().failed_items(),
              (std::vector{FailedItem{"quarantine:0", a.string(), "Permission denied (os error 13)",
                                      FailedItemKind::PermissionDenied}}));
    entries = read_journal(s.journal).value();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].status, JournalStatus::Failed);
    EXPECT_EQ(entries[0].error, "Permission denied (os error 13)");
    EXPECT_EQ(entries[1].status, JournalStatus::Complete);
    EXPECT_EQ(
        receipt_for(s.receipts, entries[0].op_id, receipts::ReceiptStatus::Failed).inputs_hash,
        s.hashes[a]);
    EXPECT_TRUE(fs::exists(a));
    auto undone = s.rollback();
    ASSERT_TRUE(undone);
    // The Failed entry moved nothing, so rollback skips it; the two Complete ones go back. Skipped
    // and rolled back together make up the three entries.
    EXPECT_EQ(undone->skipped, 1u);
    EXPECT_EQ(undone->rolled_back, 2u);
    s.expect_all_back();

    // A move whose folders could not be flushed is not known to be on disk:
    // it is moved back and fails as an item, never recorded Complete.
    FaultyOps unflushed;
    // The fourth argument names the operation that fails and shows up at the start of the error
    // text. Here the second rename itself goes through and the flush of its folder fails, so the
    // file has already left its place when the error arrives.
    unflushed.faults = {Fault(Step::Move, 2, EIO, "sync directory")};
    auto flushed = s.execute(p, unflushed);
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().message(),
              "execution completed with failed items: 1 failed, 2 succeeded");
    entries = read_journal(s.journal).value();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].status, JournalStatus::Failed);
    EXPECT_TRUE(entries[1].error->starts_with("sync directory " + b.string()));
    EXPECT_TRUE(entries[1].error->ends_with(": Input/output error (os error 5)"));
    // The proof that the rename was taken back: the entry is Failed, which rollback skips, so a
    // file left in the quarantine under such an entry would stay there.
    EXPECT_TRUE(fs::exists(b));
    ASSERT_TRUE(s.rollback());
    s.expect_all_back();
}

// The folders of a batch of moves that cannot be flushed end the run: those
// moves are not known to be on disk, so nothing records them done, and the
// next rollback settles them from what the disk holds.
TEST(Execution, FoldersThatCannotBeFlushedEndTheRunAndRollbackSettlesTheRest) {
    // The same fault is put first into the execution and then into the rollback. In both the
    // renames have been made but not flushed, and the status in the journal must stay at what it
    // was before: InProgress in one case, Complete in the other.
    for (const bool in_rollback : {false, true}) {
        SCOPED_TRACE(in_rollback ? "rollback" : "execution");
        Scene s;
        const auto p = s.quarantine_plan({s.file("a", "a"), s.file("b/b", "b"), s.file("c", "c")});
        FaultyOps unflushed;
        unflushed.faults = {Fault(Step::SyncFolders, 1, EIO)};
        // A generic lambda, because an execution and a rollback report errors of different types
        // that have only message() in common here. Only the two ends of the text are compared; the
        // folder named between them may be any one of the batch.
        const auto expected = [](const auto& error) {
            return error.message().starts_with("io: sync directory ") &&
                   error.message().ends_with(": Input/output error (os error 5)");
        };
        if (in_rollback) {
            // The execution runs without a fault, so the one in unflushed is met by the rollback
            // alone.
            ASSERT_TRUE(s.execute(p));
            auto stopped = s.rollback(unflushed);
            ASSERT_FALSE(stopped);
            EXPECT_TRUE(expected(stopped.error())) << stopped.error().message();
            EXPECT_EQ(statuses(s.journal), std::vector(3, JournalStatus::Complete));
        } else {
            auto stopped = s.execute(p, unflushed);
            ASSERT_FALSE(stopped);
            EXPECT_TRUE(expected(stopped.error())) << stopped.error().message();
            EXPECT_EQ(statuses(s.journal), std::vector(3, JournalStatus::InProgress));
            EXPECT_EQ(lines_of(s.receipts).size(), 3u) << "the Pending receipts alone";
        }
        auto undone = s.rollback();
        ASSERT_TRUE(undone) << undone.error().message();
        EXPECT_EQ(undone->rolled_back, 3u);
        // recovered counts the entries found InProgress. After the stopped execution that is all
        // three; after the stopped rollback the journal still says Complete, so it is none, even
        // though the files may already be back at their sources.
        EXPECT_EQ(undone->recovered, in_rollback ? 0u : 3u);
        s.expect_all_back();
        EXPECT_EQ(statuses(s.journal), std::vector(3, JournalStatus::RolledBack));
        // The two halves leave different numbers of receipts, so the expected count is taken from
        // the file. What is fixed is that the verifier accepts every one of them as a single
        // chain.
        EXPECT_EQ(s.verify(1),
                  "ok " + std::to_string(lines_of(s.receipts).size()) + " receipts, 1 chains\n");
    }
}

// A source whose every read fails (the process's own memory from address 0,
// bound over the file): a failed item naming the action, its source and the
// reading error; nothing is recorded for it, and the others go on.
TEST(Execution, ASourceThatCannotBeReadIsAFailedItemNamingIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "binding a file whose reads fail over a source needs root; the failure "
                        "injected at the hashing step is covered above";
    }
    Scene s;
    const auto a = s.file("a", "a");
    const auto b = s.file("b", "b");
    const auto c = s.file("c", "c");
    // The mount lies over b's name, so the executor opens b as usual and only its reads fail.
    // Unlike the injected fault in the test above, the error here comes from the kernel, through
    // the real reading code.
    ASSERT_EQ(::mount("/proc/self/mem", b.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    auto ran = s.execute(s.quarantine_plan({a, b, c}));
    // Taken off right after the run and before its result is checked, so that a failing check
    // cannot leave the mount behind for the clean-up of the folder. MNT_DETACH removes it from the
    // name even if something still holds it open.
    ASSERT_EQ(::umount2(b.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(),
              "execution completed with failed items: 1 failed, 2 succeeded");
    EXPECT_EQ(ran.error().failed_items(),
              (std::vector{
                  FailedItem{"quarantine:1", b.string(),
                             "IO error reading " + b.string() + ": Input/output error (os error 5)",
                             FailedItemKind::Other}}));
    // b leaves no entry, just as with the injected fault, so the journal holds a and c alone and
    // the receipts are two for each of them.
    EXPECT_EQ(statuses(s.journal), (std::vector{JournalStatus::Complete, JournalStatus::Complete}));
    EXPECT_EQ(lines_of(s.receipts).size(), 4u);
    auto undone = s.rollback();
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(undone->rolled_back, 2u);
    s.expect_all_back();
}

// A source that must not be read (a pipe, a link to a device, a file behind
// a folder link): the action is recorded as failed, naming what is in the
// way, nothing is read or moved, and the others go on.
TEST(Execution, SourcesThatMustNotBeReadAreRecordedFailures) {
    ::alarm(120);  // a pipe opened for reading would block: fail, never hang
    Scene s;
    const auto a = s.file("a", "a");
    const auto b = s.file("sub/b", "b");
    const auto c = s.file("c", "c");
    // The real file, or its folder, waits here outside the tree while something else stands at its
    // name. take_away must bring it back before the scene compares the files with their digests.
    const fs::path aside = s.dir / "aside";
    struct Row {
        const char* name;
        std::function<void()> plant;
        std::function<void()> take_away;
        std::string error;
    };
    // The lambdas capture a, b and aside by reference, so this table must stay in the scope where
    // those live. Each plant is undone by the take_away of its own row, which lets the rows share
    // one scene.
    const Row rows[] = {
        {"a named pipe",
         [&] {
             fs::rename(b, aside);
             ASSERT_EQ(::mkfifo(b.c_str(), 0600), 0);
         },
         [&] {
             fs::remove(b);
             fs::rename(aside, b);
         },
         "not a regular file: " + b.string()},
        {"a link to /dev/zero",
         [&] {
             // Reading through this link would deliver zeros without end, so a run that followed
             // it would not come back from hashing. The alarm set at the start of the test turns
             // that into a failure.
             fs::rename(b, aside);
             fs::create_symlink("/dev/zero", b);
         },
         [&] {
             fs::remove(b);
             fs::rename(aside, b);
         },
         "symbolic link refused: " + b.string()},
        {"its folder swapped for a link",
         [&] {
             // b itself is an ordinary file here and only its folder is a link, so looking at the
             // last part of the path is not enough. The error names the folder, the part that is
             // the link, and not the file.
             fs::rename(b.parent_path(), aside);
             fs::create_directory_symlink(aside, b.parent_path());
         },
         [&] {
             fs::remove(b.parent_path());
             fs::rename(aside, b.parent_path());
         },
         "symbolic link refused: " + b.parent_path().string()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the journal and receipts of the previous row; the counts below hold for a single
        // run.
        fs::remove_all(s.dir / "app");
        row.plant();
        auto ran = s.execute(s.quarantine_plan({a, b, c}));
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().message(),
                  "execution completed with failed items: 1 failed, 2 succeeded");
        const auto entries = read_journal(s.journal).value();
        // Three entries, where a failed read leaves only two: a source refused for what it is gets
        // its intent recorded and then a Failed outcome. The entry has no content hash, because
        // nothing was read.
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[1].status, JournalStatus::Failed);
        EXPECT_EQ(entries[1].error, row.error);
        EXPECT_FALSE(entries[1].content_hash);
        // Two receipts for each of the three actions, the refused one included. The two calls
        // after this line check, by their own expectation, that its pair is one Pending and one
        // Failed.
        EXPECT_EQ(receipts_in(s.receipts).size(), 6u);
        (void)receipt_for(s.receipts, entries[1].op_id, receipts::ReceiptStatus::Pending);
        (void)receipt_for(s.receipts, entries[1].op_id, receipts::ReceiptStatus::Failed);
        // The rollback runs while the obstacle is still in place, so it must restore a and c
        // without touching what stands at b's name. Only then does take_away put b back for the
        // comparison with the digests.
        auto undone = s.rollback();
        ASSERT_TRUE(undone) << undone.error().message();
        EXPECT_EQ(undone->rolled_back, 2u);
        row.take_away();
        s.expect_all_back();
    }
    ::alarm(0);
}

// A run ended between an action's recorded intent and its step, and a disk
// that fills at the second move: each leaves a record rollback resolves.
TEST(Execution, AStepCutShortAndAFullDiskLeaveARecordThatRollsBack) {
    // The sizes matter below. They are 5, 3 and 1 bytes, 9 in all, and 4 once the first file has
    // moved.
    Scene s;
    const auto a = s.file("a", "12345");
    const auto b = s.file("b", "678");
    const auto c = s.file("c", "9");
    const auto p = s.quarantine_plan({a, b, c});

    // The first target's folder cannot be made: its Pending receipt and
    // InProgress entry are written, and no file is moved.
    FaultyOps cut_short;
    // The path part limits the fault to folders below the quarantine, so creating the folder of
    // the journal is not affected. A folder that cannot be made ends the whole run with an io
    // error instead of failing one item.
    cut_short.faults = {Fault(Step::CreateDirectories, 1, EIO, "", "/tree/.quarantine/")};
    auto stopped = s.execute(p, cut_short);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "io: create dir " +
                                             s.quarantined(a).parent_path().string() +
                                             ": Input/output error (os error 5)");
    // One entry for a plan of three actions: the run ended at the first, and the other two do not
    // appear in the journal.
    EXPECT_EQ(statuses(s.journal), std::vector{JournalStatus::InProgress});
    EXPECT_EQ(receipts_in(s.receipts).back().status, receipts::ReceiptStatus::Pending);
    EXPECT_TRUE(fs::exists(a));
    auto resolved = s.rollback();
    ASSERT_TRUE(resolved);
    // The entry is InProgress, its source is in place and nothing is at its target, so the step
    // did not happen. Rollback counts it as recovered and as skipped, and settles it as Failed; no
    // file is touched and so no digest is verified.
    EXPECT_EQ(record::to_json(*resolved).value(),
              "{\"rolled_back\":0,\"skipped\":1,\"hash_verified\":0,\"recovered\":1}");
    EXPECT_EQ(statuses(s.journal), std::vector{JournalStatus::Failed});

    FaultyOps fills;
    // ENOSPC is not treated as one item's bad luck: the second action is recorded as Failed and
    // the run ends there, which is why the journal has two entries and none for c.
    fills.faults = {Fault(Step::Move, 2, ENOSPC)};
    auto full = s.execute(p, fills);
    ASSERT_FALSE(full);
    // The sources still in place: b and c.
    EXPECT_EQ(full.error().message(), "disk full \u2014 needed 4 bytes but only 0 available");
    EXPECT_EQ(statuses(s.journal), (std::vector{JournalStatus::Complete, JournalStatus::Failed}));
    EXPECT_EQ(read_journal(s.journal).value()[1].error, "No space left on device (os error 28)");
    ASSERT_TRUE(s.rollback());
    s.expect_all_back();

    FaultyOps short_disk;
    // One byte short of the 9 the plan needs. This time the simulation finds it before the run
    // starts, so the error carries the simulation's result and not a failed step.
    short_disk.free_space = 8;
    auto refused = s.execute(p, short_disk);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message().rfind("simulation failed: SimulationResult {", 0), 0u);
    EXPECT_NE(
        refused.error().message().find("InsufficientSpace { needed_bytes: 9, available_bytes: 8 }"),
        std::string::npos);
}

TEST(Execution, ReportsProgressAndAPersonsStopEndsAfterTheActionAtHand) {
    Scene s;
    // The files hold 10, 20, 30, 40 and 50 bytes, 150 in all. Unequal sizes make the byte counts
    // in the progress reports tell which file was just finished.
    std::vector<fs::path> files;
    for (int i = 0; i < 5; ++i)
        files.push_back(s.file("f" + std::to_string(i), std::string(10 * (i + 1), 'x')));
    const auto p = s.quarantine_plan(files);

    // The person presses Stop while the second action runs (from another
    // thread in the window; here from inside the step).
    std::atomic<bool> stop{false};
    std::vector<RunProgress> seen;
    RunWatch watch;
    watch.stop = &stop;
    FaultyOps ops;
    // Runs after each step. The path reported for a move is its source, so this sets the flag once
    // the second file has been renamed but before its outcome is recorded: the moment at which an
    // action must still be allowed to finish.
    ops.after = [&](Step step, const fs::path& path) {
        if (step == Step::Move && path == files[1])
            stop = true;
    };
    watch.progress = [&](const RunProgress& now) { seen.push_back(now); };
    auto ctx = s.context(ops);
    // Called directly and not through the scene's helper, because the watch with its stop flag and
    // its progress callback has to be handed in.
    auto stopped =
        execute_approved_plan(approved(p), s.journal, {}, ctx, std::nullopt, ops, {}, watch);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), ExecutionError::Kind::Stopped);
    EXPECT_EQ(stopped.error().message(),
              "execution stopped on request after 2 of 5 actions; the rest were not started");
    // Each report holds actions done, actions in all, bytes done and bytes in all. The first comes
    // before anything is done; then 10 bytes, then 10 + 20 = 30. No report follows the stop.
    EXPECT_EQ(seen, (std::vector<RunProgress>{{0, 5, 0, 150}, {1, 5, 10, 150}, {2, 5, 30, 150}}));
    // The action at hand finished; the journal names the three not started.
    const auto entries = read_journal(s.journal).value();
    ASSERT_EQ(entries.size(), 5u);
    // Pending here means declared but not begun. It differs from InProgress, which rollback has to
    // settle by looking at the disk; a Pending entry it can simply skip.
    EXPECT_EQ(statuses(s.journal),
              (std::vector{JournalStatus::Complete, JournalStatus::Complete, JournalStatus::Pending,
                           JournalStatus::Pending, JournalStatus::Pending}));
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(entries[i].source, files[i]);
        EXPECT_EQ(entries[i].error, "not started: the run was stopped");
        EXPECT_FALSE(entries[i].started_at);
        EXPECT_TRUE(fs::exists(files[i]));
    }
    // All five intents were recorded together before the first step: the
    // three not started keep the op_ids of their Pending receipts, which no
    // outcome follows; the two done have Pending and Complete.
    EXPECT_EQ(receipts_in(s.receipts).size(), 7u);
    // Five intents and two outcomes make the seven receipts. The outer loop asks for exactly one
    // Pending per entry, and the inner one lets a further receipt pass only if it is the Complete
    // one of the first two actions.
    for (std::size_t i = 0; i < 5; ++i) {
        (void)receipt_for(s.receipts, entries[i].op_id, receipts::ReceiptStatus::Pending);
        for (const auto& receipt : receipts_in(s.receipts)) {
            if (receipt.op_id == entries[i].op_id &&
                receipt.status != receipts::ReceiptStatus::Pending) {
                EXPECT_TRUE(i < 2 && receipt.status == receipts::ReceiptStatus::Complete) << i;
            }
        }
    }
    EXPECT_EQ(s.verify(1), "ok 7 receipts, 1 chains\n");

    seen.clear();
    // The same watch serves the rollback, so its flag has to be cleared first. Left set, it would
    // stop the rollback before its first entry.
    stop = false;
    auto resumed = s.resumed();
    auto undone = rollback_journal(s.journal, resumed, FileOps::system(), watch);
    ASSERT_TRUE(undone) << undone.error().message();
    // The byte total in the reports below is 30 and not 150, because only the two files that moved
    // have anything to bring back. Entries five, four and three are skipped without adding bytes;
    // then f1 adds 20 and f0 adds 10.
    EXPECT_EQ(record::to_json(*undone).value(),
              "{\"rolled_back\":2,\"skipped\":3,\"hash_verified\":2,\"recovered\":0}");
    // Newest entry first: the three not started, then the two that moved.
    EXPECT_EQ(seen, (std::vector<RunProgress>{{0, 5, 0, 30},
                                              {1, 5, 0, 30},
                                              {2, 5, 0, 30},
                                              {3, 5, 0, 30},
                                              {4, 5, 20, 30},
                                              {5, 5, 30, 30}}));
    s.expect_all_back();
}

// Stop pressed once k entries are settled (before the start, half-way, after
// the last): no further entry begins, what went back stays back and recorded,
// and a second rollback brings every file back with its bytes.
TEST(Execution, APersonsStopEndsARollbackAfterTheEntryAtHandAndASecondRollbackRestoresTheRest) {
    constexpr std::uint64_t kFiles = 6;
    // 0 stops before the first entry, 4 in the middle, and 6 after the last. Each case gets a
    // scene of its own, since the files and the journal end up in a different state.
    for (const std::uint64_t k : {std::uint64_t{0}, std::uint64_t{4}, kFiles}) {
        SCOPED_TRACE(k);
        Scene s;
        std::vector<fs::path> files;
        for (std::uint64_t i = 0; i < kFiles; ++i)
            files.push_back(s.file("f" + std::to_string(i), std::string(100 + i, 'a' + i)));
        ASSERT_TRUE(s.execute(s.quarantine_plan(files)));

        std::atomic<bool> stop{false};
        std::vector<std::uint64_t> seen;
        RunWatch watch;
        watch.stop = &stop;
        // The callback also reports the start, with 0 entries done. That first call is what sets
        // the flag for k = 0, before an entry has been begun.
        watch.progress = [&](const RunProgress& now) {
            seen.push_back(now.entries_done);
            if (now.entries_done == k)
                stop = true;
        };
        auto resumed = s.resumed();
        auto first = rollback_journal(s.journal, resumed, FileOps::system(), watch);
        // Counts the files that are at their own names again, independently of what the journal
        // claims. Both counts are compared with k below, so disk and journal have to agree.
        const auto back = [&] {
            std::uint64_t n = 0;
            for (const auto& f : files)
                n += fs::exists(f) ? 1 : 0;
            return n;
        };
        // A stop that arrives after the last entry has nothing left to prevent, so the rollback
        // reports success and not a stop.
        if (k == kFiles) {
            ASSERT_TRUE(first) << first.error().message();
            EXPECT_EQ(first->rolled_back, kFiles);
        } else {
            ASSERT_FALSE(first);
            EXPECT_EQ(first.error().kind(), RollbackError::Kind::Stopped);
            EXPECT_EQ(first.error().message(), "rollback stopped on request after " +
                                                   std::to_string(k) + " of 6 entries; " +
                                                   "roll back again to restore the rest");
            EXPECT_EQ(seen.back(), k) << "no further entry was begun";
            EXPECT_EQ(back(), k);
            std::uint64_t rolled = 0;
            const auto entries = read_journal(s.journal).value();
            for (const auto& e : entries)
                rolled += e.status == JournalStatus::RolledBack ? 1 : 0;
            EXPECT_EQ(rolled, k) << "what went back is recorded";
            // While a run is under way its records are in the log beside the journal, and
            // finishing writes the journal file whole and removes the log. A stop requested by a
            // person is an orderly end, so it must finish the journal too.
            EXPECT_FALSE(fs::exists(journal_log_path(s.journal))) << "the journal was finished";

            auto rest = s.rollback();
            ASSERT_TRUE(rest) << rest.error().message();
            // For k = 4 the second rollback restores 2 and skips the 4 entries already marked
            // RolledBack; the two counts add up to 6 for k = 0 as well.
            EXPECT_EQ(rest->rolled_back, kFiles - k);
            EXPECT_EQ(rest->skipped, k);
        }
        s.expect_all_back();
        EXPECT_EQ(statuses(s.journal),
                  std::vector<JournalStatus>(kFiles, JournalStatus::RolledBack));
        EXPECT_EQ(s.verify(1).rfind("ok ", 0), 0u) << s.verify(1);
    }
}

// Something takes the target's name at two different moments: before the executor's own check of
// the target, and after it. The first is found by the check, the second only by the rename, which
// refuses to replace. Both must end in the same message and leave the newcomer alone.
TEST(Execution, NeverWritesOverWhatAppearsAtATarget) {
    Scene s;
    const auto a = s.file("a", "a");
    const auto b = s.file("b", "b");
    const auto p = s.quarantine_plan({a, b});

    // Appears between the simulation and the action's own check.
    FaultyOps early;
    // Uses the first receipt written as the signal that the simulation is over. The test for
    // presence must not follow links: the planted link dangles, so fs::exists would report nothing
    // there, and the next receipt would try to create the link a second time and throw.
    early.after = [&](Step step, const fs::path& path) {
        if (step == Step::Append && path == s.receipts &&
            !fsops::exists_no_follow(s.quarantined(b))) {
            fs::create_directories(s.quarantined(b).parent_path());
            fs::create_symlink("/nonexistent", s.quarantined(b));
        }
    };
    auto collided = s.execute(p, early);
    ASSERT_FALSE(collided);
    // An occupied target ends the run with an error of its own and is not listed among failed
    // items.
    EXPECT_EQ(collided.error().message(), "path collision at target: " + s.quarantined(b).string());
    EXPECT_TRUE(fs::is_symlink(s.quarantined(b)));  // the dangling link stays as it was
    ASSERT_TRUE(s.rollback());
    // Clears the target so that the next run of the same plan passes the simulation.
    fs::remove(s.quarantined(b));

    // Appears after the check at the step, just before the rename: the
    // kernel refuses.
    FaultyOps late;
    // The folder of the target is made after the target was found free and before the rename, so
    // this hook lands exactly in that gap. The check inside it makes the file only once.
    late.after = [&](Step step, const fs::path& path) {
        if (step == Step::CreateDirectories && path == s.quarantined(a).parent_path() &&
            !fs::exists(s.quarantined(a))) {
            // Has no effect when the folder is already there; it keeps the hook from depending on
            // whether the step had to create it.
            fs::create_directories(s.quarantined(a).parent_path());
            write_file(s.quarantined(a), "someone else's");
        }
    };
    auto refused = s.execute(p, late);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "path collision at target: " + s.quarantined(a).string());
    EXPECT_EQ(read_file(s.quarantined(a)), "someone else's");
    EXPECT_EQ(read_file(a), "a");
    // The late collision is met after the intent was recorded, so the entry and its last receipt
    // are Failed. The single entry shows that b was not begun.
    EXPECT_EQ(statuses(s.journal), std::vector{JournalStatus::Failed});
    EXPECT_EQ(receipts_in(s.receipts).back().status, receipts::ReceiptStatus::Failed);
}

// The intents of the three actions are recorded together before the first
// step. What happens to the third's source or target during the first step
// ends the run at the third, as the checks would have had they come then:
// nothing in the journal for it, its Pending receipt without an outcome.
TEST(Execution, AChangeBetweenAnIntentAndItsStepEndsTheRunThere) {
    // One way of disturbing the third action. The message is a function and not a string, because
    // the paths in it are known only once the loop below has made its scene.
    struct Case {
        const char* what;
        std::function<void(Scene&, const fs::path&)> change;
        std::string (*message)(Scene&, const fs::path&);
    };
    const std::vector<Case> cases = {
        {"the source vanishes", [](Scene&, const fs::path& p) { fs::remove(p); },
         [](Scene&, const fs::path& p) { return "source file missing: " + p.string(); }},
        {"the target is taken",
         [](Scene& s, const fs::path& p) { write_file(s.quarantined(p), "someone else's"); },
         [](Scene& s, const fs::path& p) {
             return "path collision at target: " + s.quarantined(p).string();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        const std::vector<fs::path> files = {s.file("a", "a"), s.file("b", "b"), s.file("c", "c")};
        FaultyOps ops;
        // The first file's rename is the trigger. At that point all three intents are already on
        // record, while the third action has not been looked at again, so the change falls between
        // its intent and its step.
        ops.after = [&](Step step, const fs::path& path) {
            if (step == Step::Move && path == files[0])
                c.change(s, files[2]);
        };
        auto ended = s.execute(s.quarantine_plan(files), ops);
        ASSERT_FALSE(ended);
        EXPECT_EQ(ended.error().message(), c.message(s, files[2]));
        const auto entries = read_journal(s.journal).value();
        EXPECT_EQ(statuses(s.journal), std::vector(2, JournalStatus::Complete));
        const auto receipts = receipts_in(s.receipts);
        // Three intents and the outcomes of the first two actions. The intents are written first
        // and in plan order, so index 2 is the intent of the third action.
        ASSERT_EQ(receipts.size(), 5u);
        const auto& third = receipts[2];
        EXPECT_EQ(third.status, receipts::ReceiptStatus::Pending);
        // The digest was taken before the change, so it is that of the original bytes even in the
        // case where the file is gone afterwards.
        EXPECT_EQ(third.inputs_hash, s.hashes.at(files[2]));
        // Compares addresses to leave out the intent itself: its op_id must not turn up in another
        // receipt, nor, in the next loop, in a journal entry.
        for (const auto& receipt : receipts)
            EXPECT_TRUE(receipt.op_id != third.op_id || &receipt == &third);
        for (const auto& e : entries)
            EXPECT_NE(e.op_id, third.op_id);
        EXPECT_EQ(s.verify(1), "ok 5 receipts, 1 chains\n");
        // Separates the two cases. With the target taken the source is still there and must be
        // unchanged. With the source removed by the test it cannot come back, so its digest is
        // dropped, or expect_all_back would look for it.
        if (fs::exists(files[2])) {
            EXPECT_EQ(read_file(files[2]), "c");
        } else {
            s.hashes.erase(files[2]);
        }
        if (fs::exists(s.quarantined(files[2]))) {
            EXPECT_EQ(read_file(s.quarantined(files[2])), "someone else's");
        }
        auto undone = s.rollback();
        ASSERT_TRUE(undone) << undone.error().message();
        EXPECT_EQ(undone->rolled_back, 2u);
        // Removes the planted file in one case; in the other nothing is there and fs::remove just
        // returns false.
        fs::remove(s.quarantined(files[2]));
        s.expect_all_back();
    }
}

// Two actions of one plan that share a path: the second is looked at only
// once the first is done, so it ends the run as it always did, with nothing
// recorded for it.
TEST(Execution, ActionsThatShareAPathAreCheckedOneAfterTheOther) {
    // In contrast to the test above, no intent of the second action may exist here. Its check
    // depends on what the first one does to the shared path, so it cannot be declared in the same
    // batch.
    Scene s;
    const auto a = s.file("a", "a");
    const auto b = s.file("b", "b");
    const fs::path t = s.quarantine / "t";
    struct Case {
        const char* what;
        std::vector<plan::PlannedAction> actions;
        std::string message;
    };
    // In the first case both actions want the target t; in the second both want the source a.
    // After the first action t is taken or a is gone, and the second must report exactly that.
    const std::vector<Case> cases = {
        {"one target",
         {planned(ActionType::Quarantine, "q0", a, t), planned(ActionType::Quarantine, "q1", b, t)},
         "path collision at target: " + t.string()},
        {"one source",
         {planned(ActionType::Quarantine, "q0", a, t),
          planned(ActionType::Quarantine, "q1", a, s.quarantine / "u")},
         "source file missing: " + a.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ended = s.execute(sealed_plan(c.actions, s.dir / "tree"));
        ASSERT_FALSE(ended);
        EXPECT_EQ(ended.error().message(), c.message);
        EXPECT_EQ(statuses(s.journal), std::vector{JournalStatus::Complete});
        // An intent and an outcome for the first action. A third receipt would mean that the
        // second one was declared before it was checked.
        EXPECT_EQ(receipts_in(s.receipts).size(), 2u);
        ASSERT_TRUE(s.rollback());
        s.expect_all_back();
    }
}

TEST(Execution, SecondRunOfAMovePlanIsRefusedBeforeWriting) {
    Scene s;
    const auto a = s.file("a", "a");
    const auto p =
        sealed_plan({planned(ActionType::Move, "m", a, s.dir / "tree/moved/a")}, s.dir / "tree");
    ASSERT_TRUE(s.execute(p, FileOps::system(), 30));
    // Read before the second attempt. value() and at() throw when the journal cannot be read or is
    // empty, so the checks below do not run on a made-up entry.
    const auto entry = read_journal(s.journal).value().at(0);
    // A retention period is stamped from the completion time.
    EXPECT_EQ(entry.ttl_days, 30u);
    EXPECT_EQ(entry.quarantined_at, entry.completed_at);
    // 30 days of 86,400 seconds are 2,592,000 seconds, counted from the completion and not from
    // the start of the action.
    EXPECT_EQ(entry.purge_eligible_at->seconds - entry.completed_at->seconds, 2'592'000);
    // Remembers the path and the bytes of the first run's journal, so that the last check compares
    // that very file whatever path the scene holds after the second attempt.
    const fs::path first = s.journal;
    const std::string journal = read_file(first);
    auto second = s.execute(p);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), ExecutionError::Kind::SimulationFailed);
    // The repeated move has two problems at once, a source that is gone and a target that is
    // occupied, and the simulation must list both and not stop at the first.
    EXPECT_NE(second.error().message().find("SourceMissing"), std::string::npos);
    EXPECT_NE(second.error().message().find("PathCollision"), std::string::npos);
    EXPECT_EQ(read_file(first), journal);
}

TEST(Execution, ASecondRunOfOneJournalIsRefusedWhileTheFirstHoldsIt) {
    Scene s;
    const auto a = s.file("a", "a");
    const auto p = s.quarantine_plan({a});
    // The first run is another process holding the lock.
    int ready[2];
    // The child writes one byte here once it has tried to take the lock. The parent blocks in read
    // until then, so the two attempts below start with the lock surely held and no sleep is
    // needed.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        // The lock object lives on the child's stack while pause() waits, so the lock is held
        // until the process is killed. The byte is 1 if it was obtained and 0 if not, and the
        // parent insists on 1.
        auto lock = JournalLock::acquire(s.journal);
        char byte = lock ? 1 : 0;
        (void)::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1);
    // Both results are collected first and examined only after the holder has been killed and
    // reaped, so that a failing expectation does not leave the child waiting.
    auto refused = s.execute(p);
    auto rollback_refused = s.rollback();
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "journal: another execution or rollback of " +
                                             s.journal.string() + " is running (it holds " +
                                             s.journal.string() +
                                             ".lock); wait for it to finish, then try again");
    EXPECT_TRUE(fs::exists(a));
    // The refusal came before the journal was created: waiting runs leave no empty file behind
    // that could be taken for a run.
    EXPECT_FALSE(fs::exists(s.journal));
    ASSERT_FALSE(rollback_refused);
    EXPECT_EQ(rollback_refused.error().kind(), RollbackError::Kind::Io);  // no journal yet

    // Once the holder is gone the lock is free again.
    ASSERT_TRUE(s.execute(p));
}

// Ends the test process if a step that must answer at once waits instead
// (opening a pipe, reading a device): a hang becomes a failure, not a stall.
struct Deadline {
    // Relies on the default action of SIGALRM, which ends the process. A process has only one
    // alarm, so a second Deadline inside the lifetime of the first would replace it, and its
    // destructor would cancel both.
    explicit Deadline(unsigned seconds) { ::alarm(seconds); }
    ~Deadline() { ::alarm(0); }
};

// Each row points the journal, or the receipts file whose name is derived from it, at something
// else: a file of the plan, a user's file, a link, a pipe. The refusal must come first, so every
// file keeps its digest and the quarantine folder is not even created.
TEST(Execution, AJournalOrReceiptsPathThatIsNotItsOwnFileIsRefusedBeforeAnythingMoves) {
    struct Row {
        const char* name;
        // Plants what the row needs; returns the journal path to run with.
        std::function<fs::path(Scene&, const fs::path& source, const fs::path& target)> setup;
        std::string error;  // a part of the error message
    };
    // The rows name only a part of the message, the part that tells which rule refused. This keeps
    // a row from passing because some other check happened to object.
    const Row rows[] = {
        {"the plan's source", [](Scene&, const fs::path& a, const fs::path&) { return a; },
         "journal: journal path "},
        {"the source spelled with ./ and //",
         [](Scene&, const fs::path& a, const fs::path&) {
             // The same file under another spelling. Comparing the two path strings would find
             // them different.
             return fs::path(a.parent_path().string() + "/.//" + a.filename().string());
         },
         "names the plan's source"},
        {"a hard link to the source",
         [](Scene& s, const fs::path& a, const fs::path&) {
             // Neither the path nor its cleaned-up form equals the source here; only the identity
             // of the file on disk shows that both names reach the same one.
             const fs::path link = s.dir / "elsewhere/j.json";
             fs::create_directories(link.parent_path());
             fs::create_hard_link(a, link);
             return link;
         },
         "names the plan's source"},
        {"the plan's target, in a folder not there yet",
         [](Scene&, const fs::path&, const fs::path& target) { return target; },
         "names the plan's target"},
        {"a journal whose receipts file is the source",
         [](Scene&, const fs::path& a, const fs::path&) { return a.parent_path() / "r.json"; },
         "receipts path "},
        {"a user's file that is not a journal",
         [](Scene& s, const fs::path&, const fs::path&) {
             return s.file("notes/todo.json", "{\"buy\": \"milk\"}");
         },
         "holds something that is not a journal"},
        {"a link to a user's file",
         [](Scene& s, const fs::path&, const fs::path&) {
             // The linked file holds an empty list, which is what the file of a journal in
             // progress holds too. Its content would pass, so the refusal can only come from the
             // link.
             const fs::path kept = s.file("notes/kept.json", "[]");
             const fs::path link = s.dir / "app/journals/link.json";
             fs::create_directories(link.parent_path());
             fs::create_symlink(kept, link);
             return link;
         },
         "a symbolic link, which is not followed"},
        {"a named pipe",
         [](Scene& s, const fs::path&, const fs::path&) {
             const fs::path pipe = s.dir / "app/journals/pipe.json";
             fs::create_directories(pipe.parent_path());
             // An EXPECT and not an ASSERT, since ASSERT returns without a value and this lambda
             // has to return a path.
             EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
             return pipe;
         },
         "not a regular file"},
        {"a link to a device",
         [](Scene& s, const fs::path&, const fs::path&) {
             const fs::path link = s.dir / "app/journals/zero.json";
             fs::create_directories(link.parent_path());
             fs::create_symlink("/dev/zero", link);
             return link;
         },
         "a symbolic link, which is not followed"},
        {"a receipts file that is a user's file",
         [](Scene& s, const fs::path&, const fs::path&) {
             // Only the receipts file is planted. The journal at log.json does not exist and would
             // be acceptable, so the refusal shows that the neighbour is examined as well.
             s.file("notes/log.receipts.jsonl", "not a receipt\n");
             return s.dir / "tree/notes/log.json";
         },
         "receipt: receipt canonicalization failed: jsonl parse: "},
        {"a receipts file that is a pipe",
         [](Scene& s, const fs::path&, const fs::path&) {
             fs::create_directories(s.dir / "app/journals");
             EXPECT_EQ(::mkfifo((s.dir / "app/journals/p.receipts.jsonl").c_str(), 0600), 0);
             return s.dir / "app/journals/p.json";
         },
         "receipt: receipt write failed: read receipt file "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene s;
        // The odd name serves one row: a journal at r.json gets r.receipts.jsonl beside it for its
        // receipts, and that is this source.
        const auto a = s.file("r.receipts.jsonl", "");
        const auto b = s.file("b.txt", "beta");
        const auto p = s.quarantine_plan({a, b});
        s.journal = row.setup(s, a, s.quarantined(a));
        // Copied after the setup, so files that a row adds through the scene are compared as well
        // as the two in the plan.
        const std::map<fs::path, std::string> before = s.hashes;
        // Ends with each turn of the loop, so a row has 60 seconds to itself and one that blocks
        // on a pipe or reads a device without end is stopped.
        Deadline deadline(60);
        auto refused = s.execute(p);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().message().find(row.error), std::string::npos)
            << refused.error().message();
        for (const auto& [path, hash] : before) {
            SCOPED_TRACE(path.string());
            EXPECT_EQ(hash_of(path), hash);
        }
        // b is a harmless file that could have been moved. The absence of the quarantine folder
        // shows that the run did not begin with it before it refused.
        EXPECT_FALSE(fs::exists(s.quarantine));
    }
}

// Files the program needs for its own work must be recognised by what they are, however the plan
// reaches them: by their own path, a hard link, a linked folder or a bind mount. They must be
// refused both as something to quarantine and as something to replace by a link.
TEST(Execution, TheSigningKeyTheJournalsAndTheDataFolderAreNeverQuarantined) {
    struct Row {
        const char* name;
        // The file a plan tries to quarantine (or to replace by a link);
        // none: the row cannot be made here.
        std::function<std::optional<fs::path>(Scene&)> setup;
        bool hardlink_target = false;
    };
    // The data folder reached through a bind mount inside the tree: another
    // device path, the same folder.
    const auto bind_mounted = [](Scene& s) -> std::optional<fs::path> {
        // The journal is made before the mount, so that it shows up through tree/mounted.
        // Returning nothing when the mount fails or the test lacks root makes the loop skip the
        // row with a note instead of failing.
        fs::create_directories(s.dir / "app/journals");
        write_file(s.dir / "app/journals/journal-0.json", "[]");
        fs::create_directories(s.dir / "tree/mounted");
        if (::geteuid() != 0 || ::mount((s.dir / "app").c_str(), (s.dir / "tree/mounted").c_str(),
                                        nullptr, MS_BIND, nullptr) != 0) {
            return std::nullopt;
        }
        return s.dir / "tree/mounted/journals/journal-0.json";
    };
    // Used by two rows, once as the source of a quarantine and once as the file a hard link would
    // replace.
    const auto older_journal = [](Scene& s) -> std::optional<fs::path> {
        const fs::path old = s.dir / "app/journals/journal-0.json";
        fs::create_directories(old.parent_path());
        write_file(old, "[]");
        return old;
    };
    const Row rows[] = {
        {"the signing key", [](Scene& s) { return s.key; }},
        {"the signing key as a Hardlink target", [](Scene& s) { return s.key; }, true},
        {"an older journal as a Hardlink target", older_journal, true},
        {"the data folder through a bind mount", bind_mounted},
        {"a hard link to the signing key",
         [](Scene& s) {
             // A second name for the key inside the tree. Moving it would leave the first name in
             // place, but the file is still the signing key and counts as such.
             const fs::path link = s.dir / "tree/backup/signing_key.json";
             fs::create_directories(link.parent_path());
             fs::create_hard_link(s.key, link);
             return link;
         }},
        {"an older journal in the data folder", older_journal},
        {"the data folder reached through a linked folder",
         [](Scene& s) {
             fs::create_directories(s.dir / "app/journals");
             write_file(s.dir / "app/journals/journal-0.receipts.jsonl", "");
             fs::create_directories(s.dir / "tree");
             fs::create_directory_symlink(s.dir / "app/journals", s.dir / "tree/linked");
             return s.dir / "tree/linked/journal-0.receipts.jsonl";
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene s;
        const auto b = s.file("b.txt", "beta");
        const std::optional<fs::path> made = row.setup(s);
        if (!made) {
            std::cout << "skipped row \"" << row.name << "\": bind mounts need root\n";
            continue;
        }
        // Declared after the scene and therefore destroyed before it: the mount is gone by the
        // time the scene's folder is cleaned up, so nothing is deleted through it. In rows without
        // a mount the call merely fails and its result is ignored.
        struct Unmount {
            fs::path at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } unmount{s.dir / "tree/mounted"};
        const fs::path own = *made;
        const std::string own_hash = hash_of(own);
        // A plan whose tree holds them all, so that the refusal comes from
        // knowing the files, not from where they lie.
        auto p = s.quarantine_plan({b, own}, s.dir.path());
        // Swaps the plan for one whose primary has the same bytes as the file to protect, so a
        // content mismatch cannot be the reason for the refusal. The id quarantine:1 equals that
        // of the second action in the other plan, and one expectation serves both.
        if (row.hardlink_target) {
            p = sealed_plan({planned(ActionType::Hardlink, "quarantine:1",
                                     s.file("same.txt", read_file(own)), own)},
                            s.dir.path());
        }
        // The direct call is needed to pass OwnFiles with the data folder, which the executor uses
        // to know the files that belong to it.
        auto ctx = s.context();
        auto refused = execute_approved_plan(approved(p), s.journal, {}, ctx, std::nullopt,
                                             FileOps::system(), OwnFiles{s.dir / "app"});
        ASSERT_FALSE(refused);
        ASSERT_EQ(refused.error().kind(), ExecutionError::Kind::SimulationFailed)
            << refused.error().message();
        // Looks for the violation together with the action's id: b is in the plan too as
        // quarantine:0, and a refusal on its account would not prove anything about the protected
        // file.
        EXPECT_NE(debug_form(refused.error().simulation())
                      .find("SacredPathViolation { action_id: \"quarantine:1\""),
                  std::string::npos)
            << refused.error().message();
        EXPECT_EQ(hash_of(own), own_hash);
        EXPECT_EQ(hash_of(b), s.hashes[b]);
        EXPECT_FALSE(fs::exists(s.journal));
    }
}

TEST(Execution, PlanPathsWithANulByteOrNoRootAreRefused) {
    struct Row {
        const char* name;
        bool target;  // the path changed is the target, not the source
        std::string path;
        std::string why;
    };
    // The length is given because a plain literal would end at the NUL: app.db has 6 characters,
    // the NUL is 1 and .txt has 4, 11 in all. Handed to a system call the path would end at the
    // NUL too and name app.db, which is the file this test creates.
    const std::string nul("app.db\0.txt", 11);
    const Row rows[] = {
        {"NUL in a source", false, nul, "holds a NUL byte"},
        {"NUL in a target", true, nul, "holds a NUL byte"},
        {"relative source", false, "tree/a", "is not an absolute path"},
        {"relative target", true, "quarantine/a", "is not an absolute path"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene s;
        const auto db = s.file("app.db", "the database");
        // Starts from a good plan and changes one path of its only action, so the changed path is
        // the only thing wrong with it.
        auto p = s.quarantine_plan({db});
        auto& action = p.actions[0];
        (row.target ? *action.target_path : action.source_path) =
            row.path == nul ? db.parent_path() / row.path : fs::path(row.path);
        // The plan is sealed anew after the change, so that the refusal is about the path and not
        // about a plan that differs from what was sealed.
        p = sealed_plan(p.actions, s.dir / "tree");
        auto refused = s.execute(p);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), ExecutionError::Kind::Io);
        // The message has to say which side is at fault; with the space after it the word is
        // matched as a whole.
        EXPECT_NE(
            refused.error().message().find(std::string(row.target ? "target" : "source") + " "),
            std::string::npos);
        EXPECT_NE(refused.error().message().find(row.why), std::string::npos)
            << refused.error().message();
        EXPECT_EQ(hash_of(db), s.hashes[db]);
        EXPECT_FALSE(fs::exists(s.journal));
    }
}

TEST(Rollback, ReceiptsAnotherRunAppendedAfterTheContextWasMadeAreKept) {
    Scene s;
    const auto a = s.file("a", "alpha");
    const auto b = s.file("b", "beta");
    ASSERT_TRUE(s.execute(s.quarantine_plan({a, b})));
    ASSERT_EQ(lines_of(s.receipts).size(), 4u);
    // The second run's context reads the four lines; a first rollback then
    // restores the newest entry and stops at the older one.
    auto late = s.resumed();
    FaultyOps faulty;
    // The rollback goes newest first, so its first rename restores b and its second, which fails,
    // is a's. One receipt is added and the file grows from four lines to five.
    faulty.faults = {Fault(Step::Move, 2)};
    auto first = s.rollback(faulty);
    ASSERT_FALSE(first);
    ASSERT_EQ(lines_of(s.receipts).size(), 5u);

    // This context was made when the file ended with the fourth receipt. Before writing it has to
    // take notice of the fifth; if it continued from what it remembered, two receipts would name
    // the fourth as their predecessor and the chain would fork.
    auto second = rollback_journal(s.journal, late);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->rolled_back, 1u);
    s.expect_all_back();
    const auto all = receipts_in(s.receipts);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[4].op_type, receipts::ReceiptOpType::Rollback);
    // The sixth receipt follows the fifth, which the other context wrote.
    EXPECT_EQ(all[5].prev_receipt_hash, all[4].receipt_hash);
    EXPECT_EQ(s.verify(1), "ok 6 receipts, 1 chains\n");
}

TEST(Rollback, JournalAndReceiptsThatArePipesOrLinksAnswerAtOnce) {
    struct Row {
        const char* name;
        std::function<void(Scene&)> plant;
        std::string error;
    };
    // Each row damages a finished run in one place, by replacing the journal or its receipts.
    // Opening a pipe for plain reading would wait for a writer, and the device would be read
    // without end, so both must be detected without reading.
    const Row rows[] = {
        {"journal is a pipe",
         [](Scene& s) {
             fs::remove(s.journal);
             ASSERT_EQ(::mkfifo(s.journal.c_str(), 0600), 0);
         },
         "io: read journal "},
        {"journal is a link to a device",
         [](Scene& s) {
             fs::remove(s.journal);
             fs::create_symlink("/dev/zero", s.journal);
         },
         "a symbolic link, which is not followed"},
        {"receipts file is a pipe",
         [](Scene& s) {
             fs::remove(s.receipts);
             ASSERT_EQ(::mkfifo(s.receipts.c_str(), 0600), 0);
         },
         "receipt write failed: read receipt file "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene s;
        const auto a = s.file("a", "alpha");
        ASSERT_TRUE(s.execute(s.quarantine_plan({a})));
        row.plant(s);
        Deadline deadline(60);
        // Making the context must succeed in all three rows; the error is expected from the
        // rollback itself, which names the file it could not use.
        auto ctx = ReceiptContext::from_env_for(s.journal, key_env(s.key));
        ASSERT_TRUE(ctx);
        auto refused = rollback_journal(s.journal, *ctx);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().message().find(row.error), std::string::npos)
            << refused.error().message();
        // Without a readable journal and receipts nothing may be moved, not even back to its
        // source.
        EXPECT_TRUE(fs::exists(s.quarantined(a)));
    }
}

TEST(Execution, MoveBetweenDevicesCopiesVerifiesAndRollsBackTheSameWay) {
    Scene s;
    // The mode 0604 is unusual on purpose: a copy made with default permissions would not have it,
    // so the check of the target's mode shows that it was carried over.
    const auto a = s.file("a", std::string(200'000, 'a'), 0604);
    const auto b = s.file("b", "bravo");
    const auto p = s.quarantine_plan({a, b});
    TwoDevices other_device;
    auto result = s.execute(p, other_device);
    ASSERT_TRUE(result) << result.error().message();
    // One copy per file. This confirms that the refused renames really led to the copying route
    // and that the test is not passing on plain moves.
    EXPECT_EQ(other_device.calls(Step::Copy), 2);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(hash_of(s.quarantined(a)), s.hashes[a]);
    EXPECT_EQ(mode_bits(s.quarantined(a)), 0604u);
    EXPECT_EQ(receipt_for(s.receipts, result->entries[0].op_id, receipts::ReceiptStatus::Complete)
                  .outputs_hash,
              s.hashes[a]);

    auto undone = s.rollback(other_device);
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(undone->rolled_back, 2u);
    EXPECT_EQ(undone->hash_verified, 2u);
    // The same object counts on, so two copies out and two copies back make four.
    EXPECT_EQ(other_device.calls(Step::Copy), 4);
    s.expect_all_back();
    // Each copy's identity went into the journal before it took its name.
    const auto entries = read_journal(s.journal).value();
    // The identity is written as device:inode. Giving the finished copy its final name is a rename
    // within one folder, which keeps the inode, so the value recorded beforehand still fits the
    // file now at the source. Rollback relies on this to recognise its own copy after an
    // interruption.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        struct stat info {};
        ASSERT_EQ(::lstat(entries[i].source.c_str(), &info), 0);
        EXPECT_EQ(entries[i].restored_copy,
                  std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino));
    }
}

TEST(Execution, ACopyThatDoesNotVerifyIsRemovedAndTheSourceKept) {
    Scene s;
    const auto a = s.file("a", "original");
    const auto p = s.quarantine_plan({a});
    FaultyOps altered;
    // The first rename reports another device, which sends this one file through the copy.
    altered.faults = {Fault(Step::Move, 1, EXDEV)};
    // Changes the copy after it was written and before it is checked. "altered!" has 8 characters
    // like "original", so a comparison of sizes would not notice; the digests must differ.
    altered.after = [&](Step step, const fs::path&) {
        if (step != Step::Copy)
            return;
        // The copy, still under its private name beside the target.
        for (const auto& entry : fs::directory_iterator(s.quarantined(a).parent_path()))
            if (entry.path().filename().string().find(".qz-copy-") != std::string::npos)
                write_file(entry.path(), "altered!");
    };
    auto result = s.execute(p, altered);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ExecutionError::Kind::CompletedWithFailures);
    const auto entry = read_journal(s.journal).value().at(0);
    EXPECT_EQ(entry.error, "copy verification failed: source " + s.hashes[a] + " target " +
                               hash_of_text("altered!"));
    // The source may be removed only after its copy has passed the check. Here it fails, so the
    // source stays, and the bad copy must not appear under the target's name.
    EXPECT_EQ(read_file(a), "original");
    EXPECT_FALSE(fs::exists(s.quarantined(a)));
}

TEST(Execution, HardLinkReplacementIsAtomicAndRollsBackToAnIndependentCopy) {
    Scene s;
    const auto primary = s.file("keep.bin", "same bytes");
    const auto secondary = s.file("dupe.bin", "same bytes");
    const auto p =
        sealed_plan({planned(ActionType::Hardlink, "h", primary, secondary)}, s.dir / "tree");
    // For a Hardlink action the first path is kept and the second is replaced by a link to it, so
    // only dupe.bin changes its identity. Equal inode numbers show the replacement.
    auto result = s.execute(p);
    ASSERT_TRUE(result) << result.error().message();
    struct stat a {};
    struct stat b {};
    ::stat(primary.c_str(), &a);
    ::stat(secondary.c_str(), &b);
    EXPECT_EQ(a.st_ino, b.st_ino);

    // Done again without touching anything: already the same file.
    ASSERT_TRUE(s.execute(p));

    // Undoes the second run, whose secondary was already the same file as the primary. It still
    // counts as one entry rolled back, and the names must come apart.
    auto undone = s.rollback();
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(undone->rolled_back, 1u);
    ::stat(primary.c_str(), &a);
    ::stat(secondary.c_str(), &b);
    // Different inodes with the same bytes: the secondary is a file of its own again, so writing
    // to one no longer changes the other. That is what the next step does.
    EXPECT_NE(a.st_ino, b.st_ino);
    EXPECT_EQ(read_file(secondary), "same bytes");
    // A count of 1 means that no further name of the primary is left over, such as a temporary one
    // made for the swap.
    EXPECT_EQ(a.st_nlink, 1u);

    // Same length, one letter different, so only comparing the content can refuse the link.
    // Replacing the file here would lose the differing bytes.
    write_file(secondary, "same byteS");
    auto differs = s.execute(p);
    ASSERT_FALSE(differs);
    EXPECT_EQ(
        read_journal(s.journal).value().at(0).error,
        "io: hardlink refused: content mismatch " + hash_of(primary) + " != " + hash_of(secondary));
    EXPECT_EQ(read_file(secondary), "same byteS");

    // A failed swap leaves the secondary's own file in place.
    write_file(secondary, "same bytes");
    FaultyOps failing;
    // The failure comes at the swap itself. The secondary must still have its own content, which
    // rules out removing it first and linking afterwards.
    failing.faults = {Fault(Step::ReplaceWithHardLink, 1, EMLINK)};
    auto swap_failed = s.execute(p, failing);
    ASSERT_FALSE(swap_failed);
    EXPECT_EQ(read_journal(s.journal).value().at(0).error, "io: hard_link " + primary.string() +
                                                               " -> " + secondary.string() +
                                                               ": Too many links (os error 31)");
    EXPECT_EQ(read_file(secondary), "same bytes");
}

// A journal written by hand over real files, for rollback's own cases.
JournalEntry moved_entry(const fs::path& from, const fs::path& to, JournalStatus status,
                         std::optional<std::string> hash) {
    // Fills in what rollback needs of a finished or interrupted move. Each entry gets a fresh
    // op_id; rows that compare a message containing the id set their own afterwards. Passing no
    // hash gives an entry without a digest, which rollback has to refuse.
    JournalEntry e;
    e.op_id = uuid::new_v4();
    e.plan_id = "plan";
    e.action = ActionType::Move;
    e.source = from;
    e.target = to;
    e.status = status;
    e.confidence = 1.0;
    e.rationale = "r";
    e.content_hash = std::move(hash);
    return e;
}

std::string identity(const fs::path& p) {
    // Uses the device:inode form in which the journal stores the identity of a copy. lstat looks
    // at the name itself, so a link would give its own identity and not that of its target.
    struct stat info {};
    EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// The rows share one scene and the files x, y and z, and most setups start from what the row
// before left on disk. Their order therefore matters: moving, adding or removing a row can change
// what the later ones find.
TEST(Rollback, WalksNewestFirstAndStopsAtTheFirstProblem) {
    Scene s;
    const auto x = s.dir / "x";
    const auto y = s.dir / "y";
    // Its folder does not exist, so restoring to this path works only if rollback creates the
    // folder.
    const auto z = s.dir / "gone/z";
    write_file(y, "file");
    const std::string h = hash_of(y);

    struct Row {
        const char* name;
        std::function<std::vector<JournalEntry>()> setup;
        std::string outcome;                          // counters or the error message
        std::optional<fs::path> gone = std::nullopt;  // a verified copy that must be removed
        std::optional<fs::path> kept = std::nullopt;  // a copy that is not rollback's to remove
    };
    // Outcomes that begin with a brace are the counters of a successful rollback as JSON; the
    // others are the beginning of an error message.
    const Row rows[] = {
        {"empty journal", [] { return std::vector<JournalEntry>{}; },
         "{\"rolled_back\":0,\"skipped\":0,\"hash_verified\":0,\"recovered\":0}"},
        {"a to b then b to c ends at a",
         [&] {
             // The file went from x to y and then to c. Only newest first works: c goes back to y,
             // and then y to x. In the other order the first step would find nothing at y.
             fs::rename(y, s.dir / "c");
             return std::vector{moved_entry(x, y, JournalStatus::Complete, h),
                                moved_entry(y, s.dir / "c", JournalStatus::Complete, h)};
         },
         "{\"rolled_back\":2,\"skipped\":0,\"hash_verified\":2,\"recovered\":0}"},
        {"source folder recreated",
         [&] {
             // Picks up x, where the row before restored the file, and puts it at y as if it had
             // been moved from z.
             fs::rename(x, y);
             return std::vector{moved_entry(z, y, JournalStatus::Complete, h)};
         },
         "{\"rolled_back\":1,\"skipped\":0,\"hash_verified\":1,\"recovered\":0}"},
        {"changed file",
         [&] {
             fs::rename(z, y);
             // The digest in the entry is still that of "file". Rollback has to compare before it
             // moves, so the changed file stays at y and the message names both digests.
             write_file(y, "changed");
             return std::vector{moved_entry(x, y, JournalStatus::Complete, h)};
         },
         "hash mismatch for " + y.string() + ": expected " + h + ", got " +
             hash_of_text("changed")},
        {"occupied source",
         [&] {
             // Both names are occupied now, and x holds other content. Restoring would overwrite
             // it.
             write_file(x, "other");
             write_file(y, "file");
             return std::vector{moved_entry(x, y, JournalStatus::Complete, h)};
         },
         "restore collision at source: " + x.string()},
        {"purged",
         [&] {
             fs::remove(x);
             auto e = moved_entry(x, y, JournalStatus::Complete, h);
             // Any time set here marks the quarantined copy as purged. The entry is refused for
             // that alone, although y does still exist in this row.
             e.purged_at = timefmt::UtcInstant{1740821412, 0};
             return std::vector{e};
         },
         "rollback refused: op_id "},
        {"in progress, never happened",
         [&] { return std::vector{moved_entry(y, x, JournalStatus::InProgress, h)}; },
         "{\"rolled_back\":0,\"skipped\":1,\"hash_verified\":0,\"recovered\":1}"},
        {"in progress, happened",
         [&] { return std::vector{moved_entry(x, y, JournalStatus::InProgress, h)}; },
         "{\"rolled_back\":1,\"skipped\":0,\"hash_verified\":1,\"recovered\":1}"},
        {"in progress, both",
         [&] {
             // Source and target both exist and their bytes differ, so neither the move nor its
             // absence explains the state. Rollback refuses and leaves both.
             write_file(y, "another file");
             auto e = moved_entry(x, y, JournalStatus::InProgress, h);
             e.op_id = "op-both";
             return std::vector{e};
         },
         "journal: InProgress entry op-both: both source and target exist \u2014 ambiguous state"},
        {"in progress, copy landed before the source was removed",
         [&] {
             // Now both hold the digest in the entry. The source is intact, so the action counts
             // as not done. The entry does not say that the file at y is the move's copy, so y
             // must be kept.
             write_file(y, "file");
             return std::vector{moved_entry(x, y, JournalStatus::InProgress, h)};
         },
         "{\"rolled_back\":0,\"skipped\":1,\"hash_verified\":0,\"recovered\":1}", std::nullopt, y},
        {"in progress, the move's recorded copy landed before the source was removed",
         [&] {
             write_file(y, "file");
             auto e = moved_entry(x, y, JournalStatus::InProgress, h);
             // The only difference from the row before is the recorded identity of the copy. With
             // it rollback knows that y was made by the interrupted move and can remove it, and x
             // remains the single copy.
             e.move_copy = MadeCopy{identity(y), s.dir / ".y.qz-copy-a", std::nullopt};
             return std::vector{e};
         },
         "{\"rolled_back\":0,\"skipped\":1,\"hash_verified\":0,\"recovered\":1}", y},
        {"in progress, the move's copy cut short under its private name",
         [&] {
             // The copy stopped after 2 of 4 bytes and had not taken its final name. Its digest
             // cannot match, so the recorded identity and path are what allow its removal.
             write_file(s.dir / ".y.qz-copy-b", "fi");
             auto e = moved_entry(x, y, JournalStatus::InProgress, h);
             e.move_copy =
                 MadeCopy{identity(s.dir / ".y.qz-copy-b"), s.dir / ".y.qz-copy-b", std::nullopt};
             return std::vector{e};
         },
         "{\"rolled_back\":0,\"skipped\":1,\"hash_verified\":0,\"recovered\":1}",
         s.dir / ".y.qz-copy-b"},
        {"in progress, another file where the move made its copy",
         [&] {
             write_file(s.dir / ".y.qz-copy-c", "file");
             auto e = moved_entry(x, y, JournalStatus::InProgress, h);
             // The recorded identity does not fit the file at that path, so it is not the
             // interrupted copy even though name and content look right. Rollback stops and names
             // it instead of deleting it.
             e.move_copy = MadeCopy{"1:2", s.dir / ".y.qz-copy-c", std::nullopt};
             return std::vector{e};
         },
         "io: a file at " + (s.dir / ".y.qz-copy-c").string() +
             ", where an interrupted copy was made, is not the copy recorded (1:2); it stays",
         std::nullopt, s.dir / ".y.qz-copy-c"},
        {"complete, a restore's copy cut short under its private name",
         [&] {
             fs::rename(x, y);
             write_file(s.dir / ".x.qz-restore-d", "fi");
             auto e = moved_entry(x, y, JournalStatus::Complete, h);
             // A restore was cut short: y still holds the whole file and a partial copy lies
             // beside x under a private name. The entry says which file that is, so rollback
             // removes it and restores from y.
             e.restored_copy = identity(s.dir / ".x.qz-restore-d");
             e.restore_made_as = s.dir / ".x.qz-restore-d";
             return std::vector{e};
         },
         "{\"rolled_back\":1,\"skipped\":0,\"hash_verified\":1,\"recovered\":0}",
         s.dir / ".x.qz-restore-d"},
        {"complete, file already back",
         [&] { return std::vector{moved_entry(x, y, JournalStatus::Complete, h)}; },
         "{\"rolled_back\":1,\"skipped\":0,\"hash_verified\":1,\"recovered\":0}"},
        {"complete, an identical file at the source that rollback did not make",
         [&] {
             // x holds the same bytes, but the entry records no copy made by a rollback. Somebody
             // else may have put it there, so it counts as a collision and y is not removed.
             write_file(y, "file");
             return std::vector{moved_entry(x, y, JournalStatus::Complete, h)};
         },
         "restore collision at source: " + x.string(), std::nullopt, y},
        {"complete, its recorded copy back before the quarantined one was removed",
         [&] {
             write_file(y, "file");
             auto e = moved_entry(x, y, JournalStatus::Complete, h);
             // The same picture on disk as in the row before, with the identity of x recorded as
             // the restored copy. The restore was finished except for removing y, so this run
             // completes it.
             e.restored_copy = identity(x);
             return std::vector{e};
         },
         "{\"rolled_back\":1,\"skipped\":0,\"hash_verified\":1,\"recovered\":0}", y},
        {"complete, without a digest",
         [&] {
             // Without a digest there is nothing to check the file against. The entry is refused
             // by name, the others would go on, and the summary counts what was refused.
             fs::rename(x, y);
             auto e = moved_entry(x, y, JournalStatus::Complete, std::nullopt);
             e.op_id = "op-bare";
             return std::vector{e};
         },
         "rollback completed with refused entries: 1 refused, 0 rolled back: op-bare (" +
             x.string() + "): no recorded digest"},
        {"in progress, neither",
         [&] {
             // Neither name exists, so the file cannot be accounted for. Rollback reports it
             // instead of settling the entry as failed.
             auto e = moved_entry(s.dir / "n1", s.dir / "n2", JournalStatus::InProgress, h);
             e.op_id = "op-none";
             return std::vector{e};
         },
         "journal: InProgress entry op-none: neither source nor target exists"},
        {"in progress without target",
         [&] {
             auto e = moved_entry(x, y, JournalStatus::InProgress, h);
             e.target.reset();
             return std::vector{e};
         },
         "journal: InProgress entry missing target"},
        {"complete without target",
         [&] {
             auto e = moved_entry(x, y, JournalStatus::Complete, h);
             e.target.reset();
             return std::vector{e};
         },
         "journal: complete entry missing target"},
        {"pending, failed and rolled back are skipped",
         [&] {
             // x and y are the same for all three, which does not matter since none of these
             // statuses makes rollback look at the disk for something to restore.
             return std::vector{moved_entry(x, y, JournalStatus::Pending, h),
                                moved_entry(x, y, JournalStatus::Failed, h),
                                moved_entry(x, y, JournalStatus::RolledBack, h)};
         },
         "{\"rolled_back\":0,\"skipped\":3,\"hash_verified\":0,\"recovered\":0}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Writes the entries so that rollback accepts them as the work of a signed run. A journal
        // written alone is refused because no signed receipt matches its entries, as the test with
        // the replaced key shows.
        s.write_vouched(row.setup());
        const std::string before = read_file(s.journal);
        auto result = s.rollback();
        const std::string got =
            result ? record::to_json(*result).value() : result.error().message();
        // Compares only as many characters as the row gives, because some messages go on with an
        // op_id that is new on every run.
        EXPECT_EQ(got.substr(0, row.outcome.size()), row.outcome) << got;
        if (row.gone) {
            EXPECT_FALSE(fs::exists(*row.gone));
            EXPECT_EQ(read_file(x), "file");
        }
        // The file that was not rollback's to remove is removed here by the test itself, so that
        // the next row does not find it.
        if (row.kept) {
            EXPECT_EQ(read_file(*row.kept), "file");
            EXPECT_EQ(read_file(x), "file");
            fs::remove(*row.kept);
        }
        // A refusal, or a run that neither restored nor settled anything, must not touch the
        // journal, not even to write the same entries again.
        if (!result || result->rolled_back + result->recovered == 0) {
            EXPECT_EQ(read_file(s.journal), before);  // nothing changed, nothing rewritten
        }
    }
}

// One file under two names, or two identical files: rollback removes a
// quarantined file only when the source is the copy it recorded itself, so
// whatever alias or copy is planted, the content is still on disk
// afterwards.
TEST(Rollback, AliasesOfOneFileNeverLoseIt) {
    Scene s;
    const fs::path tree = s.dir / "tree";
    const fs::path x = tree / "sub" / "x";
    const fs::path q = s.dir / "q" / "sub" / "x";
    const std::string content = "only copy";
    const std::string h = hash_of_text(content);
    struct Row {
        const char* name;
        std::function<fs::path()> plant;  // gives the entry's target
        // Tells the two groups apart: with a real file at both names the outcome depends on the
        // status, while a link on the way to the source is refused for either status.
        bool both_hold;                   // both names reach a regular file with the content
    };
    const Row rows[] = {
        {"source is a link to the quarantined file",
         [&] {
             // The source leads to the quarantined file itself. Taking it for a restored copy and
             // removing q would leave a link to nothing.
             write_file(q, content);
             fs::create_symlink(q, x);
             return q;
         },
         false},
        {"source folder links to the quarantine folder",
         [&] {
             write_file(q, content);
             // Here the folder is the link, so x looks like an ordinary file with the right
             // content although it is q.
             fs::remove_all(tree / "sub");
             fs::create_directory_symlink(q.parent_path(), tree / "sub");
             return q;
         },
         false},
        {"source is a hard link of the quarantined file",
         [&] {
             // Two names of one inode. Equal content and even equal identity do not prove that a
             // rollback made x, so q stays.
             write_file(q, content);
             fs::create_hard_link(q, x);
             return q;
         },
         true},
        {"target is the source spelled with ./",
         [&] {
             // Source and target are one file. Removing the target as a leftover would remove the
             // only copy, and comparing the two strings would not warn of it.
             write_file(x, content);
             return tree / "sub" / "." / "x";
         },
         true},
        {"target is the source spelled with //",
         [&] {
             write_file(x, content);
             return fs::path((tree / "sub").string() + "//x");
         },
         true},
        {"an unrelated identical copy at the source",
         [&] {
             write_file(q, content);
             write_file(x, content);
             return q;
         },
         true},
    };
    // A regular file reached without a link, holding the content.
    auto holds = [&](const fs::path& p) {
        // S_ISREG and the content check make this stricter than fs::exists: a dangling link or an
        // emptied file does not count as the content being kept.
        const auto info = fsops::status_no_links(p);
        return info && S_ISREG(info->st_mode) && read_file(p) == content;
    };
    // Six rows under two statuses give twelve cases. Everything is rebuilt for each one, since the
    // rows plant links and files in each other's places.
    for (const JournalStatus status : {JournalStatus::Complete, JournalStatus::InProgress}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) +
                         (status == JournalStatus::Complete ? " (complete)" : " (in progress)"));
            fs::remove_all(s.dir / "app");
            fs::remove_all(tree);
            fs::remove_all(s.dir / "q");
            fs::create_directories(tree / "sub");
            fs::create_directories(q.parent_path());
            const fs::path target = row.plant();
            fs::remove(s.receipts);
            s.write_vouched({moved_entry(x, target, status, h)});
            auto result = s.rollback();
            // The one rule that holds for all twelve: the content is reachable at the source or in
            // the quarantine as a real file. The status of the rollback is checked only after
            // that.
            EXPECT_TRUE(holds(x) || holds(q))
                << (result ? "rolled back" : result.error().message());
            if (row.both_hold) {
                // In progress with the source intact, the action never
                // happened (a target that is the source spelled another way
                // is that same file); complete, the source is not rollback's
                // copy. Either way both names stay.
                EXPECT_EQ(result.has_value(), status == JournalStatus::InProgress);
                EXPECT_TRUE(holds(x));
                EXPECT_TRUE(holds(target));
            } else {
                ASSERT_FALSE(result);
            }
        }
    }
}

// Another file put at the quarantined file's name while rollback works on
// it: rollback acts only on the file it digested, and the newcomer stays.
TEST(Rollback, ActsOnlyOnTheFileItChecked) {
    struct Row {
        const char* name;
        // Selects the route of the restore. On one device the file is renamed back; across devices
        // it is copied, checked and then removed from the quarantine, and the swap comes just
        // before that removal.
        bool across_devices;
        Step swap_after;  // the swap follows the first such step on the quarantined file
        std::string error;
    };
    const Row rows[] = {
        {"swapped right after its digest", false, Step::ContentHash,
         "the file changed while it was read"},
        {"swapped after the restored copy was made", true, Step::Copy,
         "another file took its name; it stays"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene s;
        const auto a = s.file("a.txt", "alpha");
        TwoDevices two;
        FaultyOps one;
        // Both objects exist in either row and the reference picks one. The hook set through it is
        // a member of the base class, so it works for both.
        FaultyOps& ops = row.across_devices ? two : one;
        ASSERT_TRUE(s.execute(s.quarantine_plan({a}), ops));
        const fs::path q = s.quarantined(a);
        bool swapped = false;
        // Set only after the execution, so the steps of the quarantine run do not trigger it. The
        // flag limits it to one swap; without it a later step on the same path would move the
        // newcomer over the original.
        ops.after = [&](Step step, const fs::path& path) {
            if (!swapped && step == row.swap_after && path == q) {
                swapped = true;
                fs::rename(q, s.dir / "aside");
                // The same bytes on purpose: hashing the path again would find nothing wrong, so
                // only the identity of the opened file can tell the two apart.
                write_file(q, "alpha");  // the same bytes, another file
            }
        };
        auto undone = s.rollback(ops);
        ASSERT_TRUE(swapped);
        ASSERT_FALSE(undone);
        EXPECT_NE(undone.error().message().find(row.error), std::string::npos)
            << undone.error().message();
        EXPECT_EQ(read_file(q), "alpha") << "the newcomer stays";
        EXPECT_EQ(read_file(s.dir / "aside"), "alpha") << "the quarantined original stays";
        // On one device the swap comes before the restore, so nothing is at the source. Across
        // devices the restored copy was already made when the swap happened, so the source exists
        // and only the removal is refused.
        EXPECT_EQ(fsops::exists_no_follow(a), row.across_devices);
    }
}

TEST(Rollback, ReceiptAndJournalFailuresKeepWhatWasDone) {
    Scene s;
    const auto a = s.file("a", "a");
    const auto b = s.file("b", "b");
    ASSERT_TRUE(s.execute(s.quarantine_plan({a, b})));
    FaultyOps receipt_fails;
    // The path part picks the appends to the receipts file, and the second of them belongs to a,
    // since b is restored first. The journal's own appends are not counted.
    receipt_fails.faults = {Fault(Step::Append, 2, ENOSPC, "write", "receipts")};
    auto stopped = s.rollback(receipt_fails);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(
        stopped.error().message(),
        "receipt: receipt write failed: append receipt: No space left on device (os error 28)");
    // b came back with its receipt, a came back and is RolledBack without one.
    EXPECT_EQ(statuses(s.journal), std::vector(2, JournalStatus::RolledBack));
    // Four receipts from the execution and the one for b. The journal still marks a as RolledBack,
    // because its file really is back and the journal must not claim otherwise.
    EXPECT_EQ(lines_of(s.receipts).size(), 5u);
    s.expect_all_back();
}

// A run in a child process, killed with SIGKILL right after its nth change
// to disk (or mid-copy), then rolled back from what it left.
class Crash : public ::testing::Test {
  protected:
    // The scene lives in the parent, and a forked child works on the same folder through its own
    // copy of this object. What the child changes in memory is lost with it; only the disk carries
    // over, as with a real crash.
    Scene s;
    std::vector<fs::path> files;

    void SetUp() override {
        // Two of the three files share a folder. One test below uses that to cut off the
        // quarantine folder of both with a single link.
        files = {s.file("one.wav", std::string(3000, '1')), s.file("two/two.jpg", "22"),
                 s.file("two/three", std::string(10, '3'))};
    }

    // Forks and runs `body` in the child; true when the child died by
    // SIGKILL, false when it finished first.
    template <class Body>
    bool run_killed(Body body) {
        // The child leaves through _exit, which runs no destructors, so its copy of the scene does
        // not clean up the folder the parent goes on using.
        const pid_t child = ::fork();
        if (child == 0) {
            body();
            ::_exit(0);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        // Exactly two endings are accepted, a clean exit and SIGKILL. An abort, an alarm or an
        // exit with 1 is a failure of the child's run and not a crash that was planned.
        EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                    (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
            << "status " << status;
        return WIFSIGNALED(status);
    }

    void roll_back_and_check() {
        // A kill may come before the journal exists. Then there is nothing to roll back, and the
        // checks below still demand that every file is in its place.
        if (fs::exists(s.journal)) {
            auto undone = s.rollback();
            ASSERT_TRUE(undone) << undone.error().message();
        }
        // A move across devices killed between its copy and the removal of
        // its source left that copy: the rollback removed it by the
        // identity the move recorded before writing it. Nothing is there
        // twice, and no copy, complete or partial, is left in the
        // quarantine or beside a restored file.
        for (const auto& [p, h] : s.hashes) {
            EXPECT_FALSE(fsops::exists_no_follow(s.quarantined(p))) << p;
        }
        s.expect_all_back();
        if (fs::exists(s.quarantine)) {
            // Empty folders may remain from the run; a regular file would be a copy nobody
            // accounts for. The iterator does not follow linked folders by default, so files
            // outside the quarantine are not counted.
            for (const auto& e : fs::recursive_directory_iterator(s.quarantine)) {
                EXPECT_FALSE(e.is_regular_file()) << e.path();
            }
        }
        // The piece .qz- is common to the private names of copies made by a move and by a restore,
        // so one search finds leftovers of both kinds beside the restored files.
        for (const auto& e : fs::recursive_directory_iterator(s.dir / "tree")) {
            EXPECT_EQ(e.path().filename().string().find(".qz-"), std::string::npos) << e.path();
        }
    }
};

TEST_F(Crash, KilledAfterEveryStepEveryFileComesBack) {
    // 3 actions x (receipt, journal, move, journal, receipt) + folder
    // creations: every kill point up to a run that completes, once with
    // renames and once with the copy, check and removal between devices.
    for (const bool across_devices : {false, true}) {
        // Without an upper end of its own: the kill moves one step further each time, until the
        // child finishes before reaching it. That way the test covers all the steps even if their
        // number changes.
        for (int kill_at = 1;; ++kill_at) {
            SCOPED_TRACE(std::to_string(kill_at) + (across_devices ? " across devices" : ""));
            fs::remove_all(s.dir / "app");
            const auto p = s.quarantine_plan(files);
            const pid_t child = ::fork();
            if (child == 0) {
                // Made in the child, so its counters start at zero for each kill point.
                FaultyOps ops;
                for (int n = 1; across_devices && n <= 3; ++n) {
                    // Makes the first three renames report another device, which sends the files
                    // through copy, check and removal and adds kill points that the plain run does
                    // not have.
                    ops.faults.emplace_back(Step::Move, n, EXDEV);
                }
                int steps = 0;
                ops.after = [&](Step step, const fs::path&) {
                    // Hashing only reads, so a kill after it would leave the same disk as the step
                    // before it. Leaving it out saves runs without leaving out a state.
                    if (step != Step::ContentHash && ++steps == kill_at)
                        ::kill(::getpid(), SIGKILL);
                };
                auto ctx = s.context(ops);
                (void)execute_approved_plan(approved(p), s.journal, {}, ctx, std::nullopt, ops);
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            roll_back_and_check();
            if (WIFEXITED(status)) {
                // Three actions with five steps each give at least 15 steps, so a run that ended
                // by itself earlier would mean that steps are not being reported to the hook.
                EXPECT_GT(kill_at, 15);
                break;
            }
            // A stop for the loop in case the child is killed every time, for example because it
            // no longer gets to its end.
            ASSERT_LT(kill_at, 100);
        }
    }
}

TEST_F(Crash, KilledAfterEveryStepWithLinksInPlaceNothingIsLost) {
    // A folder of the tree links out of it, and the quarantine folder of two
    // files links out too: those actions fail, the others go on, and a kill
    // anywhere followed by rollback loses nothing and touches nothing outside.
    const fs::path outside = s.dir / "outside";
    // Holds files that the plan can reach only through links. One of them has the content of
    // two/two.jpg, so mistaking it for a quarantined copy would be possible by content alone.
    fs::create_directories(outside);
    write_file(outside / "f", "outside");
    write_file(outside / "other.jpg", "22");
    fs::create_directory_symlink(outside, s.dir / "tree" / "linked");
    const fs::path linked_quarantine = s.quarantined(files[1]).parent_path();
    // Creates only the parent, because the folder itself is to be the link.
    fs::create_directories(linked_quarantine.parent_path());
    fs::create_directory_symlink(outside, linked_quarantine);
    auto p = s.quarantine_plan(files);
    // Adds an action whose source lies behind the linked folder. Together with the two files whose
    // quarantine folder is a link that makes three failures, and one.wav is the one that succeeds.
    p.actions.insert(p.actions.begin() + 1,
                     planned(ActionType::Quarantine, "through-link", s.dir / "tree/linked/f",
                             s.quarantine / "linked-f"));
    p = sealed_plan(p.actions, s.dir / "tree");
    // Records name and content of what lies outside. The order of a directory listing is not
    // fixed, so the pairs are sorted before they are compared.
    const auto outside_names = [&] {
        std::vector<std::pair<std::string, std::string>> seen;
        for (const auto& e : fs::directory_iterator(outside))
            seen.emplace_back(e.path().filename().string(), read_file(e.path()));
        std::sort(seen.begin(), seen.end());
        return seen;
    };
    const auto outside_before = outside_names();
    for (int kill_at = 1;; ++kill_at) {
        SCOPED_TRACE(kill_at);
        fs::remove_all(s.dir / "app");
        const bool killed = run_killed([&] {
            FaultyOps ops;
            int steps = 0;
            ops.after = [&](Step step, const fs::path&) {
                if (step != Step::ContentHash && ++steps == kill_at)
                    ::kill(::getpid(), SIGKILL);
            };
            auto ctx = s.context(ops);
            // The child cannot report through the test framework, so it exits with 1 when a
            // complete run ends in another way than expected, and run_killed turns that status
            // into a failure in the parent.
            auto ran = execute_approved_plan(approved(p), s.journal, {}, ctx, std::nullopt, ops);
            // Three actions fail on the links: a recorded failure, not a crash.
            if (ran || ran.error().message() !=
                           "execution completed with failed items: 3 failed, 1 succeeded")
                ::_exit(1);
        });
        roll_back_and_check();
        // Checked after every kill and rollback: neither the interrupted run nor the clean-up may
        // add, change or remove anything behind the links.
        EXPECT_EQ(outside_names(), outside_before);
        EXPECT_TRUE(fs::is_symlink(linked_quarantine));
        if (!killed) {
            // The single action that goes through has five steps, so a run that ended by itself
            // needed more than that.
            EXPECT_GT(kill_at, 5);
            break;
        }
        ASSERT_LT(kill_at, 100);
    }
}

TEST_F(Crash, RollbackKilledAfterEveryStepFinishesOnTheNextRun) {
    // Every move reports another device, so rollback copies back, checks and
    // removes: the longest way, with the most points to stop at.
    auto across_devices = [] { return TwoDevices(); };
    for (int kill_at = 1;; ++kill_at) {
        SCOPED_TRACE(kill_at);
        fs::remove_all(s.dir / "app");
        // The execution takes place in the parent and completes, so each turn starts from three
        // quarantined files and only the rollback is interrupted.
        TwoDevices executing = across_devices();
        ASSERT_TRUE(s.execute(s.quarantine_plan(files), executing));
        const pid_t child = ::fork();
        if (child == 0) {
            TwoDevices ops = across_devices();
            int steps = 0;
            // Counts the steps of the rollback alone, since this object is new and the execution
            // used another one.
            ops.after = [&](Step step, const fs::path&) {
                if (step != Step::ContentHash && ++steps == kill_at)
                    ::kill(::getpid(), SIGKILL);
            };
            (void)s.rollback(ops);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The second rollback meets the same two devices, so it has to finish or discard the
        // copies of the first one by what the journal recorded about them and cannot fall back on
        // plain renames.
        TwoDevices resuming = across_devices();
        auto finished = s.rollback(resuming);
        ASSERT_TRUE(finished) << finished.error().message();
        s.expect_all_back();
        // Each entry must end as RolledBack, whether the first or the second rollback restored its
        // file. An entry left Complete would be tried again later.
        EXPECT_EQ(statuses(s.journal), std::vector(files.size(), JournalStatus::RolledBack));
        if (WIFEXITED(status)) {
            break;
        }
        ASSERT_LT(kill_at, 100);
    }
}

// A power cut played out before the kill: what no flush had made durable
// is taken away, as a machine that lost its power may. Records appended to a
// file since its last flush are cut off, renames made since their folders
// were last flushed are undone, or both.
enum class Lose { Records, Moves, Both };

struct PowerCut : FaultyOps {
    // Which of the two kinds of unflushed change is taken back. They are tried apart as well as
    // together, because a file system may keep one and lose the other.
    Lose lose;
    int cut_at;
    int steps = 0;
    std::map<fs::path, off_t> durable;  // each record file's length at its last flush
    std::vector<std::pair<fs::path, fs::path>> unflushed;  // renames, oldest first

    PowerCut(Lose l, int at) : lose(l), cut_at(at) {
        after = [this](Step step, const fs::path&) {
            // Steps are counted from 1, so a cut_at of 0 is not reached by this counter. The test
            // of the batches passes 0 and sets a hook of its own instead.
            if (step != Step::ContentHash && ++steps == cut_at)
                cut();
        };
    }

    // The bookkeeping goes first: the kill comes from within the step.
    std::expected<void, fsops::FsError> append(int fd, const fs::path& path, std::string_view bytes,
                                               bool sync) override {
        // Taken before the bytes are written, so this is the length up to now. On the first append
        // to a path it becomes the durable length, and content that was there before this run is
        // not cut off.
        struct stat info {};
        EXPECT_EQ(::fstat(fd, &info), 0);
        durable.try_emplace(path, info.st_size);
        // Example: a file of 100 bytes gets 40 without a flush and stays durable up to 100; then
        // 30 with a flush, and 140 + 30 = 170 become durable, since a flush covers what was
        // written before as well. A cut in between shortens the file to 100.
        if (sync)
            durable[path] = info.st_size + static_cast<off_t>(bytes.size());
        return FaultyOps::append(fd, path, bytes, sync);
    }
    std::expected<void, fsops::FsError> move_held(const fsops::OpenedFile& held,
                                                  const fs::path& from, const fs::path& to,
                                                  fsops::PendingFolders& later) override {
        // Noted before the rename is tried, so a rename that then fails is on the list too. The
        // check on both names in cut() keeps such an entry from being undone.
        unflushed.emplace_back(from, to);
        return FaultyOps::move_held(held, from, to, later);
    }
    std::expected<void, fsops::FsError> move_no_replace(const fs::path& from, const fs::path& to,
                                                        fsops::PendingFolders& later) override {
        unflushed.emplace_back(from, to);
        return FaultyOps::move_no_replace(from, to, later);
    }
    std::expected<void, fsops::FsError> sync_folders(fsops::PendingFolders& folders) override {
        // Once the folders are flushed the renames count as durable. The list is emptied first,
        // because a cut that follows this step comes from inside the call below.
        unflushed.clear();
        return FaultyOps::sync_folders(folders);
    }

    [[noreturn]] void cut() {
        // Records and Both shorten each file to what its last flush covered; losing only moves
        // leaves the files as they are.
        if (lose != Lose::Moves)
            for (const auto& [path, length] : durable)
                (void)::truncate(path.c_str(), length);
        // Moves and Both take the renames back, newest first: after a to b and b to c, c must
        // return to b before b can return to a. A rename is undone only if its new name exists and
        // its old one is free, so nothing is overwritten.
        if (lose != Lose::Records)
            for (auto m = unflushed.rbegin(); m != unflushed.rend(); ++m)
                if (fs::exists(m->second) && !fs::exists(m->first))
                    fs::rename(m->second, m->first);
        ::kill(::getpid(), SIGKILL);
        // Keeps the promise of noreturn for the compiler; the signal before it already ends the
        // process.
        std::abort();
    }
};

TEST_F(Crash, APowerCutAnywhereLosesNoFile) {
    // The outcomes of the three moves wait for their folders' flush at the
    // run's end; rollback's restores wait the same way before they are
    // recorded. A cut after any step, losing any unflushed part, must leave
    // a journal and receipts from which rollback brings every file back.
    for (const Lose lose : {Lose::Records, Lose::Moves, Lose::Both}) {
        // The cut falls either into the execution or into a rollback that follows a complete
        // execution. Both delay their records until the folders are flushed, so both have a
        // stretch in which disk and journal may disagree.
        for (const bool cut_rollback : {false, true}) {
            for (int cut_at = 1;; ++cut_at) {
                SCOPED_TRACE(std::to_string(cut_at) + (cut_rollback ? " in rollback" : "") +
                             " losing " + std::to_string(static_cast<int>(lose)));
                fs::remove_all(s.dir / "app");
                const auto p = s.quarantine_plan(files);
                if (cut_rollback) {
                    ASSERT_TRUE(s.execute(p));
                }
                // The object is made inside the child, where the cut also truncates and renames on
                // the real disk before the process dies. The parent then sees what a restart would
                // find.
                const bool cut = run_killed([&] {
                    PowerCut ops(lose, cut_at);
                    if (cut_rollback) {
                        (void)s.rollback(ops);
                    } else {
                        auto ctx = s.context(ops);
                        (void)execute_approved_plan(approved(p), s.journal, {}, ctx, std::nullopt,
                                                    ops);
                    }
                });
                roll_back_and_check();
                // If the journal survived, the rollback that followed the cut must have brought
                // each of its three entries to RolledBack, including those whose rename the cut
                // had undone.
                if (cut_rollback && fs::exists(s.journal)) {
                    EXPECT_EQ(statuses(s.journal), std::vector(3, JournalStatus::RolledBack));
                }
                // Before the first record is flushed a cut may leave no receipt.
                if (const auto n = fs::exists(s.receipts) ? lines_of(s.receipts).size() : 0) {
                    EXPECT_EQ(s.verify(1), "ok " + std::to_string(n) + " receipts, 1 chains\n");
                }
                if (!cut)
                    break;
                ASSERT_LT(cut_at, 100);
            }
        }
    }
}

TEST_F(Crash, APowerCutAtTheEdgesOfABatchOfIntentsLosesNoFile) {
    // 130 actions: the intents of the first 128 are recorded and flushed
    // together before their first step, those of the last two (with the
    // outcomes of the first 128) once those steps are done. A cut right
    // after either flush, or half-way through the first steps, losing any
    // unflushed part, leaves a record rollback brings every file back from.
    std::vector<fs::path> many;
    // 130 files of 1 to 130 bytes, two more than one batch of 128 takes, so the run has a first
    // batch, a boundary and a short second batch.
    for (int i = 0; i < 130; ++i)
        many.push_back(s.file("many/f" + std::to_string(i), std::string(i + 1, 'm')));
    const auto p = s.quarantine_plan(many);
    const fs::path log = journal_log_path(s.journal);
    struct Point {
        // A cut point is given by the number of moves made and by what triggers it: the next flush
        // of the log, or the move itself.
        const char* what;
        std::size_t moves;  // the moves made before the cut
        bool at_flush;      // the cut comes right after the log's next flush
    };
    for (const Point point :
         {Point{"after the first intents", 0, true}, Point{"half-way through the steps", 64, false},
          Point{"after the second intents", 128, true}}) {
        for (const Lose lose : {Lose::Records, Lose::Moves, Lose::Both}) {
            SCOPED_TRACE(std::string(point.what) + " losing " +
                         std::to_string(static_cast<int>(lose)));
            fs::remove_all(s.dir / "app");
            ASSERT_TRUE(run_killed([&] {
                // The step counter is not wanted here; the hook set below replaces the one from
                // the constructor.
                PowerCut ops(lose, 0);
                std::size_t moves = 0;
                ops.after = [&](Step step, const fs::path& path) {
                    if (step == Step::Move)
                        ++moves;
                    // After an append with a flush the durable length equals the real size of the
                    // log. After one without a flush the file is longer than that, so the
                    // comparison recognises a flush without knowing how it was asked for.
                    const bool flushed = step == Step::Append && path == log &&
                                         ops.durable[log] == static_cast<off_t>(fs::file_size(log));
                    // With 0 moves the first flush of the log ends the run, and with 128 the first
                    // one after the batch's last step. At 64 the condition is met directly after
                    // the 64th rename, with no flush of the folders in between.
                    if (moves == point.moves && (point.at_flush ? flushed : step == Step::Move))
                        ops.cut();
                };
                auto ctx = s.context(ops);
                (void)execute_approved_plan(approved(p), s.journal, {}, ctx, std::nullopt, ops);
            }));
            const auto left = read_journal(s.journal).value();
            // In the first case the intents are on disk and the files are untouched. The journal
            // holds 128 entries and not 130, because the last two actions belong to the next
            // batch, and each entry is settled as recovered without a file being moved.
            if (point.moves == 0) {
                // Nothing moved: every intent settles as never started.
                EXPECT_EQ(left.size(), 128u);
                auto undone = s.rollback();
                ASSERT_TRUE(undone) << undone.error().message();
                EXPECT_EQ(undone->rolled_back, 0u);
                EXPECT_EQ(undone->recovered, 128u);
            }
            // Also run after the extra rollback above, where it finds nothing more to do and still
            // checks that every file is in its place.
            roll_back_and_check();
            EXPECT_EQ(s.verify(1), "ok " + std::to_string(lines_of(s.receipts).size()) +
                                       " receipts, 1 chains\n");
        }
    }
}

TEST_F(Crash, KilledInTheMiddleOfALargeCopyLeavesNoPartialFile) {
    // 64 << 20 is 67,108,864 bytes, 64 MiB: large enough that another thread can catch the copy
    // while it is being written.
    const auto big = s.file("big.bin", std::string(64 << 20, 'B'));
    const auto p = s.quarantine_plan({files[0], big});
    // The watcher may, on a very fast disk, miss the copy: then the run
    // finished, is rolled back, and the kill is tried again.
    bool killed = false;
    for (int attempt = 0; attempt < 5 && !killed; ++attempt) {
        if (attempt > 0) {
            // An attempt that was not killed has moved the files, so they are brought back and the
            // records removed before the same plan can run again.
            roll_back_and_check();
            fs::remove_all(s.dir / "app");
        }
        killed = run_killed([&] {
            FaultyOps ops;
            // Only the second move reports another device: the first file is renamed and the large
            // one is copied, which gives one Complete and one InProgress entry below.
            ops.faults = {Fault(Step::Move, 2, EXDEV)};
            // Watches the quarantine folder and kills this process once the
            // copy's temp file holds part of the data.
            std::atomic<bool> watching{true};
            // Started in the child, after the fork, because a thread of the parent would not exist
            // there. Its kill is aimed at the whole process, the copying thread included.
            std::thread watcher([&] {
                const fs::path folder = s.quarantined(big).parent_path();
                while (watching) {
                    std::error_code ec;
                    // The folder may not exist yet and the temporary file may vanish between
                    // listing and asking for its size. The versions with an error code turn both
                    // into another turn of the loop instead of an exception.
                    for (const auto& e : fs::directory_iterator(folder, ec)) {
                        const auto size = e.file_size(ec);
                        // Accepts only the private name of the copy and a size above 1 MiB and
                        // below 64 MiB, so the kill surely falls between the first and the last
                        // byte.
                        if (!ec &&
                            e.path().filename().string().rfind(".big.bin.qz-copy-", 0) == 0 &&
                            size > (1u << 20) && size < (64u << 20)) {
                            ::kill(::getpid(), SIGKILL);
                        }
                    }
                }
            });
            auto ctx = s.context(ops);
            (void)execute_approved_plan(approved(p), s.journal, {}, ctx, std::nullopt, ops);
            // Reached when the copy was missed. The thread must be told to end and then joined,
            // since destroying a running std::thread terminates the process.
            watching = false;
            watcher.join();
        });
    }
    ASSERT_TRUE(killed);
    // The partial data exists only under the private name. At the target's own name there must be
    // nothing, or a cut-off file could pass for the quarantined one.
    EXPECT_FALSE(fs::exists(s.quarantined(big)));
    EXPECT_EQ(statuses(s.journal),
              (std::vector{JournalStatus::Complete, JournalStatus::InProgress}));
    roll_back_and_check();
}

// The run host (a process of its own, tests/execution/run_host) executing
// or rolling back, killed with SIGKILL by the test once it has reported
// `kill_after` entries done; true when it was killed, false when it ended.
bool run_host(const std::vector<std::string>& args, std::size_t kill_after) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // execv takes pointers to non-const characters but does not change them, hence the casts.
        // The first element is the program itself and the list must end with a null pointer. If
        // execv returns, the exit code 127 fails the status check in the parent.
        std::vector<char*> argv{const_cast<char*>(ZORVIN_RUN_HOST)};
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(ZORVIN_RUN_HOST, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string seen;
    char buffer[256];
    std::size_t lines = 0;
    bool killed = false;
    // Reads until the end of the stream, also after the kill. That end arrives only because the
    // parent has closed its own writing side; otherwise read would wait on a pipe the parent
    // itself keeps open.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        for (ssize_t i = 0; i < n; ++i)
            lines += buffer[i] == '\n';
        // The first line reports nothing done yet.
        if (!killed && lines > kill_after) {
            ::kill(child, SIGKILL);
            killed = true;
        }
    }
    ::close(out[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    // Being killed and ending with status 0 are both acceptable, since the host may finish before
    // the signal reaches it.
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "status " << status;
    // Answers from the status and not from the flag: a signal sent to a process that had already
    // ended does not count as a kill.
    return WIFSIGNALED(status);
}

// Many files on a tmpfs where there is one, so a few thousand flushed
// records cost little; the kill of a process, not of the machine, is what
// these tests make.
class KilledRun : public ::testing::Test {
  protected:
    // Declared first because the paths below are built from it, and members are initialised in the
    // order of their declaration.
    TempDir dir{fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()};
    fs::path key = dir / "key.json";
    std::vector<fs::path> files;
    std::map<fs::path, std::string> contents;
    plan::ActionPlan plan;
    fs::path plan_file = dir / "plan.json";

    void SetUp() override {
        write_key_file(key);
        std::vector<plan::PlannedAction> actions;
        // 200 files spread over 7 folders, with 100 to 299 bytes and changing letters, so a file
        // restored under the wrong name has other content. 200 actions also reach past the first
        // batch of 128.
        for (int i = 0; i < 200; ++i) {
            const fs::path p =
                dir / "tree" / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".jpg");
            fs::create_directories(p.parent_path());
            contents[p] = std::string(100 + i, static_cast<char>('a' + i % 26));
            write_file(p, contents[p]);
            files.push_back(p);
            actions.push_back(planned(ActionType::Quarantine, "q" + std::to_string(i), p,
                                      dir / "tree/.q" / p.relative_path()));
        }
        plan = sealed_plan(actions, dir / "tree");
        // The run host is a program of its own and cannot share the plan in memory, so it gets the
        // plan as a file.
        write_file(plan_file, plan::to_json(plan).value());
    }

    // One journal for each run, so earlier receipts stay on disk and can be verified together at
    // the end.
    fs::path journal(std::size_t run) const {
        return dir / ("journals/journal-" + std::to_string(run) + ".json");
    }
    std::expected<RollbackResult, RollbackError> roll_back(const fs::path& j) const {
        // Resumes the receipts that the host left, in this process. value() throws if they cannot
        // be continued.
        auto ctx = ReceiptContext::resume_from_env_for(j, key_env(key)).value();
        return rollback_journal(j, ctx);
    }
    void expect_all_back(const fs::path& j) const {
        for (const auto& [p, bytes] : contents) {
            // An ASSERT, so that one lost file ends the check with its name instead of up to 200
            // messages.
            ASSERT_EQ(read_file(p), bytes) << p;
        }
        // Complete would mean a file that still counts as quarantined. RolledBack is allowed and
        // so is Failed, which is how an entry ends whose step did not take place.
        const auto entries = read_journal(j).value();
        for (const auto& e : entries)
            EXPECT_NE(e.status, JournalStatus::Complete) << e.source;
        EXPECT_FALSE(fs::exists(journal_log_path(j)));
    }
    // Each run's receipts pass the independent verifier, one chain each.
    void expect_receipts_verify(std::size_t runs) const {
        process::Command command;
        command.program = "/usr/bin/python3";
        // The script takes the first receipts file, the key file and a number, and then the
        // remaining receipts files. The runs from 2 on are therefore added behind the fixed
        // arguments.
        command.args = {ZORVIN_TEST_DATA "/../tools/verify_receipts.py",
                        receipt_path_for_journal(journal(1)).string(), key.string(), "1"};
        for (std::size_t run = 2; run <= runs; ++run)
            command.args.push_back(receipt_path_for_journal(journal(run)).string());
        auto verified = process::run(command);
        ASSERT_TRUE(verified);
        std::size_t ok = 0;
        // Counts how often "ok " occurs in the output, one for each receipts file expected.
        // Stepping on by one after a match keeps the search from finding the same place again.
        for (std::size_t at = 0; (at = verified->stdout_text.find("ok ", at)) != std::string::npos;
             ++at)
            ++ok;
        EXPECT_EQ(ok, runs) << verified->stdout_text;
    }
};

// A kill can come too late for the last points, once the run has ended:
// most of them must land. The first 128 actions declare their intents
// together: twenty points fall among their steps, three where their batch
// ends and the next one's intents are recorded.
TEST_F(KilledRun, AnExecutionKilledAtTwentyThreeMomentsRollsEveryFileBack) {
    int killed = 0;
    for (std::size_t run = 1; run <= 23; ++run) {
        SCOPED_TRACE(run);
        const fs::path j = journal(run);
        // Runs 1 to 20 give 2, 5, 8 and so on up to 59, all within the first batch of 128. Runs 21
        // to 23 give 127, 128 and 129, around the boundary to the second batch.
        const std::size_t kill_after = run <= 20 ? run * 3 - 1 : 127 + (run - 21);
        killed += run_host({"execute", plan_file.string(), j.string(), key.string()}, kill_after);
        // What the killed run left reads as a journal: the entries settled,
        // then those whose outcome was still waiting for its batch's folders
        // to be flushed, or whose step had not come (InProgress).
        const auto left = read_journal(j).value();
        ASSERT_FALSE(left.empty());
        // Finds the first entry in progress. Before it each entry must be Complete, and from it on
        // each must be InProgress; a Complete entry behind it would have been recorded out of
        // order. If none is in progress, the end is found and all must be Complete.
        const auto settled =
            std::ranges::find(left, JournalStatus::InProgress, &JournalEntry::status);
        for (auto e = left.begin(); e != left.end(); ++e)
            EXPECT_EQ(e->status, e < settled ? JournalStatus::Complete : JournalStatus::InProgress);
        auto undone = roll_back(j);
        ASSERT_TRUE(undone) << undone.error().message();
        // Needed for the next turn as well: the same plan is executed again and expects each
        // source at its place.
        expect_all_back(j);
    }
    // At least 17 of the 23 kills must have hit a living process, or the test would pass without
    // having tested an interruption.
    EXPECT_GE(killed, 17);
    expect_receipts_verify(23);
}

TEST_F(KilledRun, ARollbackKilledAtTwentyMomentsFinishesOnTheNextRun) {
    int killed = 0;
    for (std::size_t run = 1; run <= 20; ++run) {
        SCOPED_TRACE(run);
        const fs::path j = journal(run);
        // 200 actions give 201 lines with the first one that reports 0, and 201 is not more than
        // 201, so this execution is not killed and must end by itself.
        ASSERT_FALSE(run_host({"execute", plan_file.string(), j.string(), key.string()},
                              plan.actions.size() + 1));
        // The points are 1, 4, 7 and so on up to 58 entries done, counted in the rollback's own
        // reports.
        killed += run_host({"rollback", j.string(), key.string()}, run * 3 - 2);
        // Continues in this process from what the killed host left, or finds nothing to do if the
        // host had finished.
        auto finished = roll_back(j);
        ASSERT_TRUE(finished) << finished.error().message();
        expect_all_back(j);
    }
    EXPECT_GE(killed, 15);
    expect_receipts_verify(20);
}

TEST(Journal, ATornLastRecordIsDroppedAndAnyOtherDamageRefused) {
    TempDir dir;
    const fs::path path = dir / "j.json";
    auto writer = JournalWriter::fresh(path, FileOps::system());
    ASSERT_TRUE(writer.push(zorvin::testing::full_journal_entry()));
    ASSERT_TRUE(writer.push(zorvin::testing::full_journal_entry()));
    // The entry is changed in memory and changed() then appends a record of it to the log. The log
    // now ends with a change, so the record that put the second entry is no longer the last one.
    writer.entry(0).status = JournalStatus::RolledBack;
    ASSERT_TRUE(writer.changed(0));
    const auto expected = writer.entries();
    const fs::path log = journal_log_path(path);
    // Until the run ends the journal file is empty and the log holds it all.
    EXPECT_EQ(read_file(path), "[]");
    EXPECT_EQ(read_journal(path).value(), expected);

    const std::string whole = read_file(log);
    // Three tails a crash can leave: a record cut in the middle, zeros where the length grew but
    // the data did not arrive, and a whole record without its newline. The third could be parsed,
    // but without the newline it is not finished, so it is dropped as well.
    for (const std::string& torn : {std::string("{\"change\":1,\"sta"), std::string(37, '\0'),
                                    std::string("{\"change\":1,\"status\":\"Failed\"}")}) {
        write_file(log, whole + torn);
        EXPECT_EQ(read_journal(path).value(), expected) << torn;
    }
    // A damaged record before the last is a damaged journal.
    std::string damaged = whole;
    damaged[damaged.find("\"put\":1")] = 'X';
    write_file(log, damaged);
    const auto refused = read_journal(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), JournalError::Kind::LogRecordMalformed);
    EXPECT_EQ(refused.error().line(), 3u);
    EXPECT_EQ(refused.error().message().rfind("parse journal: journal log line 3: ", 0), 0u)
        << refused.error().message();
    // Puts the log back with a torn end, so that the writer continued below starts from the state
    // a crash leaves and not from a tidy file.
    write_file(log, whole + "{\"change\":1,\"sta");

    // The run's end writes the journal file whole and removes the log.
    auto resumed = JournalWriter::continuing(path, read_journal(path).value(), FileOps::system());
    resumed.entry(1).status = JournalStatus::Failed;
    ASSERT_TRUE(resumed.changed(1));
    // Brings the journal into its final form. The journal file, "[]" until now, holds the entries
    // in full, and the log must be gone, or a later reader would apply it once more.
    ASSERT_TRUE(resumed.finish());
    EXPECT_FALSE(fs::exists(log));
    auto final_entries = expected;
    final_entries[1].status = JournalStatus::Failed;
    // Compares the parsed entries and then the exact bytes, so the file written at the end has the
    // same form as journal_text gives for those entries.
    EXPECT_EQ(read_journal(path).value(), final_entries);
    EXPECT_EQ(read_file(path), journal_text(final_entries).value());
}

TEST(ReceiptContext, ATornLastReceiptIsDroppedAndCutOffByTheNextEmit) {
    Scene s;
    auto ctx = s.context();
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(ctx.emit(receipts::ReceiptOpType::Execute, "op" + std::to_string(i), "plan",
                             "h", "", receipts::ReceiptStatus::Pending));
    // The two sound receipts. Everything written later must leave these bytes as they are.
    const std::string whole = read_file(s.receipts);
    const std::string last_hash = receipts_in(s.receipts).back().receipt_hash;
    // Adds the first 90 characters of a receipt without a newline, as a write that was cut off
    // would leave them. They begin like a sound record and differ from one only by their end.
    write_file(s.receipts, whole + whole.substr(0, 90));
    auto resumed = s.resumed();
    // The chain continues from the second receipt, the last whole one, and not from the fragment.
    EXPECT_EQ(resumed.chain().last_receipt_hash, last_hash);
    ASSERT_TRUE(resumed.emit(receipts::ReceiptOpType::Rollback, "op1", "plan", "h", "",
                             receipts::ReceiptStatus::RolledBack));
    // Without cutting off the fragment first, the new receipt would be glued to it in one
    // unreadable line.
    EXPECT_EQ(lines_of(s.receipts).size(), 3u);
    EXPECT_EQ(read_file(s.receipts).substr(0, whole.size()), whole);
    EXPECT_EQ(s.verify(1), "ok 3 receipts, 1 chains\n");

    // A damaged receipt before the last one is refused.
    std::string damaged = read_file(s.receipts);
    // Replaces the opening quote of the first field of that name found, so a receipt before the
    // last one no longer parses. That is damage and not a torn write, and continuing the chain
    // over it is refused.
    damaged[damaged.find("\"receipt_id\"")] = 'X';
    write_file(s.receipts, damaged);
    auto refused = ReceiptContext::resume_from_env_for(s.journal, key_env(s.key));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message().rfind("receipt canonicalization failed: jsonl parse: ", 0),
              0u)
        << refused.error().message();
}

// The executor accepts targets with doubled slashes, dots and trailing slashes. Rollback must find
// the same file under the same spelling, and the entry must keep the text of the plan instead of a
// tidied path.
TEST(Rollback, UndoesEverySpellingOfATargetThatExecutionTook) {
    Scene s;
    const std::string tree = (s.dir / "tree").string();
    struct Row {
        std::string root;  // the plan's root
        std::string quarantine;
    };
    // A scanned folder of "/" joined with "/.quillmoor-quarantine" begins
    // with "//"; the page joins the folder and the name with "/".
    const Row rows[] = {{tree, tree + "//q"},
                        {tree, tree + "/./q"},
                        {tree, tree + "/q/"},
                        {"/", "/" + tree + "/.quillmoor-quarantine"}};
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.quarantine);
        const auto file = s.file("spelled/f" + std::to_string(n), "bytes " + std::to_string(n));
        // A journal and receipts file for each row, since the scene itself is shared by all of
        // them.
        s.journal = s.dir / ("app/journals/journal-spelled-" + std::to_string(n) + ".json");
        s.receipts = receipt_path_for_journal(s.journal);
        ++n;
        // Joined as text and not with the path operator, which would drop the left side when the
        // right side is absolute. With a quarantine ending in /q/ the joint becomes a double
        // slash, which is one of the spellings wanted.
        const fs::path target = row.quarantine + file.string();
        const auto p = sealed_plan({planned(ActionType::Quarantine, "q", file, target)}, row.root);
        auto executed = s.execute(p);
        ASSERT_TRUE(executed) << executed.error().message();
        ASSERT_FALSE(fs::exists(file));
        auto undone = s.rollback();
        ASSERT_TRUE(undone) << undone.error().message();
        EXPECT_EQ(undone->rolled_back, 1u);
        // n was already raised for the next row, so this row's content was written with n - 1.
        EXPECT_EQ(read_file(file), "bytes " + std::to_string(n - 1));
        EXPECT_FALSE(fs::exists(target));
        // The journal keeps the spelling the plan gave.
        EXPECT_EQ(read_journal(s.journal).value().at(0).target, target);
    }
}

TEST(Rollback, RunsSignedWithAReplacedKeyStillRollBackAndUnknownKeysAreNamed) {
    Scene s;
    // The list of public keys this installation has signed with. The scene's own rollback helper
    // is not given it, which the middle part of the test uses to show the refusal.
    const fs::path known = s.dir / "data/known-signing-keys.jsonl";
    const auto a = s.file("a", "first");
    const auto b = s.file("b", "second");
    const auto first_key = write_key_file(s.key, 7);
    {
        // In a block of its own, so the context of the first key is gone before the key file is
        // replaced.
        auto ctx = ReceiptContext::from_env_for(s.journal, key_env(s.key), FileOps::system(), known)
                       .value();
        ASSERT_TRUE(execute_approved_plan(approved(s.quarantine_plan({a, b})), s.journal, {}, ctx,
                                          std::nullopt));
    }
    // The first use of a key records its public half, once.
    const auto lines = lines_of(known);
    ASSERT_EQ(lines.size(), 1u);
    const auto recorded = record::from_json<receipts::KnownKey>(lines[0]).value();
    EXPECT_EQ(recorded.key_id, first_key.key_id);
    // 64 hex digits are 32 bytes. Together with the next check this shows that the public half
    // alone is kept, and the private one does not leave the key file.
    EXPECT_EQ(recorded.public_key.size(), 64u);
    EXPECT_EQ(read_file(known).find(first_key.private_hex), std::string::npos);

    // The key file is lost and made again: another key.
    const auto second_key = write_key_file(s.key, 9);
    ASSERT_NE(second_key.key_id, first_key.key_id);
    const std::string journal_before = read_file(s.journal);
    // The receipts name the first key, while the key file now holds the second and no list is
    // given. The rollback must name the unknown key and leave the journal unchanged.
    auto without = s.rollback();
    ASSERT_FALSE(without);
    EXPECT_NE(without.error().message().find("its execute receipt is signed with key " +
                                             first_key.key_id +
                                             ", which matches no key this app has signed with"),
              std::string::npos)
        << without.error().message();
    EXPECT_EQ(read_file(s.journal), journal_before);

    // The same journal with the list: the new key signs the rollback receipts, while the receipts
    // of the execution are checked against the first key found in the list.
    auto ctx =
        ReceiptContext::resume_from_env_for(s.journal, key_env(s.key), FileOps::system(), known)
            .value();
    auto undone = rollback_journal(s.journal, ctx);
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(undone->rolled_back, 2u);
    s.expect_all_back();
    // Using the second key has added its public half, so its receipts can still be checked after
    // another replacement.
    EXPECT_EQ(lines_of(known).size(), 2u);

    // A journal forged beside those receipts is still refused: its entries
    // have no receipt signed by any known key.
    const auto c = s.file("c", "third");
    fs::create_directories(s.quarantined(c).parent_path());
    fs::rename(c, s.quarantined(c));
    // Written with write_journal, which makes no receipts. The receipts beside it belong to a and
    // b and fit no part of this entry.
    ASSERT_TRUE(write_journal(
        s.journal, {moved_entry(c, s.quarantined(c), JournalStatus::Complete, s.hashes[c])}));
    auto again =
        ReceiptContext::resume_from_env_for(s.journal, key_env(s.key), FileOps::system(), known)
            .value();
    auto forged = rollback_journal(s.journal, again);
    ASSERT_FALSE(forged);
    EXPECT_NE(forged.error().message().find("no signed execute receipt matches it"),
              std::string::npos);
    // The refused entry must have no effect: c stays where the test put it.
    EXPECT_FALSE(fs::exists(c));

    // A damaged line of the known keys refuses the signer rather than trust it.
    write_file(known, "{\"key_id\":\"0000000000000000\",\"public_key\":\"" + std::string(64, '0') +
                          "\",\"first_used_at\":\"x\"}\n");
    // The message gives the line and the rule: the id of a known key has to match its public key.
    // A list with such a line is refused as a whole, before a receipt is signed.
    auto refused =
        ReceiptContext::from_env_for(s.journal, key_env(s.key), FileOps::system(), known);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "signing key is malformed: known key line 1: key_id does not match public_key");
}

TEST(Rollback, RestoresEveryOtherFilePastAChangedOneAndAnOccupiedSource) {
    Scene s;
    std::vector<fs::path> files;
    for (int i = 0; i < 4; ++i)
        files.push_back(s.file("f" + std::to_string(i), "content " + std::to_string(i)));
    ASSERT_TRUE(s.execute(s.quarantine_plan(files)));
    // Newest first: f3 goes back, f2's copy was edited, a new file stands at
    // f1's name, f0 goes back.
    write_file(s.quarantined(files[2]), "edited");
    // The two obstacles are of different kinds: f2 has the wrong content in the quarantine, and f1
    // has a stranger at its source. Neither may keep f3 and f0 from going back.
    write_file(files[1], "a new file");
    auto stopped = s.rollback();
    ASSERT_FALSE(stopped);
    // Both entries have problems, and the one met first is reported. Newest first, that is f2,
    // although the walk goes on to f0 afterwards.
    EXPECT_EQ(stopped.error().message(), "hash mismatch for " + s.quarantined(files[2]).string() +
                                             ": expected " + s.hashes[files[2]] + ", got " +
                                             hash_of_text("edited"));
    EXPECT_EQ(statuses(s.journal),
              (std::vector{JournalStatus::RolledBack, JournalStatus::Complete,
                           JournalStatus::Complete, JournalStatus::RolledBack}));
    EXPECT_EQ(read_file(files[0]), "content 0");
    EXPECT_EQ(read_file(files[3]), "content 3");
    EXPECT_EQ(read_file(files[1]), "a new file");
    EXPECT_EQ(read_file(s.quarantined(files[1])), "content 1");
    EXPECT_EQ(read_file(s.quarantined(files[2])), "edited");

    // With the edit undone, the occupied source is what is left to name.
    write_file(s.quarantined(files[2]), "content 2");
    // f2 is restored by this run, and what remains is the collision at f1. The run still fails,
    // because one file is not back.
    auto second = s.rollback();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "restore collision at source: " + files[1].string());
    fs::remove(files[1]);
    auto third = s.rollback();
    ASSERT_TRUE(third) << third.error().message();
    // Only f1 is left for the third run; the other three entries are RolledBack and skipped.
    // Spread over three rollbacks, the receipts are four intents, four outcomes and four restores,
    // 12 in one chain.
    EXPECT_EQ(record::to_json(*third).value(),
              "{\"rolled_back\":1,\"skipped\":3,\"hash_verified\":1,\"recovered\":0}");
    s.expect_all_back();
    EXPECT_EQ(s.verify(1), "ok 12 receipts, 1 chains\n");
}

TEST_F(SecondFileSystem, QuarantineOntoAnotherVolumeAndBack) {
    // Does the round trip twice, the second time with the flags of renameat2 refused, as on a file
    // system without support for them. The result must be the same both ways.
    for (const bool flags : {true, false}) {
        SCOPED_TRACE(flags ? "with renameat2 flags" : "without renameat2 flags");
        // Empty in the first turn. In the second it holds the object that makes the flags fail,
        // and its destruction at the end of the turn brings them back for the rest of the test.
        std::optional<zorvin::testing::RenameFlagsRefused> refused;
        if (!flags) {
            refused.emplace();
        }
        Scene s;
        const auto a = s.file("a.mov", std::string(300'000, 'm'), 0640);
        plan::PlannedAction action =
            planned(ActionType::Quarantine, "q", a, mount_point / "quarantine" / a.relative_path());
        // The plan's tree holds both file systems.
        const auto p = sealed_plan({action}, "/");
        // Unlike with TwoDevices, the kernel itself refuses the rename here, so the error that
        // leads to the copy is the real one.
        auto result = s.execute(p);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_FALSE(fs::exists(a));
        EXPECT_EQ(hash_of(*action.target_path), s.hashes[a]);
        // One action gives an intent at index 0 and its outcome at index 1. The output digest is
        // that of the file on the other volume.
        EXPECT_EQ(receipts_in(s.receipts)[1].outputs_hash, s.hashes[a]);

        auto undone = s.rollback();
        ASSERT_TRUE(undone) << undone.error().message();
        EXPECT_EQ(undone->hash_verified, 1u);
        EXPECT_EQ(hash_of(a), s.hashes[a]);
        EXPECT_EQ(mode_bits(a), 0640u);
        EXPECT_FALSE(fs::exists(*action.target_path));
    }

    Scene s;

    // A hard link across the two refuses in the simulation.
    write_file(mount_point / "twin", "x");
    write_file(s.dir / "twin", "x");
    auto cross = s.execute(
        sealed_plan({planned(ActionType::Hardlink, "h", s.dir / "twin", mount_point / "twin")}));
    ASSERT_FALSE(cross);
    EXPECT_NE(cross.error().message().find("cross-device hardlink refused (src_dev="),
              std::string::npos);
}

TEST_F(SecondFileSystem, TheLongestNameMovesAcrossAndBack) {
    Scene s;
    // 255 bytes is the longest file name usual Linux file systems allow. Adding the marks of a
    // private copy to the full name would exceed it, so a copy across devices succeeds only if its
    // temporary name is formed in another way. The restore meets the same limit on its way back.
    const auto a = s.file(std::string(255, 'L'), "long name");
    plan::PlannedAction action =
        planned(ActionType::Quarantine, "q", a, mount_point / "quarantine" / a.filename());
    auto result = s.execute(sealed_plan({action}, "/"));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(hash_of(*action.target_path), s.hashes[a]);
    auto undone = s.rollback();
    ASSERT_TRUE(undone) << undone.error().message();
    s.expect_all_back();
    EXPECT_FALSE(fs::exists(*action.target_path));
}

}  // namespace
}  // namespace zorvin::executor
