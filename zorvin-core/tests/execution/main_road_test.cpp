// The core's main road on a real tree: scan, findings, Delete answers,
// quarantine plan, approval, execution, rollback, with every file back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/executor_fixtures.hpp"
#include "support/scan_tree.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "support/tree.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/execution/executor.hpp"
#include "zorvin/planning/planner.hpp"
#include "zorvin/planning/review.hpp"
#include "zorvin/policy/policy.hpp"
#include "zorvin/scan/pipeline.hpp"

namespace zorvin {
namespace {

namespace fs = std::filesystem;
using testing::hash_of;
using testing::mode_bits;
using testing::TempDir;

// Five files make two pairs of duplicates and one unique file, so the numbers below are all 2:
// answers, plan actions, moved files and files rolled back.
TEST(MainRoad, ScanDecideQuarantineExecuteAndRollBack) {
    TempDir dir;
    const fs::path root = dir / "tree";
    const std::string photo(6000, 'p');
    const std::string song(9000, 's');
    const std::vector<std::pair<fs::path, std::string>> files{
        {root / "photos/beach.jpg", photo},      {root / "backup/photos/beach.jpg", photo},
        {root / "music/track.mp3", song},        {root / "old/track copy.mp3", song},
        {root / "notes/unique.txt", "only one"},
    };
    // Hashes and modes are taken before anything moves and are what the tree is measured against
    // at the end. Mode 0640 differs from the usual 0644 of a new file, so a rollback that lost the
    // mode would show.
    std::map<fs::path, std::string> hashes;
    std::map<fs::path, mode_t> modes;
    for (const auto& [path, bytes] : files) {
        testing::make_file(path, bytes);
        ::chmod(path.c_str(), 0640);
        hashes[path] = hash_of(path);
        modes[path] = mode_bits(path);
    }

    const auto bundle =
        policy::parse_bundle(resources::find("bundle.toml").value(), "bundle.toml").value();
    auto store = store::GraphStore::open(dir / "scan.db").value();
    // A fatal assertion inside a helper leaves just that helper. The wrapper stops the test too,
    // so it doesn't go on with a half-filled store.
    ASSERT_NO_FATAL_FAILURE(testing::scan_tree(root, store, bundle.sacred_paths));

    auto findings = review::build_review_findings(store, planner::kQuarantineBundleId);
    ASSERT_TRUE(findings) << findings.error().message();
    std::size_t answered = 0;
    for (const auto& finding : *findings) {
        // Other kinds of finding, and duplicates with no path to act on, get no answer and so
        // don't count.
        if (finding.kind == review::ReviewFindingKind::ExactDuplicate &&
            !finding.actionable_paths.empty()) {
            ASSERT_TRUE(
                review::record_decision(store, finding, review::Decision::Delete, std::nullopt));
            ++answered;
        }
    }
    ASSERT_EQ(answered, 2u);
    auto plan = planner::generate_plan(store, root / ".quarantine");
    ASSERT_TRUE(plan) << plan.error().message();
    ASSERT_EQ(plan->actions.size(), 2u);

    // The plan travels to the front end and back as JSON before approval.
    const auto wire = json::parse(plan::to_json(*plan).value()).value();
    // Approval and execution use the plan read back from JSON, so whatever the round trip lost
    // would be missing there as well.
    auto returned = plan::read_plan_value(wire).value();
    auto approval = testing::approval_for(returned);
    approval.approved_at = timefmt::now();
    auto approved = executor::ApprovedActionPlan::make(returned, approval);
    ASSERT_TRUE(approved) << approved.error().message();

    const fs::path key = dir / "config/quillmoor-zorvin/signing_key.json";
    testing::write_key_file(key);
    // Just the config home is set, so the key path resolves to
    // config/quillmoor-zorvin/signing_key.json under it, where the key was written above.
    const receipts::KeyEnvironment env{std::nullopt, (dir / "config").string(), std::nullopt};
    const fs::path journal = dir / ("data/journals/journal-" + plan->plan_id + ".json");
    auto context = executor::ReceiptContext::from_env_for(journal, env).value();
    auto result = executor::execute_approved_plan(*approved, journal, bundle.sacred_paths, context,
                                                  std::nullopt);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->succeeded, 2u);
    // The test doesn't fix which copy of a pair is moved. It finds the moved ones by their absence
    // and expects the same bytes at the quarantine target worked out from the old path.
    std::size_t moved = 0;
    for (const auto& [path, hash] : hashes) {
        if (!fs::exists(path)) {
            ++moved;
            EXPECT_EQ(hash_of(planner::quarantine_target(root / ".quarantine", path)), hash);
        }
    }
    EXPECT_EQ(moved, 2u);

    // The rollback gets a second context, resumed from the journal path and the key environment,
    // as a later process would have to do it.
    auto resumed = executor::ReceiptContext::resume_from_env_for(journal, env).value();
    auto undone = executor::rollback_journal(journal, resumed);
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(undone->rolled_back, 2u);
    // Both restored files must also count as checked by hash, not merely as moved back.
    EXPECT_EQ(undone->hash_verified, 2u);
    // Goes over all five files, so the three that stayed in place are checked for changes too.
    for (const auto& [path, hash] : hashes) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(hash_of(path), hash);
        EXPECT_EQ(mode_bits(path), modes[path]);
    }
    // Read again from disk: the final status must have been saved, not just returned.
    const auto entries = executor::read_journal(journal);
    ASSERT_TRUE(entries);
    for (const auto& entry : *entries) {
        EXPECT_EQ(entry.status, executor::JournalStatus::RolledBack);
    }
}

}  // namespace
}  // namespace zorvin
