// The structure plan: which source serves its seeds (suggestions, the type
// pack of loose files, the review sample), the targets and values of its
// Moves, its bundle ids, counters and refusals.
#include "zorvin/planning/structure_plan.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/temp_dir.hpp"
#include "support/tree.hpp"
#include "zorvin/structure/structure_rule.hpp"

namespace zorvin::planner {
namespace {

namespace fs = std::filesystem;
using organize::ActionEligibility;
using organize::OrganizationPlan;
using organize::Suggestion;
using structure_profile::StructureProfile;
using testing::make_file;
using testing::TempDir;

// By default this is an approved suggestion, so a test names the eligibility only where it
// matters. The path is stored as plain text, which lets doubled slashes and invalid bytes reach
// the planner unchanged.
Suggestion suggestion(const fs::path& path, std::string location,
                      ActionEligibility eligibility = ActionEligibility::Approve,
                      std::string classification = "Active Project", double confidence = 0.8) {
    Suggestion s;
    s.path = path.string();
    s.suggested_location = std::move(location);
    s.classification = std::move(classification);
    s.confidence = confidence;
    s.action_eligibility = eligibility;
    return s;
}

// Describes a file as a scan would have recorded it, whether or not it exists on disk. The id is
// new on each call, and the fixed date in 2020 is old enough to give the highest staleness.
graph::FileNode node(const fs::path& path, bool sacred = false) {
    graph::FileNode n;
    n.id = graph::new_node_id();
    n.path = path;
    n.size = 10;
    n.allocated_size = 4096;
    n.modified_at = timefmt::from_civil({2020, 1, 1}, 0, 0, 0);
    n.is_sacred = sacred;
    n.volume_id = graph::VolumeId{"/t"};
    return n;
}

OrganizationPlan organization(std::vector<Suggestion> suggestions) {
    OrganizationPlan plan;
    plan.run_id = "run-1";
    plan.suggested_tree = std::move(suggestions);
    return plan;
}

// The order of the members matters: root and out are initialised from dir, so dir must be declared
// first. Tests may change out before planning, for example to organise the tree in place.
struct Tree {
    TempDir dir;
    fs::path root = dir / "t";
    fs::path out = dir / "out";

    fs::path file(const std::string& relative) { return make_file(root / relative, relative); }

    // Supplies the folders and the volume id, so that a test states only what it varies. By
    // default, review suggestions are left out and there are neither sacred paths nor a profile.
    std::expected<plan::ActionPlan, plan::PlanError> plan(
        const OrganizationPlan& org, const std::vector<graph::FileNode>& nodes,
        bool include_review = false, const SacredPaths* sacred = nullptr,
        const StructureProfile* profile = nullptr) {
        return generate_structure_plan_with_nodes(org, nodes, out, root, "vol", include_review,
                                                  sacred, profile);
    }
};

// A missing target becomes an empty path and is not skipped, so the result keeps one entry per
// action and the comparison shows where one is absent.
std::vector<fs::path> targets_of(const plan::ActionPlan& p) {
    std::vector<fs::path> targets;
    for (const plan::PlannedAction& a : p.actions)
        targets.push_back(a.target_path.value_or(""));
    return targets;
}

TEST(StructurePlan, ApprovedSuggestionsBecomeMovesInOrder) {
    Tree t;
    const fs::path a = t.file("app/main.rs");
    const fs::path b = t.file("pics/beach.jpg");
    const fs::path c = t.root / "gone/missing.txt";  // not on disk, not scanned
    // The target is the output folder, then the suggested location, then the file's own name; "/"
    // stands for the output folder itself. The leading slash has to go before joining, because
    // appending an absolute path to a std::filesystem::path discards what came before it.
    OrganizationPlan org = organization({
        suggestion(a, "/code/active/app"),
        suggestion(b, "/media/images/2021", ActionEligibility::Approve, "Media Archive", 0.9),
        suggestion(c, "/"),
    });
    // Blocked entries produce no action and no abstention; they only make up the count of 2 in
    // sacred_nodes_protected.
    org.blocked_sacred.push_back({"/t/secret", 1, "Unknown", "Sacred"});
    org.blocked_sacred.push_back({"/t/secret2", 1, "Unknown", "Sacred"});
    auto plan = t.plan(org, {node(a), node(b)});
    ASSERT_TRUE(plan) << plan.error().message();

    EXPECT_EQ(plan->bundle_id, "vnx.zorvin.structure.v1");
    EXPECT_EQ(targets_of(*plan), (std::vector<fs::path>{t.out / "code/active/app/main.rs",
                                                        t.out / "media/images/2021/beach.jpg",
                                                        t.out / "missing.txt"}));
    const plan::PlannedAction& first = plan->actions[0];
    // The id joins the position of the suggestion and its source path, which keeps it distinct
    // even if a path were suggested twice.
    EXPECT_EQ(first.action_id, "structure-move:0:" + a.string());
    EXPECT_EQ(plan->actions[1].action_id, "structure-move:1:" + b.string());
    EXPECT_EQ(plan->actions[2].action_id, "structure-move:2:" + c.string());
    EXPECT_EQ(first.action_type, plan::ActionType::Move);
    EXPECT_EQ(first.source_path, a);
    // The inverse is the same move with the ends exchanged, from the new place back to the source.
    const plan::InverseAction back{plan::ActionType::Move, t.out / "code/active/app/main.rs", a};
    EXPECT_EQ(first.inverse, back);
    EXPECT_EQ(first.rationale,
              "Structure apply: " + a.string() + " → /code/active/app (Active Project)");
    EXPECT_EQ(first.confidence, 0.8);
    EXPECT_EQ(plan->actions[1].confidence, 0.9);
    EXPECT_EQ(first.category, "Active Project");
    EXPECT_EQ(first.risk_level, plan::RiskLevel::Medium);
    EXPECT_EQ(first.preconditions,
              (std::vector<std::string>{"source_exists", "target_parent_writable"}));
    // Allocated bytes from the disk now; the staleness from the scanned node
    // (modified in 2020: fully stale).
    ASSERT_TRUE(first.source_allocated_bytes.has_value());
    // The exact amount depends on the file system, so only divisibility by 512 is required.
    EXPECT_EQ(*first.source_allocated_bytes % 512, 0u);
    EXPECT_EQ(first.stale_score, 1.0);
    // The third file is neither on disk nor among the nodes. It is still planned, but with both
    // values absent, not zero.
    EXPECT_FALSE(plan->actions[2].source_allocated_bytes.has_value());
    EXPECT_FALSE(plan->actions[2].stale_score.has_value());

    EXPECT_EQ(plan->source_run_id, "run-1");
    EXPECT_EQ(plan->volume_root, t.root);
    EXPECT_EQ(plan->volume_id.value, "vol");
    EXPECT_EQ(plan->risk_level, plan::RiskLevel::Medium);
    EXPECT_FALSE(plan->review_sampling.has_value());
    EXPECT_EQ(plan->summary.total_actions, 3u);
    EXPECT_EQ(plan->summary.by_type,
              (std::map<plan::ActionType, std::uint64_t>{{plan::ActionType::Move, 3}}));
    EXPECT_EQ(plan->summary.sacred_nodes_protected, 2u);
    EXPECT_EQ(plan->summary.abstentions, 0u);
    // The checksum covers the list of actions alone, so it can be computed again from the finished
    // plan.
    EXPECT_EQ(plan->checksum, plan::plan_checksum(plan->actions).value());
}

TEST(StructurePlan, ReviewSuggestionsFollowIncludeReview) {
    Tree t;
    const fs::path a = t.file("a.rs");
    const fs::path b = t.file("old/b.c");
    const fs::path c = t.file("x/c.bin");
    // One suggestion for each outcome: always taken, taken only with include_review, and never
    // taken. The abstentions follow from this: 1 with review on, 2 with it off.
    const OrganizationPlan org = organization({
        suggestion(a, "/code/active"),
        suggestion(b, "/code/archive/old", ActionEligibility::Review, "Archive Project"),
        suggestion(c, "/x", ActionEligibility::None),
    });
    auto with = t.plan(org, {}, true);
    ASSERT_TRUE(with) << with.error().message();
    EXPECT_EQ(targets_of(*with),
              (std::vector<fs::path>{t.out / "code/active/a.rs", t.out / "code/archive/old/b.c"}));
    EXPECT_EQ(with->summary.abstentions, 1u);

    // One approved suggestion is enough for a normal plan, so the review suggestion is counted as
    // an abstention and no sample is drawn.
    auto without = t.plan(org, {}, false);
    ASSERT_TRUE(without) << without.error().message();
    EXPECT_EQ(targets_of(*without), (std::vector<fs::path>{t.out / "code/active/a.rs"}));
    EXPECT_EQ(without->summary.abstentions, 2u);
    EXPECT_EQ(without->bundle_id, "vnx.zorvin.structure.v1");
}

TEST(StructurePlan, LooseFilesArePackedByType) {
    Tree t;
    const fs::path pic = t.file("pic.png");
    const fs::path song = t.file("song.mp3");
    const fs::path deep = t.file("sub/deep.png");
    const fs::path guarded = t.file("guarded.png");
    const fs::path marked = t.file("marked.png");
    const std::vector<graph::FileNode> nodes{node(pic), node(song), node(deep), node(guarded),
                                             node(marked, true)};
    // There are two separate ways to protect a file: its path in this set, or the flag on its node
    // as for marked.png. The type pack leaves both out quietly, whereas a suggestion that names a
    // sacred path makes the whole plan fail.
    const SacredPaths sacred{guarded};
    // No eligible suggestion: one that needs review, with include_review off.
    const OrganizationPlan org = organization({suggestion(deep, "/x", ActionEligibility::Blocked)});

    StructureProfile profile = StructureProfile::flat_type_default();
    auto packed = t.plan(org, nodes, false, &sacred, &profile);
    ASSERT_TRUE(packed) << packed.error().message();
    EXPECT_EQ(packed->bundle_id, "vnx.zorvin.structure.soft-pack.v1");
    // Two of five nodes remain: deep.png is not directly under the root, and guarded.png and
    // marked.png are protected.
    ASSERT_EQ(packed->actions.size(), 2u);
    EXPECT_EQ(packed->actions[0].source_path, pic);
    EXPECT_EQ(packed->actions[1].source_path, song);
    EXPECT_EQ(packed->actions[0].confidence, 0.75);
    EXPECT_EQ(packed->actions[0].category, "images");
    // Asks the profile for the folder, so this part of the test still holds if the default layout
    // changes. The case without a profile below names its folders outright.
    const auto dest = structure_profile::soft_pack_folder_for_profile(profile, "images").value();
    EXPECT_EQ(packed->actions[0].target_path, t.out / dest / "pic.png");
    EXPECT_EQ(packed->actions[0].rationale,
              "Soft type pack: " + pic.string() + " → /" + dest + " (images)");
    // Only the blocked suggestion counts; the nodes that the pack passed over are not abstentions.
    EXPECT_EQ(packed->summary.abstentions, 1u);

    // Without a profile the built-in media-archive folders serve.
    auto fallback = t.plan(org, nodes, false, &sacred, nullptr);
    ASSERT_TRUE(fallback) << fallback.error().message();
    EXPECT_EQ(fallback->actions[0].target_path, t.out / "02-media/photos/pic.png");
    EXPECT_EQ(fallback->actions[1].target_path, t.out / "02-media/audio/song.mp3");
}

TEST(StructurePlan, ReviewSampleSpreadsOverFoldersAndLocations) {
    Tree t;
    // 50 review suggestions in 4 top-level folders, each folder's files
    // suggested into 3 locations.
    std::vector<Suggestion> suggestions;
    // The names are out of order on purpose, so that the name order checked below has to come from
    // the planner.
    const std::vector<std::string> folders{"d", "b", "a", "c"};
    for (int i = 0; i < 50; ++i) {
        const std::string folder = folders[i % 4];
        // Starting at 100 gives all numbers three digits, so the text order of the paths is also
        // their numeric order. The files are not created on disk; the sample needs only the
        // suggestions.
        const fs::path path = t.root / folder / ("f" + std::to_string(100 + i) + ".txt");
        suggestions.push_back(suggestion(path, "/archive/" + folder + "/" + std::to_string(i % 3),
                                         ActionEligibility::Review, "Archive Project"));
    }
    // A loose file the layout cannot place: the soft pack runs and finds
    // nothing.
    const fs::path odd = t.root / "odd";
    // A profile without rules gives the loose file no folder, so the planner moves on from the
    // type pack to the review sample.
    StructureProfile empty;
    empty.id = "empty";
    const OrganizationPlan org = organization(suggestions);
    auto plan = t.plan(org, {node(odd)}, false, nullptr, &empty);
    ASSERT_TRUE(plan) << plan.error().message();

    EXPECT_EQ(plan->bundle_id, "vnx.zorvin.structure.review-sample.v1");
    ASSERT_TRUE(plan->review_sampling.has_value());
    EXPECT_EQ(plan->review_sampling->review_total, 50u);
    EXPECT_EQ(plan->review_sampling->sampled, plan->actions.size());
    // The folder is part of each location, so there are 12 locations with at least 4 suggestions
    // each. A cap of 3 per location would allow 36 actions, so it is the overall limit of 30 that
    // ends the sample.
    EXPECT_LE(plan->actions.size(), 30u);
    std::map<std::string, int> per_location;
    for (const plan::PlannedAction& a : plan->actions) {
        EXPECT_TRUE(a.rationale.starts_with("Review sample: ")) << a.rationale;
        // A new location starts at 0 in the map, so the sum counts the actions whose target lies
        // in that folder.
        per_location[a.target_path->parent_path().string()] += 1;
    }
    for (const auto& [location, count] : per_location) {
        SCOPED_TRACE(location);
        EXPECT_LE(count, 3);
    }
    // 4 folders x 3 locations x 3 each.
    EXPECT_EQ(plan->actions.size(), 30u);
    // One per top-level folder per pass, folders in name order, and within a
    // folder the paths in order.
    const std::vector<std::string> first_pass{"a", "b", "c", "d"};
    // Eight actions are two full passes over the four folders, so the order a, b, c, d has to
    // repeat.
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const fs::path source = plan->actions[i].source_path;
        EXPECT_EQ(source.parent_path().filename(), first_pass[i % 4]);
    }
    // Actions 0 and 4 both come from folder a, one from each pass.
    EXPECT_LT(plan->actions[0].source_path, plan->actions[4].source_path);
    // Every suggestion was refused by the first source.
    EXPECT_EQ(plan->summary.abstentions, 50u);
}

TEST(StructurePlan, ReviewSampleCapsEachLocationAtThree) {
    Tree t;
    std::vector<Suggestion> suggestions;
    // All ten share one folder and one location, so only the cap per location can limit the
    // sample, which is far below its overall limit.
    for (int i = 0; i < 10; ++i)
        suggestions.push_back(suggestion(t.root / "one" / ("f" + std::to_string(i)), "/same",
                                         ActionEligibility::Review));
    auto plan = t.plan(organization(suggestions), {});
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->actions.size(), 3u);
    // The two numbers are the suggestions sampled and the review suggestions there were to choose
    // from.
    EXPECT_EQ(plan->review_sampling, (plan::ReviewSampling{3, 10}));
    // All ten count as abstentions, including the three that were then sampled, because the count
    // is taken when the suggestions are first refused.
    EXPECT_EQ(plan->summary.abstentions, 10u);
}

TEST(StructurePlan, EmptyPlans) {
    Tree t;
    const fs::path b = t.file("old/b.c");
    // Nothing approvable and include_review on: no sample, no action.
    auto none = t.plan(organization({suggestion(b, "/x", ActionEligibility::None)}), {}, true);
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_EQ(none->bundle_id, "vnx.zorvin.structure.empty.v1");
    EXPECT_TRUE(none->actions.empty());
    EXPECT_TRUE(none->summary.by_type.empty());
    EXPECT_EQ(none->summary.total_actions, 0u);
    EXPECT_FALSE(none->review_sampling.has_value());
    // An empty plan still carries a checksum, the one of an empty list of actions.
    EXPECT_EQ(none->checksum, plan::plan_checksum({}).value());

    // The type pack finds a seed whose file already sits at its target: it
    // is skipped, and the plan is empty although the pack ran.
    Tree same;
    // With the output folder equal to the root, a file directly under the root can already be at
    // its target.
    same.out = same.root;
    StructureProfile profile;
    profile.id = "p";
    // The empty folder name means the output folder itself, so x.bin is assigned exactly the path
    // it already has.
    profile.glob_rules.push_back({"*.bin", ""});
    const fs::path loose = same.file("x.bin");
    const OrganizationPlan org = organization({suggestion(b, "/x", ActionEligibility::None)});
    auto skipped = same.plan(org, {node(loose)}, false, nullptr, &profile);
    ASSERT_TRUE(skipped) << skipped.error().message();
    EXPECT_EQ(skipped->bundle_id, "vnx.zorvin.structure.empty.v1");
    // One abstention is the suggestion that was not eligible, the other the loose file that was
    // already in place.
    EXPECT_EQ(skipped->summary.abstentions, 2u);
}

TEST(StructurePlan, CollisionsAndFilesAlreadyInPlace) {
    Tree t;
    t.out = t.root;  // the structure suggestion organises the tree in place
    const fs::path one = t.file("x/notes.txt");
    const fs::path placed = t.file("docs/done.txt");
    const fs::path two = t.file("y/notes.txt");
    // The folder has to exist on disk, as this is how the planner can tell that the suggestion
    // names a folder and not a file.
    testing::make_dir(t.root / "proj");
    // "/docs", "/docs/" and "docs" must all mean the same folder. The two files named notes.txt
    // then collide there, and the later one takes its position in the list as a suffix: it is
    // number 3, so it becomes notes_3.txt even though it is the first collision.
    auto plan = t.plan(
        organization({suggestion(one, "/docs"), suggestion(placed, "/docs/"),
                      suggestion(t.root / "proj", "/code/active/proj"), suggestion(two, "docs")}),
        {});
    ASSERT_TRUE(plan) << plan.error().message();
    // The file already in place keeps its name, a folder is declined (the
    // executor moves files only), and their tags 1 and 2 are not reused.
    EXPECT_EQ(targets_of(*plan),
              (std::vector<fs::path>{t.root / "docs/notes.txt", t.root / "docs/notes_3.txt"}));
    EXPECT_EQ(plan->actions[1].action_id, "structure-move:3:" + two.string());
    // Counts the file already in place and the declined folder; a renamed file is not an
    // abstention.
    EXPECT_EQ(plan->summary.abstentions, 2u);
}

TEST(StructurePlan, Refusals) {
    Tree t;
    const fs::path guarded = t.file("keep/safe.txt");
    const SacredPaths sacred{guarded};
    // The doubled slash still has to match the sacred path, so the comparison cannot be one of
    // plain text. The valid a.txt does not save the plan: a single sacred source refuses all of
    // it. The message repeats the path as it was suggested.
    auto refused = t.plan(organization({suggestion(t.file("a.txt"), "/a"),
                                        suggestion(t.root / "keep//safe.txt", "/b")}),
                          {}, false, &sacred);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), plan::PlanError::Kind::SacredPath);
    EXPECT_EQ(refused.error().message(),
              "sacred file in action set: " + (t.root / "keep//safe.txt").string());

    // The root path has no last component, so no target name can be formed from it.
    auto nameless = t.plan(organization({suggestion("/", "/a")}), {});
    ASSERT_FALSE(nameless);
    EXPECT_EQ(nameless.error().message(),
              "plan validation failed: suggestion path has no file name: /");

    // The byte 0xE9 opens a three-byte sequence in UTF-8, but a dot follows it, so the text is
    // invalid. It is refused with an error, not repaired or skipped.
    auto bad = t.plan(organization({suggestion(std::string("/t/caf\xe9.txt"), "/a")}), {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(),
              "plan validation failed: path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace zorvin::planner
