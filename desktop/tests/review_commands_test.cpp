// The review commands through the dispatcher on a scanned tree: findings,
// decisions, their wire form and every message.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "command_fixture.hpp"
#include "support/json_values.hpp"
#include "support/tree.hpp"
#include "zorvin/base/json.hpp"

namespace zorvin::desktop::commands {
namespace {

using zorvin::testing::text_at;

namespace fs = std::filesystem;
using zorvin::testing::make_file;

std::vector<std::string> keys_of(const json::Value& value) {
    std::vector<std::string> keys;
    for (const json::Member& member : *value.if_object())
        keys.push_back(member.key);
    return keys;
}

class ReviewCommandsTest : public DispatcherTest {
  protected:
    // Three pairs of copies of different sizes: three open findings, the
    // largest first.
    void SetUp() override {
        DispatcherTest::SetUp();
        root_ = dir_ / "tree";
        for (const auto& [name, size] :
             {std::pair{"small", 3000}, {"middle", 4000}, {"large", 5000}}) {
            const std::string bytes(static_cast<std::size_t>(size), name[0]);
            make_file(root_ / "a" / (std::string(name) + ".dat"), bytes);
            make_file(root_ / "b" / (std::string(name) + " copy.dat"), bytes);
        }
        make_file(root_ / "c/unique.txt", "only one");
        db_ = scan(root_, dir_ / "run");
    }

    std::expected<json::Value, std::string> findings() {
        return call("get_findings", R"({"dbPath":)" + quoted(db_) + "}");
    }

    std::vector<std::string> open_ids() {
        std::vector<std::string> ids;
        const auto answer = findings();
        EXPECT_TRUE(answer) << answer.error();
        for (const json::Value& finding : *answer->find("findings")->if_array())
            ids.push_back(text_at(*finding.find("item"), "id"));
        return ids;
    }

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
    EXPECT_EQ(first.find("recoverable_bytes")->if_number()->unsigned_value(), 5000u);
    EXPECT_EQ(list[2].find("recoverable_bytes")->if_number()->unsigned_value(), 3000u);
    EXPECT_EQ(first.find("member_paths")->if_array()->size(), 2u);
    EXPECT_EQ(first.find("actionable_paths")->if_array()->size(), 1u);
}

TEST_F(ReviewCommandsTest, DecisionsCloseFindingsAndCountWhatRemains) {
    const std::vector<std::string> ids = open_ids();
    ASSERT_EQ(ids.size(), 3u);

    // Skip leaves the finding open; KEEP between blanks closes it.
    auto skipped = decide(ids[0], "S");
    ASSERT_TRUE(skipped) << skipped.error();
    EXPECT_EQ(keys_of(*skipped), (std::vector<std::string>{"decision", "remaining_findings"}));
    EXPECT_EQ(skipped->find("remaining_findings")->if_number()->unsigned_value(), 3u);
    const json::Value& stored = *skipped->find("decision");
    EXPECT_EQ(keys_of(stored), (std::vector<std::string>{
                                   "id", "review_id", "subject_id", "subject_kind", "decision",
                                   "paths_affected", "canonical_path", "decided_at", "notes"}));
    EXPECT_EQ(text_at(stored, "id"), "decision:" + ids[0]);
    EXPECT_EQ(text_at(stored, "decision"), "Skip");
    EXPECT_TRUE(stored.find("notes")->is_null());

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
    ASSERT_EQ(decisions.size(), 2u);
    for (const json::Value& decision : decisions) {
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
    ASSERT_TRUE(decide(ids[1], "k"));
    const fs::path missing = dir_ / "nowhere/graph.db";
    const std::string invalid = "invalid args `request` for command `record_decision`: ";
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
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    EXPECT_EQ(open_ids().size(), 2u);
}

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
