// The plan and execution commands through the dispatcher on scanned trees:
// a quarantine plan decided, written, executed with a key file and rolled
// back, a photos plan made twice and executed, files checked on disk after
// every step, and every refusal text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app_context.hpp"
#include "commands/plan_registry.hpp"
#include "signed_execution_fixture.hpp"
#include "support/executor_fixtures.hpp"
#include "support/json_values.hpp"
#include "support/signing_key.hpp"
#include "support/tree.hpp"
#include "zorvin/base/blake3.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/execution/journal.hpp"
#include "zorvin/graph/store.hpp"
#include "zorvin/planning/plan.hpp"

namespace zorvin::desktop::commands {
namespace {

using zorvin::testing::text_at;

namespace fs = std::filesystem;
using zorvin::testing::make_file;
using zorvin::testing::read_file;

// The acknowledgement text must open with the phrase that fits the plan's kind: this one for
// quarantine plans, the next for plans of moves. The two are not interchangeable, and
// ExecutionRefusalsTouchNoFile sends the move phrase with a quarantine plan to get "approval
// failed: ".
constexpr std::string_view kQuarantinePhrase = "I understand this moves files to quarantine";
constexpr std::string_view kMovePhrase =
    "I understand this applies a structure plan by moving files";

// gtest's ASSERT macros return from the function they stand in, so this helper must stay void, and
// a failure here ends the helper but not the test that called it.
void make_fifo(const fs::path& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// Dereferences both lookups without a check, so the key must be present and hold a number. Use it
// on answers already known to be a success.
std::uint64_t count_at(const json::Value& value, std::string_view key) {
    return value.find(key)->if_number()->unsigned_value();
}

// The approval the page builds for `plan` (a plan as a command answered it).
std::string approval_json(const json::Value& plan, std::string_view phrase) {
    // Collects the ids as the inside of a JSON array, each quoted and with a comma before all but
    // the first. Two actions q1 and q2 give "q1","q2", and none gives an empty string, which still
    // makes a valid empty array.
    std::string ids;
    for (const json::Value& action : *plan.find("actions")->if_array()) {
        // Actions that need no approval stay out of the list, so the approval names just the ids
        // whose plan entry asks for one.
        if (*action.find("requires_approval")->if_bool())
            ids += (ids.empty() ? "\"" : ",\"") + text_at(action, "action_id") + "\"";
    }
    // Used twice below: whole as plan_checksum, and its first 16 characters in the tag after the
    // phrase. It is the checksum the plan carries, not one computed here, so a plan edited without
    // sealing again yields an approval with the old value.
    const std::string checksum = text_at(plan, "checksum");
    // The values are joined in as raw text with no JSON escaping, so ids, times and phrases must
    // hold no quotes or backslashes. The approval time is the plan's own creation time, which
    // spares the helper a clock.
    return R"({"schema_version":"1.0.0","approval_id":"approval-1","approved_by":"tester",)"
           R"("approved_at":")" +
           text_at(plan, "created_at") + R"(","plan_id":")" + text_at(plan, "plan_id") +
           R"(","plan_checksum":")" + checksum + R"(","approved_action_ids":[)" + ids +
           R"(],"acknowledgement":")" + std::string(phrase) + " [plan:" + checksum.substr(0, 16) +
           R"(]","signature":null})";
}

// Base for the tests that execute plans and read journals. The helpers act on whatever journal_
// holds when they are called, so a test switches to another run by assigning journal_ first.
class PlanExecutionTest : public SignedExecutionTest {
  protected:
    // The base SetUp runs first because journal_ is built from its dir_. Nothing is created at
    // that path here: execution refuses a journal that is already there, and several tests check
    // that no journal appears after a refusal.
    void SetUp() override {
        SignedExecutionTest::SetUp();
        journal_ = dir_ / "data/journals/journal.json";
    }

    // Writes the plan value back to JSON and sends it as the request's plan, so a test can alter a
    // plan and pass it in the same way. The approval is JSON text already and goes in as it is;
    // quoting it would turn it into a string.
    std::expected<json::Value, std::string> execute(const json::Value& plan,
                                                    const std::string& approval) {
        return call("execute_plan", R"({"request":{"plan":)" + json::to_string(plan) +
                                        R"(,"approval":)" + approval + R"(,"journal_path":)" +
                                        quoted(journal_) + "}}");
    }
    // Sends any command whose one argument is a journal path, and takes the path as a parameter so
    // that tests can also name missing, broken or special files without touching journal_.
    std::expected<json::Value, std::string> journal_call(const std::string& command,
                                                         const fs::path& journal) {
        // The argument's name depends on the command: get_journal expects {"query":{...}} and
        // rollback_journal expects {"request":{...}}. A further command that takes "query" needs
        // its own case here.
        const std::string key = command == "get_journal" ? "query" : "request";
        return call(command, R"({")" + key + R"(":{"journal_path":)" + quoted(journal) + "}}");
    }
    // Gives one status per entry, in the order the answer lists them. The tests rely on that order
    // when they look at front() and back(), and on the size to count entries.
    std::vector<std::string> journal_statuses() {
        std::vector<std::string> statuses;
        const auto answer = journal_call("get_journal", journal_);
        EXPECT_TRUE(answer) << answer.error();
        for (const json::Value& entry : *answer->find("entries")->if_array())
            statuses.push_back(text_at(entry, "status"));
        return statuses;
    }

    // Where the next execution writes and where journal_statuses reads. Tests that execute more
    // than once give each run a new path or remove the old journal, since a journal left by an
    // executed plan makes the next execution fail.
    fs::path journal_;
};

// A scanned tree with one pair of identical files and one file without a copy, so the scan yields
// the single finding that delete_the_copy answers and plans made from it hold one action.
class QuarantineTest : public PlanExecutionTest {
  protected:
    void SetUp() override {
        PlanExecutionTest::SetUp();
        // The tests compare root_ and paths built from it with the text of paths in plans and
        // messages. Resolving links in the temporary folder's path first keeps both sides in one
        // spelling.
        root_ = fs::canonical(zorvin::testing::make_dir(dir_ / "tree"));
        make_file(root_ / "photos/beach.jpg", std::string(6000, 'p'));
        make_file(root_ / "backup/beach.jpg", std::string(6000, 'p'));
        make_file(root_ / "notes/unique.txt", "only one");
        // The scan must come after the files are made, since the database describes the tree as it
        // stood then. A file added later in a test is not in db_.
        db_ = scan(root_, dir_ / "run");
        // Just a path, with no folder made. It lies inside the scanned root on purpose: execution
        // refuses a target outside the plan's tree.
        quarantine_ = root_ / ".quillmoor-quarantine";
    }

    // The extra text is put in before the closing braces, so it must be empty or start with a
    // comma, as in ,"output_path":"/x/plan.json". The quarantine root is read from quarantine_ at
    // the call, so a test may change it between plans.
    std::expected<json::Value, std::string> create_plan(const std::string& extra = "") {
        return call("create_plan", R"({"request":{"db_path":)" + quoted(db_) +
                                       R"(,"quarantine_root":)" + quoted(quarantine_) + extra +
                                       "}}");
    }

    // The plan of the Delete answers, as the command answered it.
    json::Value the_plan() {
        const auto answer = create_plan();
        EXPECT_TRUE(answer) << answer.error();
        // A failed command is already recorded as a test failure above; returning an empty value
        // lets the function end without reading an answer that is not there.
        return answer ? *answer->find("plan") : json::Value();
    }

    // Answers Delete to the one finding; returns the file it quarantines.
    fs::path delete_the_copy() {
        // Unlike the other database commands used here, this one takes dbPath at the top level,
        // without a "request" object around it.
        const auto findings = call("get_findings", R"({"dbPath":)" + quoted(db_) + "}");
        // A reference into the answer, so findings has to live as long as finding is used. It also
        // needs at least one finding, which the fixture's identical pair provides.
        const json::Value& finding = findings->find("findings")->if_array()->front();
        const auto decided =
            call("record_decision", R"({"request":{"db_path":)" + quoted(db_) + R"(,"review_id":)" +
                                        quoted(text_at(*finding.find("item"), "id")) +
                                        R"(,"decision":"delete"}})");
        EXPECT_TRUE(decided) << decided.error();
        // Which of the two beach.jpg files this is does not follow from the fixture. Tests
        // therefore derive the target, the folder and the remaining copy from the returned path
        // instead of naming photos or backup themselves.
        return *finding.find("actionable_paths")->if_array()->front().if_string();
    }

    fs::path root_;
    fs::path db_;
    fs::path quarantine_;
};

TEST_F(QuarantineTest, PlannedExecutedAndRolledBackWithFilesCheckedOnDisk) {
    const fs::path copy = delete_the_copy();
    // Read before execution, because the file is gone from this path afterwards and the same bytes
    // are needed to check both the quarantined file and the restored one.
    const std::string bytes = read_file(copy);
    // The test does not create this folder, so a successful answer also shows that the command
    // makes the missing folders of its output path.
    const fs::path plan_file = dir_ / "data/plans/new/plan.json";

    const auto answer = create_plan(R"(,"output_path":)" + quoted(plan_file));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(text_at(*answer, "output_path"), plan_file.string());
    const json::Value& plan = *answer->find("plan");
    ASSERT_EQ(plan.find("actions")->if_array()->size(), 1u);
    const json::Value& action = plan.find("actions")->if_array()->front();
    EXPECT_EQ(text_at(action, "action_type"), "Quarantine");
    EXPECT_EQ(text_at(action, "source_path"), copy.string());
    const fs::path target = text_at(action, "target_path");
    // The target repeats the file's whole absolute path under the quarantine folder, with the
    // leading slash dropped by relative_path(). For example, /t/tree/backup/beach.jpg goes to
    // /t/tree/.quillmoor-quarantine/t/tree/backup/beach.jpg, so equal names from different folders
    // do not meet.
    EXPECT_EQ(target, quarantine_ / copy.relative_path());

    // The file holds the same plan, indented, with no newline at the end.
    const std::string written = read_file(plan_file);
    // Reads the answered plan into its typed form and prints it in the pretty style, then compares
    // byte for byte. This ties the file on disk to the answer, not just to some valid plan.
    EXPECT_EQ(written, *plan::to_json(*plan::read_plan_value(plan), json::Style::Pretty));
    EXPECT_NE(written.find("\n  \"plan_id\": \""), std::string::npos);
    EXPECT_NE(written.back(), '\n');
    EXPECT_TRUE(fs::is_regular_file(copy)) << "planning moves nothing";

    const auto executed = execute(plan, approval_json(plan, kQuarantinePhrase));
    ASSERT_TRUE(executed) << executed.error();
    EXPECT_EQ(text_at(*executed, "plan_id"), text_at(plan, "plan_id"));
    EXPECT_EQ(count_at(*executed, "succeeded"), 1u);
    EXPECT_EQ(count_at(*executed, "failed"), 0u);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(read_file(target), bytes);
    // One of the pair has to survive. The test accepts either, since the planner picks which one
    // is moved.
    EXPECT_TRUE(fs::is_regular_file(root_ / "photos/beach.jpg") ||
                fs::is_regular_file(root_ / "backup/beach.jpg"));
    // The receipts lie at a path derived from the journal's path. Rollback depends on them, as
    // RollbackUndoesOnlyWhatItsSignedReceiptsVouchFor shows, so an execution that writes a journal
    // but no receipts cannot be undone.
    EXPECT_TRUE(fs::is_regular_file(executor::receipt_path_for_journal(journal_)));
    EXPECT_EQ(journal_statuses(), std::vector<std::string>{"Complete"});

    const auto undone = journal_call("rollback_journal", journal_);
    ASSERT_TRUE(undone) << undone.error();
    // Compared as whole text, so the names and order of the members are checked along with the
    // counts. One action was executed, hence one entry rolled back and one hash verified, with
    // none skipped or recovered.
    EXPECT_EQ(json::to_string(*undone),
              R"({"rolled_back":1,"skipped":0,"hash_verified":1,"recovered":0})");
    EXPECT_EQ(read_file(copy), bytes);
    EXPECT_FALSE(fs::exists(target));
    // Rollback keeps the journal and changes the entry's status from Complete to RolledBack, so
    // the record of the run remains readable after it is undone.
    EXPECT_EQ(journal_statuses(), std::vector<std::string>{"RolledBack"});
}

// A quarantine root spelled with "//" or "/./" (a scanned folder of "/"
// joined with "/.quillmoor-quarantine" begins with "//"): the plan executes
// into the plain folder and undoes from the spelling it recorded.
TEST_F(QuarantineTest, EverySpellingOfTheQuarantineRootRollsBack) {
    const fs::path copy = delete_the_copy();
    const std::string bytes = read_file(copy);
    // Numbers the journals 1 to 3, one for each spelling, because the rounds cannot share a
    // journal path.
    int run = 0;
    for (const std::string spelled : {"//q", "/./q", "/q/"}) {
        SCOPED_TRACE(spelled);
        // Joined as strings on purpose. With the path operator, an absolute right-hand side such
        // as "//q" would replace root_ altogether, and the odd spelling would not land inside the
        // tree.
        quarantine_ = root_.string() + spelled;
        journal_ = dir_ / ("data/journals/journal-spelled-" + std::to_string(++run) + ".json");
        // The plan is made anew each round because its target paths are built from quarantine_,
        // which has just changed. The Delete answer still stands, since rollback put the file
        // back.
        const json::Value plan = the_plan();
        const auto executed = execute(plan, approval_json(plan, kQuarantinePhrase));
        ASSERT_TRUE(executed) << executed.error();
        EXPECT_FALSE(fs::exists(copy));
        // Looks for the file under the plain folder q whatever the spelling was: "//q", "/./q" and
        // "/q/" all have to end in the same place on disk.
        EXPECT_EQ(read_file(root_ / "q" / copy.relative_path()), bytes);
        const auto undone = journal_call("rollback_journal", journal_);
        ASSERT_TRUE(undone) << undone.error();
        EXPECT_EQ(count_at(*undone, "rolled_back"), 1u);
        EXPECT_EQ(read_file(copy), bytes);
        EXPECT_FALSE(fs::exists(root_ / "q" / copy.relative_path()));
    }
}

// The signing key lost and made again: the runs signed with the old key
// still undo, by the public key the application kept when it first used it.
// Without that record, the refusal says which key signed the run.
TEST_F(QuarantineTest, RunsSignedBeforeTheKeyWasReplacedStillRollBack) {
    const fs::path copy = delete_the_copy();
    const std::string bytes = read_file(copy);
    const json::Value plan = the_plan();
    // Kept for its key_id, which the refusal below must name. The run is signed with this key, so
    // the number 7 has to match the key the fixture sets up.
    const auto first_key = zorvin::testing::test_key(7);
    ASSERT_TRUE(execute(plan, approval_json(plan, kQuarantinePhrase)));
    EXPECT_TRUE(fs::exists(dir_ / "xdg-data/org.quillmoor.zorvin/known-signing-keys.jsonl"));
    // Overwrites the key file in place: the path stays the same while the key in it changes. From
    // here on the current key differs from the one in the receipt.
    zorvin::testing::write_key_file(key_, 9);

    ::setenv("XDG_DATA_HOME", (dir_ / "another-data").c_str(), 1);
    // With XDG_DATA_HOME at another folder, the record of known keys is out of reach, so the old
    // receipt matches neither the current key nor a remembered one. The refusal must leave the
    // file in quarantine, which the next check covers.
    const auto unknown = journal_call("rollback_journal", journal_);
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().find("its execute receipt is signed with key " + first_key.key_id +
                                   ", which matches no key this app has signed with"),
              std::string::npos)
        << unknown.error();
    EXPECT_FALSE(fs::exists(copy));

    ::setenv("XDG_DATA_HOME", (dir_ / "xdg-data").c_str(), 1);
    // Same journal, same new key, but the data folder with the record is back in place. That
    // record is the one difference from the refused call above.
    const auto undone = journal_call("rollback_journal", journal_);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(count_at(*undone, "rolled_back"), 1u);
    EXPECT_EQ(read_file(copy), bytes);
}

// The data folder reached through a link, as /home is on image-based systems:
// the run writes its journal there, and it reads back and rolls back.
TEST_F(QuarantineTest, AJournalInADataFolderBehindALinkRunsAndRollsBack) {
    const fs::path copy = delete_the_copy();
    const std::string bytes = read_file(copy);
    zorvin::testing::make_dir(dir_ / "other-disk");
    fs::create_directory_symlink(dir_ / "other-disk", dir_ / "home-link");
    // The link is in the middle of the path, not at its end. Folders on the way may be links,
    // while a link as the journal's own last name is refused further down.
    journal_ = dir_ / "home-link/data/journals/journal.json";

    const auto answer = create_plan();
    ASSERT_TRUE(answer) << answer.error();
    const json::Value& plan = *answer->find("plan");
    const auto executed = execute(plan, approval_json(plan, kQuarantinePhrase));
    ASSERT_TRUE(executed) << executed.error();
    EXPECT_EQ(count_at(*executed, "succeeded"), 1u);
    EXPECT_FALSE(fs::exists(copy));
    // Looks at the real folder behind the link, which shows the journal was written through it and
    // that the link was not replaced by a new folder.
    EXPECT_TRUE(fs::is_regular_file(dir_ / "other-disk/data/journals/journal.json"));
    EXPECT_EQ(journal_statuses(), std::vector<std::string>{"Complete"});

    const auto undone = journal_call("rollback_journal", journal_);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(read_file(copy), bytes);
    EXPECT_EQ(journal_statuses(), std::vector<std::string>{"RolledBack"});

    // A link in the journal's own place is still refused, and what it points at kept.
    make_file(dir_ / "victim.txt", "keep me");
    fs::create_symlink(dir_ / "victim.txt", dir_ / "home-link/data/journals/linked.json");
    journal_ = dir_ / "home-link/data/journals/linked.json";
    // A new plan is needed for a new run with a different journal; the first one was executed and
    // undone above, so the file is back and can be planned again.
    const auto again = create_plan();
    ASSERT_TRUE(again) << again.error();
    const auto refused =
        execute(*again->find("plan"), approval_json(*again->find("plan"), kQuarantinePhrase));
    ASSERT_FALSE(refused);
    EXPECT_EQ(read_file(dir_ / "victim.txt"), "keep me");
    // The link must still be a link: replacing it with a journal would leave victim.txt whole and
    // yet destroy what the user had put at this path.
    EXPECT_TRUE(fs::is_symlink(journal_));
}

TEST_F(QuarantineTest, PlanFilesAndRequestForms) {
    // No Delete answer: an empty plan, answered and written like any other,
    // and written again over the plan this application wrote there before.
    const fs::path plan_file = dir_ / "plan.json";
    // The first round writes a new file and the second meets the file from the first, so both the
    // plain write and the accepted overwrite are covered by one body.
    for (int run = 0; run < 2; ++run) {
        // The member "extra" is one the command does not know. The success check shows that
        // unknown members in the request object do not cause a refusal.
        const auto empty = create_plan(R"(,"output_path":)" + quoted(plan_file) + R"(,"extra":1)");
        ASSERT_TRUE(empty) << empty.error();
        EXPECT_TRUE(empty->find("plan")->find("actions")->if_array()->empty());
        // Each round compares with its own answer, so in the second round a file left over from
        // the first plan would not pass if the two plans differ at all.
        EXPECT_EQ(read_file(plan_file), *plan::to_json(*plan::read_plan_value(*empty->find("plan")),
                                                       json::Style::Pretty));
    }

    // Anything else there is refused before the plan is made, and kept: a
    // file of the user, another name of one, a link to one.
    make_file(dir_ / "older.json", "an older plan");
    make_file(dir_ / "other name.json", "the old plan");
    fs::create_hard_link(dir_ / "other name.json", dir_ / "hard.json");
    make_file(dir_ / "elsewhere.txt", "a file of the user");
    fs::create_symlink(dir_ / "elsewhere.txt", dir_ / "linked.json");
    // All three get the same message with the path as it was requested. For linked.json that means
    // the link's own name, not the file it points at.
    for (const fs::path& path : {dir_ / "older.json", dir_ / "hard.json", dir_ / "linked.json"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(create_plan(R"(,"output_path":)" + quoted(path)).error(),
                  "output path holds a file this application did not write: " + path.string());
    }
    // Reading through the other names matters: writing into hard.json would change "other
    // name.json", and writing through linked.json would change elsewhere.txt, although neither was
    // named in a request.
    EXPECT_EQ(read_file(dir_ / "older.json"), "an older plan");
    EXPECT_EQ(read_file(dir_ / "other name.json"), "the old plan");
    EXPECT_EQ(read_file(dir_ / "elsewhere.txt"), "a file of the user");
    EXPECT_TRUE(fs::is_symlink(dir_ / "linked.json"));

    // The request may also be an array with the members by position: database, quarantine root,
    // output path. The last one may be left out, and the answer then holds null for it.
    const auto by_position =
        call("create_plan", R"({"request":[)" + quoted(db_) + "," + quoted(quarantine_) + "]}");
    ASSERT_TRUE(by_position) << by_position.error();
    EXPECT_TRUE(by_position->find("output_path")->is_null());

    const std::string invalid = "invalid args `request` for command `create_plan`: ";
    // One element is too few and four are too many. The messages differ: the short form names the
    // structure and its three elements, the long one speaks of too many elements in the array.
    EXPECT_EQ(call("create_plan", R"({"request":[)" + quoted(db_) + "]}").error(),
              invalid + "invalid length 1, expected struct PlanRequest with 3 elements");
    EXPECT_EQ(call("create_plan", R"({"request":["a","b",null,"d"]})").error(),
              invalid + "invalid length 4, expected fewer elements in array");

    // A file where the plan's folder should be: the folder message, and the
    // file is left alone.
    make_file(dir_ / "blocker", "x");
    // "blocker" is an ordinary file, so it cannot serve as the parent folder of plan.json. The
    // system reports ENOTDIR, which is number 20 on Linux, and the message must name the folder
    // and not the plan file.
    EXPECT_EQ(
        create_plan(R"(,"output_path":)" + quoted(dir_ / "blocker/plan.json")).error(),
        "failed to create " + (dir_ / "blocker").string() + ": Not a directory (os error 20)");
    EXPECT_EQ(read_file(dir_ / "blocker"), "x");
    // A folder at the plan's path: refused naming it, the folder untouched.
    zorvin::testing::make_dir(dir_ / "taken.json");
    const auto taken = create_plan(R"(,"output_path":)" + quoted(dir_ / "taken.json"));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "output path names a folder: " + (dir_ / "taken.json").string());
    EXPECT_TRUE(fs::is_directory(dir_ / "taken.json"));

    // The database does not exist, and the command must say so instead of opening a new empty one
    // at that path.
    EXPECT_EQ(call("create_plan", R"({"request":{"db_path":)" + quoted(dir_ / "none.db") +
                                      R"(,"quarantine_root":"/q"}})")
                  .error(),
              "graph db does not exist: " + (dir_ / "none.db").string());
}

// Goes through the refusals in turn with one plan and one approval. Since the same request is sent
// again each time and succeeds at the end, the test also shows that a refusal does not use up the
// plan or the approval.
TEST_F(QuarantineTest, ExecutionRefusalsTouchNoFile) {
    const fs::path copy = delete_the_copy();
    const auto answer = create_plan();
    ASSERT_TRUE(answer) << answer.error();
    const json::Value plan = *answer->find("plan");
    const std::string approval = approval_json(plan, kQuarantinePhrase);
    const std::string signer = "receipt signer unavailable: ";

    // The wrong phrase is refused before any key is looked for.
    ::setenv("QZ_SIGNING_KEY_FILE", (dir_ / "no-key.json").c_str(), 1);
    auto refused = execute(plan, approval_json(plan, kMovePhrase));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("approval failed: ")) << refused.error();

    refused = execute(plan, approval);
    EXPECT_EQ(refused.error(),
              signer + "signing key file not found: " + (dir_ / "no-key.json").string());

    ::setenv("QZ_SIGNING_KEY_FILE", key_.c_str(), 1);
    ::chmod(key_.c_str(), 0644);
    // Mode 0644 lets group and others read the private key. The signer refuses it for that reason
    // although the file could be read, and the message tells the user which chmod to run.
    refused = execute(plan, approval);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(signer + "signing key could not be read: permissions"))
        << refused.error();
    EXPECT_NE(refused.error().find("chmod 600"), std::string::npos);
    ::chmod(key_.c_str(), 0600);

    // A second execution of the journal while another holds it.
    {
        // The lock is held by this object, so the braces decide how long the journal is busy. When
        // first goes out of scope the lock is released, and the same request can run below.
        auto first = executor::JournalLock::acquire(journal_);
        ASSERT_TRUE(first) << first.error().message();
        refused = execute(plan, approval);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("execution failed: ")) << refused.error();
        EXPECT_NE(refused.error().find("another execution or rollback of " + journal_.string() +
                                       " is running"),
                  std::string::npos)
            << refused.error();
    }
    // Checked after all the refusals together: the file is still in place, and neither journal nor
    // receipts were left behind. A leftover journal would make the next execution at this path
    // fail.
    EXPECT_TRUE(fs::is_regular_file(copy));
    EXPECT_FALSE(fs::exists(journal_));
    EXPECT_FALSE(fs::exists(executor::receipt_path_for_journal(journal_)));

    // Once it is free the same request runs; a rollback while it is held again is refused.
    ASSERT_TRUE(execute(plan, approval));
    {
        // Rollback takes the same lock as execution, so a run and its undoing cannot work on one
        // journal at the same time. After the refusal the file must still be in quarantine.
        auto holder = executor::JournalLock::acquire(journal_);
        ASSERT_TRUE(holder);
        const auto rollback = journal_call("rollback_journal", journal_);
        ASSERT_FALSE(rollback);
        EXPECT_TRUE(rollback.error().starts_with("rollback failed: ")) << rollback.error();
    }
    EXPECT_FALSE(fs::exists(copy));
    // get_journal needs no key; rollback_journal does.
    ::setenv("QZ_SIGNING_KEY_FILE", (dir_ / "no-key.json").c_str(), 1);
    // Run with the key variable pointing at a missing file. Reading a journal still works, while
    // rollback stops at the signer and moves nothing.
    EXPECT_EQ(journal_statuses(), std::vector<std::string>{"Complete"});
    EXPECT_TRUE(journal_call("rollback_journal", journal_).error().starts_with(signer));
    EXPECT_FALSE(fs::exists(copy));
}

TEST_F(QuarantineTest, AJournalPathAtAUsersFileIsRefusedAndTheFileKept) {
    const fs::path copy = delete_the_copy();
    // The other file of the pair, found from the folder of the one that will be quarantined,
    // because either may have been chosen.
    const fs::path kept = copy.parent_path().filename() == "photos" ? root_ / "backup/beach.jpg"
                                                                    : root_ / "photos/beach.jpg";
    const std::string bytes = read_file(copy);
    const auto answer = create_plan();
    ASSERT_TRUE(answer) << answer.error();
    const json::Value plan = *answer->find("plan");
    const std::string approval = approval_json(plan, kQuarantinePhrase);
    // Saved because each row overwrites journal_ with the path of a user's file; the original is
    // put back after the loop for the run that should succeed.
    const fs::path journal = journal_;
    struct Row {
        const char* name;
        fs::path journal;
        std::string error;
    };
    // The first two rows reach the plan's source, the second by a path with "//./" in it, built as
    // a string so that the spelling survives. Comparing path text alone would miss it, and the
    // journal would then be written over the very file being moved. The last two name files
    // outside the plan, caught by their content.
    const Row rows[] = {
        {"the file the plan quarantines", copy, " names the plan's source "},
        {"the same file by another spelling",
         fs::path(copy.parent_path().string() + "//./" + copy.filename().string()),
         " names the plan's source "},
        {"the copy that stays", kept, " holds something that is not a journal "},
        {"the notes", root_ / "notes/unique.txt", " holds something that is not a journal "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        journal_ = row.journal;
        const auto refused = execute(plan, approval);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("execution failed: journal: journal path "))
            << refused.error();
        EXPECT_NE(refused.error().find(row.error), std::string::npos) << refused.error();
        EXPECT_EQ(read_file(copy), bytes);
        EXPECT_EQ(read_file(kept), bytes);
        EXPECT_EQ(read_file(root_ / "notes/unique.txt"), "only one");
        // No quarantine folder means the refusal came before the first move. The check works
        // because the fixture and the planning leave that folder uncreated.
        EXPECT_FALSE(fs::exists(quarantine_));
    }
    // With its own journal the same plan runs and is undone.
    journal_ = journal;
    ASSERT_TRUE(execute(plan, approval));
    EXPECT_FALSE(fs::exists(copy));
    ASSERT_TRUE(journal_call("rollback_journal", journal_));
    EXPECT_EQ(read_file(copy), bytes);
}

// What a folder holds, read without following links: each entry's relative
// path with its content, its link target or its kind.
std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skip = {}) {
    // Two snapshots are equal only if the same keys hold the same text, so one comparison finds
    // added, removed, changed and retyped entries. Empty folders count too, recorded as "folder".
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& p = it->path();
        if (!skip.empty() && p == skip) {
            // Without this call the next step of the iterator would go down into the skipped
            // folder. The folder itself is left out as well, so a tree with an empty quarantine
            // compares equal to one without it.
            it.disable_recursion_pending();
            continue;
        }
        const auto rel = fs::relative(p, root).string();
        // The link test has to come first, because is_regular_file and is_directory follow links
        // and would report a linked file as the file itself.
        if (it->is_symlink()) {
            seen[rel] = "link to " + fs::read_symlink(p).string();
        } else if (it->is_regular_file()) {
            seen[rel] = read_file(p);
        } else {
            // Pipes and devices are recorded by kind and not opened: reading a pipe with no writer
            // would block, and a device may have no end.
            seen[rel] = it->is_directory() ? "folder" : "other";
        }
    }
    return seen;
}

// Ends the test process when a command never answers, so a regression fails
// instead of hanging.
struct HangGuard {
    // SIGALRM ends the process unless it is handled, here after 120 seconds. A process has a
    // single alarm, so a second guard or a direct call to alarm() would replace this one's time.
    HangGuard() { ::alarm(120); }
    // Cancels the pending alarm, also when an ASSERT leaves the test early; otherwise it would end
    // a later test in the same process.
    ~HangGuard() { ::alarm(0); }
};

// Links, pipes and aliases planted before execution or between execution
// and rollback: nothing outside the tree changes, every command answers, and
// once the planted thing is taken away again every file is back.
TEST_F(QuarantineTest, HostileSetupsNeverLoseAFileOrLeaveTheTree) {
    const HangGuard guard;
    const fs::path copy = delete_the_copy();
    // One plan and one approval serve all the rows. That works because every row must bring the
    // tree back to where it was, which the snapshot at the end of the loop checks.
    const auto answer = create_plan();
    ASSERT_TRUE(answer) << answer.error();
    const json::Value plan = *answer->find("plan");
    const std::string approval = approval_json(plan, kQuarantinePhrase);
    const fs::path target = quarantine_ / copy.relative_path();
    const fs::path outside = dir_ / "outside";
    // Has the same name and the same bytes as the planned file. A link to this folder would
    // therefore pass a check of content alone, and the refusal has to come from noticing the link.
    make_file(outside / copy.filename(), read_file(copy));
    make_file(outside / "notes.txt", "the user's own");
    const auto outside_before = snapshot(outside);
    const auto tree_before = snapshot(root_, quarantine_);
    // Parking place for whatever a row moves out of the way. It lies beside the tree, so a parked
    // file does not show up in the tree's snapshot.
    const fs::path aside = dir_ / "aside";

    // The steps run in the order of the members: before_execution, execute, before_rollback, a
    // first rollback, take_away, a second rollback. The two flags say how the execution and the
    // first rollback end.
    struct Row {
        const char* name;
        std::function<void()> before_execution;
        std::function<void()> before_rollback;
        std::function<void()> take_away;
        bool executes;  // the one action completes
        bool first_rollback_succeeds;
        std::string in_the_way = {};  // the failure recorded when it does not
    };
    const std::string refused = "symbolic link refused: ";
    auto none = [] {};
    // The first five rows plant something before execution: the action fails, and the first
    // rollback succeeds because nothing was moved. The last four let execution complete and
    // interfere afterwards: the first rollback fails, and the second has to bring the file back.
    const std::vector<Row> rows = {
        {"quarantine folder is a link out of the tree",
         [&] { fs::create_directory_symlink(outside, quarantine_); }, none,
         [&] { fs::remove(quarantine_); }, false, true, refused + quarantine_.string()},
        {"a link in the quarantine's folder chain",
         [&] {
             // begin() gives the first folder name of the copy's path, so for
             // /tmp/x/tree/backup/beach.jpg the link is planted at .quillmoor-quarantine/tmp. The
             // quarantine folder itself is real here, so checking that folder alone would not find
             // the link.
             fs::create_directories(quarantine_);
             fs::create_directory_symlink(outside, quarantine_ / *copy.relative_path().begin());
         },
         none, [&] { fs::remove_all(quarantine_); }, false, true,
         refused + (quarantine_ / *copy.relative_path().begin()).string()},
        {"the copy's folder swapped for a link to an identical file outside",
         [&] {
             // The copy's path now leads through a link to a file with the planned name and bytes.
             // Without the refusal, execution would take the file from the outside folder.
             fs::rename(copy.parent_path(), aside);
             fs::create_directory_symlink(outside, copy.parent_path());
         },
         none,
         [&] {
             fs::remove(copy.parent_path());
             fs::rename(aside, copy.parent_path());
         },
         false, true, refused + copy.parent_path().string()},
        {"a named pipe at the copy",
         [&] {
             // The planned path now names a pipe. Opening one for reading normally waits for a
             // writer, so this row also checks that the command looks at the kind of file before
             // reading it.
             fs::rename(copy, aside);
             ASSERT_EQ(::mkfifo(copy.c_str(), 0600), 0);
         },
         none,
         [&] {
             fs::remove(copy);
             fs::rename(aside, copy);
         },
         false, true, "not a regular file: " + copy.string()},
        {"a link to /dev/zero at the copy",
         [&] {
             // /dev/zero never reaches an end, so hashing it would not finish. The link itself is
             // refused, before any content is read.
             fs::rename(copy, aside);
             fs::create_symlink("/dev/zero", copy);
         },
         none,
         [&] {
             fs::remove(copy);
             fs::rename(aside, copy);
         },
         false, true, refused + copy.string()},
        {"the copy's folder linked to its quarantine folder after execution", none,
         [&] {
             // remove() succeeds because execution has emptied the folder; it does not delete a
             // folder that still holds something. After the link is made, the original path and
             // the quarantine path lead to one and the same file, and removing one "copy" would
             // remove the only one.
             fs::remove(copy.parent_path());
             fs::create_directory_symlink(target.parent_path(), copy.parent_path());
         },
         [&] {
             // Removes the link and not the folder behind it. The empty folder is then made again,
             // so the second rollback finds the place where the file belongs.
             fs::remove(copy.parent_path());
             fs::create_directories(copy.parent_path());
         },
         true, false},
        {"a hard link of the quarantined file at the copy's path after execution", none,
         [&] { fs::create_hard_link(target, copy); }, [&] { fs::remove(copy); }, true, false},
        {"a named pipe in place of the quarantined file after execution", none,
         [&] {
             // The quarantined bytes are parked while a pipe takes their name. Rollback has to
             // refuse without waiting on the pipe, and it succeeds once the real file is back.
             fs::rename(target, aside);
             ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
         },
         [&] {
             fs::remove(target);
             fs::rename(aside, target);
         },
         true, false},
        {"the quarantined file's folder swapped for a link to an identical file outside", none,
         [&] {
             // The link leads to a file identical to the quarantined one, so its digest would
             // match. Rollback must still refuse, or it would take the file from outside the tree.
             fs::rename(target.parent_path(), aside);
             fs::create_directory_symlink(outside, target.parent_path());
         },
         [&] {
             fs::remove(target.parent_path());
             fs::rename(aside, target.parent_path());
         },
         true, false},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own journal, journal-1.json onwards, since the same plan is executed
        // again and an old journal would stop it.
        journal_ = dir_ / "data/journals" / ("journal-" + std::to_string(++n) + ".json");
        row.before_execution();
        const auto executed = execute(plan, approval);
        EXPECT_EQ(executed.has_value(), row.executes)
            << (executed ? json::to_string(*executed) : executed.error());
        if (!row.executes) {
            // A failure recorded on the action names what was in the way.
            const auto entries = journal_call("get_journal", journal_);
            // A failed execution still leaves a readable journal. Its single entry is marked
            // Failed, and the error text is compared in full, including the exact path that was in
            // the way.
            ASSERT_TRUE(entries) << entries.error();
            const auto& list = *entries->find("entries")->if_array();
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(text_at(list.front(), "status"), "Failed");
            EXPECT_EQ(text_at(list.front(), "error"), row.in_the_way);
        }
        row.before_rollback();
        const auto first = journal_call("rollback_journal", journal_);
        EXPECT_EQ(first.has_value(), row.first_rollback_succeeds)
            << (first ? json::to_string(*first) : first.error());
        // Checked once while the planted thing is still there and again after the second rollback,
        // so a change made by either rollback shows up.
        EXPECT_EQ(snapshot(outside), outside_before);
        row.take_away();
        // Must succeed in every row. Where execution failed there is nothing to undo; where it
        // completed, this call does the restore that was refused before.
        const auto second = journal_call("rollback_journal", journal_);
        EXPECT_TRUE(second) << second.error();
        // The quarantine folder is left out of the comparison, because empty folders may stay
        // there after the file has been moved back.
        EXPECT_EQ(snapshot(root_, quarantine_), tree_before);
        EXPECT_EQ(snapshot(outside), outside_before);
    }
}

// Mounts for the rows that need one; the reason when this run may not make it.
struct Mount {
    fs::path point;
    std::string refused;  // empty when mounted

    // Does not throw or fail the test when mounting is impossible. The reason goes into refused,
    // and the caller decides whether to skip one row or the whole test.
    Mount(const fs::path& at, const char* type, const std::string& options, unsigned long flags,
          const fs::path& source = "none")
        : point(at) {
        if (::geteuid() != 0) {
            refused = "needs root to mount";
        } else if (::mount(source.c_str(), at.c_str(), type, flags, options.c_str()) != 0) {
            refused = std::string("mount ") + type + " refused: " + std::strerror(errno);
        }
    }
    // A copy would unmount the same point a second time when it is destroyed. With copying deleted
    // and no move declared, the helpers hand the object out in a unique_ptr.
    Mount(const Mount&) = delete;
    // Unmounts only what this object mounted. MNT_DETACH takes the mount out of the tree at once
    // even if something still uses it, so cleaning up the test folder does not meet it.
    ~Mount() {
        if (refused.empty())
            ::umount2(point.c_str(), MNT_DETACH);
    }
};

// Shows the files of lower at the mount point, while changes go to the upper folder. An overlay
// needs upper and work folders on one file system, so both are made under the same parent.
std::unique_ptr<Mount> overlay_of(const fs::path& at, const fs::path& lower, const fs::path& work) {
    fs::create_directories(work / "upper");
    fs::create_directories(work / "work");
    return std::make_unique<Mount>(at, "overlay",
                                   "lowerdir=" + lower.string() +
                                       ",upperdir=" + (work / "upper").string() +
                                       ",workdir=" + (work / "work").string(),
                                   0, "overlay");
}

// With MS_BIND the kernel ignores the type and the options, hence the empty strings. The same
// files then appear under a second path without any link that a path check could see.
std::unique_ptr<Mount> bind_of(const fs::path& at, const fs::path& what) {
    return std::make_unique<Mount>(at, "", "", MS_BIND, what);
}

// Faults between execution and rollback in which the file at the original
// path holds the quarantined bytes but is not the copy rollback made: a copy
// by hand, the quarantine folder seen through an overlay or a bind mount.
// Rollback removes neither file and says so; once the alias is gone the
// next rollback restores the original, its mode and time with it.
TEST_F(QuarantineTest, RollbackRemovesOnlyTheCopyItMadeItself) {
    const HangGuard guard;
    const fs::path copy = delete_the_copy();
    // Mode and time are set to unusual values before planning, so that the checks at the end can
    // tell a true restore from a new file with the same bytes.
    ASSERT_EQ(::chmod(copy.c_str(), 0640), 0);
    // The first pair is the access time, the second the modification time. 978307200 seconds is
    // midnight UTC on 1 January 2001, and the same number is expected again after rollback.
    const struct timespec y2001[2] = {{978307200, 0}, {978307200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), y2001, 0), 0);
    const std::string bytes = read_file(copy);
    const json::Value plan = the_plan();
    const std::string approval = approval_json(plan, kQuarantinePhrase);
    const fs::path target = quarantine_ / copy.relative_path();
    const fs::path outside = dir_ / "outside";
    make_file(outside / "notes.txt", "the user's own");
    const auto tree_before = snapshot(root_, quarantine_);
    const auto outside_before = snapshot(outside);
    const std::string collision = "rollback failed: restore collision at source: " + copy.string();

    // Declared before the rows because their functions capture it by reference: one step fills it
    // and a later step resets it, so the mount has to outlive the function that made it.
    std::unique_ptr<Mount> mount;
    struct Row {
        const char* name;
        std::function<void()> before_rollback;  // sets `mount` when it mounts
        std::function<void()> take_away;
    };
    const Row rows[] = {
        {"the person copied the quarantined file back by hand",
         [&] { fs::copy_file(target, copy); }, [&] { fs::remove(copy); }},
        {"the original folder is an overlay whose lower layer is the quarantine folder",
         [&] { mount = overlay_of(copy.parent_path(), target.parent_path(), dir_ / "overlay"); },
         [&] { mount.reset(); }},
        {"the quarantine folder bound onto the original folder",
         [&] { mount = bind_of(copy.parent_path(), target.parent_path()); },
         [&] { mount.reset(); }},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        journal_ = dir_ / "data/journals" / ("journal-" + std::to_string(++n) + ".json");
        const auto executed = execute(plan, approval);
        ASSERT_TRUE(executed) << executed.error();
        row.before_rollback();
        // A mount that is not permitted does not fail the test. The row is reported as skipped,
        // the empty holder is dropped, and the code below still performs an ordinary rollback so
        // that the next row starts from a restored tree.
        if (mount && !mount->refused.empty()) {
            std::cout << "[  SKIPPED ] row \"" << row.name << "\": " << mount->refused << "\n";
            mount.reset();
        } else {
            const auto first = journal_call("rollback_journal", journal_);
            ASSERT_FALSE(first) << json::to_string(*first);
            EXPECT_EQ(first.error(), collision);
            row.take_away();
            // Read after the alias is gone, so this is the quarantined file itself. Had rollback
            // deleted it through the other path, it would be missing now.
            EXPECT_EQ(read_file(target), bytes) << "the quarantined original is kept";
            // The refused rollback must leave the entry as Complete. With any other status the
            // next call might skip it, and the file would stay in quarantine.
            EXPECT_EQ(journal_statuses(), std::vector<std::string>{"Complete"});
        }
        const auto second = journal_call("rollback_journal", journal_);
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(json::to_string(*second),
                  R"({"rolled_back":1,"skipped":0,"hash_verified":1,"recovered":0})");
        EXPECT_EQ(snapshot(root_, quarantine_), tree_before);
        EXPECT_EQ(snapshot(outside), outside_before);
        struct stat info {};
        ASSERT_EQ(::stat(copy.c_str(), &info), 0);
        // Masking with 07777 drops the file type bits and keeps the permission, setuid, setgid and
        // sticky bits, so the whole mode is compared and not just the nine usual bits.
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(info.st_mtim.tv_sec, 978307200);
    }
}

// The quarantine on a file system of its own: execution copies across, and
// rollback copies back. Its copy's identity is in the journal before the copy
// takes the original name, and only then is the quarantined file removed.
TEST_F(QuarantineTest, ARestoreAcrossFileSystemsRecordsItsCopyFirst) {
    const HangGuard guard;
    const fs::path copy = delete_the_copy();
    const std::string bytes = read_file(copy);
    // A file system can be mounted only on a folder that exists, so the quarantine folder is made
    // by hand here instead of being left to execution.
    fs::create_directories(quarantine_);
    // A separate file system makes rename() between the tree and the quarantine fail, so the bytes
    // have to be copied. Four megabytes are ample for a 6000-byte file. The object stays in scope
    // to the end, which keeps the mount for execution and rollback alike.
    const Mount tmpfs(quarantine_, "tmpfs", "size=4m", 0);
    if (!tmpfs.refused.empty())
        GTEST_SKIP() << tmpfs.refused;
    const auto tree_before = snapshot(root_, quarantine_);
    const json::Value plan = the_plan();
    const fs::path target = quarantine_ / copy.relative_path();
    ASSERT_TRUE(execute(plan, approval_json(plan, kQuarantinePhrase)));
    EXPECT_EQ(read_file(target), bytes);
    EXPECT_FALSE(fs::exists(copy));

    const auto undone = journal_call("rollback_journal", journal_);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(json::to_string(*undone),
              R"({"rolled_back":1,"skipped":0,"hash_verified":1,"recovered":0})");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(snapshot(root_, quarantine_), tree_before);
    // Read with the executor's own function to reach the restored_copy field of the typed entry.
    // The file at the original path must be the very one recorded there.
    const auto entries = executor::read_journal(journal_);
    ASSERT_TRUE(entries);
    struct stat info {};
    // The identity is written as device and inode in decimal with a colon between, such as
    // 2049:131. lstat looks at the name itself, so a link at this path would give the link's own
    // inode and not match.
    ASSERT_EQ(::lstat(copy.c_str(), &info), 0);
    EXPECT_EQ(entries->front().restored_copy,
              std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino));
    // Nothing of the restore is left beside the original.
    for (const auto& entry : fs::directory_iterator(copy.parent_path()))
        EXPECT_EQ(entry.path(), copy);
}

// A plan edited by hand and sealed again cannot take a file from outside the
// scanned tree or put one out of it, whatever its kind; an edited root
// breaks the seal.
TEST_F(QuarantineTest, PlansAreHeldToTheScannedTree) {
    const fs::path copy = delete_the_copy();
    const auto answer = create_plan();
    ASSERT_TRUE(answer) << answer.error();
    // Kept in typed form, so that each row can edit a field of a copy and seal it again. made
    // itself stays unchanged for the plan id and for the last line of the test.
    const plan::ActionPlan made = *plan::read_plan_value(*answer->find("plan"));
    EXPECT_EQ(made.volume_root, root_) << "the plan's tree is the scanned folder";
    const fs::path outside = dir_ / "outside";
    make_file(outside / "notes.txt", "the user's own");
    // Here the quarantine folder is not skipped: all these plans are refused, so even an empty
    // folder created inside the tree would be a failure.
    const auto tree_before = snapshot(root_);
    const auto outside_before = snapshot(outside);
    // An empty error means the row checks just the first refusal, that the plan is not one the
    // application made. With a text, the plan is then registered and has to meet the executor's
    // own refusal as well.
    struct Row {
        const char* name;
        std::function<void(plan::ActionPlan&)> edit;
        bool reseal;
        std::string error;
    };
    // In the row with "..", the target begins with the root's text but leaves it: from
    // /t/tree/.quillmoor-quarantine two steps up is /t, so the path means /t/outside/x. A plain
    // comparison of prefixes would let it through.
    const Row rows[] = {
        {"a Quarantine target outside the tree",
         [&](plan::ActionPlan& p) { p.actions[0].target_path = outside / "taken.jpg"; }, true,
         "execution failed: plan refused: destination " + (outside / "taken.jpg").string() +
             " is not lexically under destination root " + root_.string()},
        {"a source outside the tree",
         [&](plan::ActionPlan& p) {
             p.actions[0].source_path = outside / "notes.txt";
             p.actions[0].target_path = quarantine_ / "notes.txt";
         },
         true,
         "execution failed: plan refused: source " + (outside / "notes.txt").string() +
             " is not under the plan's root " + root_.string()},
        {"a target climbing out with ..",
         [&](plan::ActionPlan& p) { p.actions[0].target_path = quarantine_ / "../../outside/x"; },
         true,
         "execution failed: plan refused: destination " +
             (quarantine_ / "../../outside/x").string() +
             " is not lexically under destination root " + root_.string()},
        {"the root set to / without sealing again",
         [&](plan::ActionPlan& p) { p.volume_root = "/"; }, false, ""},
        {"the root set to / and sealed again", [&](plan::ActionPlan& p) { p.volume_root = "/"; },
         true, ""},
    };
    // Run after each refusal. The journal is included because one left behind would make the next
    // row fail for a different reason.
    const auto expect_nothing_touched = [&] {
        EXPECT_EQ(snapshot(root_), tree_before);
        EXPECT_EQ(snapshot(outside), outside_before);
        EXPECT_FALSE(fs::exists(journal_));
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        plan::ActionPlan edited = made;
        row.edit(edited);
        // Sealing computes the checksum over the edited content. Where it is left out, the plan
        // still carries the checksum from before the edit.
        if (row.reseal) {
            ASSERT_TRUE(edited.seal_checksum());
        }
        const json::Value plan = *json::parse(*plan::to_json(edited));
        // A plan changed after a plan command answered it is not this
        // application's, however it was sealed again.
        const auto refused = execute(plan, approval_json(plan, kQuarantinePhrase));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "plan refused: " + made.plan_id +
                                       " is not a plan this application made, or it was "
                                       "changed since");
        expect_nothing_touched();
        if (row.error.empty()) {
            continue;
        }
        // Even a plan of its own is held to its root by the executor.
        ASSERT_TRUE(remember_plan(edited));
        const auto confined = execute(plan, approval_json(plan, kQuarantinePhrase));
        ASSERT_FALSE(confined);
        EXPECT_TRUE(confined.error().starts_with(row.error)) << confined.error();
        expect_nothing_touched();
    }
    ASSERT_TRUE(remember_plan(made));  // the plan as made stays runnable
}

// Rollback undoes only entries with a digest that a signed execute receipt of
// the user's key vouches for; the others are named and left alone, and the
// rest of the journal is still undone.
TEST_F(QuarantineTest, RollbackUndoesOnlyWhatItsSignedReceiptsVouchFor) {
    const HangGuard guard;
    const fs::path copy = delete_the_copy();
    const std::string bytes = read_file(copy);
    const fs::path target = quarantine_ / copy.relative_path();
    const json::Value plan = the_plan();
    const std::string approval = approval_json(plan, kQuarantinePhrase);
    const fs::path outside = dir_ / "outside";
    make_file(outside / "present.txt", "present");
    const auto tree_before = snapshot(root_, quarantine_);
    const auto outside_before = snapshot(outside);
    const fs::path receipts = executor::receipt_path_for_journal(journal_);

    // An entry made up by hand: it moved outside/present.txt from a path
    // that never held it.
    executor::JournalEntry forged;
    forged.op_id = "forged-op";
    forged.plan_id = "forged-plan";
    forged.action = plan::ActionType::Quarantine;
    forged.source = outside / "made-up.txt";
    forged.target = outside / "present.txt";
    forged.status = executor::JournalStatus::Complete;
    forged.rationale = "by hand";
    // A refused entry is reported as its operation id, its source in brackets and the reason. Rows
    // with a forged entry expect this text right after the counts.
    const std::string named = "forged-op (" + forged.source.string() + "): ";
    const std::string refused = "rollback failed: rollback completed with refused entries: ";

    struct Row {
        const char* name;
        std::function<void(std::vector<executor::JournalEntry>&)> edit_journal;
        std::function<void()> edit_receipts;
        std::string error;
    };
    // Returns a function that appends the forged entry with the given digest. The digest is
    // captured by copy because it is a parameter and is gone once this call returns; the rest is
    // captured by reference and lives as long as the test.
    const auto add_forged = [&](std::optional<std::string> digest) {
        return [&, digest](std::vector<executor::JournalEntry>& entries) {
            executor::JournalEntry entry = forged;
            entry.content_hash = digest;
            entries.push_back(entry);
        };
    };
    const auto keep_receipts = [] {};
    // The true digest of present.txt. With it the forged entry passes any comparison with the
    // file's content, which leaves the missing receipt as the reason to refuse it.
    const std::string present_digest = blake3::hex_digest(std::string_view("present"));
    // The first two rows add an entry to a good journal: one is refused and one rolled back. The
    // last two spoil what vouches for the only entry, so one is refused and none rolled back.
    const Row rows[] = {
        {"a forged entry without a digest", add_forged(std::nullopt), keep_receipts,
         refused + "1 refused, 1 rolled back: " + named + "no recorded digest"},
        {"a forged entry with the file's digest", add_forged(present_digest), keep_receipts,
         refused + "1 refused, 1 rolled back: " + named + "no signed execute receipt matches it"},
        {"the executed entry's receipts edited", [](std::vector<executor::JournalEntry>&) {},
         [&] {
             // Replaces each occurrence of the executed file's digest in the receipts with another
             // digest. The search starts again from the beginning each time and ends because the
             // new digest does not contain the old one.
             std::string text = read_file(receipts);
             const auto entries = executor::read_journal(journal_);
             const std::string& digest = *entries->front().content_hash;
             for (auto at = text.find(digest); at != std::string::npos; at = text.find(digest))
                 text.replace(at, digest.size(), present_digest);
             make_file(receipts, text);
         },
         refused + "1 refused, 0 rolled back: "},
        {"receipts signed with a key this app has no record of",
         [](std::vector<executor::JournalEntry>&) {},
         [&] {
             // Changes the signing key and removes the record of known keys. The receipts
             // themselves are untouched, but nothing is left that links their key to this user.
             zorvin::testing::write_key_file(dir_ / "keys/other.json", 9);
             ::setenv("QZ_SIGNING_KEY_FILE", (dir_ / "keys/other.json").c_str(), 1);
             fs::remove(dir_ / "xdg-data/org.quillmoor.zorvin/known-signing-keys.jsonl");
         },
         refused + "1 refused, 0 rolled back: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both files of the previous row must go: an existing journal stops the execution, and old
        // receipts would mix with the new ones. The key is also set back, since the last kind of
        // row changes it.
        fs::remove(journal_);
        fs::remove(receipts);
        ::setenv("QZ_SIGNING_KEY_FILE", key_.c_str(), 1);
        ASSERT_TRUE(execute(plan, approval));
        auto entries = executor::read_journal(journal_);
        ASSERT_TRUE(entries);
        row.edit_journal(*entries);
        // The journal is written back even when a row did not change it, so all rows go through
        // the same steps before rollback.
        ASSERT_TRUE(executor::write_journal(journal_, *entries));
        row.edit_receipts();
        // Taken after the row's own edit, so the later comparison shows what rollback did to the
        // receipts and not what the test did.
        const std::string receipts_before = read_file(receipts);

        const auto undone = journal_call("rollback_journal", journal_);
        ASSERT_FALSE(undone) << json::to_string(*undone);
        EXPECT_TRUE(undone.error().starts_with(row.error)) << undone.error();
        EXPECT_FALSE(fs::exists(outside / "made-up.txt"));
        EXPECT_EQ(snapshot(outside), outside_before);
        const std::vector<std::string> statuses = journal_statuses();
        EXPECT_EQ(statuses.back(), "Complete") << "the refused entry is left as it was";
        // One entry means the executed one was refused; two mean a forged entry was appended
        // behind it, so front() is the real one and back() the forged.
        if (statuses.size() == 1) {
            EXPECT_EQ(read_file(target), bytes) << "an entry no receipt vouches for stays";
            EXPECT_EQ(read_file(receipts), receipts_before) << "and gets no rollback receipt";
            ::setenv("QZ_SIGNING_KEY_FILE", key_.c_str(), 1);
            // Rollback left this file in quarantine, so the test moves it back itself. The next
            // row needs it at its original path to execute the plan again.
            fs::rename(target, copy);  // the person puts it back by hand
        } else {
            EXPECT_EQ(statuses.front(), "RolledBack");
            EXPECT_EQ(read_file(copy), bytes);
            // The forged operation must not appear in the receipts: a signed line about it would
            // vouch for something that did not happen.
            EXPECT_EQ(read_file(receipts).find("forged-op"), std::string::npos);
        }
        EXPECT_EQ(snapshot(root_, quarantine_), tree_before);
    }
}

TEST_F(PlanExecutionTest, MixedPlansAndJournalsThatAreNotThere) {
    // A sealed plan holding a Quarantine and a Move: no phrase fits it.
    make_file(dir_ / "a.txt", "a");
    make_file(dir_ / "b.txt", "b");
    using zorvin::testing::planned;
    // Both actions are sound when taken alone; what fails is their combination. The plan is sealed
    // and registered, so the approval is the step that refuses it.
    const plan::ActionPlan mixed = zorvin::testing::sealed_plan(
        {planned(plan::ActionType::Quarantine, "q1", dir_ / "a.txt", dir_ / "q/a.txt"),
         planned(plan::ActionType::Move, "m1", dir_ / "b.txt", dir_ / "moved/b.txt")});
    ASSERT_TRUE(remember_plan(mixed));
    const json::Value plan = *json::parse(*plan::to_json(mixed));
    const auto refused = execute(plan, approval_json(plan, kQuarantinePhrase));
    ASSERT_FALSE(refused);
    // The expected text comes from the executor's own function, which also finds no phrase for
    // this plan. Rewording that message therefore needs no change here.
    EXPECT_EQ(
        refused.error(),
        "approval failed: " + executor::required_acknowledgement_for_plan(mixed).error().message());
    EXPECT_TRUE(fs::is_regular_file(dir_ / "a.txt"));
    EXPECT_FALSE(fs::exists(journal_));

    const fs::path missing = dir_ / "journals/journal-none.json";
    ::setenv("QZ_SIGNING_KEY_FILE", (dir_ / "no-key.json").c_str(), 1);
    // No usable key is set, yet both commands report the missing journal. Rollback therefore looks
    // for the journal before it asks for the signing key.
    for (const char* command : {"rollback_journal", "get_journal"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(journal_call(command, missing).error(),
                  "journal does not exist: " + missing.string());
    }
    // The folder of the missing journal must not be there either: looking for a journal, or trying
    // to lock it, may not create folders.
    EXPECT_FALSE(fs::exists(missing.parent_path()));

    make_file(dir_ / "empty.json", "[]");
    EXPECT_EQ(json::to_string(*journal_call("get_journal", dir_ / "empty.json")),
              R"({"entries":[]})");
    make_file(dir_ / "object.json", "{}");
    EXPECT_TRUE(journal_call("get_journal", dir_ / "object.json")
                    .error()
                    .starts_with("failed to parse journal: invalid type: map"))
        << journal_call("get_journal", dir_ / "object.json").error();
    // An unreadable journal: the command's prefix, then the cause alone.
    make_file(dir_ / "latin1.json", "[\"caf\xe9\"]");
    EXPECT_EQ(journal_call("get_journal", dir_ / "latin1.json").error(),
              "failed to read journal: stream did not contain valid UTF-8");
    fs::create_directories(dir_ / "folder.json");
    const std::string folder_error = journal_call("get_journal", dir_ / "folder.json").error();
    EXPECT_TRUE(folder_error.starts_with("failed to read journal: ")) << folder_error;
    // The command adds "failed to read journal: " itself. If the cause still began with "read
    // journal" and the path, the user would see the same words twice.
    EXPECT_EQ(folder_error.find("read journal /"), std::string::npos) << folder_error;
    // The journal's log beside it keeps its own name in the cause.
    make_file(dir_ / "logged.json", "[]");
    // A folder at the log's path makes the log unreadable while the journal beside it is fine, so
    // the message has to name the log and not the journal.
    fs::create_directories(dir_ / "logged.json.log");
    EXPECT_EQ(journal_call("get_journal", dir_ / "logged.json").error(),
              "failed to read journal: journal log " + (dir_ / "logged.json.log").string() +
                  ": not a regular file");
    fs::remove(dir_ / "logged.json.log");
    // The first line is a valid log header, so the failure comes from the second, which holds only
    // "x". Lines are counted from one in the message.
    make_file(dir_ / "logged.json.log",
              "{\"format\":\"qz-journal-log/1\",\"base\":\"empty\"}\nx\n");
    EXPECT_EQ(journal_call("get_journal", dir_ / "logged.json").error(),
              "failed to parse journal: journal log line 2: not a record of the journal log");
    EXPECT_EQ(call("rollback_journal", R"({"request":[]})").error(),
              "invalid args `request` for command `rollback_journal`: invalid length 0, expected "
              "struct RollbackRequest with 1 element");
}

TEST_F(PlanExecutionTest, JournalPathsAndFilesTheSystemKeepsAreRefusedBeforeAnythingMoves) {
    // The application's data folder, as the command layer finds it.
    ::setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
    // Asked for after XDG_DATA_HOME is set, because the folder is derived from the environment.
    // Swapping the two lines would give the path of the previous data folder.
    const fs::path data = app_data_dir(assemble_context({}).identifier);
    make_file(data / "journals/journal-0.json", "[]");
    make_file(dir_ / "tree/a.txt", "a");
    make_file(dir_ / "tree/b.txt", "b");
    make_file(dir_ / "notes.txt", "my notes");
    make_fifo(dir_ / "pipe.json");
    // The NUL is added as a string of length one, since in a literal it would end the text. System
    // calls stop at that byte and would see just j.json, a different file from the one the request
    // names.
    const std::string nul = (dir_ / "j.json").string() + std::string(1, '\0') + ".txt";
    using zorvin::testing::planned;
    struct Row {
        const char* name;
        fs::path source;   // quarantined beside a.txt
        fs::path journal;  // the request's journal path
        std::string error;
    };
    // The first four rows vary the journal path with an ordinary source. The last has an ordinary
    // journal path but a source inside the application's data folder, and the refusal names that
    // action, q2.
    const Row rows[] = {
        {"journal at the plan's source", dir_ / "tree/b.txt", dir_ / "tree/b.txt",
         "execution failed: journal: journal path " + (dir_ / "tree/b.txt").string() +
             " names the plan's source " + (dir_ / "tree/b.txt").string()},
        {"journal at a user's file", dir_ / "tree/b.txt", dir_ / "notes.txt",
         "execution failed: journal: journal path " + (dir_ / "notes.txt").string() +
             " holds something that is not a journal (parse journal: "},
        {"journal at a pipe", dir_ / "tree/b.txt", dir_ / "pipe.json",
         "execution failed: journal: journal path " + (dir_ / "pipe.json").string() +
             " holds something that is not a journal (read journal " +
             (dir_ / "pipe.json").string() +
             ": not a regular file (a pipe or device is never read))"},
        {"journal path with a NUL byte", dir_ / "tree/b.txt", nul,
         "invalid journal path " + (dir_ / "j.json").string()},
        {"a journal in the data folder", data / "journals/journal-0.json", journal_,
         "SacredPathViolation { action_id: \"q2\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // q1 is a valid action in all the rows. As a.txt is checked to be still in place
        // afterwards, this shows that one bad action or journal path stops the whole plan, not
        // just its own action.
        const plan::ActionPlan sealed = zorvin::testing::sealed_plan(
            {planned(plan::ActionType::Quarantine, "q1", dir_ / "tree/a.txt", dir_ / "q/a.txt"),
             planned(plan::ActionType::Quarantine, "q2", row.source, dir_ / "q/other")});
        ASSERT_TRUE(remember_plan(sealed));
        const json::Value plan = *json::parse(*plan::to_json(sealed));
        ::alarm(60);  // a command that waits on the pipe ends the test instead of stalling it
        journal_ = row.journal;
        const auto refused = execute(plan, approval_json(plan, kQuarantinePhrase));
        ::alarm(0);
        ASSERT_FALSE(refused);
        // Searched for anywhere in the message, because some rows give only its beginning and the
        // last one a piece from the middle.
        EXPECT_NE(refused.error().find(row.error), std::string::npos) << refused.error();
        EXPECT_EQ(read_file(dir_ / "notes.txt"), "my notes");
        EXPECT_EQ(read_file(dir_ / "tree/a.txt"), "a");
        EXPECT_EQ(read_file(dir_ / "tree/b.txt"), "b");
        EXPECT_EQ(read_file(data / "journals/journal-0.json"), "[]");
        EXPECT_FALSE(fs::exists(dir_ / "q"));
    }
    // The journal commands answer at once too.
    for (const char* command : {"rollback_journal", "get_journal"}) {
        SCOPED_TRACE(command);
        ::alarm(60);
        // Both results are taken between the two alarm calls and checked afterwards, so a failed
        // assertion cannot leave the alarm running.
        const auto from_pipe = journal_call(command, dir_ / "pipe.json");
        const auto with_nul = journal_call(command, nul);
        ::alarm(0);
        ASSERT_FALSE(from_pipe);
        EXPECT_NE(from_pipe.error().find("not a regular file"), std::string::npos)
            << from_pipe.error();
        ASSERT_FALSE(with_nul);
        // The message has to carry the whole path with the NUL in it. A path cut at that byte
        // would read like a complaint about j.json.
        EXPECT_EQ(with_nul.error(), "invalid journal path " + (dir_ / "j.json").string() +
                                        std::string(1, '\0') + ".txt: it holds a NUL byte");
    }
    ::unsetenv("XDG_DATA_HOME");
}

TEST_F(PlanExecutionTest, ASecondExecutionIsRefusedAtTheJournalOfAnExecutedPlan) {
    make_file(dir_ / "tree/a.txt", "a");
    make_file(dir_ / "tree/b.txt", "b");
    using zorvin::testing::planned;
    // Makes, registers and returns a plan with one action. Different ids and files give two
    // unrelated plans, so the journal path is the one thing the two executions share.
    const auto plan_of = [&](const char* id, const char* name) {
        const plan::ActionPlan sealed = zorvin::testing::sealed_plan(
            {planned(plan::ActionType::Quarantine, id, dir_ / "tree" / name, dir_ / "q" / name)});
        EXPECT_TRUE(remember_plan(sealed));
        return *json::parse(*plan::to_json(sealed));
    };
    const json::Value first = plan_of("q1", "a.txt");
    const auto done = execute(first, approval_json(first, kQuarantinePhrase));
    ASSERT_TRUE(done) << done.error();
    const std::string journal_before = read_file(journal_);
    const json::Value second = plan_of("q2", "b.txt");
    const auto refused = execute(second, approval_json(second, kQuarantinePhrase));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "execution failed: journal: journal already exists: " + journal_.string());
    // Compared byte for byte: the refused run may not append to or rewrite the journal, as it is
    // what the rollback below depends on.
    EXPECT_EQ(read_file(journal_), journal_before);
    EXPECT_EQ(read_file(dir_ / "tree/b.txt"), "b");
    // The first plan's record still undoes it.
    const auto undone = journal_call("rollback_journal", journal_);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(read_file(dir_ / "tree/a.txt"), "a");
}

// The road of a long run as the window drives it, every step a command: a
// library copied into a backup folder, answered at once by folder, planned
// and executed while another task reads the progress and presses Stop once
// some moves are done. The run ends after the move at hand, its journal
// names the rest as not started, and rollback brings every file back.
TEST_F(PlanExecutionTest, AnExecutionShowsItsProgressStopsOnStopAndRollbackBringsEveryFileBack) {
    // Large enough for Stop to land while moves are still left. The expected message further down
    // has the number 300 written into it, so both must be changed together.
    constexpr std::size_t kPairs = 300;
    const fs::path root = fs::canonical(zorvin::testing::make_dir(dir_ / "library"));
    std::map<fs::path, std::string> before;
    for (std::size_t i = 0; i < kPairs; ++i) {
        // The length differs for each pair, so files match only within their pair. The letter
        // repeats after 26, but i = 0 gives 1000 times "a" and i = 26 gives 1026 times, which stay
        // distinct.
        const std::string bytes(1000 + i, static_cast<char>('a' + i % 26));
        for (const char* folder : {"photos", "backup"}) {
            const fs::path file = root / folder / ("img-" + std::to_string(i) + ".jpg");
            make_file(file, bytes);
            before[file] = bytes;
        }
    }
    const fs::path db = scan(root, dir_ / "run");
    // One request answers the findings by folder: of each pair, the file under backup is to be
    // quarantined. The count of 300 confirms that each pair made one finding.
    const auto bulk = call("record_bulk_decision", R"({"request":{"db_path":)" + quoted(db) +
                                                       R"(,"quarantine_under":)" +
                                                       quoted(root / "backup") + "}}");
    ASSERT_TRUE(bulk) << bulk.error();
    EXPECT_EQ(count_at(*bulk, "findings"), kPairs);
    const auto planned =
        call("create_plan", R"({"request":{"db_path":)" + quoted(db) + R"(,"quarantine_root":)" +
                                quoted(root / ".quillmoor-quarantine") + "}}");
    ASSERT_TRUE(planned) << planned.error();
    const json::Value plan = *planned->find("plan");
    ASSERT_EQ(plan.find("actions")->if_array()->size(), kPairs);

    const std::string query = R"({"query":{"journal_path":)" + quoted(journal_) + "}}";
    // Lets the second thread end if the run finishes before it has seen any progress. Without it,
    // join() would wait for good in that case.
    std::atomic<bool> over{false};
    // Written by the second thread and read here only after join(), which orders the two, so it
    // needs no lock of its own.
    std::optional<json::Value> seen;
    std::thread presser([&] {
        while (!over.load()) {
            const auto progress = call("get_run_progress", query);
            // Waits until at least one entry is done, so that Stop comes in the middle of the run
            // and not before its first move. An answer that is an error or not yet running is
            // simply asked for again.
            if (progress && *progress->find("running")->if_bool() &&
                count_at(*progress, "entries_done") > 0) {
                seen = *progress;
                EXPECT_TRUE(*call("stop_execution", query)->find("stopping")->if_bool());
                return;
            }
            std::this_thread::yield();
        }
    });
    const auto stopped = execute(plan, approval_json(plan, kQuarantinePhrase));
    over = true;
    presser.join();

    ASSERT_TRUE(seen) << "progress was read while the run went";
    // The progress snapshot already knows the full totals while the run is going: all 300 entries,
    // and more bytes in total than were done at that moment.
    EXPECT_EQ(count_at(*seen, "entries_total"), kPairs);
    EXPECT_GT(count_at(*seen, "bytes_done"), 0u);
    EXPECT_LT(count_at(*seen, "bytes_done"), count_at(*seen, "bytes_total"));
    ASSERT_FALSE(stopped) << "a stopped run is no success";
    std::smatch at;
    ASSERT_TRUE(std::regex_match(stopped.error(), at,
                                 std::regex("execution failed: execution stopped on request after "
                                            "([0-9]+) of 300 actions; the rest were not started")))
        << stopped.error();
    // The count the message reports. It is held against two independent records below: the files
    // missing from the library, and the entries marked Complete.
    const std::size_t done = std::stoul(at[1].str());
    EXPECT_GE(done, 1u);
    EXPECT_LT(done, kPairs) << "the Stop landed before the last move";
    std::size_t moved = 0;
    for (const auto& [file, bytes] : before)
        moved += fs::exists(file) ? 0 : 1;
    EXPECT_EQ(moved, done);
    const std::vector<std::string> statuses = journal_statuses();
    EXPECT_EQ(std::ranges::count(statuses, "Complete"), static_cast<std::ptrdiff_t>(done));
    // The journal has an entry for each planned action, including those not started, so the size
    // is 300 while the Complete ones number just done.
    EXPECT_EQ(statuses.size(), kPairs);
    EXPECT_FALSE(*call("get_run_progress", query)->find("running")->if_bool());

    const auto undone = journal_call("rollback_journal", journal_);
    ASSERT_TRUE(undone) << undone.error();
    // Only the moves that took place are undone. The comparison after it covers all 600 files, so
    // files that were never moved are checked as well.
    EXPECT_EQ(count_at(*undone, "rolled_back"), done);
    for (const auto& [file, bytes] : before)
        EXPECT_EQ(read_file(file), bytes) << file;
}

TEST_F(PlanExecutionTest, TheDataFolderSeenThroughABindMountIsStillTheDataFolder) {
    ::setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
    const fs::path data = app_data_dir(assemble_context({}).identifier);
    make_file(data / "journals/other-run.json", "[]");
    make_file(data / "journals/other-run.receipts.jsonl", "");
    make_file(dir_ / "tree/a.txt", "a");
    const fs::path bound = zorvin::testing::make_dir(dir_ / "tree/bound");
    // The journals folder now also appears inside the tree under a path that does not mention the
    // data folder, and with no link on the way. Recognising it takes more than comparing paths.
    // The mount is held until the test returns.
    const auto mount = bind_of(bound, data / "journals");
    if (!mount->refused.empty()) {
        ::unsetenv("XDG_DATA_HOME");
        GTEST_SKIP() << mount->refused;
    }
    using zorvin::testing::planned;
    // Both the journal and the receipts of another run are tried, since losing either would keep
    // that run from being undone.
    for (const char* name : {"other-run.json", "other-run.receipts.jsonl"}) {
        SCOPED_TRACE(name);
        const plan::ActionPlan sealed = zorvin::testing::sealed_plan(
            {planned(plan::ActionType::Quarantine, "q1", dir_ / "tree/a.txt", dir_ / "q/a.txt"),
             planned(plan::ActionType::Quarantine, "q2", bound / name, dir_ / "q" / name)});
        ASSERT_TRUE(remember_plan(sealed));
        const json::Value plan = *json::parse(*plan::to_json(sealed));
        const auto refused = execute(plan, approval_json(plan, kQuarantinePhrase));
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("SacredPathViolation { action_id: \"q2\""),
                  std::string::npos)
            << refused.error();
    }
    EXPECT_EQ(read_file(data / "journals/other-run.json"), "[]");
    EXPECT_EQ(read_file(dir_ / "tree/a.txt"), "a");
    // The ordinary first action was not carried out either, so the refusal came before any folder
    // or move.
    EXPECT_FALSE(fs::exists(dir_ / "q"));
    ::unsetenv("XDG_DATA_HOME");
}

class PhotosTest : public PlanExecutionTest {
  protected:
    // As with create_plan, the extra text must be empty or begin with a comma. The destination is
    // passed separately because tests use the scanned root as well as other folders.
    std::expected<json::Value, std::string> photos_plan(const fs::path& db,
                                                        const fs::path& destination,
                                                        const std::string& extra = "") {
        return call("create_photos_plan", R"({"request":{"db_path":)" + quoted(db) +
                                              R"(,"destination_root":)" + quoted(destination) +
                                              extra + "}}");
    }
};

// Every member but the two that name one particular plan.
json::Value without_id_and_time(json::Value plan) {
    // The plan was taken by value, so removing members here leaves the caller's plan whole. The
    // remaining members keep their order, which matters because the results are compared as text.
    std::erase_if(*plan.if_object(), [](const json::Member& member) {
        return member.key == "plan_id" || member.key == "created_at";
    });
    return plan;
}

TEST_F(PhotosTest, OneScanGivesOnePlanInsideTheScannedRootAndItExecutes) {
    const fs::path root = fs::canonical(zorvin::testing::make_dir(dir_ / "camera"));
    // Many folders, so the first node in id order is rarely the shallowest.
    std::vector<std::pair<fs::path, std::string>> files;
    // Twelve rounds with a photo and a video each make 24 files, at two depths:
    // trip0/day0/IMG_0.jpg and clips/c0.mp4. The contents differ, so a file that ends up at the
    // wrong target is noticed.
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        files.emplace_back(root / ("trip" + n) / ("day" + n) / ("IMG_" + n + ".jpg"), "jpeg " + n);
        files.emplace_back(root / ("clips/c" + n + ".mp4"), "video " + n);
    }
    for (const auto& [path, bytes] : files)
        make_file(path, bytes);
    make_file(root / "notes/readme.txt", "not a photo");
    const fs::path db = scan(root, dir_ / "run");

    const auto first = photos_plan(db, root);
    ASSERT_TRUE(first) << first.error();
    const auto second = photos_plan(db, root);
    ASSERT_TRUE(second) << second.error();
    const json::Value& plan = *first->find("plan");
    EXPECT_NE(text_at(plan, "plan_id"), text_at(*second->find("plan"), "plan_id"));
    // Two plans from the same database must agree in everything except id and time, including the
    // order of the actions. A planner that depended on the order of an unordered container could
    // fail here.
    EXPECT_EQ(json::to_string(without_id_and_time(plan)),
              json::to_string(without_id_and_time(*second->find("plan"))));
    EXPECT_EQ(text_at(plan, "volume_root"), root.string());
    EXPECT_EQ(text_at(plan, "bundle_id"), "vnx.zorvin.photos.v1");
    const auto& actions = *plan.find("actions")->if_array();
    // One action for each of the 24 media files; notes/readme.txt gets none and is checked after
    // execution to be where it was.
    ASSERT_EQ(actions.size(), files.size());
    for (const json::Value& action : actions) {
        EXPECT_EQ(text_at(action, "action_type"), "Move");
        EXPECT_TRUE(text_at(action, "target_path").starts_with((root / "photos/").string()));
    }

    const auto executed = execute(plan, approval_json(plan, kMovePhrase));
    ASSERT_TRUE(executed) << executed.error();
    EXPECT_EQ(count_at(*executed, "succeeded"), files.size());
    for (const json::Value& action : actions) {
        const fs::path source = text_at(action, "source_path");
        SCOPED_TRACE(source.string());
        EXPECT_FALSE(fs::exists(source));
        // Finds the original by its path, comparing source with the first member of each pair, so
        // the content at the target is checked against the right file whatever order the actions
        // have.
        const auto original =
            std::ranges::find(files, source, [](const auto& f) { return f.first; });
        ASSERT_NE(original, files.end());
        EXPECT_EQ(read_file(text_at(action, "target_path")), original->second);
    }
    EXPECT_EQ(read_file(root / "notes/readme.txt"), "not a photo");

    ASSERT_TRUE(journal_call("rollback_journal", journal_));
    for (const auto& [path, bytes] : files)
        EXPECT_EQ(read_file(path), bytes);
}

// A photos plan's root is sealed with it: set to "/" it no longer passes the
// approval, and sealed again with a target outside the scan it is refused.
TEST_F(PhotosTest, TheRootIsSealedAndHoldsEveryMove) {
    const fs::path root = fs::canonical(zorvin::testing::make_dir(dir_ / "camera"));
    make_file(root / "trip/IMG_1.jpg", "jpeg 1");
    const fs::path db = scan(root, dir_ / "run");
    const auto answer = photos_plan(db, root);
    ASSERT_TRUE(answer) << answer.error();
    const plan::ActionPlan made = *plan::read_plan_value(*answer->find("plan"));
    const auto before = snapshot(root);
    // Takes its plan by value, executes it and returns the refusal text, or "executed" if it went
    // through, so an unexpected success shows up as a plain mismatch. It also checks after each
    // try that nothing was moved.
    const auto refused = [&](plan::ActionPlan p) {
        const json::Value plan = *json::parse(*plan::to_json(p));
        const auto executed = execute(plan, approval_json(plan, kMovePhrase));
        EXPECT_EQ(snapshot(root), before);
        EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
        return executed ? std::string("executed") : executed.error();
    };
    const std::string unknown = "plan refused: " + made.plan_id +
                                " is not a plan this application made, or it was changed since";
    // Edited in steps: first only the root, then sealed again, then a target outside with the old
    // root restored. The first three tries end at the same message, since none of these versions
    // is registered yet.
    plan::ActionPlan widened = made;
    widened.volume_root = "/";
    EXPECT_EQ(refused(widened), unknown);
    ASSERT_TRUE(widened.seal_checksum());
    EXPECT_EQ(refused(widened), unknown);
    widened.actions[0].target_path = dir_ / "elsewhere/IMG_1.jpg";
    widened.volume_root = root;
    ASSERT_TRUE(widened.seal_checksum());
    EXPECT_EQ(refused(widened), unknown);
    ASSERT_TRUE(remember_plan(widened));  // even a plan of its own stays in its root
    EXPECT_EQ(refused(widened), "execution failed: plan refused: destination " +
                                    (dir_ / "elsewhere/IMG_1.jpg").string() +
                                    " is not lexically under destination root " + root.string());
}

TEST_F(PhotosTest, RefusalTexts) {
    make_file(dir_ / "docs/a.txt", "a");
    make_file(dir_ / "docs/b.pdf", "b");
    const fs::path docs = scan(dir_ / "docs", dir_ / "docs-run");
    make_file(dir_ / "pics/a.jpg", "a");
    const fs::path pics = scan(dir_ / "pics", dir_ / "pics-run");
    zorvin::testing::make_dir(dir_ / "empty");
    const fs::path empty = scan(dir_ / "empty", dir_ / "empty-run");

    const std::string invalid = "invalid args `request` for command `create_photos_plan`: ";
    // The "extra" member is added to the request as it stands. With max_actions at 0 the planner
    // finds a picture but may not move it, which gives a different message from a scan without any
    // pictures.
    const struct {
        std::string name;
        fs::path db;
        std::string extra;
        std::string error;
    } rows[] = {
        {"documents only", docs, "",
         "No photos or videos found in this scan. Nothing to organize."},
        {"no nodes", empty, "", "No file nodes in database. Run scan first."},
        {"no action allowed", pics, R"(,"max_actions":0)",
         "photos-plan generation failed: plan validation failed: photos-plan: no Move actions"},
        {"missing database", dir_ / "none.db", "",
         "graph db does not exist: " + (dir_ / "none.db").string()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto answer = photos_plan(row.db, dir_ / "dest", row.extra);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), row.error);
    }
    // The database named here does not exist, yet the complaint is about the arguments. The
    // request is therefore checked before the database is looked for.
    for (const char* bad : {R"(,"max_actions":-1)", R"(,"max_actions":2.5)"}) {
        SCOPED_TRACE(bad);
        const auto answer = photos_plan(dir_ / "none.db", dir_ / "dest", bad);
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with(invalid)) << answer.error();
    }
    EXPECT_EQ(call("create_photos_plan", R"({"request":["a"]})").error(),
              invalid + "invalid length 1, expected struct PhotosPlanRequest with 4 elements");

    // One action allowed, and written to a file.
    const auto limited =
        photos_plan(pics, dir_ / "pics",
                    R"(,"max_actions":1,"output_path":)" + quoted(dir_ / "plans/photos.json"));
    ASSERT_TRUE(limited) << limited.error();
    EXPECT_EQ(limited->find("plan")->find("actions")->if_array()->size(), 1u);
    EXPECT_EQ(read_file(dir_ / "plans/photos.json"),
              *plan::to_json(*plan::read_plan_value(*limited->find("plan")), json::Style::Pretty));
}

TEST_F(PhotosTest, VolumeRootFromTheCheckpointElseFromTheNodesOwnPaths) {
    // A database written without a scan: no checkpoint yet.
    const fs::path db = dir_ / "hand.db";
    {
        // The inner block closes the store before the command opens the same database, so its
        // write is finished by then and the command reads it through a handle of its own.
        auto store = store::GraphStore::open(db);
        ASSERT_TRUE(store) << store.error().message();
        graph::FileNode node;
        node.id = graph::NodeId{"n1"};
        // The pair of paths fixes the root: taking shoot/day1/IMG_1.jpg off the end of
        // /data/shoot/day1/IMG_1.jpg leaves /data. No such file exists on disk, so the plan is
        // made from the database alone.
        node.path = "/data/shoot/day1/IMG_1.jpg";
        node.relative_path = "shoot/day1/IMG_1.jpg";
        node.size = 10;
        node.volume_id = graph::VolumeId{"vol"};
        ASSERT_TRUE(store->put_file_nodes_batch(std::vector{node}));
    }
    const auto from_nodes = photos_plan(db, "/data");
    ASSERT_TRUE(from_nodes) << from_nodes.error();
    EXPECT_EQ(text_at(*from_nodes->find("plan"), "volume_root"), "/data");
    EXPECT_EQ(text_at(*from_nodes->find("plan"), "volume_id"), "vol");

    // Once a checkpoint is stored, its root wins: the node is unchanged and would still give
    // /data, but the plan now says /data/shoot.
    ASSERT_TRUE(store::GraphStore::open(db)->save_scan_checkpoint("/data/shoot", {}));
    const auto from_checkpoint = photos_plan(db, "/data/shoot");
    ASSERT_TRUE(from_checkpoint) << from_checkpoint.error();
    EXPECT_EQ(text_at(*from_checkpoint->find("plan"), "volume_root"), "/data/shoot");
}

}  // namespace
}  // namespace zorvin::desktop::commands
