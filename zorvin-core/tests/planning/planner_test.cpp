#include "zorvin/planning/planner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "support/review_graph.hpp"
#include "support/tree.hpp"
#include "zorvin/base/diag.hpp"
#include "zorvin/planning/review.hpp"

namespace zorvin::planner {
namespace {

using graph::ClusterType;
using review::Decision;
using std::filesystem::path;

const path kRoot = "/q/.quillmoor-quarantine";

class QuarantinePlan : public testing::ReviewGraph {
  protected:
    // The scanned tree lies on disk under this test's folder, as a scan's
    // does: the planner plans only files that are still there. `scanned` is
    // the file's path inside that tree, written from its root ("/data/...").
    path at(std::string_view scanned) const { return dir / "tree" / scanned.substr(1); }

    graph::FileNode& file(std::string id, std::string_view scanned, std::uint64_t size,
                          bool sacred = false) {
        testing::make_file(at(scanned), std::string(size, 'x'));
        return ReviewGraph::file(std::move(id), at(scanned).string(), size, sacred);
    }

    void fill() {
        file("a1", "/data/a/keep.jpg", 100);
        file("a2", "/data/a/copy.jpg", 100);
        file("a3", "/data/b/copy.jpg", 100);
        file("a4", "/data/c/copy.jpg", 100);
        group("c-a", ClusterType::ExactDuplicate, {"a1", "a2", "a3", "a4"}, "a1");
        file("p1", "/data/p/1.jpg", 7);
        file("p2", "/data/p/2.jpg", 7);
        group("c-p", ClusterType::PerceptualDuplicate, {"p1", "p2"}, std::nullopt);
        file("z9", "/data/z/secret.kdbx", 5, /*sacred=*/true);
        save();
    }

    void decide(std::string_view review_id, Decision decision) {
        const auto all = review::build_review_findings(*store, "bundle.test").value();
        for (const review::ReviewFinding& f : all) {
            if (f.item.id == review_id) {
                ASSERT_TRUE(review::record_decision(*store, f, decision, std::nullopt));
                return;
            }
        }
        FAIL() << "no finding " << review_id;
    }

    // A decision stored as it is, whatever the findings offer.
    void put(std::string review_id, const std::vector<std::string_view>& scanned,
             timefmt::UtcInstant when = timefmt::now()) {
        review::UserDecision d;
        d.id = "decision:" + review_id;
        d.review_id = std::move(review_id);
        d.subject_id = "subject";
        d.decision = Decision::Delete;
        for (const std::string_view p : scanned)
            d.paths_affected.push_back(at(p));
        d.decided_at = when;
        ASSERT_TRUE(store->put_user_decision(d).has_value());
    }

    plan::ActionPlan generate() {
        auto made = generate_plan(*store, kRoot);
        EXPECT_TRUE(made.has_value()) << made.error().message();
        return made.value_or(plan::ActionPlan{});
    }
};

TEST_F(QuarantinePlan, WithoutDeleteAnswersThePlanIsEmptyButListsTheOpenFindings) {
    fill();
    decide("cluster:perceptual_duplicate:c-p", Decision::Keep);
    const plan::ActionPlan p = generate();
    EXPECT_TRUE(p.actions.empty());
    EXPECT_TRUE(p.summary.by_type.empty());
    EXPECT_EQ(p.summary.total_space_recoverable, 0u);
    EXPECT_EQ(p.review_items,
              (std::vector<graph::NodeId>{graph::NodeId{"cluster:exact_duplicate:c-a"}}));
    EXPECT_EQ(p.summary.review_items_count, 1u);
    EXPECT_EQ(p.checksum, plan::plan_checksum({}).value());
    // The first file node by id is a1: its folder and volume stand for the tree.
    EXPECT_EQ(p.volume_root, at("/data/a"));
    EXPECT_EQ(p.volume_id, graph::NodeId{"/data"});
}

TEST_F(QuarantinePlan, DeleteAnswersBecomeQuarantineActions) {
    fill();
    decide("cluster:exact_duplicate:c-a", Decision::Delete);
    const plan::ActionPlan p = generate();

    EXPECT_EQ(p.schema_version, "1.0.0");
    EXPECT_EQ(p.source_run_id, "user-review");
    EXPECT_EQ(p.engine_version, "0.5.0");
    EXPECT_EQ(p.bundle_id, "vnx.zorvin.base.v1");
    EXPECT_EQ(p.bundle_version, "1.0.0");
    EXPECT_EQ(p.filesystem_type, "native");
    EXPECT_EQ(p.plan_id.size(), 36u);
    EXPECT_EQ(p.plan_id[14], '4');
    EXPECT_FALSE(p.model_id || p.model_version || p.signature || p.parent_plan_id ||
                 p.parent_checksum || p.review_sampling);
    EXPECT_TRUE(p.requires_human_approval);
    EXPECT_EQ(p.risk_level, plan::RiskLevel::Low);

    // The copies in path order, each at its whole path under the root.
    const std::vector<path> sources{at("/data/a/copy.jpg"), at("/data/b/copy.jpg"),
                                    at("/data/c/copy.jpg")};
    ASSERT_EQ(p.actions.size(), 3u);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(i);
        const plan::PlannedAction& a = p.actions[i];
        const path target = kRoot / sources[i].relative_path();
        EXPECT_EQ(a.action_id, "quarantine:cluster:exact_duplicate:c-a:" + std::to_string(i));
        EXPECT_EQ(a.action_type, plan::ActionType::Quarantine);
        EXPECT_EQ(a.source_path, sources[i]);
        EXPECT_EQ(a.target_path, target);
        EXPECT_EQ(a.inverse, (plan::InverseAction{plan::ActionType::Move, target, sources[i]}));
        EXPECT_EQ(a.confidence, 1.0);
        EXPECT_TRUE(a.evidence_refs.empty());
        EXPECT_EQ(a.rationale, "User decided to quarantine (review cluster:exact_duplicate:c-a)");
        EXPECT_EQ(a.risk_level, plan::RiskLevel::Low);
        EXPECT_TRUE(a.requires_approval && a.filesystem_compatible);
        EXPECT_EQ(a.preconditions, (std::vector<std::string>{"source_exists"}));
        EXPECT_FALSE(a.category || a.stale_score);
        EXPECT_EQ(a.source_allocated_bytes, 100u);
    }
    EXPECT_EQ(p.actions[1].target_path,
              path("/q/.quillmoor-quarantine") / at("/data/b/copy.jpg").relative_path());

    EXPECT_EQ(p.summary.total_actions, 3u);
    EXPECT_EQ(p.summary.by_type,
              (std::map<plan::ActionType, std::uint64_t>{{plan::ActionType::Quarantine, 3}}));
    EXPECT_EQ(p.summary.total_space_recoverable, 300u);
    EXPECT_EQ(p.summary.sacred_nodes_protected, 1u);
    EXPECT_EQ(p.summary.abstentions, 0u);
    // The answered finding first, then the still open one.
    EXPECT_EQ(p.review_items,
              (std::vector<graph::NodeId>{graph::NodeId{"cluster:exact_duplicate:c-a"},
                                          graph::NodeId{"cluster:perceptual_duplicate:c-p"}}));
    EXPECT_EQ(p.checksum, plan::plan_checksum(p.actions).value());
}

TEST_F(QuarantinePlan, SealedPlanReadsBackFromItsForms) {
    fill();
    decide("cluster:exact_duplicate:c-a", Decision::Delete);
    const plan::ActionPlan p = generate();
    for (const json::Style style : {json::Style::Compact, json::Style::Pretty}) {
        const auto back = plan::read_plan_text(plan::to_json(p, style).value());
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, p);
        EXPECT_EQ(plan::plan_checksum(back->actions).value(), p.checksum);
    }
    // A later plan of the same answers differs only outside the actions.
    const plan::ActionPlan again = generate();
    EXPECT_NE(again.plan_id, p.plan_id);
    EXPECT_EQ(again.checksum, p.checksum);
}

TEST_F(QuarantinePlan, ADeleteAnswerWithoutAKeeperQuarantinesNothing) {
    fill();
    decide("cluster:perceptual_duplicate:c-p", Decision::Delete);
    const plan::ActionPlan p = generate();
    EXPECT_TRUE(p.actions.empty());
    EXPECT_EQ(p.review_items.front(), graph::NodeId{"cluster:perceptual_duplicate:c-p"});
}

TEST_F(QuarantinePlan, AnswersNamingAProtectedFileRefuseThePlan) {
    fill();
    // Findings never offer it; an answer stored some other way is still refused.
    put("cluster:exact_duplicate:old", {"/data/a/copy.jpg", "/data/z/secret.kdbx"});
    const auto refused = generate_plan(*store, kRoot);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), plan::PlanError::Kind::SacredPath);
    EXPECT_EQ(refused.error().message(),
              "sacred file in action set: " + at("/data/z/secret.kdbx").string());
}

TEST_F(QuarantinePlan, AnsweringAGroupWithAProtectedCopyLeavesLaterPlansWorking) {
    file("k1", "/data/k/keep.txt", 3);
    file("k2", "/data/k/secret.kdbx", 3, /*sacred=*/true);
    file("k3", "/data/k/other.txt", 3);
    group("c-k", ClusterType::ExactDuplicate, {"k1", "k2", "k3"}, "k1", true);
    file("s1", "/data/s/1", 4);
    file("s2", "/data/s/2", 4);
    group("c-s", ClusterType::ExactDuplicate, {"s1", "s2"}, "not-a-member");
    save();
    decide("cluster:exact_duplicate:c-k", Decision::Delete);
    decide("cluster:exact_duplicate:c-s", Decision::Delete);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const plan::ActionPlan p = generate();
        ASSERT_EQ(p.actions.size(), 1u);
        EXPECT_EQ(p.actions[0].source_path, at("/data/k/other.txt"));
        EXPECT_EQ(p.summary.sacred_nodes_protected, 1u);
    }
}

TEST_F(QuarantinePlan, AFileNamedTwiceGetsOneAction) {
    fill();
    const timefmt::UtcInstant t0 = timefmt::from_civil({2024, 6, 1}, 0, 0, 0);
    testing::make_file(at("/data/unscanned.txt"), "u");
    put("cluster:exact_duplicate:first",
        {"/data/a/copy.jpg", "/data/unscanned.txt", "/data/a/copy.jpg"}, t0);
    put("cluster:perceptual_duplicate:second", {"/data/b/copy.jpg", "/data/a/copy.jpg"},
        timefmt::UtcInstant{t0.seconds + 1, 0});
    const plan::ActionPlan p = generate();
    std::vector<std::string> ids;
    for (const plan::PlannedAction& a : p.actions)
        ids.push_back(a.action_id);
    // Decisions in stored order, positions as in each decision's list.
    EXPECT_EQ(ids, (std::vector<std::string>{"quarantine:cluster:exact_duplicate:first:0",
                                             "quarantine:cluster:exact_duplicate:first:1",
                                             "quarantine:cluster:perceptual_duplicate:second:0"}));
    // A path that is no scanned file still moves but counts no bytes.
    EXPECT_EQ(p.actions[1].source_allocated_bytes, std::nullopt);
    EXPECT_EQ(p.summary.total_space_recoverable, 200u);
    EXPECT_EQ(p.summary.total_actions, 3u);
}

TEST_F(QuarantinePlan, AScannedStorePlansInsideTheScannedFolder) {
    fill();
    ASSERT_TRUE(store->save_scan_checkpoint(at("/data").string(), {}));
    const plan::ActionPlan p = generate();
    EXPECT_EQ(p.volume_root, at("/data"));
    EXPECT_EQ(p.checksum, plan::plan_checksum(p.actions).value());
}

// What an earlier run carried out, or what went since the scan, is not planned
// again: it is counted as an abstention and named in a diagnostic.
TEST_F(QuarantinePlan, ALaterRoundPlansOnlyTheFilesStillThere) {
    fill();
    decide("cluster:exact_duplicate:c-a", Decision::Delete);
    const plan::ActionPlan first = generate();
    ASSERT_EQ(first.actions.size(), 3u);
    // The first round ran: its files now lie in the quarantine.
    const path quarantine = dir / "quarantine";
    for (const plan::PlannedAction& a : first.actions) {
        const path moved = quarantine_target(quarantine, a.source_path);
        std::filesystem::create_directories(moved.parent_path());
        std::filesystem::rename(a.source_path, moved);
    }

    std::vector<std::string> named;
    std::mutex mutex;
    const auto guard = diag::install_sink([&](const diag::Event& event) {
        for (const diag::Field& field : event.fields)
            if (const auto* value = std::get_if<std::string_view>(&field.value);
                value && field.name == "source") {
                const std::lock_guard lock(mutex);
                named.emplace_back(*value);
            }
    });

    // Rebuilt from the same answers: nothing left to do, and still a valid plan.
    const plan::ActionPlan again = generate();
    EXPECT_TRUE(again.actions.empty());
    EXPECT_TRUE(again.summary.by_type.empty());
    EXPECT_EQ(again.summary.total_space_recoverable, 0u);
    EXPECT_EQ(again.summary.abstentions, 3u);
    EXPECT_EQ(again.checksum, plan::plan_checksum({}).value());
    EXPECT_EQ(named.size(), 3u);

    // A second round: one file answered is there, one went since the scan.
    named.clear();
    std::filesystem::remove(at("/data/p/1.jpg"));
    put("migration:later", {"/data/p/2.jpg", "/data/p/1.jpg"});
    const plan::ActionPlan second = generate();
    ASSERT_EQ(second.actions.size(), 1u);
    EXPECT_EQ(second.actions[0].source_path, at("/data/p/2.jpg"));
    EXPECT_EQ(second.actions[0].action_id, "quarantine:migration:later:0");
    EXPECT_EQ(second.summary.total_space_recoverable, 7u);
    EXPECT_EQ(second.summary.abstentions, 4u);
    std::ranges::sort(named);
    std::vector<std::string> expected;
    for (const char* gone :
         {"/data/a/copy.jpg", "/data/b/copy.jpg", "/data/c/copy.jpg", "/data/p/1.jpg"})
        expected.push_back(at(gone).string());
    EXPECT_EQ(named, expected);
}

// The last copy of a content still on disk stays, even when the other copies
// went by an earlier run rather than by this plan.
TEST_F(QuarantinePlan, ACopyLeftAloneByAnEarlierRunIsNotTakenNext) {
    file("x1", "/data/x/keep.bin", 9);
    file("x2", "/data/x/copy.bin", 9);
    group("c-x", ClusterType::ExactDuplicate, {"x1", "x2"}, "x1");
    save();
    decide("cluster:exact_duplicate:c-x", Decision::Delete);
    const plan::ActionPlan first = generate();
    ASSERT_EQ(first.actions.size(), 1u);
    std::filesystem::remove(at("/data/x/copy.bin"));

    // An answer stored some other way names the copy that is left.
    put("migration:keeper", {"/data/x/keep.bin"});
    const plan::ActionPlan second = generate();
    EXPECT_TRUE(second.actions.empty());
    EXPECT_EQ(second.summary.abstentions, 2u);
}

TEST_F(QuarantinePlan, AFileInTwoGroupsIsACopyInTheFirstOnly) {
    // m1 is listed in both groups; the groups come in key order, so it is a
    // copy of g-1's content, and g-2 holds no other copy of m3's.
    file("m1", "/data/m/one.bin", 4);
    file("m2", "/data/m/two.bin", 4);
    file("m3", "/data/m/three.bin", 4);
    group("g-1", ClusterType::ExactDuplicate, {"m1", "m2"}, "m1");
    group("g-2", ClusterType::ExactDuplicate, {"m1", "m3"}, "m1");
    save();
    put("migration:two", {"/data/m/two.bin"});
    put("migration:three", {"/data/m/three.bin"});
    const plan::ActionPlan p = generate();
    ASSERT_EQ(p.actions.size(), 1u);
    EXPECT_EQ(p.actions[0].source_path, at("/data/m/two.bin"));
    EXPECT_EQ(p.summary.abstentions, 1u);
}

TEST_F(QuarantinePlan, AnEmptyStorePlansInsideTheQuarantineRoot) {
    const plan::ActionPlan p = generate();
    EXPECT_EQ(p.volume_root, kRoot);
    EXPECT_EQ(p.volume_id, graph::NodeId{"unknown"});
    EXPECT_TRUE(p.review_items.empty());
    EXPECT_EQ(p.checksum, plan::plan_checksum({}).value());
}

TEST(QuarantineTarget, KeepsTheWholeFolderChain) {
    const struct {
        path source, expected;
    } rows[] = {
        {"/photos/a.jpg", "/q/photos/a.jpg"},
        {"/a/b/c/d.txt", "/q/a/b/c/d.txt"},
        {"relative/x", "/q/relative/x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(quarantine_target("/q", row.source), row.expected);
    }
}

}  // namespace
}  // namespace zorvin::planner
