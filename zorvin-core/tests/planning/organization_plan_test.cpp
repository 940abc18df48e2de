/*
 * Checks how suggestions are gathered into a folder tree and how a finished plan is written as
 * JSON. A suggested location is split into segments, add_suggestion files the item under the
 * matching folders, and into_plan turns a folder and its descendants into a StructureFolderPlan
 * with totals, purpose, eligibility and caveats. The JSON test fills an OrganizationPlan by hand
 * instead, so it depends on none of that gathering.
 */
#include "zorvin/structure/organization_plan.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zorvin::organize {
namespace {

using assessment::DecisionSource;
using assessment::EvidenceAtom;
using assessment::EvidenceKind;

// The default confidence of 0.5 is exact in binary, which keeps averages and printed values exact.
// Evidence is left empty for tests to fill in.
Suggestion suggestion(std::string path, std::string location, std::string classification,
                      ActionEligibility eligibility = ActionEligibility::Approve,
                      double confidence = 0.5) {
    Suggestion s;
    s.path = std::move(path);
    s.suggested_location = std::move(location);
    s.classification = std::move(classification);
    s.confidence = confidence;
    s.action_eligibility = eligibility;
    return s;
}

// Builds the tree the way the tests need it: items go in one by one in the order given, which
// matters for lists kept in first-seen order.
FolderAccumulator root_of(const std::vector<std::pair<Suggestion, std::uint64_t>>& items) {
    FolderAccumulator root;
    root.path = "/";
    root.display_name = "/target";
    for (const auto& [s, bytes] : items) {
        const std::vector<std::string> segments = location_segments(s.suggested_location);
        // A location such as "/" or "" has no segments and so names no folder; its item is left
        // out of the tree.
        if (!segments.empty())
            root.add_suggestion(segments, s, bytes);
    }
    return root;
}

TEST(OrganizationPlan, LocationSegments) {
    EXPECT_EQ(location_segments("/code/active/app"),
              (std::vector<std::string>{"code", "active", "app"}));
    // Repeated and trailing slashes yield no empty segments, so differently written forms of a
    // location reach the same folder.
    EXPECT_EQ(location_segments("//a//b/"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(location_segments("/").empty());
    EXPECT_TRUE(location_segments("").empty());
}

TEST(OrganizationPlan, TreeNestsByLocationInNameOrder) {
    const FolderAccumulator root =
        root_of({{suggestion("/s/app", "/code/archive/old", "Archive Project",
                             ActionEligibility::Review, 1.0),
                  10},
                 {suggestion("/s/web", "/code/active/app", "Active Project",
                             ActionEligibility::Approve, 0.5),
                  5},
                 {suggestion("/s/x", "/", "Unknown"), 7},
                 {suggestion("/s/y", "", "Unknown"), 7}});
    // Both "Unknown" items have locations without segments, so "code" is the only child and their
    // 7 bytes appear in no total.
    ASSERT_EQ(root.children.size(), 1u);
    const StructureFolderPlan code = root.children.at("code").into_plan();
    EXPECT_EQ(code.path, "/code");
    EXPECT_EQ(code.display_name, "code");
    EXPECT_EQ(code.purpose, "Code projects grouped by activity state.");
    // A folder's totals include what lies deeper: 10 + 5 bytes from two items, and a confidence of
    // (1.0 + 0.5) / 2 = 0.75.
    EXPECT_EQ(code.item_count, 2u);
    EXPECT_EQ(code.byte_count, 15u);
    EXPECT_DOUBLE_EQ(code.confidence, 0.75);
    // Classifications keep the order in which they were added, unlike the child folders, which
    // come out by name with "active" before "archive".
    EXPECT_EQ(code.classification_scope,
              (std::vector<std::string>{"Archive Project", "Active Project"}));
    // One Review item below is enough to hold back the whole folder, although the other item is
    // Approve.
    EXPECT_EQ(code.action_eligibility, ActionEligibility::Review);
    EXPECT_EQ(code.caveats,
              (std::vector<std::string>{"Contains review-required advisory suggestions."}));
    ASSERT_EQ(code.children.size(), 2u);
    EXPECT_EQ(code.children[0].path, "/code/active");
    EXPECT_EQ(code.children[0].purpose,
              "Active project workspaces eligible for reviewed organization.");
    EXPECT_EQ(code.children[1].path, "/code/archive");
    ASSERT_EQ(code.children[1].children.size(), 1u);
    EXPECT_EQ(code.children[1].children[0].path, "/code/archive/old");
    EXPECT_EQ(code.children[1].children[0].purpose, "Advisory folder for Archive Project item(s).");
}

TEST(OrganizationPlan, EligibilityCapsAndSaturation) {
    FolderAccumulator root;
    root.path = "/";
    const std::vector<std::string> segments = {"misc"};
    Suggestion blocked = suggestion("/b", "misc", "Cache", ActionEligibility::Blocked);
    // The byte total starts at its maximum, so the ten single bytes added below must leave it
    // there; plain unsigned addition would wrap round to 9.
    root.add_suggestion(segments, blocked, std::numeric_limits<std::uint64_t>::max());
    // The paths run from /p0 to /p6 and then repeat, which with /b makes eight different ones,
    // more than the five a folder shows.
    for (int i = 0; i < 10; ++i) {
        Suggestion s = suggestion("/p" + std::to_string(i % 7), "misc",
                                  i % 2 ? "Working Set" : "Cache", ActionEligibility::Approve);
        s.evidence.assign(4, EvidenceAtom{EvidenceKind::PathToken, "t" + std::to_string(i), 0.5,
                                          DecisionSource::DeterministicRule});
        root.add_suggestion(segments, s, 1);
    }
    const StructureFolderPlan misc = root.children.at("misc").into_plan();
    EXPECT_EQ(misc.action_eligibility, ActionEligibility::Blocked);
    EXPECT_EQ(misc.byte_count, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(misc.representative_paths.size(), 5u);
    // Up to three atoms are taken from a suggestion and eight in all, with repeats kept: t0 fills
    // indices 0 to 2, t1 3 to 5 and t2 6 and 7. The blocked suggestion brings none.
    EXPECT_EQ(misc.evidence.size(), 8u);
    EXPECT_EQ(misc.evidence[2].value, "t0");
    EXPECT_EQ(misc.evidence[3].value, "t1");
    EXPECT_EQ(misc.purpose, "Advisory folder for Cache, Working Set item(s).");
    EXPECT_TRUE(misc.caveats.empty());

    FolderAccumulator empty;
    empty.path = "/zzz";
    // With no items there is nothing to average, so confidence must be 0.0; a 0/0 would give NaN
    // and fail this comparison.
    EXPECT_EQ(empty.into_plan().confidence, 0.0);
    EXPECT_EQ(empty.into_plan().purpose,
              "Advisory folder inferred from deterministic structure signals.");
    // The purpose is worked out from the path at each into_plan call, so changing the path is
    // enough to change the text, even for a folder with no items.
    empty.path = "/inbox/review";
    EXPECT_EQ(empty.into_plan().purpose, "Staging intake and unknown material requiring review.");
}

TEST(OrganizationPlan, CompactJsonForm) {
    OrganizationPlan plan;
    plan.run_id = "r1";
    // The last argument is in nanoseconds: 120,000,000 is 120 ms, written as .120Z.
    plan.created_at = timefmt::from_civil({2026, 3, 4}, 5, 6, 7, 120'000'000);
    plan.target_root = "/t";
    plan.suggested_tree = {suggestion("/t/a", "media", "Media Archive")};
    plan.suggested_tree[0].evidence = {
        {EvidenceKind::ModelReason, "label", 0.25, DecisionSource::Model}};
    plan.blocked_sacred = {{"/t/k", 3, "Security Sensitive", "sacred"}};
    // The text is compared whole, so field order and spacing are part of the check. Empty lists
    // are written as [] and an unset blocked_reason as null instead of being dropped. The summary
    // stays at zero despite the one suggestion, because to_json writes the fields as they stand
    // and computes no totals.
    EXPECT_EQ(
        record::to_json(plan).value(),
        R"j({"run_id":"r1","created_at":"2026-03-04T05:06:07.120Z","target_root":"/t",)j"
        R"j("structure_plan":[],"structure_summary":{"root_path":"","total_folders":0,)j"
        R"j("total_suggested_items":0,"total_bytes":0,"review_required_count":0,"blocked_count":0},)j"
        R"j("suggested_tree":[{"path":"/t/a","suggested_location":"media",)j"
        R"j("classification":"Media Archive","confidence":0.5,"evidence":[{"kind":"ModelReason",)j"
        R"j("value":"label","weight":0.25,"source":"Model"}],"action_eligibility":"approve",)j"
        R"j("blocked_reason":null}],"cleanup_candidates":[],"review_required":[],)j"
        R"j("preserve_in_place":[],"blocked_sacred":[{"path":"/t/k","bytes":3,)j"
        R"j("classification":"Security Sensitive","blocked_reason":"sacred"}],"unknown_items":[],)j"
        R"j("decision_sources":{"deterministic":0,"model":0,"sacred_override":0,)j"
        R"j("working_set_override":0,"unknown_fallback":0,"project_root_rollup":0},"caveats":[]})j");
}

}  // namespace
}  // namespace zorvin::organize
