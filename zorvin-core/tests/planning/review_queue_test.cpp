// The review queue kept in the scan database: the same findings as a
// rebuild, answers single and bulk, and taking an answer back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/review_graph.hpp"
#include "zorvin/planning/review.hpp"

namespace zorvin::review {
namespace {

using classifier::Classification;
using graph::ClusterType;
using std::filesystem::path;

// The queue calls and the rebuilds they are compared with are given this same name, so a
// difference between the two cannot come from the bundle.
constexpr std::string_view kBundle = "bundle.test";

// Each test fills the graph, saves it, and then works through the queue functions, with
// `build_review_findings` as the independent answer to compare with. The helpers unwrap results
// with `value()`, so a failed call ends the test by an exception instead of passing a half-made
// result on.
class ReviewQueue : public testing::ReviewGraph {
  protected:
    // Pairs of a library and its copy under /lib/backup, a group wholly
    // inside the backup, a group of three with two copies inside, one whose
    // keeper is inside, one with a protected copy inside, and an artifact.
    void fill() {
        // The sizes differ by one byte (100, 101, 102), so a byte total shows which pairs went
        // into it.
        for (int i = 0; i < 3; ++i) {
            const std::string n = std::to_string(i);
            file("o" + n, "/lib/photos/" + n + ".jpg", 100 + i);
            file("c" + n, "/lib/backup/photos/" + n + ".jpg", 100 + i);
            group("pair" + n, ClusterType::ExactDuplicate, {"o" + n, "c" + n}, "o" + n);
        }
        file("w1", "/lib/backup/a/x.bin", 40);
        file("w2", "/lib/backup/b/x.bin", 40);
        // Both members lie under the backup folder, so a rule for that folder would leave no copy
        // outside. The by-folder tests expect this group to stay open.
        group("inside", ClusterType::ExactDuplicate, {"w1", "w2"}, "w1");
        file("t1", "/lib/photos/t.jpg", 30);
        file("t2", "/lib/backup/t.jpg", 30);
        file("t3", "/lib/backup/old/t.jpg", 30);
        group("three", ClusterType::ExactDuplicate, {"t1", "t2", "t3"}, "t1");
        file("k1", "/lib/backup/k.jpg", 20);
        file("k2", "/lib/photos/k.jpg", 20);
        file("k3", "/lib/zz/k.jpg", 20);
        // k2 and k3 both lie outside the backup, so a folder rule has to choose between them when
        // the keeper k1 is taken.
        group("keeper-inside", ClusterType::ExactDuplicate, {"k1", "k2", "k3"}, "k1");
        file("s1", "/lib/photos/s.kdbx", 10);
        file("s2", "/lib/backup/s.kdbx", 10, /*sacred=*/true);
        file("s3", "/lib/backup/s2.kdbx", 10);
        group("sacred", ClusterType::ExactDuplicate, {"s1", "s2", "s3"}, "s1", true);
        file("n1", "/lib/photos/n.bin", 5);
        file("n2", "/lib/backup/n.bin", 5);
        group("no-keeper", ClusterType::ExactDuplicate, {"n1", "n2"}, std::nullopt);
        artifact("b1", "/lib/backup/old.tar", 500, Classification::BackupSnapshot);
        save();
    }

    // The default limit is well above the nine findings `fill` makes (eight groups and one
    // artifact), so a call without a limit returns the whole open queue. A failed read is reported
    // and gives an empty list.
    std::vector<ReviewFinding> head(std::size_t limit = 100) {
        auto found = queue_head(*store, kBundle, limit);
        EXPECT_TRUE(found.has_value()) << found.error().message();
        return found.value_or(std::vector<ReviewFinding>{});
    }

    std::vector<std::string> head_ids(std::size_t limit = 100) {
        std::vector<std::string> ids;
        for (const ReviewFinding& f : head(limit))
            ids.push_back(f.item.id);
        return ids;
    }

    // This also builds the queue when there is none, which the test of the open ids relies on:
    // `queued_open_ids` gives nothing before this call and a list after it.
    QueueCounts counts() { return ensure_review_queue(*store, kBundle).value(); }

    // The result has two layers: the outer one fails on an error, the inner one is empty when the
    // finding is no longer open. This helper expects both to be filled, so a test that wants the
    // empty case calls `answer_finding` itself.
    AnswerRecord answer(std::string_view review_id, Decision decision) {
        auto answered = answer_finding(*store, kBundle, review_id, decision, std::nullopt);
        EXPECT_TRUE(answered.has_value() && answered->has_value());
        return answered.value().value();
    }

    std::optional<UserDecision> stored(std::string_view review_id) {
        return store->user_decision(review_id).value();
    }

    static std::vector<std::string> ids_of(const std::vector<ReviewFinding>& findings) {
        std::vector<std::string> ids;
        for (const ReviewFinding& f : findings)
            ids.push_back(f.item.id);
        return ids;
    }

    // Both conditions must hold, the folder and the kind, so the backup artifact is left out
    // although its path is inside the folder.
    const BulkRule kBackup{path("/lib/backup"), ReviewFindingKind::ExactDuplicate};
};

// The findings without the moment they were built.
std::vector<ReviewFinding> undated(std::vector<ReviewFinding> findings) {
    // Two builds of the same finding carry different moments and would never compare equal. The
    // list is taken by value, so the caller's findings keep their dates.
    for (ReviewFinding& f : findings)
        f.item.created_at = {};
    return findings;
}

// What the open findings of a rebuild add up to, counted one by one.
QueueTotals recount(const std::vector<ReviewFinding>& findings) {
    // The four kinds are entered first, with zero counts and in a fixed order, because the totals
    // are compared as a whole: a kind without findings must still be present, and `kinds[3]` is
    // read by position.
    QueueTotals totals;
    for (const ReviewFindingKind kind :
         {ReviewFindingKind::ExactDuplicate, ReviewFindingKind::PerceptualDuplicate,
          ReviewFindingKind::MigrationArtifact, ReviewFindingKind::BackupArtifact})
        totals.kinds.push_back({kind, 0});
    for (const ReviewFinding& f : findings) {
        const FindingTally tally = tally_of(f);
        totals.recoverable_bytes += f.recoverable_bytes;
        totals.sacred += f.contains_sacred ? 1 : 0;
        for (KindCount& k : totals.kinds)
            k.findings += k.kind == f.kind ? 1 : 0;
        // Video and images are separate flags, each counted by itself, while the third group is
        // decided by the same filter function the queue offers.
        totals.video += tally.video ? 1 : 0;
        totals.images += tally.images ? 1 : 0;
        totals.other += passes(tally, MediaFilter::Other) ? 1 : 0;
    }
    return totals;
}

TEST_F(ReviewQueue, ItsTotalsAreThoseOfTheOpenFindingsAsAnswersComeAndGo) {
    fill();
    // The totals arrive together with a page, yet they are compared with a recount of every open
    // finding, so they must not depend on what that page holds.
    const auto totals_now = [&] {
        return queue_page(*store, kBundle, MediaFilter::All, 0, 1).value().totals;
    };
    const QueueTotals start = recount(build_review_findings(*store, kBundle).value());
    EXPECT_EQ(start.sacred, 1u);
    EXPECT_EQ(start.kinds[3].findings, 1u);  // the backup artifact
    // These are the groups of .jpg files: the three pairs, "three" and "keeper-inside". The .bin,
    // .kdbx and .tar findings do not count as images.
    EXPECT_EQ(start.images, 5u);
    EXPECT_EQ(totals_now(), start);
    const AnswerRecord bulk = record_bulk_answer(*store, kBundle, kBackup).value();
    ASSERT_FALSE(bulk.decisions.empty());
    // The bulk answer leaves two findings open, "inside" and the artifact. Skipping the first
    // keeps it open, so the next line still finds the artifact at the back and closes it.
    const std::string skipped = answer(head_ids().front(), Decision::Skip).answer_id;
    const std::string kept = answer(head_ids().back(), Decision::Keep).answer_id;
    EXPECT_EQ(totals_now(), recount(head()));
    // Without this check, totals that never moved could go unnoticed.
    EXPECT_NE(totals_now(), start);
    // Taken back, last answer first: the totals are those of the findings open again.
    for (const std::string& id : {kept, skipped, bulk.answer_id}) {
        ASSERT_TRUE(take_back_answer(*store, id));
        EXPECT_EQ(totals_now(), recount(head()));
    }
    EXPECT_EQ(totals_now(), start);
}

TEST_F(ReviewQueue, ItsOpenIdsAreThoseOfARebuildWhileItIsKept) {
    fill();
    // This path reads the review tables afresh and does not use the queue, so it can serve as the
    // reference.
    const auto rebuilt_ids = [&] { return open_review_ids(read_review_tables(*store).value()); };
    // An ASSERT in here leaves only the lambda, not the test, so the label tells which step went
    // wrong.
    const auto expect_current = [&](std::string_view after) {
        const auto queued = queued_open_ids(*store);
        ASSERT_TRUE(queued.has_value()) << queued.error().message();
        ASSERT_TRUE(queued->has_value()) << after;
        EXPECT_EQ(**queued, rebuilt_ids().value()) << after;
    };
    EXPECT_EQ(queued_open_ids(*store).value(), std::nullopt);  // none built yet
    // Called for its effect: it builds the queue.
    counts();
    expect_current("built");
    const AnswerRecord bulk = record_bulk_answer(*store, kBundle, kBackup).value();
    expect_current("bulk");
    const std::string skipped = answer(head_ids().front(), Decision::Skip).answer_id;
    expect_current("skip");
    const std::string kept = answer(head_ids().back(), Decision::Keep).answer_id;
    expect_current("keep");
    for (const std::string& id : {kept, skipped, bulk.answer_id}) {
        ASSERT_TRUE(take_back_answer(*store, id));
        expect_current("taken back");
    }
    // A decision written past the queue drops it: the ids are no longer its to give.
    ASSERT_TRUE(record_decision(*store, head().front(), Decision::Keep, std::nullopt));
    EXPECT_EQ(queued_open_ids(*store).value(), std::nullopt);
}

TEST_F(ReviewQueue, HoldsTheFindingsARebuildGivesInTheirOrder) {
    fill();
    // The decision is written before any queue exists, so the build has to take stored decisions
    // into account: eight findings stay open and one decision is counted.
    ASSERT_TRUE(record_decision(*store, build_review_findings(*store, kBundle)->front(),
                                Decision::Keep, std::nullopt));
    const auto rebuilt = build_review_findings(*store, kBundle).value();
    EXPECT_EQ(undated(head()), undated(rebuilt));
    EXPECT_EQ(ids_of(head(2)), (std::vector<std::string>{rebuilt[0].item.id, rebuilt[1].item.id}));
    EXPECT_EQ(counts(), (QueueCounts{rebuilt.size(), 1}));
}

TEST_F(ReviewQueue, AnAnswerStoresWhatRecordDecisionStoresAndMovesTheQueue) {
    fill();
    // This copy is taken before any answer, so `first` stays valid and unchanged while the queue
    // moves on.
    const std::vector<ReviewFinding> before = head();
    const ReviewFinding& first = before.front();
    const AnswerRecord skip = answer(first.item.id, Decision::Skip);
    EXPECT_EQ(head_ids(1), std::vector<std::string>{first.item.id});  // Skip stays at the head
    EXPECT_EQ(skip.counts, (QueueCounts{before.size(), 1}));

    const AnswerRecord quarantined = answer(first.item.id, Decision::Delete);
    // The moment is set when the answer is made, so it is copied over from the result; every other
    // field must match what `decision_for` gives.
    UserDecision expected = decision_for(first, Decision::Delete, std::nullopt);
    expected.decided_at = quarantined.decisions.front().decided_at;
    EXPECT_EQ(quarantined.decisions, std::vector<UserDecision>{expected});
    EXPECT_EQ(stored(first.item.id), expected);
    // The Delete replaces the Skip under the same review id, so the decisions stay at 1 while the
    // open findings go from 9 to 8.
    EXPECT_EQ(quarantined.counts, (QueueCounts{before.size() - 1, 1}));
    EXPECT_EQ(head_ids(1), std::vector<std::string>{before[1].item.id});
    // A closed finding is answered no more.
    EXPECT_EQ(answer_finding(*store, kBundle, first.item.id, Decision::Keep, std::nullopt).value(),
              std::nullopt);
    // What the queue holds is what a rebuild gives.
    EXPECT_EQ(undated(head()), undated(build_review_findings(*store, kBundle).value()));
}

TEST_F(ReviewQueue, ByFolderQuarantinesTheCopiesInsideAndKeepsTheOthers) {
    fill();
    const std::size_t open = head().size();
    // The preview runs first, on the untouched queue, so its files and bytes can be held against
    // those of the real answer.
    const AnswerRecord preview = preview_bulk_answer(*store, kBundle, kBackup).value();
    const AnswerRecord done = record_bulk_answer(*store, kBundle, kBackup).value();
    EXPECT_EQ(preview.files, done.files);
    EXPECT_EQ(preview.bytes, done.bytes);
    EXPECT_TRUE(preview.answer_id.empty());
    EXPECT_FALSE(done.answer_id.empty());

    struct Expected {
        std::string review_id;
        std::vector<path> quarantined;
        path kept;
    };
    // The quarantined paths are compared in path order, not member order: in "three", old/t.jpg
    // comes before t.jpg although t2 is listed first. "no-keeper" is answered too, because the
    // copy outside the folder serves as the one to keep.
    const std::vector<Expected> table{
        {"cluster:exact_duplicate:pair0", {"/lib/backup/photos/0.jpg"}, "/lib/photos/0.jpg"},
        {"cluster:exact_duplicate:pair1", {"/lib/backup/photos/1.jpg"}, "/lib/photos/1.jpg"},
        {"cluster:exact_duplicate:pair2", {"/lib/backup/photos/2.jpg"}, "/lib/photos/2.jpg"},
        {"cluster:exact_duplicate:three",
         {"/lib/backup/old/t.jpg", "/lib/backup/t.jpg"},
         "/lib/photos/t.jpg"},
        // The keeper was inside: the first member outside is kept instead.
        {"cluster:exact_duplicate:keeper-inside", {"/lib/backup/k.jpg"}, "/lib/photos/k.jpg"},
        // The protected copy inside stays where it is.
        {"cluster:exact_duplicate:sacred", {"/lib/backup/s2.kdbx"}, "/lib/photos/s.kdbx"},
        {"cluster:exact_duplicate:no-keeper", {"/lib/backup/n.bin"}, "/lib/photos/n.bin"},
    };
    // Checking the size as well rules out an answer to a group the table does not name.
    EXPECT_EQ(done.decisions.size(), table.size());
    std::uint64_t files = 0;
    for (const Expected& row : table) {
        SCOPED_TRACE(row.review_id);
        const auto decision = stored(row.review_id);
        ASSERT_TRUE(decision);
        EXPECT_EQ(decision->decision, Decision::Delete);
        EXPECT_EQ(decision->paths_affected, row.quarantined);
        EXPECT_EQ(decision->canonical_path, row.kept);
        EXPECT_EQ(decision->id, "decision:" + row.review_id);
        files += row.quarantined.size();
    }
    EXPECT_EQ(done.files, files);
    // The eight files come to 398 bytes. "three" counts 30 twice for its two copies inside, and
    // "sacred" counts 10 once because the protected copy is not taken.
    EXPECT_EQ(done.bytes, 100u + 101 + 102 + 30 + 30 + 20 + 10 + 5);
    // The group wholly inside and the artifact stay open; nothing else changed.
    EXPECT_EQ(head_ids(), (std::vector<std::string>{"cluster:exact_duplicate:inside",
                                                    "file:backup_artifact:b1"}));
    // Nine findings were open and seven were answered, so two remain open and seven decisions are
    // stored.
    EXPECT_EQ(done.counts, (QueueCounts{open - table.size(), table.size()}));
    EXPECT_FALSE(stored("cluster:exact_duplicate:inside"));
}

TEST_F(ReviewQueue, ABulkAnswerPassesOverTheFindingsClosedBetweenTheOpenOnes) {
    fill();
    const std::vector<std::string> start = head_ids();
    answer("cluster:exact_duplicate:pair1", Decision::Keep);
    answer("cluster:exact_duplicate:three", Decision::Delete);
    const AnswerRecord done = record_bulk_answer(*store, kBundle, kBackup).value();
    std::vector<std::string> answered;
    for (const UserDecision& d : done.decisions)
        answered.push_back(d.review_id);
    std::vector<std::string> expected;
    // The artifact drops out by its "file:" prefix. Five groups are left, in the order they had at
    // the start, and the comparison below checks that order too.
    for (const std::string& id : start)
        if (id.starts_with("cluster:") && id != "cluster:exact_duplicate:pair1" &&
            id != "cluster:exact_duplicate:three" && id != "cluster:exact_duplicate:inside")
            expected.push_back(id);
    EXPECT_EQ(answered, expected);
    EXPECT_EQ(stored("cluster:exact_duplicate:pair1")->decision, Decision::Keep);
    // Five bulk decisions and the two single ones before them make seven; "inside" and the
    // artifact are the two still open.
    EXPECT_EQ(done.counts, (QueueCounts{2, expected.size() + 2}));
}

TEST_F(ReviewQueue, AQueueKeptInAnEarlierLayoutIsBuiltAgain) {
    fill();
    // As an earlier build left it: its state row, a finding under its old
    // prefixes, open and closed.
    store::ReviewChange earlier;
    earlier.put = {{"state", R"({"counts":{"open":1,"decisions":0},"answers":0})"},
                   {"open:0:00000000000000000000:cluster:exact_duplicate:gone", "{}"},
                   {"closed:0:00000000000000000001:cluster:exact_duplicate:old", "{}"}};
    ASSERT_TRUE(store->apply_review_change(earlier));
    // `head()` is what sets off the new build, so the rows must be looked at after it.
    EXPECT_EQ(undated(head()), undated(build_review_findings(*store, kBundle).value()));
    std::vector<std::string> left;
    // The empty prefix visits the rows of every layout. Keys are copied into strings, so the list
    // does not depend on the views handed to the callback.
    ASSERT_TRUE(store->visit_review_rows("", [&](std::string_view key, std::string_view) {
        if (key == "state" || key.find(":gone") != std::string_view::npos ||
            key.starts_with("closed:"))
            left.emplace_back(key);
        return true;
    }));
    EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(ReviewQueue, ByKindAnswersWhatEachCardSuggests) {
    fill();
    const AnswerRecord done =
        record_bulk_answer(*store, kBundle,
                           BulkRule{std::nullopt, ReviewFindingKind::ExactDuplicate})
            .value();
    // Every exact group with a keeper; the one without stays open, and so
    // does the artifact of another kind.
    EXPECT_EQ(done.decisions.size(), 7u);
    EXPECT_EQ(head_ids(), (std::vector<std::string>{"cluster:exact_duplicate:no-keeper",
                                                    "file:backup_artifact:b1"}));
    EXPECT_EQ(stored("cluster:exact_duplicate:three")->paths_affected,
              (std::vector<path>{"/lib/backup/old/t.jpg", "/lib/backup/t.jpg"}));
}

TEST_F(ReviewQueue, TakingBackRestoresTheQueueAndTheDecisionsBefore) {
    fill();
    const std::vector<ReviewFinding> start = head();
    const std::string first = start.front().item.id;
    answer(first, Decision::Skip);
    // Saved now because the bulk answer overwrites this decision; it is compared again once that
    // answer is taken back.
    const auto skipped = stored(first);
    const AnswerRecord bulk = record_bulk_answer(*store, kBundle, kBackup).value();
    const AnswerRecord single = answer("cluster:exact_duplicate:inside", Decision::Keep);

    // Only the last answer standing can be taken back.
    EXPECT_EQ(take_back_answer(*store, bulk.answer_id).error().kind(),
              ReviewError::Kind::NotLastAnswer);
    const AnswerRecord undone = take_back_answer(*store, single.answer_id).value();
    EXPECT_EQ(undone.decisions.size(), 1u);
    EXPECT_FALSE(stored("cluster:exact_duplicate:inside"));
    EXPECT_EQ(head_ids().front(), "cluster:exact_duplicate:inside");

    // Allowed now that the single answer is gone. `value()` makes the test fail here if it is
    // still refused.
    take_back_answer(*store, bulk.answer_id).value();
    EXPECT_EQ(undated(head()), undated(start));
    EXPECT_EQ(stored(first), skipped);  // the Skip it replaced is back
    // All nine findings are open again, and the one decision counted is the Skip, which was not
    // taken back.
    EXPECT_EQ(counts(), (QueueCounts{start.size(), 1}));
    // An answer can be taken back once; its id is refused after that.
    EXPECT_FALSE(take_back_answer(*store, bulk.answer_id));
}

TEST_F(ReviewQueue, AnyOtherWriterDropsItAndTheNextCallBuildsItAgain) {
    fill();
    const std::vector<ReviewFinding> start = head();
    const AnswerRecord answered = answer(start.front().item.id, Decision::Delete);
    // A decision written past the queue, then a new group: both are seen.
    ASSERT_TRUE(record_decision(*store, start[1], Decision::Keep, std::nullopt));
    file("x1", "/lib/x/1", 1000);
    file("x2", "/lib/x/2", 1000);
    group("new", ClusterType::ExactDuplicate, {"x1", "x2"}, "x1");
    save();
    EXPECT_EQ(undated(head()), undated(build_review_findings(*store, kBundle).value()));
    // With 1000 bytes per file the new group is larger than the other duplicate groups and is
    // expected in front of them.
    EXPECT_EQ(head_ids(1), std::vector<std::string>{"cluster:exact_duplicate:new"});
    // The answer made before cannot be taken back once the queue was rebuilt.
    EXPECT_FALSE(take_back_answer(*store, answered.answer_id));
    ASSERT_TRUE(store->clear_all());
    // An emptied store still gives a valid queue, with no findings and no decisions left over from
    // before, rather than an error.
    EXPECT_EQ(head(), std::vector<ReviewFinding>{});
    EXPECT_EQ(counts(), (QueueCounts{0, 0}));
}

}  // namespace
}  // namespace zorvin::review
