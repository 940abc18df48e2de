// The move planners on a real scanned tree, carried out by the real executor
// and rolled back: the photos plan and the structure plan (from the
// organisation plan of the same scan) each go through their JSON, approval,
// execution and rollback, with every file checked on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/executor_fixtures.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "support/tree.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/execution/executor.hpp"
#include "zorvin/planning/organizer.hpp"
#include "zorvin/planning/photos_pack.hpp"
#include "zorvin/planning/structure_plan.hpp"
#include "zorvin/policy/policy.hpp"
#include "zorvin/scan/pipeline.hpp"

namespace zorvin {
namespace {

namespace fs = std::filesystem;
using testing::hash_of;
using testing::TempDir;

// The tests call the helpers in a fixed order: scan fills the store and the hashes, execute sets
// the journal path, expect_moved compares the disk with the plan, then roll_back and
// expect_all_back undo the run and confirm it. The last two make sense only after execute, since
// they read what it left behind.
class PlannedMoves : public ::testing::Test {
  protected:
    void SetUp() override {
        bundle =
            policy::parse_bundle(resources::find("bundle.toml").value(), "bundle.toml").value();
        store.emplace(store::GraphStore::open(dir / "scan.db").value());
    }

    // Writes the files (distinct contents) and scans the tree.
    void scan(const std::vector<std::string>& relative) {
        for (const std::string& name : relative) {
            // The name is part of the content, so two files that swapped places, such as the two
            // called beach.jpg, would show up as a hash mismatch.
            const fs::path path = testing::make_file(root / name, "content of " + name);
            hashes[path] = hash_of(path);
        }
        scanner::ScanConfig config;
        config.root = root;
        config.volume_id = root.string();
        config.sacred_paths = bundle.sacred_paths;
        config.mode = scanner::Full{};
        ::testing::internal::CaptureStderr();
        // The stderr capture around the scan has to end before the assertion can leave the
        // function. GoogleTest allows one stderr capturer at a time, so one left open would abort
        // at the next capture.
        auto scanned = pipeline::scan_into_store(config, *store, pipeline::PipelineOptions{}, {});
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(scanned) << scanned.error().message();
    }

    // The plan's way to the executor: compact JSON to the front end and back,
    // an approval of every action, then execution.
    std::expected<executor::ExecutionResult, executor::ExecutionError> execute(
        const plan::ActionPlan& plan) {
        // What gets approved and executed is the plan read back from this JSON, not the argument,
        // so a field lost or changed on the way shows up in the run itself.
        const auto wire = json::parse(plan::to_json(plan).value()).value();
        plan::ActionPlan returned = plan::read_plan_value(wire).value();
        auto approval = testing::approval_for(returned);
        approval.approved_at = timefmt::now();
        auto approved = executor::ApprovedActionPlan::make(returned, approval);
        EXPECT_TRUE(approved) << approved.error().message();
        // Kept in the fixture because roll_back has to resume from the same journal. The plan's id
        // in the name ties the file to this plan.
        journal = dir / ("data/journal-" + plan.plan_id + ".json");
        // The key file is written before the context is built from the environment that points to
        // it, and it stays in place because roll_back resumes with the same key_env(key).
        testing::write_key_file(key);
        auto context = executor::ReceiptContext::from_env_for(journal, testing::key_env(key));
        EXPECT_TRUE(context) << context.error().message();
        return executor::execute_approved_plan(*approved, journal, bundle.sacred_paths, *context,
                                               std::nullopt);
    }

    // Takes the number of moves that execute carried out. Both counters must equal it, so a file
    // put back without its hash being checked fails the test just like a file not put back.
    void roll_back(std::uint64_t expected) {
        auto resumed =
            executor::ReceiptContext::resume_from_env_for(journal, testing::key_env(key));
        ASSERT_TRUE(resumed) << resumed.error().message();
        auto undone = executor::rollback_journal(journal, *resumed);
        ASSERT_TRUE(undone) << undone.error().message();
        EXPECT_EQ(undone->rolled_back, expected);
        EXPECT_EQ(undone->hash_verified, expected);
    }

    // Every moved file at its target with its content, its source free; every
    // other file where it was.
    void expect_moved(const plan::ActionPlan& plan) {
        // The lookup goes by the exact path of the source. If the plan spelled a moved file
        // differently from the fixture, the file would count as unmoved below and fail there,
        // because nothing is left at its old path.
        std::map<fs::path, fs::path> moved;
        for (const plan::PlannedAction& a : plan.actions)
            moved[a.source_path] = *a.target_path;
        // The loop runs over the files that were written, not over the plan's actions, so a file
        // the plan doesn't mention is checked too.
        for (const auto& [path, hash] : hashes) {
            SCOPED_TRACE(path.string());
            if (const auto it = moved.find(path); it != moved.end()) {
                EXPECT_FALSE(fs::exists(path));
                EXPECT_EQ(hash_of(it->second), hash);
            } else {
                EXPECT_EQ(hash_of(path), hash);
            }
        }
    }

    void expect_all_back() {
        for (const auto& [path, hash] : hashes) {
            SCOPED_TRACE(path.string());
            EXPECT_EQ(hash_of(path), hash);
        }
    }

    // Declared first because root and key are initialised from it. Members are destroyed in
    // reverse order, so the store is gone before the folder object that holds its database path.
    TempDir dir;
    fs::path root = dir / "tree";
    fs::path key = dir / "config/signing_key.json";
    fs::path journal;
    policy::BundleConfig bundle;
    std::optional<store::GraphStore> store;
    // Original path to the hash taken right after writing, before the scan or a plan could touch
    // the file.
    std::map<fs::path, std::string> hashes;
};

TEST_F(PlannedMoves, PhotosPlanExecutesAndRollsBack) {
    scan({"cam/beach.jpg", "cam/IMG_0001.CR2", "trip/beach.jpg", "cam/clip.mov", "cam/notes.txt",
          "sorted/photos/images/active/kept.jpg"});
    const auto nodes = store->list_file_nodes().value();
    const auto census = photos_pack::photos_census_from_nodes(nodes, timefmt::now());
    // Six files were written and notes.txt is no photo or video, which leaves five.
    ASSERT_EQ(census.total_items, 5u);
    auto plan = photos_pack::generate_photos_structure_plan(census, root / "sorted", root,
                                                            root.string(), std::nullopt);
    ASSERT_TRUE(plan) << plan.error().message();
    // Of the five items, kept.jpg already lies in its folder under the destination and gets no
    // action, so four remain: two beach.jpg, the CR2 and the mov.
    ASSERT_EQ(plan->actions.size(), 4u);

    auto result = execute(*plan);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->succeeded, 4u);
    EXPECT_EQ(result->failed, 0u);
    expect_moved(*plan);
    // Both beach photos landed, under distinct names.
    EXPECT_TRUE(fs::exists(root / "sorted/photos/images/active/beach.jpg") ||
                fs::exists(root / "sorted/photos/images/cold/beach.jpg"));
    roll_back(4);
    expect_all_back();
}

TEST_F(PlannedMoves, StructurePlanOfTheScanExecutesAndRollsBack) {
    scan({"photo.jpg", "song.mp3", "report.pdf", "clip.transcript.json", "app/Cargo.toml",
          "app/src/main.rs", "deep/inner/keep.txt"});
    const auto files = store->list_file_nodes().value();
    const auto dirs = store->list_dir_nodes().value();
    const fs::path canonical = fs::canonical(root);
    const auto profile = structure_profile::StructureProfile::media_archive_default();
    const organize::OrganizationPlan organization =
        organize::generate_organization_plan_with_profile(
            files, dirs, census::generate_census(files), canonical.string(), profile);

    // The planner gets a pointer to this set, so it is filled before the call and has to live
    // through it.
    planner::SacredPaths sacred;
    for (const graph::FileNode& node : files)
        if (node.is_sacred)
            sacred.insert(node.path);
    auto plan = planner::generate_structure_plan_with_nodes(
        organization, files, canonical, canonical, root.string(), false, &sacred, &profile);
    ASSERT_TRUE(plan) << plan.error().message();
    ASSERT_FALSE(plan->actions.empty()) << plan->bundle_id;
    // The project folder is suggested as a whole; the executor moves files
    // only, so the plan declines it.
    const std::string app = (canonical / "app").string();
    EXPECT_TRUE(std::ranges::any_of(organization.suggested_tree,
                                    [&](const organize::Suggestion& s) { return s.path == app; }));
    // A lower bound: the app folder accounts for one abstention, and further declined suggestions
    // do not fail the test.
    EXPECT_GE(plan->summary.abstentions, 1u);
    for (const plan::PlannedAction& a : plan->actions)
        EXPECT_TRUE(paths::starts_with(*a.target_path, canonical)) << a.target_path->string();

    auto result = execute(*plan);
    ASSERT_TRUE(result) << result.error().message();
    // The number of moves depends on the profile, so the expected counts come from the plan
    // itself. The check above that it is not empty keeps this from passing with nothing done.
    EXPECT_EQ(result->succeeded, plan->actions.size());
    EXPECT_EQ(result->failed, 0u);
    expect_moved(*plan);
    roll_back(plan->actions.size());
    expect_all_back();
}

TEST_F(PlannedMoves, SoftPackPlanExecutesAndRollsBack) {
    scan({"a.jpg", "b.mp3", "c.mov", "notes.md", "sub/d.jpg"});
    const auto files = store->list_file_nodes().value();
    const fs::path out = root / "organised";
    // No suggestions: the loose files of the root are packed by type.
    organize::OrganizationPlan organization;
    organization.run_id = "run";
    auto plan = planner::generate_structure_plan_with_nodes(organization, files, out, root,
                                                            root.string(), false, nullptr, nullptr);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->bundle_id, "vnx.zorvin.structure.soft-pack.v1");
    // One action each for a.jpg, b.mp3, c.mov and notes.md. sub/d.jpg is not loose in the root, so
    // it stays, and expect_moved checks it at its old place.
    ASSERT_EQ(plan->actions.size(), 4u);

    auto result = execute(*plan);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->succeeded, 4u);
    expect_moved(*plan);
    EXPECT_EQ(hash_of(out / "02-media/photos/a.jpg"), hashes[root / "a.jpg"]);
    roll_back(4);
    expect_all_back();
    EXPECT_EQ(hash_of(root / "sub/d.jpg"), hashes[root / "sub/d.jpg"]);
}

TEST_F(PlannedMoves, VolumeRootMustContainTheDestination) {
    scan({"cam/beach.jpg"});
    const auto census =
        photos_pack::photos_census_from_nodes(store->list_file_nodes().value(), timefmt::now());
    // The destination lies outside the recorded volume root: the executor
    // refuses the whole plan before touching anything.
    auto plan = photos_pack::generate_photos_structure_plan(census, dir / "elsewhere", root,
                                                            root.string(), std::nullopt);
    // Planning has to succeed here, so that the refusal below can come only from the executor.
    ASSERT_TRUE(plan) << plan.error().message();
    auto result = execute(*plan);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), executor::ExecutionError::Kind::DestinationOutsideRoot);
    expect_all_back();
}

}  // namespace
}  // namespace zorvin
