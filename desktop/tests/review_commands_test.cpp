// The review commands through the dispatcher on a scanned tree: findings,
// decisions, their wire form and every message.
#include "commands/review_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.hpp"
#include "commands/held_store.hpp"
#include "commands/runtime_assets.hpp"
#include "finding_paths.hpp"
#include "support/json_values.hpp"
#include "support/tree.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/graph/store.hpp"
#include "zorvin/planning/review.hpp"

namespace zorvin::desktop::commands {
namespace {

using zorvin::testing::text_at;

namespace fs = std::filesystem;
using zorvin::testing::make_file;

// Gives the member names in the order they stand in the value, so comparing the result with a list
// pins the order on the wire as well as the names. The value must be an object, because the
// pointer from if_object is dereferenced unchecked.
std::vector<std::string> keys_of(const json::Value& value) {
    std::vector<std::string> keys;
    for (const json::Member& member : *value.if_object())
        keys.push_back(member.key);
    return keys;
}

// Scans a small tree afresh for each test and sends the review commands to the database it yields.
// Since findings come largest first, the tests can name them by position: ids[0] is the 5000-byte
// pair, ids[1] the 4000-byte pair and ids[2] the 3000-byte pair.
class ReviewCommandsTest : public DispatcherTest {
  protected:
    // Three pairs of copies of different sizes: three open findings, the
    // largest first.
    void SetUp() override {
        // The base fixture's set-up goes first, since the steps below build on what it provides,
        // such as dir_ and scan.
        DispatcherTest::SetUp();
        root_ = dir_ / "tree";
        for (const auto& [name, size] :
             {std::pair{"small", 3000}, {"middle", 4000}, {"large", 5000}}) {
            // Each file is the first letter of its name repeated, so the two files of a pair are
            // equal while no two pairs share content or size.
            const std::string bytes(static_cast<std::size_t>(size), name[0]);
            make_file(root_ / "a" / (std::string(name) + ".dat"), bytes);
            make_file(root_ / "b" / (std::string(name) + " copy.dat"), bytes);
        }
        // A file with no copy: it raises the file count to seven but must not turn up as a
        // finding.
        make_file(root_ / "c/unique.txt", "only one");
        db_ = scan(root_, dir_ / "run");
    }

    // This command takes dbPath at the top level of its arguments, whereas the others used here
    // wrap theirs in a request object with db_path.
    std::expected<json::Value, std::string> findings() {
        return call("get_findings", R"({"dbPath":)" + quoted(db_) + "}");
    }

    // Asks for the findings anew on each call, so it shows which are open at that moment, in the
    // order of the answer. It checks with EXPECT because gtest's ASSERT macros can't be used in a
    // function that returns a value.
    std::vector<std::string> open_ids() {
        std::vector<std::string> ids;
        const auto answer = findings();
        EXPECT_TRUE(answer) << answer.error();
        for (const json::Value& finding : *answer->find("findings")->if_array())
            ids.push_back(text_at(*finding.find("item"), "id"));
        return ids;
    }

    // The notes argument is raw JSON pasted in right after the decision, so it must bring its own
    // leading comma, as in ,"notes":"mine". Left at its default, the request has no notes key at
    // all, which is a different case from an explicit null.
    std::expected<json::Value, std::string> decide(const std::string& id,
                                                   const std::string& decision,
                                                   const std::string& notes = "") {
        return call("record_decision", R"({"request":{"db_path":)" + quoted(db_) +
                                           R"(,"review_id":)" + quoted(id) + R"(,"decision":)" +
                                           quoted(decision) + notes + "}}");
    }

    fs::path root_;
    fs::path db_;
};

TEST_F(ReviewCommandsTest, FindingsOfAScanInTheirWireForm) {
    const auto answer = findings();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(keys_of(*answer), (std::vector<std::string>{"findings", "decisions", "stats"}));
    EXPECT_EQ(keys_of(*answer->find("stats")),
              (std::vector<std::string>{"file_nodes", "dir_nodes", "clusters", "edges"}));
    // Three pairs make six files, and the one without a copy makes seven.
    EXPECT_EQ(answer->find("stats")->find("file_nodes")->if_number()->unsigned_value(), 7u);
    EXPECT_TRUE(answer->find("decisions")->if_array()->empty());

    const auto& list = *answer->find("findings")->if_array();
    ASSERT_EQ(list.size(), 3u);
    const json::Value& first = list.front();
    EXPECT_EQ(keys_of(first),
              (std::vector<std::string>{"item", "kind", "member_paths", "actionable_paths",
                                        "canonical_path", "recoverable_bytes", "contains_sacred"}));
    EXPECT_EQ(keys_of(*first.find("item")),
              (std::vector<std::string>{
                  "id", "run_id", "node_or_cluster_id", "reason", "competing_hypotheses",
                  "recommended_human_question", "associated_bundle", "risk_band",
                  "candidate_actions_blocked", "created_at", "resolved", "resolution"}));
    EXPECT_TRUE(first.find("item")->find("resolution")->is_null());
    EXPECT_EQ(text_at(*first.find("item"), "associated_bundle"), "vnx.zorvin.base.v1");
    EXPECT_EQ(text_at(first, "kind"), "ExactDuplicate");
    // A pair frees the size of one copy, not of both: 5000 for the two 5000-byte files. The first
    // and last entries together also show the order, largest first.
    EXPECT_EQ(first.find("recoverable_bytes")->if_number()->unsigned_value(), 5000u);
    EXPECT_EQ(list[2].find("recoverable_bytes")->if_number()->unsigned_value(), 3000u);
    // Both copies are members, but only one may be acted on, since the other is the one to keep.
    EXPECT_EQ(first.find("member_paths")->if_array()->size(), 2u);
    EXPECT_EQ(first.find("actionable_paths")->if_array()->size(), 1u);
}

TEST_F(ReviewCommandsTest, DecisionsCloseFindingsAndCountWhatRemains) {
    const std::vector<std::string> ids = open_ids();
    ASSERT_EQ(ids.size(), 3u);

    // Skip leaves the finding open; KEEP between blanks closes it.
    auto skipped = decide(ids[0], "S");
    ASSERT_TRUE(skipped) << skipped.error();
    EXPECT_EQ(keys_of(*skipped), (std::vector<std::string>{"decision", "remaining_findings",
                                                           "answer_id", "decision_count"}));
    // Still three, because a Skip is stored as a decision without closing its finding.
    EXPECT_EQ(skipped->find("remaining_findings")->if_number()->unsigned_value(), 3u);
    const json::Value& stored = *skipped->find("decision");
    EXPECT_EQ(keys_of(stored), (std::vector<std::string>{
                                   "id", "review_id", "subject_id", "subject_kind", "decision",
                                   "paths_affected", "canonical_path", "decided_at", "notes"}));
    // The decision's id is made from the review id alone. Two answers to one finding therefore
    // share an id, which fits the later one replacing the earlier instead of standing beside it.
    EXPECT_EQ(text_at(stored, "id"), "decision:" + ids[0]);
    EXPECT_EQ(text_at(stored, "decision"), "Skip");
    EXPECT_TRUE(stored.find("notes")->is_null());

    // Surrounding blanks and letter case don't matter in a decision: a tab, KEEP and a newline are
    // stored as Keep.
    auto kept = decide(ids[1], " \tKEEP\n", R"(,"notes":"mine")");
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(text_at(*kept->find("decision"), "decision"), "Keep");
    EXPECT_EQ(text_at(*kept->find("decision"), "notes"), "mine");
    EXPECT_EQ(kept->find("remaining_findings")->if_number()->unsigned_value(), 2u);

    // A skipped finding can be decided again; the later answer replaces it.
    auto deleted = decide(ids[0], "delete", R"(,"notes":null)");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(deleted->find("remaining_findings")->if_number()->unsigned_value(), 1u);
    EXPECT_EQ(open_ids(), (std::vector<std::string>{ids[2]}));

    const auto answer = findings();
    const auto& decisions = *answer->find("decisions")->if_array();
    // Three answers were given but only two decisions stand, because the Delete of ids[0] took the
    // place of its Skip.
    ASSERT_EQ(decisions.size(), 2u);
    for (const json::Value& decision : decisions) {
        // Matches each decision to its finding by review id, so the test doesn't depend on the
        // order in which decisions are listed.
        const std::string review_id = text_at(decision, "review_id");
        EXPECT_EQ(text_at(decision, "decision"), review_id == ids[0] ? "Delete" : "Keep");
    }

    // The array form with three values has no notes.
    const auto by_position = call(
        "record_decision", R"({"request":[)" + quoted(db_) + "," + quoted(ids[2]) + R"(,"d"]})");
    ASSERT_TRUE(by_position) << by_position.error();
    EXPECT_TRUE(by_position->find("decision")->find("notes")->is_null());
    EXPECT_EQ(by_position->find("remaining_findings")->if_number()->unsigned_value(), 0u);
}

TEST_F(ReviewCommandsTest, EveryRefusalText) {
    const std::vector<std::string> ids = open_ids();
    // Closes ids[1] before the table runs, so that its first row has a finding that is no longer
    // open.
    ASSERT_TRUE(decide(ids[1], "k"));
    const fs::path missing = dir_ / "nowhere/graph.db";
    const std::string invalid = "invalid args `request` for command `record_decision`: ";
    // Each row holds a call to run later and the exact text it must be refused with. The rows also
    // fix the order of the checks: an unknown id is reported even when the decision is bad too.
    // Ids are matched as given, leading blank included, while a decision is trimmed and put in
    // lower case before it is quoted back, so one made of blanks leaves nothing after the colon.
    const struct {
        std::string name;
        std::function<std::expected<json::Value, std::string>()> answer;
        std::string error;
    } rows[] = {
        {"closed finding", [&] { return decide(ids[1], "keep"); },
         "review finding not found: " + ids[1]},
        {"leading blank in the id", [&] { return decide(" " + ids[0], "keep"); },
         "review finding not found:  " + ids[0]},
        {"bad decision for an unknown id", [&] { return decide("no-such-id", "bogus"); },
         "review finding not found: no-such-id"},
        {"quarantine is only a label", [&] { return decide(ids[0], "Quarantine"); },
         "unknown decision: quarantine. Use keep, delete, or skip"},
        {"blanks only", [&] { return decide(ids[0], "  \t "); },
         "unknown decision: . Use keep, delete, or skip"},
        {"no database",
         [&] { return call("get_findings", R"({"dbPath":)" + quoted(missing) + "}"); },
         "graph db does not exist: " + missing.string()},
        {"no dbPath", [&] { return call("get_findings", "{}"); },
         "invalid args `dbPath` for command `get_findings`: command get_findings missing "
         "required key dbPath"},
        {"five values",
         [&] {
             // One value more than the request has fields. The refusal is about the length,
             // although the id "x" names no finding either.
             return call("record_decision",
                         R"({"request":[)" + quoted(db_) + R"(,"x","k",null,1]})");
         },
         invalid + "invalid length 5, expected fewer elements in array"},
        {"two values",
         [&] { return call("record_decision", R"({"request":[)" + quoted(db_) + R"(,"x"]})"); },
         invalid + "invalid length 2, expected struct DecisionRequest with 4 elements"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto answer = row.answer();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), row.error);
    }
    // A refused read must leave nothing behind, not even the folder of the database it was asked
    // for.
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    // Only ids[1] was closed, before the table ran; the refused answers for ids[0] have changed
    // nothing.
    EXPECT_EQ(open_ids().size(), 2u);
}

TEST_F(ReviewCommandsTest, TheLastAnswerIsTakenBackAndTheQueueHeadComesInPieces) {
    const std::vector<std::string> ids = open_ids();
    ASSERT_EQ(ids.size(), 3u);
    // Asks for at most `limit` findings from the front of the queue.
    const auto head = [&](int limit) {
        return call("get_review_queue", R"({"request":{"db_path":)" + quoted(db_) + R"(,"limit":)" +
                                            std::to_string(limit) + "}}");
    };
    const auto first = head(1);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(keys_of(*first),
              (std::vector<std::string>{"findings", "remaining_findings", "decision_count"}));
    EXPECT_EQ(first->find("findings")->if_array()->size(), 1u);
    EXPECT_EQ(text_at(*first->find("findings")->if_array()->front().find("item"), "id"), ids[0]);
    // The count covers the whole queue and not just the piece returned: one finding comes back,
    // and three remain.
    EXPECT_EQ(first->find("remaining_findings")->if_number()->unsigned_value(), 3u);

    // Takes back an answer by the answer_id that record_decision returned for it, which is not the
    // id of the finding.
    const auto undo = [&](const std::string& answer_id) {
        return call("undo_decision", R"({"request":{"db_path":)" + quoted(db_) +
                                         R"(,"answer_id":)" + quoted(answer_id) + "}}");
    };
    // Two answers to the same finding: the Delete replaces the Skip as the decision, yet each
    // answer keeps its own answer_id. That is why the decision count below is 1 and why there are
    // two steps to take back.
    const auto skipped = decide(ids[0], "s");
    const auto quarantined = decide(ids[0], "d");
    ASSERT_TRUE(skipped && quarantined);
    EXPECT_EQ(quarantined->find("decision_count")->if_number()->unsigned_value(), 1u);
    EXPECT_EQ(open_ids(), (std::vector<std::string>{ids[1], ids[2]}));
    // Answers come back in reverse order only. The Skip is refused while the Delete that followed
    // it still stands.
    EXPECT_EQ(undo(text_at(*skipped, "answer_id")).error(),
              "failed to take back answer: only the last answer can be taken back: " +
                  text_at(*skipped, "answer_id"));
    const auto undone = undo(text_at(*quarantined, "answer_id"));
    ASSERT_TRUE(undone) << undone.error();
    // One finding is reopened, so three remain again, and one decision is left because the earlier
    // Skip is restored.
    EXPECT_EQ(json::to_string(*undone),
              R"({"findings":1,"remaining_findings":3,"decision_count":1})");
    // Back at the head, with the Skip it replaced.
    EXPECT_EQ(open_ids(), ids);
    const auto answer = findings();
    ASSERT_EQ(answer->find("decisions")->if_array()->size(), 1u);
    EXPECT_EQ(text_at(answer->find("decisions")->if_array()->front(), "decision"), "Skip");
    // With the Delete gone the Skip is the last answer, so the call refused above now succeeds and
    // leaves no decision at all.
    ASSERT_TRUE(undo(text_at(*skipped, "answer_id")));
    EXPECT_TRUE(findings()->find("decisions")->if_array()->empty());
}

// A second window's review commands on the same database, which keep it
// open for `idle` after their last call.
class HeldStoreTest : public ReviewCommandsTest {
  protected:
    // Builds a second dispatcher with its own FindingPaths, apart from the one that `call` uses.
    // The idle time decides how the tests run: an hour outlasts any test, so the store is let go
    // only for another reason, while 50 ms lets it go during the test. Calling this again replaces
    // the window before it. It must run before either of the two helpers below, which dereference
    // window_.
    void open_window(std::chrono::milliseconds idle) {
        window_ = std::make_unique<Dispatcher>(
            review_commands(std::make_shared<FindingPaths>(), idle), command_pool());
    }

    // The same request as decide, sent through the window's dispatcher, which is the one that goes
    // on holding the database afterwards.
    std::expected<json::Value, std::string> decide_in_window(const std::string& id,
                                                             const std::string& decision) {
        return call_on(*window_, "record_decision",
                       R"({"request":{"db_path":)" + quoted(db_) + R"(,"review_id":)" + quoted(id) +
                           R"(,"decision":)" + quoted(decision) + "}}");
    }

    // The limit of 10 is above the three findings of the tree, so the answer holds the whole
    // queue.
    std::expected<json::Value, std::string> head_in_window() {
        return call_on(*window_, "get_review_queue",
                       R"({"request":{"db_path":)" + quoted(db_) + R"(,"limit":10}})");
    }

    // Whether another opener gets the database without waiting.
    bool free_now() const {
        // A timeout of zero makes the open fail at once if someone else holds the database. A
        // store that does open is a temporary and is closed again before this returns, so the
        // check itself holds nothing.
        return store::GraphStore::open_with_timeout(db_, std::chrono::seconds(0)).has_value();
    }

    // The write-ahead log lies next to the database under the same name with -wal added.
    bool log_beside() const { return fs::exists(db_.string() + "-wal"); }

    static std::uint64_t number(const json::Value& value, std::string_view key) {
        return value.find(key)->if_number()->unsigned_value();
    }

    // Null until open_window is called; resetting it stands for closing the window.
    std::unique_ptr<Dispatcher> window_;
};

TEST_F(HeldStoreTest, HeldBetweenAnswersAndClosedWholeWhenGivenUp) {
    open_window(std::chrono::hours(1));
    // Read through the fixture's own dispatcher before the window has made its first call, so
    // nothing holds the database yet.
    const std::vector<std::string> ids = open_ids();
    ASSERT_TRUE(decide_in_window(ids[0], "s"));
    // The window has answered and is idle, yet it keeps the database, and the log lies beside it.
    EXPECT_FALSE(free_now());
    EXPECT_TRUE(log_beside());
    const auto kept = decide_in_window(ids[1], "k");
    ASSERT_TRUE(kept) << kept.error();
    // The Skip left its finding open and the Keep closed one, so two of three remain.
    EXPECT_EQ(number(*kept, "remaining_findings"), 2u);

    // As when the window closes: every answer is in the file, which is whole.
    give_up_every_held_store();
    // Checked before free_now, which opens the database itself and could change what lies beside
    // it.
    EXPECT_FALSE(log_beside());
    EXPECT_TRUE(free_now());
    auto store = store::GraphStore::open_for_reading(db_);
    ASSERT_TRUE(store);
    // Read from the file through a separate store: both answers, the Skip included, must have
    // reached it.
    EXPECT_EQ(store->list_user_decisions()->size(), 2u);
}

TEST_F(HeldStoreTest, ItsLogIsCopiedBackOnceTheCallsPauseAndTheStoreStaysHeld) {
    open_window(std::chrono::hours(1));
    const std::vector<std::string> ids = open_ids();
    ASSERT_TRUE(decide_in_window(ids[0], "k"));
    const fs::path log = db_.string() + "-wal";
    // Polled: the copy comes kQuietBeforeCopy after the call, on the store's thread.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The log is emptied, not removed, while the store stays open. file_size throws if the file
    // isn't there, so a log that vanished would fail the test too.
    while (fs::file_size(log) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop can also end by running out of time, so the size is checked once more here.
    EXPECT_EQ(fs::file_size(log), 0u);
    // Copying the log back must not cost the window its hold on the database.
    EXPECT_FALSE(free_now());
    // The held store has to go on working after the copy: with a Keep and a Delete given, one
    // finding of three is left.
    const auto next = decide_in_window(ids[1], "d");
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(number(*next, "remaining_findings"), 1u);
    give_up_every_held_store();
    auto store = store::GraphStore::open_for_reading(db_);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->list_user_decisions()->size(), 2u);
}

TEST_F(HeldStoreTest, AnotherWriterGetsItOnceIdleAndItsChangeIsSeen) {
    // Short enough that the window lets go while the other opener below is waiting.
    open_window(std::chrono::milliseconds(50));
    const std::vector<std::string> ids = open_ids();
    ASSERT_TRUE(decide_in_window(ids[0], "d"));
    {
        // Waits for the window to let go, as another process would.
        auto other = store::GraphStore::open_with_timeout(db_, std::chrono::minutes(1));
        ASSERT_TRUE(other) << other.error().message();
        const auto findings = review::build_review_findings(*other, "other").value();
        // Looks up the finding by its id in a list built from this store, since record_decision
        // here takes the finding and not just its id.
        const auto second =
            std::ranges::find(findings, ids[1], [](const auto& f) { return f.item.id; });
        ASSERT_NE(second, findings.end());
        ASSERT_TRUE(review::record_decision(*other, *second, review::Decision::Keep, std::nullopt));
    }
    // The window must notice the Keep written by the other store. Had it gone on from what it knew
    // before, ids[1] would still count as open and this answer would be accepted.
    EXPECT_EQ(decide_in_window(ids[1], "k").error(), "review finding not found: " + ids[1]);
    const auto skipped = decide_in_window(ids[2], "s");
    ASSERT_TRUE(skipped) << skipped.error();
    // Delete and Keep closed two findings and the Skip left the third open. All three count as
    // decisions, whichever store wrote them.
    EXPECT_EQ(number(*skipped, "remaining_findings"), 1u);
    EXPECT_EQ(number(*skipped, "decision_count"), 3u);
}

TEST_F(HeldStoreTest, ANewScanInItsPlaceIsServedNotTheFileHeld) {
    // Both passes use the same database path. The first scans into it again and the second moves
    // the database of a separate scan over it, each while the window holds the old one.
    for (const bool renamed : {false, true}) {
        SCOPED_TRACE(renamed ? "another scan renamed over it" : "scanned again into it");
        open_window(std::chrono::hours(1));
        // Read anew in each pass: the second starts from the database the first left behind, where
        // one finding is already closed.
        const std::vector<std::string> ids = open_ids();
        ASSERT_TRUE(decide_in_window(ids[0], "d"));
        if (renamed) {
            // The second scan writes to a folder of its own, and its finished database then takes
            // the place of the held one in a single step.
            fs::rename(scan(root_, dir_ / "again"), db_);
        } else {
            // Scanning into the same run folder must give the same path, or the window would be
            // asked about a different file.
            ASSERT_EQ(scan(root_, dir_ / "run"), db_);
        }
        const auto head = head_in_window();
        ASSERT_TRUE(head) << head.error();
        // All three findings are open and no decision counts, so the Delete given just before the
        // scan belongs to the old database and isn't carried over.
        EXPECT_EQ(head->find("findings")->if_array()->size(), 3u);
        EXPECT_EQ(number(*head, "decision_count"), 0u);
        const std::string first =
            text_at(*head->find("findings")->if_array()->front().find("item"), "id");
        ASSERT_TRUE(decide_in_window(first, "k"));
        // The window goes before the file is read, so the check looks at what is stored and not at
        // what the window holds.
        window_.reset();
        auto store = store::GraphStore::open_for_reading(db_);
        ASSERT_TRUE(store);
        const auto decisions = store->list_user_decisions().value();
        // Exactly the one answer given after the scan. It shows that the write went into the new
        // database and not into the one held before.
        ASSERT_EQ(decisions.size(), 1u);
        EXPECT_EQ(decisions.front().review_id, first);
    }
}

TEST_F(HeldStoreTest, CommandsOfThisProcessNeverWaitForIt) {
    // With an hour of idle time, a command that waited for the window to let go would not get
    // through the test.
    open_window(std::chrono::hours(1));
    const std::vector<std::string> ids = open_ids();
    ASSERT_TRUE(decide_in_window(ids[0], "d"));
    const auto plan =
        call("create_plan", R"({"request":{"db_path":)" + quoted(db_) + R"(,"quarantine_root":)" +
                                quoted(root_ / ".quillmoor-quarantine") + "}}");
    ASSERT_TRUE(plan) << plan.error();
    // Only the Delete leads to an action, and a pair has one copy to move.
    EXPECT_EQ(plan->find("plan")->find("actions")->if_array()->size(), 1u);
    EXPECT_EQ(open_ids().size(), 2u);
    // The window opens it again for its next answer.
    const auto kept = decide_in_window(ids[1], "k");
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(number(*kept, "remaining_findings"), 1u);
}

TEST_F(ReviewCommandsTest, ThePolicyBundleIsReadAgainWhenItsFileChanges) {
    // Where the bundle lies once written out, below the fixture's runtime folder.
    const fs::path bundle = runtime_.path() / "quillmoor-zorvin-runtime-assets" / kBundleAsset;
    const std::string builtin(*resources::find(kBundleAsset));
    // Reads the whole file in binary mode, so the comparison with the built-in bytes is exact.
    const auto read = [&] {
        std::ifstream in(bundle, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto head = [&] {
        return call("get_review_queue",
                    R"({"request":{"db_path":)" + quoted(db_) + R"(,"limit":1}})");
    };
    // A first command has to run before the file is looked at; afterwards it must equal the
    // built-in bundle.
    ASSERT_TRUE(head());
    ASSERT_EQ(read(), builtin);
    // Three ways the file can change: its content grows, another file takes its name, or it is
    // gone. They run in turn on the same path, each starting from the file the row before saw
    // restored.
    const struct {
        std::string name;
        std::function<void()> change;
    } rows[] = {
        {"edited in place", [&] { std::ofstream(bundle, std::ios::app) << "\n# edited\n"; }},
        {"replaced",
         [&] {
             // The stream is a temporary, closed at the end of its statement, so the rename on the
             // next line moves a fully written file.
             std::ofstream(dir_ / "other.toml") << "[bundle]\nid = \"planted\"\n";
             fs::rename(dir_ / "other.toml", bundle);
         }},
        {"removed", [&] { fs::remove(bundle); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.change();
        const auto answer = head();
        ASSERT_TRUE(answer) << answer.error();
        // The command has put the built-in content back on disk.
        EXPECT_EQ(read(), builtin);
        // The finding names the built-in bundle too, so the id "planted" from the replaced file
        // had no effect on the answer.
        EXPECT_EQ(text_at(*answer->find("findings")->if_array()->front().find("item"),
                          "associated_bundle"),
                  "vnx.zorvin.base.v1");
    }
}

// A library with its copy under backup/: 300 pairs, 30 groups of three
// (two copies inside), and 20 groups wholly inside backup/.
class BulkAnswerTest : public DispatcherTest {
  protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        root_ = dir_ / "tree";
        // Fills a file by repeating its name: p0.dat at eight bytes would be p0.datp0. Groups
        // differ in name and size, so files are equal only within a group.
        const auto content = [](std::string_view name, std::size_t size) {
            std::string bytes(size, ' ');
            for (std::size_t i = 0; i < size; ++i)
                bytes[i] = name[i % name.size()];
            return bytes;
        };
        for (int i = 0; i < 300; ++i) {
            const std::string name = "p" + std::to_string(i) + ".dat";
            const std::string bytes = content(name, 2000 + i);
            files_.push_back(make_file(root_ / "library" / name, bytes));
            files_.push_back(make_file(root_ / "backup" / name, bytes));
            // Adds up what answering for backup/ should free: one copy for each pair here, and two
            // for each group of three below.
            bytes_inside_ += bytes.size();
        }
        for (int i = 0; i < 30; ++i) {
            const std::string name = "t" + std::to_string(i) + ".dat";
            const std::string bytes = content(name, 3000 + i);
            files_.push_back(make_file(root_ / "library" / name, bytes));
            files_.push_back(make_file(root_ / "backup" / name, bytes));
            files_.push_back(make_file(root_ / "backup" / "old" / name, bytes));
            bytes_inside_ += 2 * bytes.size();
        }
        // These groups have no copy outside backup/, so they add nothing to bytes_inside_: a bulk
        // answer for that folder must leave them alone.
        for (int i = 0; i < 20; ++i) {
            const std::string name = "w" + std::to_string(i) + ".dat";
            const std::string bytes = content(name, 4000 + i);
            files_.push_back(make_file(root_ / "backup" / "x" / name, bytes));
            files_.push_back(make_file(root_ / "backup" / "y" / name, bytes));
        }
        db_ = scan(root_, dir_ / "run");
    }

    // The preview and the recording command take the same request, so the tests can compare them
    // on the same folder.
    std::expected<json::Value, std::string> bulk(const std::string& command,
                                                 const fs::path& folder) {
        return call(command, R"({"request":{"db_path":)" + quoted(db_) + R"(,"quarantine_under":)" +
                                 quoted(folder) + "}}");
    }

    // Reads each file the set-up made. Comparing two such maps shows any change, and a file that
    // was moved away would read as empty.
    std::map<fs::path, std::string> contents() const {
        std::map<fs::path, std::string> all;
        for (const fs::path& file : files_) {
            std::ifstream in(file, std::ios::binary);
            all[file] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }

    static std::uint64_t number(const json::Value& value, std::string_view key) {
        return value.find(key)->if_number()->unsigned_value();
    }

    fs::path root_;
    fs::path db_;
    std::vector<fs::path> files_;
    std::uint64_t bytes_inside_ = 0;
};

TEST_F(BulkAnswerTest, ByFolderQuarantinesTheCopiesInsideAndPlansOnlyThose) {
    const auto before = contents();
    const fs::path backup = root_ / "backup";
    const auto preview = bulk("preview_bulk_decision", backup);
    ASSERT_TRUE(preview) << preview.error();
    // 300 pairs and 30 groups of three give 330 findings; one copy from each pair and two from
    // each group of three give 360 files. All 350 findings still remain, since the preview answers
    // none.
    EXPECT_EQ(json::to_string(*preview),
              R"({"findings":330,"files":360,"bytes":)" + std::to_string(bytes_inside_) +
                  R"(,"answer_id":null,"remaining_findings":350,"decision_count":0})");
    // A preview stores nothing.
    EXPECT_EQ(number(*call("get_review_queue",
                           R"({"request":{"db_path":)" + quoted(db_) + R"(,"limit":0}})"),
                     "decision_count"),
              0u);

    const auto recorded = bulk("record_bulk_decision", backup);
    ASSERT_TRUE(recorded) << recorded.error();
    EXPECT_EQ(number(*recorded, "findings"), 330u);
    EXPECT_EQ(number(*recorded, "files"), 360u);
    EXPECT_EQ(number(*recorded, "bytes"), bytes_inside_);
    // Of 350 findings 330 are answered, which leaves the 20 that lie wholly inside the folder.
    EXPECT_EQ(number(*recorded, "remaining_findings"), 20u);
    EXPECT_NE(recorded->find("answer_id")->if_string(), nullptr);

    // Every decision is a Delete of the copies inside, keeping the one outside.
    const auto answer = call("get_findings", R"({"dbPath":)" + quoted(db_) + "}");
    ASSERT_TRUE(answer) << answer.error();
    const auto& decisions = *answer->find("decisions")->if_array();
    ASSERT_EQ(decisions.size(), 330u);
    for (const json::Value& decision : decisions) {
        SCOPED_TRACE(json::to_string(decision));
        EXPECT_EQ(text_at(decision, "decision"), "Delete");
        // A bulk answer stores an ordinary decision for each finding, with the same form of id as
        // a single answer.
        EXPECT_EQ(text_at(decision, "id"), "decision:" + text_at(decision, "review_id"));
        EXPECT_TRUE(paths::starts_with(text_at(decision, "canonical_path"), root_ / "library"));
        for (const json::Value& affected : *decision.find("paths_affected")->if_array())
            EXPECT_TRUE(paths::starts_with(*affected.if_string(), backup));
    }
    // The groups wholly inside are still open.
    const auto& open = *answer->find("findings")->if_array();
    ASSERT_EQ(open.size(), 20u);
    for (const json::Value& finding : open)
        for (const json::Value& member : *finding.find("member_paths")->if_array())
            EXPECT_TRUE(paths::starts_with(*member.if_string(), backup));

    // The plan quarantines exactly those files; nothing has moved yet.
    const auto plan =
        call("create_plan", R"({"request":{"db_path":)" + quoted(db_) + R"(,"quarantine_root":)" +
                                quoted(root_ / ".quillmoor-quarantine") + "}}");
    ASSERT_TRUE(plan) << plan.error();
    const auto& actions = *plan->find("plan")->find("actions")->if_array();
    EXPECT_EQ(actions.size(), 360u);
    std::set<std::string> sources;
    for (const json::Value& action : actions)
        sources.insert(text_at(action, "source_path"));
    // As many different sources as actions, so no file is planned twice.
    EXPECT_EQ(sources.size(), 360u);
    // Sources must lie in backup/ but not in x/ or y/, whose groups were left open.
    for (const std::string& source : sources)
        EXPECT_TRUE(paths::starts_with(source, backup) && !source.contains("/backup/x/") &&
                    !source.contains("/backup/y/"))
            << source;
    // Compares every file byte for byte with the state before the preview, so neither the answers
    // nor the plan may have touched the tree.
    EXPECT_EQ(contents(), before);
}

// The findings a read builds, less the moment each was built.
std::string findings_as_built(const json::Value& answer) {
    // Drops the created_at pair but leaves the comma after it, so the result is fit for comparing
    // with another such text and not for parsing.
    static const std::regex built_at(R"("created_at":"[^"]*")");
    return std::regex_replace(json::to_string(*answer.find("findings")), built_at, "");
}

TEST_F(BulkAnswerTest, ABulkAnswerIsTakenBackWhole) {
    const std::string start =
        findings_as_built(*call("get_findings", R"({"dbPath":)" + quoted(db_) + "}"));
    const auto recorded = bulk("record_bulk_decision", root_ / "backup");
    ASSERT_TRUE(recorded) << recorded.error();
    // The one answer_id stands for all 330 decisions, so a single call has to take them back
    // together.
    const auto undone =
        call("undo_decision", R"({"request":{"db_path":)" + quoted(db_) + R"(,"answer_id":)" +
                                  quoted(text_at(*recorded, "answer_id")) + "}}");
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(json::to_string(*undone),
              R"({"findings":330,"remaining_findings":350,"decision_count":0})");
    const auto answer = call("get_findings", R"({"dbPath":)" + quoted(db_) + "}");
    EXPECT_TRUE(answer->find("decisions")->if_array()->empty());
    // Not only the counts but the findings themselves, with their order and paths, must read as
    // they did before the bulk answer.
    EXPECT_EQ(findings_as_built(*answer), start);
}

TEST_F(BulkAnswerTest, RefusalsStoreNothing) {
    // A relative path is refused before anything is stored; the counts further down confirm that
    // no decision exists.
    EXPECT_EQ(bulk("record_bulk_decision", "backup").error(),
              "quarantine_under must be an absolute folder: backup");
    // A folder holding every copy of each group answers nothing.
    const auto whole = bulk("record_bulk_decision", root_);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(
        json::to_string(*whole),
        R"({"findings":0,"files":0,"bytes":0,"answer_id":null,"remaining_findings":350,"decision_count":0})");
}

// Twelve pairs of copies, each of its own size, whose names make them
// pictures, videos (in capitals), neither, or both (a picture whose copy is
// named as a video): four findings of each.
class FindingsPageTest : public DispatcherTest {
  protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        const fs::path root = dir_ / "tree";
        for (int i = 0; i < 12; ++i) {
            const std::string stem = "f" + std::to_string(i);
            // Picked by i % 4; the first name goes to a/ and the second to b/. The capitals and
            // the empty ending test how a kind of media is told from a name.
            const char* names[4][2] = {
                {".jpg", ".jpeg"}, {".MP4", ".Mov"}, {".txt", ""}, {".png", ".webm"}};
            // Pair i has 1000 + 10 * i bytes of its own letter: pair 0 is 1000 times 'a', pair 11
            // is 1110 times 'l'. The size thus identifies the pair.
            const std::string bytes(static_cast<std::size_t>(1000 + 10 * i),
                                    static_cast<char>('a' + i));
            make_file(root / "a" / (stem + names[i % 4][0]), bytes);
            make_file(root / "b" / (stem + names[i % 4][1]), bytes);
        }
        db_ = scan(root, dir_ / "run");
    }

    // The fields are raw JSON placed after db_path, so they must begin with a comma.
    std::expected<json::Value, std::string> page(const std::string& fields) {
        return call("get_findings_page", R"({"request":{"db_path":)" + quoted(db_) + fields + "}}");
    }

    // Every open finding by pages of `limit` under `media`, in the order read.
    std::vector<std::string> paged_ids(int limit, const std::string& media) {
        std::vector<std::string> ids;
        // Steps on by `limit` until a page comes back empty. For twelve findings by fives the
        // offsets are 0, 5, 10 and 15, and the last one ends the loop.
        for (std::uint64_t offset = 0;; offset += static_cast<std::uint64_t>(limit)) {
            const auto answer = page(R"(,"limit":)" + std::to_string(limit) + R"(,"offset":)" +
                                     std::to_string(offset) + R"(,"media":")" + media + "\"");
            EXPECT_TRUE(answer) << answer.error();
            // Without this return a refused page would be dereferenced just below.
            if (!answer)
                return ids;
            EXPECT_EQ(number(*answer, "offset"), offset);
            const auto& found = *answer->find("findings")->if_array();
            EXPECT_LE(found.size(), static_cast<std::size_t>(limit));
            if (found.empty()) {
                // The total counts what passes the media filter, so it must match the ids gathered
                // over all pages.
                EXPECT_EQ(number(*answer, "total"), ids.size());
                return ids;
            }
            for (const json::Value& finding : found)
                ids.push_back(text_at(*finding.find("item"), "id"));
        }
    }

    // The open findings of the whole read, with the number i of the pair each is.
    std::vector<std::pair<std::string, int>> whole_read() {
        std::vector<std::pair<std::string, int>> open;
        const auto answer = call("get_findings", R"({"dbPath":)" + quoted(db_) + "}");
        EXPECT_TRUE(answer) << answer.error();
        // Works back from the bytes a pair frees to its number: 1070 gives (1070 - 1000) / 10 = 7.
        // From that number the tests know the names and so the media kind.
        for (const json::Value& finding : *answer->find("findings")->if_array())
            open.emplace_back(text_at(*finding.find("item"), "id"),
                              static_cast<int>((number(finding, "recoverable_bytes") - 1000) / 10));
        return open;
    }

    static std::uint64_t number(const json::Value& value, std::string_view key) {
        return value.find(key)->if_number()->unsigned_value();
    }

    fs::path db_;
};

TEST_F(FindingsPageTest, PagesCoverEveryFindingOnceInTheOrderOfTheWholeRead) {
    // The test's own rule for the filter, worked out from the pair number. Shape 3 passes as both
    // images and video, so the filters overlap: 6 + 6 + 3 is more than the twelve findings.
    const auto passes = [](const std::string& media, int i) {
        const int shape = i % 4;  // 0 pictures, 1 videos, 2 neither, 3 both
        return media == "all" || (media == "images" && (shape == 0 || shape == 3)) ||
               (media == "video" && (shape == 1 || shape == 3)) || (media == "other" && shape == 2);
    };
    // Builds the expected ids by filtering the whole read, so it can run again after answers and
    // undos without fixed lists. The page sizes cover single steps, even and uneven splits, and
    // the largest limit allowed.
    const auto check_pages = [&] {
        const auto open = whole_read();
        for (const std::string media : {"all", "images", "video", "other"}) {
            std::vector<std::string> expected;
            for (const auto& [id, i] : open)
                if (passes(media, i))
                    expected.push_back(id);
            for (const int limit : {1, 3, 5, 1000}) {
                SCOPED_TRACE(media + " by " + std::to_string(limit));
                EXPECT_EQ(paged_ids(limit, media), expected);
            }
        }
    };
    check_pages();

    // No offset and no media given: the page then starts at the front and takes every kind.
    const auto first = page(R"(,"limit":2)");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(keys_of(*first),
              (std::vector<std::string>{"findings", "offset", "total", "remaining_findings",
                                        "decision_count", "totals", "stats"}));
    // The bytes are 12 * 1000 + 10 * (0 + 1 + ... + 11) = 12660. The six videos and six images
    // each include the three pairs that are both. Kinds without findings are listed with zero.
    EXPECT_EQ(
        json::to_string(*first->find("totals")),
        R"({"recoverable_bytes":12660,"sacred":0,"kinds":[{"kind":"ExactDuplicate","findings":12},)"
        R"({"kind":"PerceptualDuplicate","findings":0},{"kind":"MigrationArtifact","findings":0},)"
        R"({"kind":"BackupArtifact","findings":0}],"video":6,"images":6,"other":3})");
    const auto whole = call("get_findings", R"({"dbPath":)" + quoted(db_) + "}");
    EXPECT_EQ(json::to_string(*first->find("stats")), json::to_string(*whole->find("stats")));

    // Answers and their undo move the pages and the totals together.
    const auto open = whole_read();
    const auto answer = [&](const std::string& id, const std::string& decision) {
        return call("record_decision", R"({"request":{"db_path":)" + quoted(db_) +
                                           R"(,"review_id":)" + quoted(id) + R"(,"decision":")" +
                                           decision + "\"}}");
    };
    ASSERT_TRUE(answer(open[0].first, "skip"));
    // "q" isn't a decision. It is refused and stores nothing, so the same finding can be kept
    // next.
    const auto quarantined = answer(open[1].first, "q");
    ASSERT_FALSE(quarantined);
    const auto kept = answer(open[1].first, "keep");
    ASSERT_TRUE(kept) << kept.error();
    const int gone = open[1].second;
    check_pages();
    const auto after = page(R"(,"limit":1,"media":"other")");
    ASSERT_TRUE(after) << after.error();
    // Only the Keep closed a finding, but the Skip counts as a decision too, hence 11 remaining
    // and 2 decisions.
    EXPECT_EQ(number(*after, "remaining_findings"), 11u);
    EXPECT_EQ(number(*after, "decision_count"), 2u);
    // The filtered total drops only if the closed pair was of that kind. Were it pair 10, its
    // shape would be 2, so the total would be 2 and the bytes 12660 - 1100 = 11560.
    EXPECT_EQ(number(*after, "total"), passes("other", gone) ? 2u : 3u);
    EXPECT_EQ(number(*after->find("totals"), "recoverable_bytes"),
              12660u - static_cast<std::uint64_t>(1000 + 10 * gone));
    ASSERT_TRUE(call("undo_decision", R"({"request":{"db_path":)" + quoted(db_) +
                                          R"(,"answer_id":)" + quoted(text_at(*kept, "answer_id")) +
                                          "}}"));
    check_pages();
    // The Skip is still stored at this point, yet the totals equal those at the start, because a
    // skipped finding stays open.
    EXPECT_EQ(json::to_string(*page(R"(,"limit":1)")->find("totals")),
              json::to_string(*first->find("totals")));
}

TEST_F(FindingsPageTest, TheScanBuildsTheQueueItsFirstPageReads) {
    // The queue's rows list every open finding under "open:".
    auto store = store::GraphStore::open_for_reading(db_);
    ASSERT_TRUE(store) << store.error().message();
    // Asks for up to 100 keys, far above the twelve expected, so any extra row would show in the
    // count.
    const auto listed = store->review_keys("open:", 0, 100);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 12u);
}

TEST_F(FindingsPageTest, APagePastTheEndIsEmptyAndBadBoundsAreRefused) {
    // The first offset past the last finding, one beyond it, and the largest u64, where adding the
    // limit of 5 would wrap round to a small number. Such an offset must still give an empty page
    // with the right total.
    for (const std::string offset : {"12", "13", "18446744073709551615"}) {
        const auto past = page(R"(,"limit":5,"offset":)" + offset);
        ASSERT_TRUE(past) << past.error();
        EXPECT_TRUE(past->find("findings")->if_array()->empty());
        EXPECT_EQ(number(*past, "total"), 12u);
    }
    const std::string invalid = "invalid args `request` for command `get_findings_page`: ";
    struct Refusal {
        std::string fields;
        std::string error;
    };
    // Two sorts of refusal: a limit outside 1 to 1000 is a well-formed request and gets a plain
    // message, while values of the wrong type or name fail as the request is read and carry the
    // prefix naming the argument and the command.
    const Refusal rows[] = {
        {R"(,"limit":0)", "limit must be from 1 to 1000: 0"},
        {R"(,"limit":1001)", "limit must be from 1 to 1000: 1001"},
        {R"(,"limit":5,"offset":-1)", invalid + "invalid value: integer `-1`, expected u64"},
        {R"(,"limit":2.5)", invalid + "invalid type: floating point `2.5`, expected u64"},
        {R"(,"offset":0)", invalid + "missing field `limit`"},
        {R"(,"limit":5,"media":"audio")",
         invalid + "unknown variant `audio`, expected one of `all`, `video`, `images`, `other`"},
    };
    for (const Refusal& row : rows) {
        SCOPED_TRACE(row.fields);
        const auto refused = page(row.fields);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), row.error);
    }
    // The limit is valid here, so the database that doesn't exist is the only reason to refuse.
    const auto missing =
        call("get_findings_page",
             R"({"request":{"db_path":)" + quoted(dir_ / "none.db") + R"(,"limit":5}})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "graph db does not exist: " + (dir_ / "none.db").string());
}

// Runs on the base fixture because it needs a tree of its own. The two files are the same size but
// differ in content, so equal size alone must not make a finding.
TEST_F(DispatcherTest, FindingsOfATreeWithoutCopiesAreEmpty) {
    make_file(dir_ / "tree/one.txt", "one");
    make_file(dir_ / "tree/two.txt", "two");
    const fs::path db = scan(dir_ / "tree", dir_ / "run");
    const auto answer = call("get_findings", R"({"dbPath":)" + quoted(db) + "}");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->find("findings")->if_array()->empty());
    EXPECT_EQ(answer->find("stats")->find("file_nodes")->if_number()->unsigned_value(), 2u);
}

}  // namespace
}  // namespace zorvin::desktop::commands
