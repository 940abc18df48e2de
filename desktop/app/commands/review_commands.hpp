// The review commands: `get_findings` answers a scan database's open
// findings, every stored decision and the store's row counts;
// `record_decision` stores the user's Keep, Delete or Skip for one open
// finding and answers it with the number of findings still open.
//
// The findings are the database's review queue (zorvin/planning/review.hpp),
// built on the first call after a scan and kept in the database, so a call
// costs what it reads and writes, however many findings there are. The
// commands of one table share a HeldStore (held_store.hpp): the database
// they answer into stays open between their calls, and the policy bundle
// stays loaded (loaded_bundle.hpp), so an answer costs its reads and its one
// durable commit. `get_findings` writes nothing: it reads through the held
// store when that holds its file, else opens the file read-only. The
// commands run in their own tasks. Beside the two: `get_review_queue` (the
// head of the queue), `get_findings_page` (a page of the open findings and
// what they add up to), `preview_bulk_decision`, `record_bulk_decision` and
// `undo_decision`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/held_store.hpp"
#include "dispatcher.hpp"
#include "finding_paths.hpp"
#include "zorvin/base/record.hpp"
#include "zorvin/graph/store.hpp"
#include "zorvin/planning/review.hpp"

namespace zorvin::desktop::commands {

struct DecisionRequest {
    std::filesystem::path db_path;
    std::string review_id;  // compared byte for byte
    std::string decision;   // keep/delete/skip or k/d/s, any case, blanks around ignored
    std::optional<std::string> notes = {};
};

struct FindingsResponse {
    std::vector<review::ReviewFinding> findings;
    std::vector<review::UserDecision> decisions;
    store::StoreStats stats;
};

// The decision stored and the counts after it; answer_id names the answer
// for `undo_decision`.
struct DecisionResponse {
    review::UserDecision decision;
    std::uint64_t remaining_findings = 0;
    std::string answer_id;
    std::uint64_t decision_count = 0;
};

// `get_review_queue`: the head of the queue, for a screen that shows one
// finding at a time and need not read them all.
struct QueueRequest {
    std::filesystem::path db_path;
    std::uint64_t limit = 0;
};

struct QueueResponse {
    std::vector<review::ReviewFinding> findings;  // at most `limit`, in queue order
    std::uint64_t remaining_findings = 0;         // every open finding
    std::uint64_t decision_count = 0;
};

// `get_findings_page`: the open findings that pass `media`, from `offset`
// (default 0) on, at most `limit` (1 to kFindingsPageMost), in queue order,
// for a screen that lists them a screenful at a time; it costs the page read,
// however many findings there are.
struct FindingsPageRequest {
    std::filesystem::path db_path;
    std::uint64_t limit = 0;
    std::optional<std::uint64_t> offset = {};
    std::optional<review::MediaFilter> media = {};  // all when absent
};

inline constexpr std::uint64_t kFindingsPageMost = 1000;

struct FindingsPageResponse {
    std::vector<review::ReviewFinding> findings;
    std::uint64_t offset = 0;
    std::uint64_t total = 0;               // open findings that pass the filter
    std::uint64_t remaining_findings = 0;  // every open finding
    std::uint64_t decision_count = 0;
    review::QueueTotals totals;  // of every open finding
    store::StoreStats stats;
};

// `preview_bulk_decision` and `record_bulk_decision`: a bulk answer by folder
// (quarantine_under) or by kind (subject_kind, default ExactDuplicate), as
// review::BulkRule describes.
struct BulkDecisionRequest {
    std::filesystem::path db_path;
    std::optional<std::filesystem::path> quarantine_under = {};
    std::optional<review::ReviewFindingKind> subject_kind = {};
};

struct BulkDecisionResponse {
    std::uint64_t findings = 0;            // answered (or, previewed, to be)
    std::uint64_t files = 0;               // sent to quarantine by those answers
    std::uint64_t bytes = 0;               // their logical bytes
    std::optional<std::string> answer_id;  // none for a preview or when nothing matched
    std::uint64_t remaining_findings = 0;
    std::uint64_t decision_count = 0;
};

// `undo_decision`: takes back the last answer, single or bulk.
struct UndoRequest {
    std::filesystem::path db_path;
    std::string answer_id;
};

struct UndoResponse {
    std::uint64_t findings = 0;  // returned to the queue or to their earlier answer
    std::uint64_t remaining_findings = 0;
    std::uint64_t decision_count = 0;
};

// The open findings of the database `store` holds, with the runtime bundle's id.
std::expected<std::vector<review::ReviewFinding>, std::string> load_review_findings(
    const store::GraphStore& store);

// Failures: the store's own, "failed to build findings: …", "failed to read
// decisions: …", "failed to read store stats: …".
std::expected<FindingsResponse, std::string> findings_response_for(
    HeldStore& held, const std::filesystem::path& db_path);

// The finding is looked up among the open ones before the decision text is
// read ("review finding not found: {id}"), then parse_decision; storing fails
// with "failed to persist decision: …".
std::expected<DecisionResponse, std::string> record_review_decision(HeldStore& held,
                                                                    const DecisionRequest& request);

// "failed to read review queue: …" after the store's own failures.
std::expected<QueueResponse, std::string> review_queue_head(HeldStore& held,
                                                            const QueueRequest& request);

// A limit out of range: "limit must be from 1 to 1000: {limit}"; then as
// review_queue_head.
std::expected<FindingsPageResponse, std::string> findings_page(HeldStore& held,
                                                               const FindingsPageRequest& request);

// A relative quarantine_under: "quarantine_under must be an absolute folder: {path}";
// storing fails with "failed to persist decision: …".
std::expected<BulkDecisionResponse, std::string> preview_bulk_decision(
    HeldStore& held, const BulkDecisionRequest& request);
std::expected<BulkDecisionResponse, std::string> record_bulk_decision(
    HeldStore& held, const BulkDecisionRequest& request);

// "failed to take back answer: …" (also when it is not the last answer).
std::expected<UndoResponse, std::string> undo_decision(HeldStore& held, const UndoRequest& request);

// The decision a text names: trimmed, ASCII-lower-cased, then keep/k,
// delete/d or skip/s. Else "unknown decision: {text}. Use keep, delete, or
// skip" with the trimmed, lower-cased text.
std::expected<review::Decision, std::string> parse_decision(std::string_view text);

// How long the commands' database stays open after their last call: a
// person's pause between two answers, and no longer than another process
// waiting for the file should have to wait.
inline constexpr std::chrono::seconds kReviewStoreIdle{5};

// The commands' entries of the dispatcher's table, sharing one HeldStore
// given up `idle` after its last call; `get_findings`, `get_review_queue` and
// `get_findings_page` add the paths of every finding they answer with to
// `shown`.
std::vector<Command> review_commands(std::shared_ptr<FindingPaths> shown,
                                     std::chrono::milliseconds idle = kReviewStoreIdle);

}  // namespace zorvin::desktop::commands

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::DecisionRequest> {
    using R = desktop::commands::DecisionRequest;
    static constexpr std::string_view name = "DecisionRequest";
    static constexpr auto fields =
        std::make_tuple(field("db_path", &R::db_path), field("review_id", &R::review_id),
                        field("decision", &R::decision), field("notes", &R::notes));
    static constexpr auto unknown_keys = UnknownKeys::Skip;
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::FindingsResponse> {
    using R = desktop::commands::FindingsResponse;
    static constexpr std::string_view name = "FindingsResponse";
    static constexpr auto fields =
        std::make_tuple(field("findings", &R::findings), field("decisions", &R::decisions),
                        field("stats", &R::stats));
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::DecisionResponse> {
    using R = desktop::commands::DecisionResponse;
    static constexpr std::string_view name = "DecisionResponse";
    static constexpr auto fields = std::make_tuple(
        field("decision", &R::decision), field("remaining_findings", &R::remaining_findings),
        field("answer_id", &R::answer_id), field("decision_count", &R::decision_count));
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::QueueRequest> {
    using R = desktop::commands::QueueRequest;
    static constexpr std::string_view name = "QueueRequest";
    static constexpr auto fields =
        std::make_tuple(field("db_path", &R::db_path), field("limit", &R::limit));
    static constexpr auto unknown_keys = UnknownKeys::Skip;
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::QueueResponse> {
    using R = desktop::commands::QueueResponse;
    static constexpr std::string_view name = "QueueResponse";
    static constexpr auto fields = std::make_tuple(
        field("findings", &R::findings), field("remaining_findings", &R::remaining_findings),
        field("decision_count", &R::decision_count));
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::FindingsPageRequest> {
    using R = desktop::commands::FindingsPageRequest;
    static constexpr std::string_view name = "FindingsPageRequest";
    static constexpr auto fields =
        std::make_tuple(field("db_path", &R::db_path), field("limit", &R::limit),
                        field("offset", &R::offset), field("media", &R::media));
    static constexpr auto unknown_keys = UnknownKeys::Skip;
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::FindingsPageResponse> {
    using R = desktop::commands::FindingsPageResponse;
    static constexpr std::string_view name = "FindingsPageResponse";
    static constexpr auto fields = std::make_tuple(
        field("findings", &R::findings), field("offset", &R::offset), field("total", &R::total),
        field("remaining_findings", &R::remaining_findings),
        field("decision_count", &R::decision_count), field("totals", &R::totals),
        field("stats", &R::stats));
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::BulkDecisionRequest> {
    using R = desktop::commands::BulkDecisionRequest;
    static constexpr std::string_view name = "BulkDecisionRequest";
    static constexpr auto fields = std::make_tuple(field("db_path", &R::db_path),
                                                   field("quarantine_under", &R::quarantine_under),
                                                   field("subject_kind", &R::subject_kind));
    static constexpr auto unknown_keys = UnknownKeys::Skip;
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::BulkDecisionResponse> {
    using R = desktop::commands::BulkDecisionResponse;
    static constexpr std::string_view name = "BulkDecisionResponse";
    static constexpr auto fields = std::make_tuple(
        field("findings", &R::findings), field("files", &R::files), field("bytes", &R::bytes),
        field("answer_id", &R::answer_id), field("remaining_findings", &R::remaining_findings),
        field("decision_count", &R::decision_count));
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::UndoRequest> {
    using R = desktop::commands::UndoRequest;
    static constexpr std::string_view name = "UndoRequest";
    static constexpr auto fields =
        std::make_tuple(field("db_path", &R::db_path), field("answer_id", &R::answer_id));
    static constexpr auto unknown_keys = UnknownKeys::Skip;
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::UndoResponse> {
    using R = desktop::commands::UndoResponse;
    static constexpr std::string_view name = "UndoResponse";
    static constexpr auto fields = std::make_tuple(
        field("findings", &R::findings), field("remaining_findings", &R::remaining_findings),
        field("decision_count", &R::decision_count));
};
