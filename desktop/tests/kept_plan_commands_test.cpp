// The quarantine plan kept in the command layer: made by `create_kept_plan`,
// read a page at a time by `get_plan_actions`, run by `execute_kept_plan`,
// on a scanned tree of duplicate pairs, with the pages' bounds, the refusals,
// and what is kept and let go.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/kept_plans.hpp"
#include "signed_execution_fixture.hpp"
#include "support/json_values.hpp"
#include "support/tree.hpp"
#include "zorvin/base/json.hpp"

namespace zorvin::desktop::commands {
namespace {

namespace fs = std::filesystem;
using zorvin::testing::make_file;
using zorvin::testing::read_file;
using zorvin::testing::text_at;

// The folder summary expected below spells this count out as a literal 5, so the two must change
// together.
constexpr int kPairs = 5;

// The key must be present and hold a number, since neither lookup is checked before it is used.
std::uint64_t number_at(const json::Value& value, std::string_view key) {
    return value.find(key)->if_number()->unsigned_value();
}

// Keeps the order of the array, so comparing two of these lists also checks that the actions come
// in the same order.
std::vector<std::string> sources_of(const json::Value& actions) {
    std::vector<std::string> sources;
    for (const json::Value& action : *actions.if_array())
        sources.push_back(text_at(action, "source_path"));
    return sources;
}

// Each test starts from a scanned tree whose duplicates already have a decision, so a plan can be
// made at once. The helpers build the JSON requests and hand back the raw answer, which lets a
// test look at a refusal as easily as at a success.
class KeptPlanTest : public SignedExecutionTest {
  protected:
    // The base set-up goes first because the tree is then built under its `dir_`. The root is made
    // canonical after it is created, as fs::canonical fails on a missing path, and the tests
    // compare answers with paths built from it.
    void SetUp() override {
        SignedExecutionTest::SetUp();
        root_ = fs::canonical(zorvin::testing::make_dir(dir_ / "tree"));
        for (int i = 0; i < kPairs; ++i) {
            const std::string name = "pic" + std::to_string(i) + ".jpg";
            // Both the length and the letter depend on i, so a file matches only its namesake in
            // the other folder: pic0 is 4000 times 'a', pic4 is 4004 times 'e'.
            const std::string bytes(4000 + i, static_cast<char>('a' + i));
            make_file(root_ / "photos" / name, bytes);
            make_file(root_ / "backup" / name, bytes);
        }
        // The scan has to follow the writing of the files, and the decision has to follow the
        // scan, since it is recorded in the database the scan returns.
        db_ = scan(root_, dir_ / "run");
        // Choosing everything under `backup` settles which copy of each pair moves; the `photos`
        // copies are the ones left in place.
        const auto answered = call("record_bulk_decision",
                                   R"({"request":{"db_path":)" + quoted(db_) +
                                       R"(,"quarantine_under":)" + quoted(root_ / "backup") + "}}");
        ASSERT_TRUE(answered) << answered.error();
        // Only the path is set here. Tests rely on the file being absent until a plan really runs.
        journal_ = dir_ / "data/journals/journal.json";
    }

    // Shared by `create_plan` and `create_kept_plan`, so any difference between their answers
    // comes from the command and not from the request.
    std::string plan_request() const {
        return R"({"request":{"db_path":)" + quoted(db_) + R"(,"quarantine_root":)" +
               quoted(root_ / ".quillmoor-quarantine") + "}}";
    }

    // A fatal assertion cannot be used in a function that returns a value, so a failure is
    // recorded and an empty value is returned instead.
    json::Value keep_plan() {
        const auto answer = call("create_kept_plan", plan_request());
        EXPECT_TRUE(answer) << answer.error();
        return answer ? *answer : json::Value();
    }

    std::expected<json::Value, std::string> page(const std::string& plan_id, std::uint64_t limit,
                                                 std::uint64_t offset) {
        return call("get_plan_actions", R"({"request":{"plan_id":")" + plan_id + R"(","limit":)" +
                                            std::to_string(limit) + R"(,"offset":)" +
                                            std::to_string(offset) + "}}");
    }

    // The approval the page builds for a kept plan: no action ids, the rest
    // bound to the plan.
    std::expected<json::Value, std::string> execute(const json::Value& plan,
                                                    const std::string& checksum) {
        // The checksum is a parameter and not read from the plan, so a test can pass a wrong one.
        // It goes in twice, whole and as its first 16 characters in the acknowledgement, which
        // keeps the two in agreement even then. The time is taken from the plan, so no clock is
        // read.
        const std::string approval =
            R"({"schema_version":"1.0.0","approval_id":"approval-1","approved_by":"tester",)"
            R"("approved_at":")" +
            text_at(plan, "created_at") + R"(","plan_id":")" + text_at(plan, "plan_id") +
            R"(","plan_checksum":")" + checksum +
            R"(","approved_action_ids":[],"acknowledgement":"I understand this moves files to )"
            R"(quarantine [plan:)" +
            checksum.substr(0, 16) + R"(]","signature":null})";
        // The plan id is sent both beside the approval and inside it, each time from the same plan
        // value, so the two cannot differ.
        return call("execute_kept_plan", R"({"request":{"plan_id":")" + text_at(plan, "plan_id") +
                                             R"(","approval":)" + approval + R"(,"journal_path":)" +
                                             quoted(journal_) + "}}");
    }

    fs::path root_;
    fs::path db_;
    fs::path journal_;
};

TEST_F(KeptPlanTest, PagesAddUpToThePlanThatCreatePlanMakesAndTheKeptPlanRuns) {
    // The plan made in one piece is the yardstick: checksum, summary and order of actions of the
    // kept plan are all held against it.
    const auto whole = call("create_plan", plan_request());
    ASSERT_TRUE(whole) << whole.error();
    const json::Value& made = *whole->find("plan");

    // `plan` refers into this value, so it has to stay a named local for as long as `plan` is
    // used.
    const json::Value kept = keep_plan();
    const json::Value& plan = *kept.find("plan");
    EXPECT_EQ(number_at(kept, "total_actions"), static_cast<std::uint64_t>(kPairs));
    // The plan inside the answer comes with its lists emptied, yet its checksum is still that of
    // the full plan. The actions are sent beside it, under `actions`.
    EXPECT_TRUE(plan.find("actions")->if_array()->empty());
    EXPECT_TRUE(plan.find("review_items")->if_array()->empty());
    EXPECT_EQ(text_at(plan, "checksum"), text_at(made, "checksum"));
    EXPECT_EQ(json::to_string(*plan.find("summary")), json::to_string(*made.find("summary")));
    EXPECT_EQ(sources_of(*kept.find("actions")), sources_of(*made.find("actions")));

    // Every copy is in one top folder, its bytes those of the copies.
    std::uint64_t bytes = 0;
    // With five pairs this is 4000 + 4001 + 4002 + 4003 + 4004 = 20010.
    for (int i = 0; i < kPairs; ++i)
        bytes += 4000 + i;
    EXPECT_EQ(json::to_string(*kept.find("folders")), R"([{"folder":)" + quoted(root_ / "backup") +
                                                          R"(,"count":5,"bytes":)" +
                                                          std::to_string(bytes) + "}]");
    EXPECT_EQ(json::to_string(*kept.find("other_folders")), R"({"folders":0,"count":0,"bytes":0})");

    // Pages of two, and one past the end.
    const std::string id = text_at(plan, "plan_id");
    std::vector<std::string> paged;
    // The offsets are 0, 2 and 4, giving pages of 2, 2 and 1 actions; the loop stops at 6. `total`
    // must stay 5 on each page, whatever the page itself holds.
    for (std::uint64_t offset = 0; offset <= kPairs; offset += 2) {
        const auto answer = page(id, 2, offset);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(number_at(*answer, "total"), static_cast<std::uint64_t>(kPairs));
        EXPECT_EQ(number_at(*answer, "offset"), offset);
        for (const std::string& source : sources_of(*answer->find("actions")))
            paged.push_back(source);
    }
    // Equal lists mean the pages neither skip nor repeat an action where they meet.
    EXPECT_EQ(paged, sources_of(*made.find("actions")));
    // An offset past the end is no error but an empty page, and 1000 is the largest limit
    // accepted.
    EXPECT_TRUE(page(id, 1000, 99)->find("actions")->if_array()->empty());

    // A wrong checksum is refused and the plan stays kept for a retry.
    const std::string checksum = text_at(plan, "checksum");
    const auto refused = execute(plan, std::string(64, '0'));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("approval failed: ")) << refused.error();
    // The refusal must come before the journal is created, so a failed approval leaves no trace on
    // disk.
    EXPECT_FALSE(fs::exists(journal_));
    ASSERT_TRUE(page(id, 1, 0));

    const auto ran = execute(plan, checksum);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(number_at(*ran, "succeeded"), static_cast<std::uint64_t>(kPairs));
    // Only the `backup` copy of each pair has moved; its twin in `photos` must still be there.
    for (int i = 0; i < kPairs; ++i) {
        const std::string name = "pic" + std::to_string(i) + ".jpg";
        EXPECT_FALSE(fs::exists(root_ / "backup" / name));
        EXPECT_TRUE(fs::is_regular_file(root_ / "photos" / name));
    }
    // Once run the plan is let go; the journal undoes the run as any other.
    EXPECT_EQ(page(id, 1, 0).error(), "plan not kept: " + id + " (build the plan again)");
    // The request names the journal alone, so undoing works although the plan has already been let
    // go.
    const auto undone =
        call("rollback_journal", R"({"request":{"journal_path":)" + quoted(journal_) + "}}");
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(read_file(root_ / "backup/pic0.jpg"), std::string(4000, 'a'));
}

// Compares whole messages, so a change of wording in the commands has to be made here too.
TEST_F(KeptPlanTest, BoundsAndRefusals) {
    const json::Value kept = keep_plan();
    const std::string id = text_at(*kept.find("plan"), "plan_id");
    const std::string gone = "0b0b0b0b-0b0b-4b0b-8b0b-0b0b0b0b0b0b";
    struct Case {
        std::string command;
        std::string args;
        std::string message;
    };
    // 0 and 1001 lie just outside the two ends of the allowed range. The rows leave out `offset`
    // and none is refused for that. The last row fails on the arguments as a whole, before any
    // plan is looked for.
    const std::vector<Case> cases = {
        {"get_plan_actions", R"({"request":{"plan_id":")" + id + R"(","limit":0}})",
         "limit must be from 1 to 1000: 0"},
        {"get_plan_actions", R"({"request":{"plan_id":")" + id + R"(","limit":1001}})",
         "limit must be from 1 to 1000: 1001"},
        {"get_plan_actions", R"({"request":{"plan_id":")" + gone + R"(","limit":10}})",
         "plan not kept: " + gone + " (build the plan again)"},
        {"get_plan_actions", "{}",
         "invalid args `request` for command `get_plan_actions`: command get_plan_actions missing "
         "required key request"},
    };
    for (const Case& c : cases) {
        const auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer) << c.args;
        EXPECT_EQ(answer.error(), c.message) << c.args;
    }
    // A plan no longer kept (after a restart, say) is refused before its
    // approval is looked at; nothing is written.
    std::string stranger = json::to_string(*kept.find("plan"));
    // Swapping the id in the JSON text gives a plan that differs from the kept one by its id, so
    // the request and the approval name the same unknown plan.
    stranger.replace(stranger.find(id), id.size(), gone);
    // The checksum is the real one, so the refusal can only be about the id.
    const auto refused = execute(*json::parse(stranger), text_at(*kept.find("plan"), "checksum"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "plan not kept: " + gone + " (build the plan again)");
    EXPECT_FALSE(fs::exists(journal_));
}

TEST_F(KeptPlanTest, TheNextPlanOfADatabaseReplacesItsLast) {
    const std::string first = text_at(*keep_plan().find("plan"), "plan_id");
    const std::string second = text_at(*keep_plan().find("plan"), "plan_id");
    // Two plans of the same database get different ids even for an identical request. If they were
    // equal, the next two checks would contradict each other.
    ASSERT_NE(first, second);
    EXPECT_EQ(page(first, 1, 0).error(), "plan not kept: " + first + " (build the plan again)");
    EXPECT_TRUE(page(second, 1, 0));
}

// At most kKeptDatabases databases keep a plan; the oldest is let go first.
TEST(KeptPlans, KeepOnePlanForEachOfTheLastFewDatabases) {
    KeptPlans kept;
    const auto plan_with_id = [](std::string id) {
        auto plan = std::make_shared<plan::ActionPlan>();
        plan->plan_id = std::move(id);
        return plan;
    };
    // The `<=` keeps one plan more than there is room for, and that last one pushes out plan0, the
    // oldest.
    for (std::size_t i = 0; i <= kKeptDatabases; ++i)
        kept.keep("/db" + std::to_string(i), plan_with_id("plan" + std::to_string(i)));
    EXPECT_EQ(kept.find("plan0"), nullptr);
    for (std::size_t i = 1; i <= kKeptDatabases; ++i)
        EXPECT_NE(kept.find("plan" + std::to_string(i)), nullptr) << i;
    // This database already has plan1, so the new plan takes its place under the same key.
    kept.keep("/db1", plan_with_id("again"));
    EXPECT_EQ(kept.find("plan1"), nullptr);
    EXPECT_NE(kept.find("again"), nullptr);
    kept.release("again");
    EXPECT_EQ(kept.find("again"), nullptr);
}

// A move counts in the root joined with the first folder below it, the
// root itself for a file right in it, and outside the root in the first
// folder of its own path.
TEST(KeptPlans, MovesCountInTheirTopFolder) {
    struct Row {
        const char* root;
        const char* source;
        const char* folder;
    };
    // `/library` begins with the text `/lib` but is not below it, so folders must be compared as
    // whole path parts. A trailing slash on the root survives only when the file lies right in it.
    // An empty root puts the source outside, so its own first folder counts.
    const Row rows[] = {
        {"/lib", "/lib/photos/2024/a.jpg", "/lib/photos"},
        {"/lib/", "/lib/photos/2024/a.jpg", "/lib/photos"},
        {"/lib", "/lib/a.jpg", "/lib"},
        {"/lib/", "/lib/a.jpg", "/lib/"},
        {"/lib", "/library/x/a.jpg", "/library"},
        {"/lib", "/lib", "/lib"},
        {"/lib", "/x.jpg", "/x.jpg"},
        {"/", "/a/b.jpg", "/a"},
        {"/", "/b.jpg", "/"},
        {"", "/a/b/c.jpg", "/a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.root) + " " + row.source);
        plan::ActionPlan plan;
        plan.volume_root = row.root;
        // Two moves of the same source are counted separately and their sizes added: count 2,
        // bytes 3 + 4 = 7.
        for (const std::uint64_t bytes : {3u, 4u}) {
            plan::PlannedAction action;
            action.source_path = row.source;
            action.source_allocated_bytes = bytes;
            plan.actions.push_back(action);
        }
        const auto [folders, others] = moves_by_folder(plan);
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_EQ(folders[0].folder, row.folder);
        EXPECT_EQ(folders[0].count, 2u);
        EXPECT_EQ(folders[0].bytes, 7u);
        EXPECT_EQ(others.folders, 0u);
    }
}

}  // namespace
}  // namespace zorvin::desktop::commands
