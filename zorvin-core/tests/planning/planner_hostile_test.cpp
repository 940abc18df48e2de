// The planners on hostile but ordinary trees, then the real executor: a
// quarantine folder seen by a rescan, answers that add up to every copy of a
// content, a link inside the destination, a destination reached through a
// link, names that differ only in case and targets that nest. Files are
// checked by hash after each run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "support/executor_fixtures.hpp"
#include "support/review_graph.hpp"
#include "support/scan_tree.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "support/tree.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/execution/executor.hpp"
#include "zorvin/planning/organizer.hpp"
#include "zorvin/planning/photos_pack.hpp"
#include "zorvin/planning/planner.hpp"
#include "zorvin/planning/review.hpp"
#include "zorvin/planning/structure_plan.hpp"
#include "zorvin/policy/policy.hpp"
#include "zorvin/scan/census.hpp"

namespace zorvin {
namespace {

namespace fs = std::filesystem;
using testing::hash_of;
using testing::make_dir;
using testing::make_file;
using testing::TempDir;

// The bundle is parsed on the first call and kept until the program ends, so the reference stays
// valid and the tests share one copy.
const policy::BundleConfig& bundle() {
    static const policy::BundleConfig loaded =
        policy::parse_bundle(resources::find("bundle.toml").value(), "bundle.toml").value();
    return loaded;
}

// Approves and executes `plan` for real, with its journal and receipts under
// `home`; returns the journal's path.
fs::path execute(const plan::ActionPlan& plan, const fs::path& home,
                 executor::ExecutionResult* result = nullptr) {
    // The checks here are EXPECT because an ASSERT returns without a value, which a function
    // returning a path can't do.
    auto approval = testing::approval_for(plan);
    approval.approved_at = timefmt::now();
    auto approved = executor::ApprovedActionPlan::make(plan, approval);
    EXPECT_TRUE(approved) << approved.error().message();
    const fs::path key = home / "config/quillmoor-zorvin/signing_key.json";
    // A second run under the same home keeps the key that is already there. The two-round test
    // relies on this: the first journal is still resumed with the key it was made with after the
    // second run.
    if (!fs::exists(key))
        testing::write_key_file(key);
    // The environment names only the config folder; the rest of the key path above is what the
    // lookup adds to it. roll_back builds the same environment, so both must agree on this layout.
    const receipts::KeyEnvironment env{std::nullopt, (home / "config").string(), std::nullopt};
    const fs::path journal = home / ("data/journals/journal-" + plan.plan_id + ".json");
    auto context = executor::ReceiptContext::from_env_for(journal, env).value();
    auto ran = executor::execute_approved_plan(*approved, journal, bundle().sacred_paths, context,
                                               std::nullopt);
    EXPECT_TRUE(ran) << ran.error().message();
    // The caller's result is filled only when the run returned one. After a failed run it keeps
    // its default values, and the journal path is returned either way.
    if (ran && result)
        *result = *ran;
    return journal;
}

// Needs the same home that execute was given. The outcome is handed back unchecked, so each test
// can judge the counts it expects.
std::expected<executor::RollbackResult, executor::RollbackError> roll_back(const fs::path& journal,
                                                                           const fs::path& home) {
    const receipts::KeyEnvironment env{std::nullopt, (home / "config").string(), std::nullopt};
    auto resumed = executor::ReceiptContext::resume_from_env_for(journal, env).value();
    return executor::rollback_journal(journal, resumed);
}

// Judged apart from the code under test.
bool in_quarantine_folder(const fs::path& path) {
    // The slashes on both sides match a whole folder name. A file below the folder matches, while
    // the folder's own path without a trailing slash, or a longer name that merely ends the same
    // way, does not.
    return path.string().find("/.quillmoor-quarantine/") != std::string::npos;
}

bool names_quarantined(const plan::PlannedAction& action) {
    return in_quarantine_folder(action.source_path) ||
           (action.target_path && in_quarantine_folder(*action.target_path));
}

TEST(QuarantineLeftAlone, RescanAfterAQuarantineOffersNoQuarantinedFile) {
    TempDir dir;
    // The folder is created first because fs::canonical fails on a path that does not exist.
    const fs::path root = fs::canonical(make_dir(dir / "tree"));
    // The quarantine lies inside the scanned root, so the second scan walks into it.
    const fs::path quarantine = root / ".quillmoor-quarantine";
    std::map<fs::path, std::string> hashes;
    // Two contents, each stored twice: 6000 bytes of p and 7000 bytes of v. That gives two exact
    // groups with one surplus copy each, which is where the counts of 2 below come from.
    for (const auto& [path, bytes] : std::vector<std::pair<fs::path, std::string>>{
             {root / "photos/beach.jpg", std::string(6000, 'p')},
             {root / "backup/beach.jpg", std::string(6000, 'p')},
             {root / "clip.mp4", std::string(7000, 'v')},
             {root / "backup/clip copy.mp4", std::string(7000, 'v')}}) {
        make_file(path, bytes);
        hashes[path] = hash_of(path);
    }

    // First scan: every exact group answered Delete, quarantined for real.
    fs::path first_journal;
    {
        auto store = store::GraphStore::open(dir / "first.db").value();
        // A fatal failure inside a helper returns only from the helper. The macro passes it on, so
        // the test stops instead of judging a half-filled store.
        ASSERT_NO_FATAL_FAILURE(testing::scan_tree(root, store, bundle().sacred_paths));
        const auto findings = review::build_review_findings(store, planner::kQuarantineBundleId);
        ASSERT_TRUE(findings);
        for (const auto& finding : *findings) {
            if (finding.kind == review::ReviewFindingKind::ExactDuplicate) {
                ASSERT_TRUE(review::record_decision(store, finding, review::Decision::Delete,
                                                    std::nullopt));
            }
        }
        auto plan = planner::generate_plan(store, quarantine);
        ASSERT_TRUE(plan) << plan.error().message();
        ASSERT_EQ(plan->actions.size(), 2u);
        // The journal and key go under the temporary folder, beside the tree rather than in it, so
        // the rescan does not meet them as new files.
        first_journal = execute(*plan, dir.path());
    }
    std::size_t moved_in = 0;
    // Folders are skipped in the count, because the iterator also yields the directories inside
    // the quarantine.
    for (const auto& entry : fs::recursive_directory_iterator(quarantine))
        moved_in += entry.is_regular_file() ? 1 : 0;
    ASSERT_EQ(moved_in, 2u);

    // The rescan of the same root sees the quarantined copies.
    auto store = store::GraphStore::open(dir / "second.db").value();
    // A new database starts without the answers of the first round, so only what lies on disk can
    // tell the planners that these files were quarantined.
    ASSERT_NO_FATAL_FAILURE(testing::scan_tree(root, store, bundle().sacred_paths));
    const auto nodes = store.list_file_nodes().value();
    // Without this check the rest could pass for the wrong reason: if the scan skipped the
    // quarantine, no planner would have a quarantined file to offer.
    ASSERT_EQ(std::ranges::count_if(
                  nodes, [](const graph::FileNode& n) { return in_quarantine_folder(n.path); }),
              2);

    const auto findings = review::build_review_findings(store, planner::kQuarantineBundleId);
    ASSERT_TRUE(findings) << findings.error().message();
    // Each clean content now has one copy outside and one in the quarantine, the very pair a
    // duplicate finder would report. Neither the members of a finding nor its blocked actions may
    // name the quarantined one.
    for (const auto& finding : *findings) {
        SCOPED_TRACE(finding.item.id);
        for (const auto& path : finding.member_paths)
            EXPECT_FALSE(in_quarantine_folder(path)) << path;
        for (const auto& action : finding.item.candidate_actions_blocked)
            EXPECT_FALSE(names_quarantined(action)) << action.source_path;
        // Answering everything Delete must still not reach the quarantine.
        ASSERT_TRUE(
            review::record_decision(store, finding, review::Decision::Delete, std::nullopt));
    }

    // The census and the planners below get all nodes, the quarantined ones included, so leaving
    // them out is up to the planners and not to this test.
    const auto census = census::generate_census(nodes);
    const auto organization = organize::generate_organization_plan_with_profile(
        nodes, store.list_dir_nodes().value(), census, root.string(),
        structure_profile::StructureProfile::media_archive_default());
    for (const auto& s : organization.suggested_tree)
        EXPECT_FALSE(in_quarantine_folder(s.path)) << s.path;

    // The label travels with each plan, so a failure in the common loop below says which planner
    // produced it.
    std::vector<std::pair<std::string, plan::ActionPlan>> plans;
    auto quarantine_plan = planner::generate_plan(store, quarantine);
    ASSERT_TRUE(quarantine_plan) << quarantine_plan.error().message();
    plans.emplace_back("quarantine", *quarantine_plan);
    const auto photos = photos_pack::photos_census_from_nodes(nodes, timefmt::now());
    for (const auto& item : photos.items)
        EXPECT_FALSE(in_quarantine_folder(item.path)) << item.path;
    auto photos_plan = photos_pack::generate_photos_structure_plan(photos, root / "Library", root,
                                                                   root.string(), std::nullopt);
    ASSERT_TRUE(photos_plan) << photos_plan.error().message();
    plans.emplace_back("photos", *photos_plan);
    // Both values of the flag are tried, so neither setting can bring a quarantined file into a
    // structure plan.
    for (const bool include_review : {false, true}) {
        auto structure = planner::generate_structure_plan_with_nodes(
            organization, nodes, root, root, root.string(), include_review, nullptr, nullptr);
        ASSERT_TRUE(structure) << structure.error().message();
        plans.emplace_back("structure", *structure);
    }
    // Nothing is filed into the quarantine either.
    auto into_quarantine = photos_pack::generate_photos_structure_plan(
        photos, quarantine / "Library", root, root.string(), std::nullopt);
    // A destination inside the quarantine has to be refused with an error; an empty plan would not
    // pass.
    EXPECT_FALSE(into_quarantine);
    for (const auto& [kind, plan] : plans) {
        SCOPED_TRACE(kind);
        for (const auto& action : plan.actions) {
            // A quarantine action has its target in the quarantine by its nature, so only its
            // source is checked. For the other kinds neither end may lie there.
            if (action.action_type == plan::ActionType::Quarantine) {
                EXPECT_FALSE(in_quarantine_folder(action.source_path)) << action.source_path;
                continue;
            }
            EXPECT_FALSE(names_quarantined(action)) << action.action_id;
        }
    }

    // The first quarantine still rolls back: every file where it was.
    const auto undone = roll_back(first_journal, dir.path());
    // The plans above were built but not executed, so the files still lie where the first run put
    // them and its journal still fits the disk.
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(undone->rolled_back, 2u);
    for (const auto& [path, hash] : hashes) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(hash_of(path), hash);
    }
}

// Two rounds of answers on one scan, each planned, run and undone for real:
// the second plans only its own files, so the pre-flight finds nothing of the
// first round's missing, and a plan rebuilt after both has nothing left to do.
TEST(QuarantineRounds, EachRoundOnOneScanRunsAndIsUndone) {
    TempDir dir;
    const fs::path root = fs::canonical(make_dir(dir / "tree"));
    const fs::path quarantine = root / ".quillmoor-quarantine";
    std::map<fs::path, std::string> hashes;
    for (const char* group : {"clip", "notes", "photo"}) {
        // The size grows with the files written so far: clip gets 5000 bytes of c, notes 5200 of n
        // and photo 5400 of p. Groups differ in size and content, while the two copies within a
        // group are identical.
        const std::string bytes(5000 + hashes.size() * 100, group[0]);
        for (const char* folder : {"main", "backup"})
            hashes[make_file(root / folder / (std::string(group) + ".bin"), bytes)] = "";
    }
    // A file without a copy, which must stay put through both rounds. With the three pairs it
    // makes seven files.
    hashes[make_file(root / "alone.txt", "alone")] = "";
    // The loops above only enter the paths; the hashes are filled in here, once everything is
    // written and before the first scan.
    for (auto& [path, hash] : hashes)
        hash = hash_of(path);
    const auto all_in_place = [&] {
        for (const auto& [path, hash] : hashes) {
            SCOPED_TRACE(path.string());
            EXPECT_EQ(hash_of(path), hash);
        }
    };

    auto store = store::GraphStore::open(dir / "scan.db").value();
    ASSERT_NO_FATAL_FAILURE(testing::scan_tree(root, store, bundle().sacred_paths));
    // Answers Delete to the open exact-duplicate findings `count` of them, in order.
    const auto answer = [&](std::size_t count) {
        // The findings are built anew on each call and leave out what was already answered. That
        // is how answer(2) followed by answer(1) covers three different groups.
        const auto findings = review::build_review_findings(store, planner::kQuarantineBundleId);
        ASSERT_TRUE(findings) << findings.error().message();
        for (const auto& finding : *findings) {
            if (count == 0)
                break;
            // Findings of another kind are passed over without using up the count.
            if (finding.kind != review::ReviewFindingKind::ExactDuplicate)
                continue;
            ASSERT_TRUE(
                review::record_decision(store, finding, review::Decision::Delete, std::nullopt));
            count -= 1;
        }
        // Running out of findings early would leave the later action counts unexplained, so it
        // fails here with its own message.
        ASSERT_EQ(count, 0u) << "too few open findings";
    };
    const auto quarantined_sources = [](const plan::ActionPlan& plan) {
        std::vector<fs::path> sources;
        for (const auto& action : plan.actions)
            sources.push_back(action.source_path);
        return sources;
    };

    ASSERT_NO_FATAL_FAILURE(answer(2));
    const auto round_a = planner::generate_plan(store, quarantine);
    ASSERT_TRUE(round_a) << round_a.error().message();
    ASSERT_EQ(round_a->actions.size(), 2u);
    executor::ExecutionResult ran_a;
    const fs::path journal_a = execute(*round_a, dir.path(), &ran_a);
    ASSERT_EQ(ran_a.succeeded, 2u);

    ASSERT_NO_FATAL_FAILURE(answer(1));
    const auto round_b = planner::generate_plan(store, quarantine);
    ASSERT_TRUE(round_b) << round_b.error().message();
    ASSERT_EQ(round_b->actions.size(), 1u);
    // The two groups of the first round still have their Delete answers, but their surplus copies
    // have already left the tree. Each is declined, and only the third group yields an action.
    EXPECT_EQ(round_b->summary.abstentions, 2u);
    for (const fs::path& source : quarantined_sources(*round_a))
        EXPECT_EQ(std::ranges::count(quarantined_sources(*round_b), source), 0) << source;
    const auto simulated = executor::simulate_plan(*round_b, bundle().sacred_paths);
    // The simulation runs before the real execution, while the sources of this round are still in
    // place.
    EXPECT_TRUE(simulated.would_succeed);
    executor::ExecutionResult ran_b;
    const fs::path journal_b = execute(*round_b, dir.path(), &ran_b);
    ASSERT_EQ(ran_b.succeeded, 1u);
    EXPECT_EQ(ran_b.failed, 0u);
    for (const fs::path& source : quarantined_sources(*round_b))
        EXPECT_FALSE(fs::exists(source));

    const auto after_both = planner::generate_plan(store, quarantine);
    ASSERT_TRUE(after_both) << after_both.error().message();
    EXPECT_TRUE(after_both->actions.empty());
    // One abstention for each answered group: two from the first round and one from the second.
    EXPECT_EQ(after_both->summary.abstentions, 3u);

    // Undone last round first, then the first: every file back, byte for byte.
    const auto undone_b = roll_back(journal_b, dir.path());
    ASSERT_TRUE(undone_b) << undone_b.error().message();
    EXPECT_EQ(undone_b->rolled_back, 1u);
    const auto undone_a = roll_back(journal_a, dir.path());
    ASSERT_TRUE(undone_a) << undone_a.error().message();
    EXPECT_EQ(undone_a->rolled_back, 2u);
    all_in_place();
    // With every file back, the same answers plan all three again.
    const auto again = planner::generate_plan(store, quarantine);
    ASSERT_TRUE(again) << again.error().message();
    // No answer was added since the empty plan above, and neither the executor nor the rollback
    // was given the store. The step from zero actions to three therefore comes from the files
    // being back on disk.
    EXPECT_EQ(again->actions.size(), 3u);
}

struct CopiesRow {
    std::string name;
    // The files that share one content. One of them has to stay, so the next field is this number
    // less one.
    std::size_t exact_copies;  // the keeper included
    std::size_t quarantined;
    std::uint64_t abstentions;
};

// GoogleTest finds this by the type of the argument and prints the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const CopiesRow& row, std::ostream* out) {
    *out << row.name;
}

// ReviewGraph already brings the test base class, so only the parameter interface is added.
// TestWithParam would bring in a second one.
class KeepOneCopy : public testing::ReviewGraph, public ::testing::WithParamInterface<CopiesRow> {};

// With two copies, the exact group would give up copy1 and keep copy0, while the perceptual group
// would give up copy0 and keep similar.jpg. Followed together, the answers leave no file with the
// content "same". The plan therefore quarantines one copy and abstains once; with three copies it
// quarantines two and abstains once.
TEST_P(KeepOneCopy, AnswersThatAddUpToEveryCopyLeaveOneInPlace) {
    const CopiesRow& row = GetParam();
    const fs::path tree = dir / "tree";
    // The keeper of the exact group is a copy in the perceptual group, whose
    // keeper is a different file.
    std::vector<std::string> exact_members;
    std::map<fs::path, std::string> hashes;
    for (std::size_t i = 0; i < row.exact_copies; ++i) {
        const fs::path path = make_file(tree / ("copy" + std::to_string(i) + ".jpg"), "same");
        hashes[path] = hash_of(path);
        exact_members.push_back("copy" + std::to_string(i));
        // The size passed here is the length of "same", just as 5 below is that of "alike", so the
        // graph agrees with the files on disk.
        file(exact_members.back(), path.string(), 4);
    }
    const fs::path similar = make_file(tree / "similar.jpg", "alike");
    file("similar", similar.string(), 5);
    group("exact", graph::ClusterType::ExactDuplicate, exact_members, exact_members.front());
    group("perceptual", graph::ClusterType::PerceptualDuplicate, {exact_members.front(), "similar"},
          "similar");
    // Comes after the last file and group, because the findings below are read from the store.
    save();

    const auto findings = review::build_review_findings(*store, planner::kQuarantineBundleId);
    ASSERT_TRUE(findings);
    ASSERT_EQ(findings->size(), 2u);
    for (const auto& finding : *findings) {
        // Each answer alone is harmless: it keeps a copy.
        ASSERT_FALSE(finding.actionable_paths.empty());
        ASSERT_TRUE(
            review::record_decision(*store, finding, review::Decision::Delete, std::nullopt));
    }
    // Inside the scanned folder, where the front end puts it: a plan never
    // moves a file out of its tree.
    const fs::path quarantine = tree / ".quillmoor-quarantine";
    auto plan = planner::generate_plan(*store, quarantine);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->actions.size(), row.quarantined);
    EXPECT_EQ(plan->summary.abstentions, row.abstentions);
    executor::ExecutionResult result;
    execute(*plan, dir / "home", &result);
    EXPECT_EQ(result.succeeded, row.quarantined);

    std::size_t in_place = 0;
    // Each copy is looked for at its old place and otherwise at its quarantine target, so a copy
    // that vanished altogether fails as well.
    for (const auto& [path, hash] : hashes) {
        SCOPED_TRACE(path.string());
        if (fs::exists(path)) {
            EXPECT_EQ(hash_of(path), hash);
            in_place += 1;
        } else {
            EXPECT_EQ(hash_of(planner::quarantine_target(quarantine, path)), hash);
        }
    }
    // similar.jpg is not among the hashes, so this counts only the files with the shared content.
    EXPECT_EQ(in_place, 1u);
    EXPECT_TRUE(fs::exists(similar));
}

// Test names may hold only letters, digits and underscores. The row names contain spaces, so the
// number of copies serves as the name.
INSTANTIATE_TEST_SUITE_P(Copies, KeepOneCopy,
                         ::testing::Values(CopiesRow{"two exact copies", 2, 1, 1},
                                           CopiesRow{"three exact copies", 3, 2, 1}),
                         [](const auto& info) { return std::to_string(info.param.exact_copies); });

// A tree under a fresh folder: files by relative path, links made before the
// plan, and where each content must be after the plan ran.
struct HostileRow {
    std::string name;
    // Paths start from the temporary folder, not from the tree in it, which is why they begin with
    // "tree/".
    std::vector<std::pair<std::string, std::string>> files;  // relative path, bytes
    std::vector<std::pair<std::string, std::string>> links;  // link, what it points to
    // Each file's suggested folder, in order (structure plan only).
    std::vector<std::pair<std::string, std::string>> suggestions;
    std::string destination;                                 // relative to the folder
    // Only the files listed here are checked, so a row names each content it cares about, moved or
    // not.
    std::vector<std::pair<std::string, std::string>> after;  // relative path, bytes
    std::uint64_t abstentions;
};

class HostileTree {
  public:
    // The base is canonical, so the links a row creates are the only ones its paths can run
    // through.
    explicit HostileTree(const HostileRow& row) : base_(fs::canonical(dir_.path())) {
        make_dir(base_ / "tree");
        // The folder the hostile links point to. It starts empty and must stay so.
        make_dir(base_ / "outside");
        for (const auto& [rel, bytes] : row.files)
            make_file(base_ / rel, bytes);
        for (const auto& [link, to] : row.links) {
            // A link may lie in folders that don't exist yet: tree/lib/photos/images needs
            // tree/lib/photos first.
            make_dir((base_ / link).parent_path());
            EXPECT_EQ(::symlink((base_ / to).c_str(), (base_ / link).c_str()), 0);
        }
    }
    const fs::path& base() const { return base_; }

    graph::FileNode node(const std::string& rel) const {
        graph::FileNode n;
        n.id = graph::NodeId{"file:" + rel};
        // The path keeps the spelling it was given. For via/docs/a.txt the node names the file
        // through the link, while its size is read from the real file behind it.
        n.path = base_ / rel;
        n.size = fs::file_size(base_ / rel);
        n.allocated_size = n.size;
        n.mime_type = "application/octet-stream";
        n.modified_at = timefmt::now();
        n.volume_id = graph::VolumeId{base_.string()};
        return n;
    }

    // Runs `plan` for real and checks every file by hash.
    void run_and_check(const plan::ActionPlan& plan, const HostileRow& row) {
        // A plan may rightly be empty: with source_named_through_a_link the only file is already
        // in its folder. There is then nothing to execute, but the files are still checked.
        if (!plan.actions.empty()) {
            executor::ExecutionResult result;
            execute(plan, base_ / "home", &result);
            EXPECT_EQ(result.succeeded, plan.actions.size());
            EXPECT_EQ(result.failed, 0u);
        }
        for (const auto& [rel, bytes] : row.after) {
            SCOPED_TRACE(rel);
            // The expected hash comes from the row's text and not from the disk before the run, so
            // wrong content can't confirm itself.
            EXPECT_EQ(hash_of(base_ / rel), testing::hash_of_text(bytes));
        }
        // Nothing ever lands outside the tree.
        EXPECT_TRUE(fs::is_empty(base_ / "outside"));
    }

  private:
    // Must stay ahead of base_, which the constructor initialises from it.
    TempDir dir_;
    fs::path base_;
};

void PrintTo(const HostileRow& row, std::ostream* out) {
    *out << row.name;
}

class PhotosOnHostileTrees : public ::testing::TestWithParam<HostileRow> {};

// In the first row the image folder is a link to outside, so a.jpg stays and counts as one
// abstention while b.mp4 is filed. In the second, via leads to tree/lib, so a.jpg is already in
// place and needs no move. In the third, the two names differ only in case, so the second becomes
// img_0001_1.jpg.
TEST_P(PhotosOnHostileTrees, TargetsStayInsideAndFiledPhotosStay) {
    const HostileRow& row = GetParam();
    HostileTree tree(row);
    std::vector<graph::FileNode> nodes;
    for (const auto& [rel, bytes] : row.files)
        nodes.push_back(tree.node(rel));
    const auto census = photos_pack::photos_census_from_nodes(nodes, timefmt::now());
    auto plan = photos_pack::generate_photos_structure_plan(
        census, tree.base() / row.destination, tree.base(), tree.base().string(), std::nullopt);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->summary.abstentions, row.abstentions);
    tree.run_and_check(*plan, row);
}

// Fresh files are "active" in the photos tree.
INSTANTIATE_TEST_SUITE_P(
    Rows, PhotosOnHostileTrees,
    ::testing::Values(
        HostileRow{"link_inside_destination",
                   {{"tree/in/a.jpg", "A"}, {"tree/in/b.mp4", "B"}},
                   {{"tree/lib/photos/images", "outside"}},
                   {},
                   "tree/lib",
                   {{"tree/in/a.jpg", "A"}, {"tree/lib/photos/video/active/b.mp4", "B"}},
                   1},
        HostileRow{"destination_reached_through_a_link",
                   {{"tree/lib/photos/images/active/a.jpg", "A"}, {"tree/in/b.jpg", "B"}},
                   {{"via", "tree/lib"}},
                   {},
                   "via",
                   {{"tree/lib/photos/images/active/a.jpg", "A"},
                    {"tree/lib/photos/images/active/b.jpg", "B"}},
                   0},
        HostileRow{"names_differing_in_case",
                   {{"tree/x/IMG_0001.JPG", "upper"}, {"tree/y/img_0001.jpg", "lower"}},
                   {},
                   {},
                   "tree/lib",
                   {{"tree/lib/photos/images/active/IMG_0001.JPG", "upper"},
                    {"tree/lib/photos/images/active/img_0001_1.jpg", "lower"}},
                   0}),
    [](const auto& info) { return info.param.name; });

class StructureOnHostileTrees : public ::testing::TestWithParam<HostileRow> {};

TEST_P(StructureOnHostileTrees, TargetsStayInsideAndFiledFilesStay) {
    const HostileRow& row = GetParam();
    HostileTree tree(row);
    std::vector<graph::FileNode> nodes;
    organize::OrganizationPlan organization;
    organization.run_id = "run";
    organization.target_root = (tree.base() / "tree").string();
    // Nodes come from the suggestions and not from the row's files, so a row can name a file by
    // another path than the one it was written under.
    for (const auto& [rel, location] : row.suggestions) {
        nodes.push_back(tree.node(rel));
        organize::Suggestion s;
        s.path = (tree.base() / rel).string();
        // The location starts with a slash but is taken below the destination: "/media" with the
        // destination "tree" puts b.txt at tree/media/b.txt.
        s.suggested_location = location;
        s.classification = "docs";
        s.confidence = 0.9;
        s.action_eligibility = organize::ActionEligibility::Approve;
        organization.suggested_tree.push_back(std::move(s));
    }
    // The destination may run through a link, while the source root is the real tree and the
    // volume root is the folder above both.
    auto plan = planner::generate_structure_plan_with_nodes(
        organization, nodes, tree.base() / row.destination, tree.base() / "tree",
        tree.base().string(), false, nullptr, nullptr);
    ASSERT_TRUE(plan) << plan.error().message();
    // Unlike in the photos plan, a file already in its suggested folder counts here: a.txt in
    // tree/docs gives one abstention.
    EXPECT_EQ(plan->summary.abstentions, row.abstentions);
    tree.run_and_check(*plan, row);
}

// The last two rows hold the same two suggestions in opposite order. If x is placed first,
// tree/d/x is a file, so y.txt can't go into a folder of that name and is declined. If y.txt comes
// first, tree/d/x has to be a folder, and the file x goes beside it as x_1 with no abstention.
INSTANTIATE_TEST_SUITE_P(
    Rows, StructureOnHostileTrees,
    ::testing::Values(HostileRow{"link_inside_destination",
                                 {{"tree/in/a.txt", "A"}, {"tree/in/b.txt", "B"}},
                                 {{"tree/docs", "outside"}},
                                 {{"tree/in/a.txt", "/docs/sub"}, {"tree/in/b.txt", "/media"}},
                                 "tree",
                                 {{"tree/in/a.txt", "A"}, {"tree/media/b.txt", "B"}},
                                 1},
                      HostileRow{"destination_reached_through_a_link",
                                 {{"tree/docs/a.txt", "A"}, {"tree/in/c.txt", "C"}},
                                 {{"via", "tree"}},
                                 {{"tree/docs/a.txt", "/docs"}, {"tree/in/c.txt", "/docs"}},
                                 "via",
                                 {{"tree/docs/a.txt", "A"}, {"tree/docs/c.txt", "C"}},
                                 1},
                      HostileRow{"source_named_through_a_link",
                                 {{"tree/docs/a.txt", "A"}},
                                 {{"via", "tree"}},
                                 {{"via/docs/a.txt", "/docs"}},
                                 "tree",
                                 {{"tree/docs/a.txt", "A"}},
                                 1},
                      HostileRow{
                          "names_differing_in_case",
                          {{"tree/x/Notes.TXT", "upper"}, {"tree/y/notes.txt", "lower"}},
                          {},
                          {{"tree/x/Notes.TXT", "/docs"}, {"tree/y/notes.txt", "/docs"}},
                          "tree",
                          {{"tree/docs/Notes.TXT", "upper"}, {"tree/docs/notes_1.txt", "lower"}},
                          0},
                      HostileRow{"file_target_is_a_later_folder",
                                 {{"tree/in/x", "X"}, {"tree/in/y.txt", "Y"}},
                                 {},
                                 {{"tree/in/x", "/d"}, {"tree/in/y.txt", "/d/x"}},
                                 "tree",
                                 {{"tree/d/x", "X"}, {"tree/in/y.txt", "Y"}},
                                 1},
                      HostileRow{"folder_of_a_target_is_a_later_file",
                                 {{"tree/in/y.txt", "Y"}, {"tree/in/x", "X"}},
                                 {},
                                 {{"tree/in/y.txt", "/d/x"}, {"tree/in/x", "/d"}},
                                 "tree",
                                 {{"tree/d/x/y.txt", "Y"}, {"tree/d/x_1", "X"}},
                                 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zorvin
