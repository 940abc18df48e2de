/*
 * Checks how stored duplicate groups and old backup or migration files become findings that a
 * person must answer, and how the answers are stored. Most tests follow one path: put nodes and
 * groups into a graph store, save, build the findings, then pick one by id and compare its fields.
 * Decisions go into that same store, so a later build within the test sees them and leaves out the
 * findings they close. The table tests for sort order, names and quarantine paths need no store.
 */
#include "zorvin/planning/review.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "support/review_graph.hpp"

namespace zorvin::review {
namespace {

using classifier::Classification;
using graph::ClusterType;
using std::filesystem::path;

// findings() and ids() rebuild from the store on each call and keep nothing between calls. A test
// can therefore record a decision and call them again to see its effect. Nodes and groups must be
// added before save(), and save() must come before the build.
class Review : public testing::ReviewGraph {
  protected:
    // Duplicate groups of every kind the review tells apart, and artifacts.
    void fill() {
        // Two copies beside the keeper give 2 x 100 = 200 recoverable bytes. e2 is also classed as
        // a backup snapshot, so it checks that a member of a duplicate group gets no second
        // finding as an artifact.
        file("e1", "/data/a/keep.jpg", 100);
        artifact("e2", "/data/b/copy.jpg", 100, Classification::BackupSnapshot);
        file("e3", "/data/a/copy2.jpg", 100);
        group("c-exact", ClusterType::ExactDuplicate, {"e1", "e2", "e3"}, "e1");

        // The same pair sits in two groups. The exact group yields a finding without a keeper,
        // while the temporal group must yield none.
        file("u1", "/data/u/1.bin", 50);
        file("u2", "/data/u/2.bin", 50);
        group("c-nocanon", ClusterType::ExactDuplicate, {"u1", "u2"}, std::nullopt);
        group("temporal", ClusterType::TemporalGroup, {"u1", "u2"}, std::nullopt);

        // The keeper id "ghost" matches neither member, which must give the same result as having
        // no keeper at all.
        file("s1", "/data/s/1.bin", 70);
        file("s2", "/data/s/2.bin", 70);
        group("c-stray", ClusterType::ExactDuplicate, {"s1", "s2"}, "ghost");

        // Three files of 30 bytes: one is the keeper and one is protected, so only k3 can be
        // offered and 30 bytes are recoverable, not 60.
        file("k1", "/data/k/keep.txt", 30);
        file("k2", "/data/k/secret.kdbx", 30, /*sacred=*/true);
        file("k3", "/data/k/other.txt", 30);
        group("c-sacred", ClusterType::ExactDuplicate, {"k1", "k2", "k3"}, "k1", true);

        // Repeated member ids must collapse before anything is counted. c-twice is then t1 and t2
        // with 40 bytes to recover, not 80, and c-single shrinks to t1 alone, which is no
        // duplicate and gives no finding.
        file("t1", "/data/t/1", 40);
        file("t2", "/data/t/2", 40);
        group("c-twice", ClusterType::ExactDuplicate, {"t1", "t2", "t2"}, "t1");
        group("c-single", ClusterType::ExactDuplicate, {"t1", "t1"}, "t1");

        // The keeper q1 is listed second, so the test fails if the first member is taken for the
        // keeper instead of the one the group names.
        file("q1", "/data/q/1.jpg", 10);
        file("q2", "/data/q/2.jpg", 10);
        group("p-canon", ClusterType::PerceptualDuplicate, {"q2", "q1"}, "q1");
        file("r1", "/data/r/1.jpg", 10);
        file("r2", "/data/r/2.jpg", 10);
        group("p-none", ClusterType::PerceptualDuplicate, {"r1", "r2"}, std::nullopt);

        // b1 is larger than b2 but protected, so nothing of it is recoverable and it sorts after
        // b2. The text given to b2 comes back later as the rationale of its held-back action.
        artifact("b1", "/data/backups/old.tar", 500, Classification::BackupSnapshot, true);
        artifact("b2", "/data/backups/new.tar", 300, Classification::BackupSnapshot, false,
                 "looks like a backup");
        artifact("m1", "/data/m/x.old", 20, Classification::MigrationArtifact);
        // A working set file is neither a migration nor a backup artifact, so it must not appear
        // among the findings.
        artifact("w1", "/data/w/work.txt", 20, Classification::WorkingSet);
        save();
    }

    // A failed build is reported without stopping the test, and the caller then gets an empty
    // list. The error is read only when the expectation fails, which is the only case in which
    // there is one.
    std::vector<ReviewFinding> findings() {
        auto built = build_review_findings(*store, "bundle.test");
        EXPECT_TRUE(built.has_value()) << built.error().message();
        return built.value_or(std::vector<ReviewFinding>{});
    }

    // Keeps the order of the build, so comparing the result with a list checks order as well as
    // content.
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const ReviewFinding& f : findings())
            out.push_back(f.item.id);
        return out;
    }

    // Returns a reference into the caller's vector, not a copy. The tests therefore hold the
    // findings in a named variable for as long as they use what this returns; passing findings()
    // directly would leave the reference dangling after the full expression.
    const ReviewFinding& find(const std::vector<ReviewFinding>& all, std::string_view id) {
        for (const ReviewFinding& f : all)
            if (f.item.id == id)
                return f;
        ADD_FAILURE() << "no finding " << id;
        return all.front();
    }
};

TEST_F(Review, EmptyStoreHasNoFindings) {
    EXPECT_TRUE(findings().empty());
}

// Bytes here means recoverable bytes, largest first, not the size of the group. The exact groups
// run 200, 40, 30, 0, 0, and the two zeros fall back to id, which puts c-nocanon before c-stray.
// Likewise b2 with 300 precedes b1, whose 500 bytes are protected and count as 0.
TEST_F(Review, FindingsComeInKindThenBytesThenIdOrder) {
    fill();
    // The list is complete, so it also proves what is absent: the temporal group, the single-file
    // group c-single, the working set file w1 and the grouped backup e2.
    EXPECT_EQ(ids(), (std::vector<std::string>{
                         "cluster:exact_duplicate:c-exact",
                         "cluster:exact_duplicate:c-twice",
                         "cluster:exact_duplicate:c-sacred",
                         "cluster:exact_duplicate:c-nocanon",
                         "cluster:exact_duplicate:c-stray",
                         "cluster:perceptual_duplicate:p-canon",
                         "cluster:perceptual_duplicate:p-none",
                         "file:migration_artifact:m1",
                         "file:backup_artifact:b2",
                         "file:backup_artifact:b1",
                     }));
}

TEST_F(Review, ReasonsRiskAndWhatADeleteWouldTouch) {
    fill();
    const std::vector<ReviewFinding> all = findings();
    // Each row pairs an id with the values expected for it. The actionable paths and the
    // candidates are separate: without a keeper both copies have a held-back action, yet no path
    // is actionable and no bytes count as recoverable. In these rows exact groups are Low,
    // perceptual groups and artifacts Medium, and anything holding a protected file High.
    const struct {
        std::string_view id;
        ReviewReason reason;
        RiskBand band;
        std::vector<path> actionable;
        std::optional<path> canonical;
        std::uint64_t recoverable;
        std::size_t candidates;
        bool sacred;
    } rows[] = {
        {"cluster:exact_duplicate:c-exact",
         ReviewReason::PolicyEscalation,
         RiskBand::Low,
         {"/data/a/copy2.jpg", "/data/b/copy.jpg"},
         path("/data/a/keep.jpg"),
         200,
         2,
         false},
        // No keeper named: nothing is actionable, though every copy has a
        // candidate action.
        {"cluster:exact_duplicate:c-nocanon",
         ReviewReason::AmbiguousCanonical,
         RiskBand::Low,
         {},
         std::nullopt,
         0,
         2,
         false},
        // A keeper that is none of the members is no keeper at all.
        {"cluster:exact_duplicate:c-stray",
         ReviewReason::AmbiguousCanonical,
         RiskBand::Low,
         {},
         std::nullopt,
         0,
         2,
         false},
        // The protected copy is shown but never offered.
        {"cluster:exact_duplicate:c-sacred",
         ReviewReason::MixedSacredCluster,
         RiskBand::High,
         {"/data/k/other.txt"},
         path("/data/k/keep.txt"),
         30,
         1,
         true},
        // A member listed twice is one file.
        {"cluster:exact_duplicate:c-twice",
         ReviewReason::PolicyEscalation,
         RiskBand::Low,
         {"/data/t/2"},
         path("/data/t/1"),
         40,
         1,
         false},
        {"cluster:perceptual_duplicate:p-canon",
         ReviewReason::LowConfidence,
         RiskBand::Medium,
         {"/data/q/2.jpg"},
         path("/data/q/1.jpg"),
         10,
         1,
         false},
        {"cluster:perceptual_duplicate:p-none",
         ReviewReason::AmbiguousCanonical,
         RiskBand::Medium,
         {},
         std::nullopt,
         0,
         2,
         false},
        {"file:migration_artifact:m1",
         ReviewReason::PolicyEscalation,
         RiskBand::Medium,
         {"/data/m/x.old"},
         std::nullopt,
         20,
         1,
         false},
        {"file:backup_artifact:b2",
         ReviewReason::PolicyEscalation,
         RiskBand::Medium,
         {"/data/backups/new.tar"},
         std::nullopt,
         300,
         1,
         false},
        {"file:backup_artifact:b1",
         ReviewReason::PolicyEscalation,
         RiskBand::High,
         {},
         std::nullopt,
         0,
         0,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        const ReviewFinding& f = find(all, row.id);
        EXPECT_EQ(f.item.reason, row.reason);
        EXPECT_EQ(f.item.risk_band, row.band);
        // The comparison depends on order, and paths are expected sorted: /data/a/copy2.jpg comes
        // before /data/b/copy.jpg although the group lists e2 before e3.
        EXPECT_EQ(f.actionable_paths, row.actionable);
        EXPECT_EQ(f.canonical_path, row.canonical);
        EXPECT_EQ(f.recoverable_bytes, row.recoverable);
        // Counts the held-back actions, which may outnumber the actionable paths: c-nocanon has
        // two actions and no actionable path.
        EXPECT_EQ(f.item.candidate_actions_blocked.size(), row.candidates);
        EXPECT_EQ(f.contains_sacred, row.sacred);
        // The risk of each action must follow the band of its finding. For the protected backup b1
        // there are no actions, so the loop checks nothing there.
        for (const plan::PlannedAction& a : f.item.candidate_actions_blocked)
            EXPECT_EQ(a.risk_level, risk_level_of(row.band));
        EXPECT_EQ(f.item.associated_bundle, "bundle.test");
        EXPECT_EQ(f.item.run_id, "volume:/data");
        // A newly built finding is open; an answer is stored as a separate decision record.
        EXPECT_FALSE(f.item.resolved);
        EXPECT_FALSE(f.item.resolution.has_value());
    }
    // The member list still holds the keeper and the protected file, so the person sees the whole
    // group even though only other.txt is offered.
    EXPECT_EQ(find(all, "cluster:exact_duplicate:c-sacred").member_paths,
              (std::vector<path>{"/data/k/keep.txt", "/data/k/other.txt", "/data/k/secret.kdbx"}));
    EXPECT_EQ(find(all, "cluster:exact_duplicate:c-twice").member_paths,
              (std::vector<path>{"/data/t/1", "/data/t/2"}));
}

TEST_F(Review, ClusterItemsCarryQuestionAndHeldBackActions) {
    fill();
    const std::vector<ReviewFinding> all = findings();
    const ReviewFinding& exact = find(all, "cluster:exact_duplicate:c-exact");
    EXPECT_EQ(exact.kind, ReviewFindingKind::ExactDuplicate);
    EXPECT_EQ(exact.item.node_or_cluster_id, "c-exact");
    // Members come in path order, not in the e1, e2, e3 order of the group, and the keeper is
    // among them.
    EXPECT_EQ(exact.member_paths,
              (std::vector<path>{"/data/a/copy2.jpg", "/data/a/keep.jpg", "/data/b/copy.jpg"}));
    EXPECT_EQ(exact.item.recommended_human_question,
              "Which copy should remain canonical, and should the redundant copies move to "
              "quarantine?");
    EXPECT_TRUE(exact.item.competing_hypotheses.empty());

    // The expected action is built in full and compared as one value. Target and inverse stay
    // unset on purpose, since a held-back action has neither. Its evidence names the group first
    // and then the file it would act on.
    plan::PlannedAction first;
    first.action_id = "planned:c-exact:0";
    first.action_type = plan::ActionType::Quarantine;
    first.source_path = "/data/a/copy2.jpg";
    first.confidence = 0.9;
    first.evidence_refs = {graph::NodeId{"c-exact"}, graph::NodeId{"e3"}};
    first.rationale = "same content";
    first.risk_level = plan::RiskLevel::Low;
    first.preconditions = {"source_exists"};
    // Fatal, because the next lines index both elements. The number in the action id counts only
    // the copies that may go: keep.jpg sorts between the two but takes no number, so copy2.jpg is
    // 0 and copy.jpg is 1.
    ASSERT_EQ(exact.item.candidate_actions_blocked.size(), 2u);
    EXPECT_EQ(exact.item.candidate_actions_blocked[0], first);
    EXPECT_EQ(exact.item.candidate_actions_blocked[1].action_id, "planned:c-exact:1");
    EXPECT_EQ(exact.item.candidate_actions_blocked[1].source_path, "/data/b/copy.jpg");

    // Without a keeper every member has a candidate, numbered in path order.
    const ReviewFinding& none = find(all, "cluster:perceptual_duplicate:p-none");
    EXPECT_EQ(none.item.recommended_human_question,
              "Are these visually similar files interchangeable enough to quarantine the "
              "non-canonical copies?");
    EXPECT_EQ(none.item.candidate_actions_blocked[1].action_id, "planned:p-none:1");
    EXPECT_EQ(none.item.candidate_actions_blocked[1].source_path, "/data/r/2.jpg");

    // Every item of one call is stamped with the same moment.
    for (const ReviewFinding& f : all)
        EXPECT_EQ(f.item.created_at, exact.item.created_at);

    // The held-back actions have neither target nor inverse in JSON.
    const std::string text = plan::to_json(exact).value();
    // The search text fixes the key order and the compact spacing, and requires that unset fields
    // are written as null and not left out.
    EXPECT_NE(text.find(R"("target_path":null,"inverse":null,"confidence":0.9,)"),
              std::string::npos)
        << text;
}

TEST_F(Review, ArtifactItemsCarryTheirAssessment) {
    fill();
    const std::vector<ReviewFinding> all = findings();
    const ReviewFinding& migration = find(all, "file:migration_artifact:m1");
    EXPECT_EQ(migration.member_paths, (std::vector<path>{"/data/m/x.old"}));
    EXPECT_EQ(migration.item.recommended_human_question,
              "Does this migration artifact still belong in active storage, or should it move to "
              "quarantine?");
    // Must be fatal, since the lines below read element 0.
    ASSERT_EQ(migration.item.competing_hypotheses.size(), 1u);
    EXPECT_EQ(migration.item.competing_hypotheses[0].classification,
              Classification::MigrationArtifact);
    // The same 0.8 appears again in the held-back action below: the confidence of the assessment
    // is carried over to the action.
    EXPECT_EQ(migration.item.competing_hypotheses[0].confidence, 0.8);
    EXPECT_EQ(migration.item.competing_hypotheses[0].evidence.size(), 1u);
    // An artifact concerns one file, so its action id is made of the kind word and the node id and
    // needs no running number, unlike the actions of a group.
    const plan::PlannedAction& held = migration.item.candidate_actions_blocked.at(0);
    EXPECT_EQ(held.action_id, "planned:migration_artifact:m1");
    // m1 was stored without a text of its own, so the rationale is a standard sentence starting
    // with the display name of the kind. b2, checked below, has a text, and that text is used
    // instead.
    EXPECT_EQ(held.rationale, "Migration Artifact requires human review before any action");
    EXPECT_EQ(held.evidence_refs, (std::vector<graph::NodeId>{graph::NodeId{"m1"}}));
    EXPECT_EQ(held.confidence, 0.8);

    const ReviewFinding& backup = find(all, "file:backup_artifact:b2");
    EXPECT_EQ(backup.item.recommended_human_question,
              "Should this backup snapshot remain in place, or is it safe to quarantine after "
              "review?");
    EXPECT_EQ(backup.item.candidate_actions_blocked.at(0).rationale, "looks like a backup");
}

TEST_F(Review, DecisionsAreStoredAndCloseTheirFinding) {
    fill();
    const std::vector<ReviewFinding> all = findings();
    const ReviewFinding& exact = find(all, "cluster:exact_duplicate:c-exact");

    // A skipped finding is recorded but stays open, so the number of findings must not change.
    auto skipped = record_decision(*store, exact, Decision::Skip, std::nullopt);
    ASSERT_TRUE(skipped.has_value()) << skipped.error().message();
    EXPECT_EQ(findings().size(), all.size());  // Skip leaves it open

    // Answers the same finding a second time. The decision id is derived from the finding id, so
    // this record replaces the Skip and does not join it.
    auto deleted = record_decision(*store, exact, Decision::Delete, "duplicates of the keeper");
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message();
    EXPECT_EQ(deleted->id, "decision:cluster:exact_duplicate:c-exact");
    EXPECT_EQ(deleted->review_id, "cluster:exact_duplicate:c-exact");
    EXPECT_EQ(deleted->subject_id, "c-exact");
    EXPECT_EQ(deleted->subject_kind, ReviewFindingKind::ExactDuplicate);
    // A decision on a group affects only the paths offered for removal; the keeper is stored
    // apart, in canonical_path.
    EXPECT_EQ(deleted->paths_affected, exact.actionable_paths);
    EXPECT_EQ(deleted->canonical_path, path("/data/a/keep.jpg"));
    EXPECT_EQ(deleted->notes, "duplicates of the keeper");
    // Keep closes a finding just as Delete does, even one that has no keeper and nothing
    // actionable.
    const ReviewFinding& kept = find(all, "cluster:exact_duplicate:c-nocanon");
    ASSERT_TRUE(record_decision(*store, kept, Decision::Keep, std::nullopt).has_value());

    // One record per finding, the last answer, read back equal.
    const auto stored = store->list_user_decisions();
    ASSERT_TRUE(stored.has_value());
    // Three calls were made, but two of them answered the same finding, so two records remain.
    ASSERT_EQ(stored->size(), 2u);
    // Looks the record up by its finding id, so the test does not depend on the order in which the
    // store lists decisions.
    const UserDecision& back =
        stored->at(0).review_id == deleted->review_id ? stored->at(0) : stored->at(1);
    EXPECT_EQ(back, *deleted);

    // Answered findings are gone; a member of an answered group still gets
    // no artifact finding of its own.
    const std::vector<std::string> open = ids();
    // Exactly the two answered findings are gone. If closing c-exact let its member e2 return as a
    // backup artifact, this count would be one too high.
    EXPECT_EQ(open.size(), all.size() - 2);
    for (const std::string& id : open) {
        EXPECT_NE(id, "cluster:exact_duplicate:c-exact");
        EXPECT_NE(id, "cluster:exact_duplicate:c-nocanon");
        EXPECT_NE(id, "file:backup_artifact:e2");
    }
}

TEST_F(Review, RecordingAPathThatIsNotUtf8FailsAndStoresNothing) {
    fill();
    // Takes a copy, because the vector returned by findings() is gone at the end of this statement
    // and the finding is changed below.
    ReviewFinding finding = findings().front();
    // The byte 0xFF cannot occur anywhere in valid UTF-8, so this path cannot be written as JSON
    // text.
    finding.actionable_paths.push_back("/data/\xFF");
    const auto failed = record_decision(*store, finding, Decision::Delete, std::nullopt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ReviewError::Kind::Store);
    // rfind with position 0 can match only at the very start, so this checks the beginning of the
    // message and leaves the rest of its wording open.
    EXPECT_EQ(failed.error().message().rfind("store: serialization: ", 0), 0u)
        << failed.error().message();
    // The other paths of the finding are valid, so this also rules out a record stored in part.
    EXPECT_TRUE(store->list_user_decisions().value().empty());
}

// One of the two groups is complete and could be built, but the call must return an error and not
// a partial list. The keeper of the broken group exists too, so the missing member alone causes
// the failure.
TEST_F(Review, AGroupNamingAMissingFileFailsTheWholeCall) {
    file("a", "/data/a", 1);
    file("b", "/data/b", 1);
    group("good", ClusterType::ExactDuplicate, {"a", "b"}, "a");
    group("broken", ClusterType::PerceptualDuplicate, {"a", "nope"}, "a");
    save();
    const auto built = build_review_findings(*store, "bundle.test");
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().kind(), ReviewError::Kind::InconsistentData);
    EXPECT_EQ(built.error().message(),
              "inconsistent review data: cluster broken references missing file node nope");
}

// In every row but the last, the group that should come first has the id that sorts later, so a
// pass cannot come from the id. The rows on type and member count also give it the lower
// confidence, for the same reason.
TEST(ClusterSortKey, TypeThenSizeThenConfidenceThenId) {
    const auto cluster = [](std::string id, ClusterType type, std::size_t members,
                            double confidence) {
        graph::ClusterNode c;
        c.id = graph::NodeId{std::move(id)};
        c.cluster_type = type;
        // Only the number of members matters to the order, so they are left as default ids.
        c.members.resize(members);
        c.confidence = confidence;
        return c;
    };
    // With plain < and > a NaN is neither before nor after any number, which would leave a sort
    // without a consistent order. The key must give it a fixed place, here ahead of 1.0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::string_view name;
        graph::ClusterNode first, second;
    } rows[] = {
        {"exact before perceptual", cluster("z", ClusterType::ExactDuplicate, 2, 0.1),
         cluster("a", ClusterType::PerceptualDuplicate, 9, 0.9)},
        {"migration family before backup family",
         cluster("z", ClusterType::MigrationFamily, 2, 0.1),
         cluster("a", ClusterType::BackupFamily, 2, 0.9)},
        {"backup family before semantic", cluster("z", ClusterType::BackupFamily, 2, 0.1),
         cluster("a", ClusterType::SemanticDuplicate, 2, 0.9)},
        {"temporal before audio", cluster("z", ClusterType::TemporalGroup, 2, 0.1),
         cluster("a", ClusterType::AudioByBpm, 2, 0.9)},
        {"more members first", cluster("z", ClusterType::ExactDuplicate, 3, 0.1),
         cluster("a", ClusterType::ExactDuplicate, 2, 0.9)},
        {"higher confidence first", cluster("z", ClusterType::ExactDuplicate, 2, 0.9),
         cluster("a", ClusterType::ExactDuplicate, 2, 0.1)},
        {"NaN has a place", cluster("z", ClusterType::ExactDuplicate, 2, nan),
         cluster("a", ClusterType::ExactDuplicate, 2, 1.0)},
        {"then id", cluster("a", ClusterType::ExactDuplicate, 2, 0.5),
         cluster("b", ClusterType::ExactDuplicate, 2, 0.5)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both directions are checked, because a sort needs the reversed comparison to give the
        // opposite answer.
        EXPECT_TRUE(cluster_sort_key(row.first, row.second) < 0);
        EXPECT_TRUE(cluster_sort_key(row.second, row.first) > 0);
    }
    // A NaN is not equal to itself under ==, yet a group must still compare equal to itself here.
    const graph::ClusterNode same = cluster("a", ClusterType::ExactDuplicate, 2, nan);
    EXPECT_TRUE(cluster_sort_key(same, same) == 0);
}

TEST(ReviewKinds, NamesOfEachKind) {
    // The three spellings serve different places: the display text begins the standard rationale,
    // the word is part of finding and action ids, and the JSON form includes its quotes. Ids are
    // stored with decisions, so a changed word would no longer match the records already kept.
    const struct {
        ReviewFindingKind kind;
        std::string_view display, word, json;
    } rows[] = {
        {ReviewFindingKind::ExactDuplicate, "Exact Duplicate", "exact_duplicate",
         "\"ExactDuplicate\""},
        {ReviewFindingKind::PerceptualDuplicate, "Perceptual Duplicate", "perceptual_duplicate",
         "\"PerceptualDuplicate\""},
        {ReviewFindingKind::MigrationArtifact, "Migration Artifact", "migration_artifact",
         "\"MigrationArtifact\""},
        {ReviewFindingKind::BackupArtifact, "Backup Artifact", "backup_artifact",
         "\"BackupArtifact\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        EXPECT_EQ(display_text(row.kind), row.display);
        EXPECT_EQ(identifier_word(row.kind), row.word);
        EXPECT_EQ(record::to_json(row.kind).value(), row.json);
    }
}

// The planner takes the ids alone: those of the findings, in their order,
// whatever the answers, and the same failure.
TEST_F(Review, OpenReviewIdsAreThoseOfTheFindingsInTheirOrder) {
    // Three of these answers close their finding and the Skip does not, so both effects on the
    // list of ids are covered.
    const std::pair<std::string_view, Decision> answers[] = {
        {"cluster:exact_duplicate:c-exact", Decision::Delete},
        {"cluster:exact_duplicate:c-nocanon", Decision::Keep},
        {"cluster:perceptual_duplicate:p-none", Decision::Skip},
        {"file:backup_artifact:b2", Decision::Delete},
    };
    fill();
    const std::vector<ReviewFinding> all = findings();
    // Round 0 compares the two lists before any answer; each later round adds one, with
    // answers[answered - 1] as the newest. The upper bound is inclusive so that the state after
    // the last answer is compared too.
    for (std::size_t answered = 0; answered <= std::size(answers); ++answered) {
        SCOPED_TRACE(answered);
        if (answered > 0) {
            const auto& [id, decision] = answers[answered - 1];
            ASSERT_TRUE(record_decision(*store, find(all, id), decision, {}));
        }
        // The tables are read again in each round, after the decision is stored, so that they
        // include it.
        const auto tables = read_review_tables(*store);
        ASSERT_TRUE(tables.has_value());
        EXPECT_EQ(open_review_ids(*tables), ids());
    }

    // Added on top of the filled store: e1 exists and "nope" does not. Reading the tables still
    // succeeds, and the gap is found only when the ids are worked out from them.
    group("broken", ClusterType::PerceptualDuplicate, {"e1", "nope"}, "e1");
    save();
    const auto tables = read_review_tables(*store);
    ASSERT_TRUE(tables.has_value());
    const auto failed = open_review_ids(*tables);
    ASSERT_FALSE(failed.has_value());
    // Compares the whole error, so both routes must fail with the same kind and the same message.
    EXPECT_EQ(failed.error(), build_review_findings(*store, "bundle.test").error());
}

// The quarantine test reads the text: it must agree with a walk over the
// components std::filesystem::path makes of it.
TEST(InQuarantine, AgreesWithTheComponentsOfTheLibraryPath) {
    // The name counts only as a whole component with the same letter case. The near misses have
    // extra characters before or after it, one letter too few, or capitals. In
    // "/a/x.quillmoor-quarantine/.quillmoor-quarantine" the first occurrence is a false one and
    // the second is real, so a text search must go on after a failed match.
    const std::string_view texts[] = {
        "",
        ".quillmoor-quarantine",
        "/.quillmoor-quarantine",
        "/home/u/.quillmoor-quarantine/a.jpg",
        "/home/u/.quillmoor-quarantine",
        "/home/u/.quillmoor-quarantine/",
        "relative/.quillmoor-quarantine//x",
        "//.quillmoor-quarantine",
        "/home/u/x.quillmoor-quarantine/a",
        "/home/u/.quillmoor-quarantinex/a",
        "/home/u/.quillmoor-quarantine.old/a",
        "/home/u/..quillmoor-quarantine/a",
        "/home/u/.quillmoor-quarantin/a",
        "/a/.quillmoor-quarantine.quillmoor-quarantine/b",
        "/a/x.quillmoor-quarantine/.quillmoor-quarantine",
        "/home/u/.Quillmoor-Quarantine/a",
        "/home/u/./.quillmoor-quarantine/./a",
    };
    for (const std::string_view text : texts) {
        SCOPED_TRACE(text);
        const path library(text);
        // The expected answer is computed from the library's own components, so a new text can be
        // added to the table without stating its result.
        const bool expected = std::ranges::any_of(
            library, [](const path& component) { return component == ".quillmoor-quarantine"; });
        // Both overloads are held to the same answer, the one taking a library path and the one
        // taking a TextPath.
        EXPECT_EQ(in_quarantine(library), expected);
        EXPECT_EQ(in_quarantine(TextPath(text)), expected);
    }
}

}  // namespace
}  // namespace zorvin::review
