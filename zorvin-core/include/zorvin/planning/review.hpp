// Review: the open questions a finished scan raises, and the user's answers.
//
// A finding is raised for every exact or perceptual duplicate group of two or
// more files, and for every scanned migration artifact or backup snapshot that
// is in no such group. The user answers Keep, Delete or Skip; the answer is
// stored in the scan database (`UserDecision`, zorvin/graph/user_decision.hpp), a
// finding answered Keep or Delete is no longer offered, and the quarantine
// planner (zorvin/planning/planner.hpp) turns the Delete answers into a plan.
//
// Files under a quarantine folder (a component named ".quillmoor-quarantine")
// are never the subject of a finding nor of a candidate action: a rescan that
// sees them must not offer them again. Every planner leaves them alone too.
//
// build_review_findings rebuilds the findings from an open GraphStore the
// caller holds; the review queue below keeps them in the database once built. A protected (sacred)
// file is shown among a finding's members but never among the paths a Delete would act on, so no
// answer can name one.
//
// Stateless; every call returns when its work is done (the store's
// listings decode, and a review queue's build encodes, on the worker pool
// meanwhile). The records are plain
// values. Write them with plan::to_json (they hold planned actions).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvin/base/paths.hpp"
#include "zorvin/base/record.hpp"
#include "zorvin/base/timefmt.hpp"
#include "zorvin/graph/assessment.hpp"
#include "zorvin/graph/classifier.hpp"
#include "zorvin/graph/graph.hpp"
#include "zorvin/graph/store.hpp"
#include "zorvin/graph/user_decision.hpp"
#include "zorvin/planning/plan.hpp"

namespace zorvin::review {

// "Exact Duplicate", "Backup Artifact", ...
std::string_view display_text(ReviewFindingKind kind);
// "exact_duplicate", "backup_artifact", ...: the word inside review ids.
std::string_view identifier_word(ReviewFindingKind kind);

// Why an item needs a person. Findings use LowConfidence, MixedSacredCluster,
// AmbiguousCanonical and PolicyEscalation.
enum class ReviewReason {
    LowConfidence,
    CompetingClassifications,
    MixedSacredCluster,
    ModelAbstention,
    AmbiguousCanonical,
    UnknownFileType,
    PolicyEscalation,
};

enum class RiskBand { Low, Medium, High, Critical };

// The action risk of the same name as a band.
plan::RiskLevel risk_level_of(RiskBand band);

struct CompetingHypothesis {
    classifier::Classification classification = classifier::Classification::Unknown;
    double confidence = 0.0;
    std::vector<assessment::EvidenceAtom> evidence;

    friend bool operator==(const CompetingHypothesis&, const CompetingHypothesis&) = default;
};

// How an item was resolved; the findings built here never carry one.
struct ReviewResolution {
    timefmt::UtcInstant resolved_at;
    std::optional<classifier::Classification> chosen_classification;
    std::optional<std::string> chosen_action;
    std::optional<std::string> reviewer_notes;

    friend bool operator==(const ReviewResolution&, const ReviewResolution&) = default;
};

struct ReviewItem {
    std::string id;      // the review id: "cluster:{word}:{cluster}" or "file:{word}:{node}"
    std::string run_id;  // "volume:" + the volume id of the file it is about
    std::string node_or_cluster_id;
    ReviewReason reason = ReviewReason::PolicyEscalation;
    std::vector<CompetingHypothesis> competing_hypotheses;
    std::string recommended_human_question;
    std::string associated_bundle;
    RiskBand risk_band = RiskBand::Low;
    // What acting on the finding would do, held back until a person decides:
    // Quarantine actions without target or inverse, ids "planned:{cluster}:{n}"
    // or "planned:{word}:{node}", one per unprotected member other than the
    // canonical copy (in a group with no keeper named, every unprotected
    // member, though nothing is actionable).
    std::vector<plan::PlannedAction> candidate_actions_blocked;
    timefmt::UtcInstant created_at;
    bool resolved = false;
    std::optional<ReviewResolution> resolution;

    friend bool operator==(const ReviewItem&, const ReviewItem&) = default;
};

struct ReviewFinding {
    ReviewItem item;
    ReviewFindingKind kind = ReviewFindingKind::ExactDuplicate;
    std::vector<std::filesystem::path> member_paths;  // every file, by path, each once
    // What a Delete would quarantine: never the canonical copy, never a
    // protected file, each path once. Empty for a group whose canonical id
    // names none of its members (AmbiguousCanonical: acting would quarantine
    // every copy) and for a protected artifact.
    std::vector<std::filesystem::path> actionable_paths;
    std::optional<std::filesystem::path> canonical_path;
    std::uint64_t recoverable_bytes = 0;  // logical bytes of the actionable files
    bool contains_sacred = false;

    friend bool operator==(const ReviewFinding&, const ReviewFinding&) = default;
};

// Why building findings or recording a decision failed.
class ReviewError {
  public:
    enum class Kind { Store, InconsistentData, NotLastAnswer };

    // "store: " + the store error's message.
    static ReviewError store(const store::StoreError& error);
    // "inconsistent review data: " + text.
    static ReviewError inconsistent_data(std::string text);
    // "only the last answer can be taken back: " + the answer id asked for.
    static ReviewError not_last_answer(std::string answer_id);

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::string message() const;

    friend bool operator==(const ReviewError&, const ReviewError&) = default;

  private:
    ReviewError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

// The three tables a review reads, whole.
struct ReviewTables {
    std::vector<graph::FileNode> file_nodes;
    std::vector<UserDecision> decisions;
    std::vector<graph::ClusterNode> clusters;
};

// True when a component of `path` is ".quillmoor-quarantine".
bool in_quarantine(paths::PathView path);

// Lists file nodes, decisions and clusters, in that order; the first store
// failure is returned as it came.
std::expected<ReviewTables, store::StoreError> read_review_tables(const store::GraphStore& store);

// The open findings, each item's associated_bundle set to `bundle_id`; sorted
// by kind (declaration order), then recoverable bytes (descending), then
// review id (bytes); member paths in path order component by component.
// Reason and risk: a group holding a protected file MixedSacredCluster/High;
// else one with no keeper named AmbiguousCanonical (Low exact, Medium
// perceptual); else PolicyEscalation/Low (exact) or LowConfidence/Medium
// (perceptual); an artifact PolicyEscalation, Medium, or High when
// protected. Fails with Store when a listing fails, and with
// InconsistentData ("cluster {} references missing file node {}") when a
// duplicate group names a node that is no file node; then nothing is returned.
std::expected<std::vector<ReviewFinding>, ReviewError> build_review_findings(
    const store::GraphStore& store, std::string_view bundle_id);

// The same from tables already read, with `now` as every item's created_at.
std::expected<std::vector<ReviewFinding>, ReviewError> findings_from_tables(
    const ReviewTables& tables, std::string_view bundle_id, timefmt::UtcInstant now);

// The review ids of the findings findings_from_tables gives, in its order,
// or its failure; no finding is built.
std::expected<std::vector<std::string>, ReviewError> open_review_ids(const ReviewTables& tables);

// The order in which clusters are examined: type rank (exact, perceptual,
// migration family, backup family, semantic, project, temporal, audio by bpm,
// key, genre), then more members first, then higher confidence first (total
// order, so NaN too has a place), then cluster id (bytes).
std::strong_ordering cluster_sort_key(const graph::ClusterNode& a, const graph::ClusterNode& b);

// The decision filter: a finding stays open while no decision, or a Skip, is
// stored for its review id.
bool leaves_open(const UserDecision* stored);

// The decision record_decision stores, not stored: paths_affected and
// canonical_path copied from the finding, decided_at now.
UserDecision decision_for(const ReviewFinding& finding, Decision decision,
                          std::optional<std::string> notes);

// Stores the answer to `finding` (replacing an earlier answer to it) and
// returns it: paths_affected are the finding's actionable paths, the
// decision's own copy, so the quarantine planner acts on what was answered
// even if the finding changes later; decided_at is now. Store failures (a
// path that is not UTF-8 among them) return Store and store nothing.
std::expected<UserDecision, ReviewError> record_decision(store::GraphStore& store,
                                                         const ReviewFinding& finding,
                                                         Decision decision,
                                                         std::optional<std::string> notes);

// A finding with the facts of its members that a bulk answer needs: the
// logical size of each member (in the order of member_paths) and the
// members that are protected.
struct QueuedFinding {
    ReviewFinding finding;
    std::vector<std::uint64_t> member_sizes;
    std::vector<std::filesystem::path> protected_paths;

    friend bool operator==(const QueuedFinding&, const QueuedFinding&) = default;
};

// findings_from_tables with those facts.
std::expected<std::vector<QueuedFinding>, ReviewError> queued_from_tables(
    const ReviewTables& tables, std::string_view bundle_id, timefmt::UtcInstant now);

// The review queue: the findings of a scan built once and kept in its
// database (GraphStore::visit_review_rows), the open ones in the order
// build_review_findings gives, so an answer costs the same however many
// findings there are. Every answer made through it is one transaction that
// stores its decisions, moves the findings it closes out of the queue and
// keeps a record of what it replaced, so the last answer can be taken back.
// The store drops the queue whenever the nodes, clusters or decisions are
// written by anything else (a scan, record_decision); the next call builds
// it again, with created_at the moment it is built.

// How many findings are open, and how many decisions are stored.
struct QueueCounts {
    std::uint64_t open = 0;
    std::uint64_t decisions = 0;

    friend bool operator==(const QueueCounts&, const QueueCounts&) = default;
};

// What a finding adds to the queue's totals. Its media are those of its
// paths (members, actionable paths, canonical path): video when one has a
// video extension (mp4, mov, mkv, m4v, avi, mts, m2ts, webm), images when one
// has an image extension (jpg, jpeg, png, heic, heif, tif, tiff, webp, gif,
// bmp, raw, cr2, nef, arw, dng, orf, rw2), both or neither; extensions
// compared in lower case.
struct FindingTally {
    ReviewFindingKind kind = ReviewFindingKind::ExactDuplicate;
    std::uint64_t recoverable_bytes = 0;
    bool contains_sacred = false;
    bool video = false;
    bool images = false;

    friend bool operator==(const FindingTally&, const FindingTally&) = default;
};

FindingTally tally_of(const ReviewFinding& finding);

// Which findings a page of the queue holds: all, or those whose media are
// video, images, or neither ("other").
enum class MediaFilter { All, Video, Images, Other };

bool passes(const FindingTally& tally, MediaFilter filter);

struct KindCount {
    ReviewFindingKind kind = ReviewFindingKind::ExactDuplicate;
    std::uint64_t findings = 0;

    friend bool operator==(const KindCount&, const KindCount&) = default;
};

// The open findings added up: recoverable bytes (saturating), those that
// contain a protected file, the count of each kind (every kind, in
// declaration order) and of each media filter but All.
struct QueueTotals {
    std::uint64_t recoverable_bytes = 0;
    std::uint64_t sacred = 0;
    std::vector<KindCount> kinds;
    std::uint64_t video = 0;
    std::uint64_t images = 0;
    std::uint64_t other = 0;

    friend bool operator==(const QueueTotals&, const QueueTotals&) = default;
};

// One page of the open findings that pass a filter, in queue order, and what
// the whole queue adds up to; `stats` are the store's counts when the queue
// was built (its nodes and clusters have not changed since: a write to them
// drops the queue). Reads the page's rows and one state row, however many
// findings there are, beside the keys it steps over in the key index to reach
// the page, from whichever end of the list is nearer.
struct QueuePage {
    std::vector<ReviewFinding> findings;
    std::uint64_t passing = 0;  // open findings that pass the filter
    QueueCounts counts;
    QueueTotals totals;
    store::StoreStats stats;
};

std::expected<QueuePage, ReviewError> queue_page(store::GraphStore& store,
                                                 std::string_view bundle_id, MediaFilter filter,
                                                 std::uint64_t offset, std::size_t limit);

// Builds the queue unless the database holds it; its counts either way.
// Fails as build_review_findings does.
std::expected<QueueCounts, ReviewError> ensure_review_queue(store::GraphStore& store,
                                                            std::string_view bundle_id);

// The review ids of the open findings in queue order, the order
// open_review_ids gives them in, when the database holds the queue (every
// other write to its decisions, nodes or clusters drops it); none when it
// does not. Reads the keys of the open list alone, and writes nothing.
std::expected<std::optional<std::vector<std::string>>, ReviewError> queued_open_ids(
    const store::GraphStore& store);

// The first `limit` open findings in queue order (the queue is built when
// missing). Reads only those.
std::expected<std::vector<ReviewFinding>, ReviewError> queue_head(store::GraphStore& store,
                                                                  std::string_view bundle_id,
                                                                  std::size_t limit);

// The open finding `review_id` of the queue, or none.
std::expected<std::optional<ReviewFinding>, ReviewError> open_finding(store::GraphStore& store,
                                                                      std::string_view bundle_id,
                                                                      std::string_view review_id);

// What one answer stored: its id (what take_back_answer names), the
// decisions written (one per finding answered), the files those decisions
// send to quarantine and their logical bytes, and the counts after it.
struct AnswerRecord {
    std::string answer_id;
    std::vector<UserDecision> decisions;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    QueueCounts counts;
};

// Answers the open finding `review_id` as record_decision would (the same
// UserDecision), or gives none when no open finding has that id.
std::expected<std::optional<AnswerRecord>, ReviewError> answer_finding(
    store::GraphStore& store, std::string_view bundle_id, std::string_view review_id,
    Decision decision, std::optional<std::string> notes);

// A rule that answers many open findings of one kind at once, each with
// Delete. With a folder: every finding with a member inside the folder and
// one outside it, quarantining the unprotected members inside and keeping
// the others (the canonical copy when it is outside, else the first member
// outside, in member order, is named canonical_path); a finding wholly inside
// stays open. Without a folder: every finding whose card suggests
// quarantining its copies (it names a canonical copy and has actionable
// paths), answered as a single Delete would be. A finding with nothing to
// quarantine under the rule stays open.
struct BulkRule {
    std::optional<std::filesystem::path> quarantine_under;
    ReviewFindingKind kind = ReviewFindingKind::ExactDuplicate;
};

// What the rule would store, without storing it: the decisions, files and
// bytes (answer_id empty; counts are today's).
std::expected<AnswerRecord, ReviewError> preview_bulk_answer(store::GraphStore& store,
                                                             std::string_view bundle_id,
                                                             const BulkRule& rule);
// Stores it, in one transaction (nothing when no finding matches; then
// answer_id is empty).
std::expected<AnswerRecord, ReviewError> record_bulk_answer(store::GraphStore& store,
                                                            std::string_view bundle_id,
                                                            const BulkRule& rule);

// Takes back the answer `answer_id`, which must be the last one still
// standing (else NotLastAnswer, and nothing changes): every decision it
// wrote is replaced by what was stored before it (or removed), and its
// findings are open again in their place. Returns the decisions taken back
// and the counts after.
std::expected<AnswerRecord, ReviewError> take_back_answer(store::GraphStore& store,
                                                          std::string_view answer_id);

}  // namespace zorvin::review

template <>
struct zorvin::record::DescribeEnum<zorvin::review::ReviewReason> {
    using R = review::ReviewReason;
    static constexpr std::array<std::pair<R, std::string_view>, 7> names{{
        {R::LowConfidence, "LowConfidence"},
        {R::CompetingClassifications, "CompetingClassifications"},
        {R::MixedSacredCluster, "MixedSacredCluster"},
        {R::ModelAbstention, "ModelAbstention"},
        {R::AmbiguousCanonical, "AmbiguousCanonical"},
        {R::UnknownFileType, "UnknownFileType"},
        {R::PolicyEscalation, "PolicyEscalation"},
    }};
};

template <>
struct zorvin::record::DescribeEnum<zorvin::review::RiskBand> {
    using R = review::RiskBand;
    static constexpr std::array<std::pair<R, std::string_view>, 4> names{{
        {R::Low, "Low"},
        {R::Medium, "Medium"},
        {R::High, "High"},
        {R::Critical, "Critical"},
    }};
};

template <>
struct zorvin::record::Describe<zorvin::review::CompetingHypothesis> {
    using H = review::CompetingHypothesis;
    static constexpr std::string_view name = "CompetingHypothesis";
    static constexpr auto fields =
        std::make_tuple(field("classification", &H::classification),
                        field("confidence", &H::confidence), field("evidence", &H::evidence));
};

template <>
struct zorvin::record::Describe<zorvin::review::ReviewResolution> {
    using R = review::ReviewResolution;
    static constexpr std::string_view name = "ReviewResolution";
    static constexpr auto fields = std::make_tuple(
        field("resolved_at", &R::resolved_at),
        field("chosen_classification", &R::chosen_classification),
        field("chosen_action", &R::chosen_action), field("reviewer_notes", &R::reviewer_notes));
};

template <>
struct zorvin::record::Describe<zorvin::review::ReviewItem> {
    using I = review::ReviewItem;
    static constexpr std::string_view name = "ReviewItem";
    static constexpr auto fields = std::make_tuple(
        field("id", &I::id), field("run_id", &I::run_id),
        field("node_or_cluster_id", &I::node_or_cluster_id), field("reason", &I::reason),
        field("competing_hypotheses", &I::competing_hypotheses),
        field("recommended_human_question", &I::recommended_human_question),
        field("associated_bundle", &I::associated_bundle), field("risk_band", &I::risk_band),
        field("candidate_actions_blocked", &I::candidate_actions_blocked),
        field("created_at", &I::created_at), field("resolved", &I::resolved),
        field("resolution", &I::resolution));
};

template <>
struct zorvin::record::Describe<zorvin::review::ReviewFinding> {
    using F = review::ReviewFinding;
    static constexpr std::string_view name = "ReviewFinding";
    static constexpr auto fields = std::make_tuple(
        field("item", &F::item), field("kind", &F::kind), field("member_paths", &F::member_paths),
        field("actionable_paths", &F::actionable_paths),
        field("canonical_path", &F::canonical_path),
        field("recoverable_bytes", &F::recoverable_bytes),
        field("contains_sacred", &F::contains_sacred));
};

template <>
struct zorvin::record::Describe<zorvin::review::QueuedFinding> {
    using Q = review::QueuedFinding;
    static constexpr std::string_view name = "QueuedFinding";
    static constexpr auto fields =
        std::make_tuple(field("finding", &Q::finding), field("member_sizes", &Q::member_sizes),
                        field("protected_paths", &Q::protected_paths));
};

template <>
struct zorvin::record::DescribeEnum<zorvin::review::MediaFilter> {
    using M = review::MediaFilter;
    static constexpr std::array<std::pair<M, std::string_view>, 4> names{{
        {M::All, "all"},
        {M::Video, "video"},
        {M::Images, "images"},
        {M::Other, "other"},
    }};
};

template <>
struct zorvin::record::Describe<zorvin::review::FindingTally> {
    using T = review::FindingTally;
    static constexpr std::string_view name = "FindingTally";
    static constexpr auto fields =
        std::make_tuple(field("kind", &T::kind), field("recoverable_bytes", &T::recoverable_bytes),
                        field("contains_sacred", &T::contains_sacred), field("video", &T::video),
                        field("images", &T::images));
};

template <>
struct zorvin::record::Describe<zorvin::review::KindCount> {
    using K = review::KindCount;
    static constexpr std::string_view name = "KindCount";
    static constexpr auto fields =
        std::make_tuple(field("kind", &K::kind), field("findings", &K::findings));
};

template <>
struct zorvin::record::Describe<zorvin::review::QueueTotals> {
    using T = review::QueueTotals;
    static constexpr std::string_view name = "QueueTotals";
    static constexpr auto fields = std::make_tuple(
        field("recoverable_bytes", &T::recoverable_bytes), field("sacred", &T::sacred),
        field("kinds", &T::kinds), field("video", &T::video), field("images", &T::images),
        field("other", &T::other));
};

template <>
struct zorvin::record::Describe<zorvin::review::QueueCounts> {
    using C = review::QueueCounts;
    static constexpr std::string_view name = "QueueCounts";
    static constexpr auto fields =
        std::make_tuple(field("open", &C::open), field("decisions", &C::decisions));
};
