#include "commands/review_commands.hpp"

#include <algorithm>
#include <limits>

#include "args.hpp"
#include "commands/reply.hpp"
#include "commands/runtime_assets.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::desktop::commands {

std::expected<std::vector<review::ReviewFinding>, std::string> load_review_findings(
    const store::GraphStore& store) {
    const policy::BundleConfig bundle = ZORVIN_TRY(load_runtime_bundle());
    auto findings = review::build_review_findings(store, bundle.bundle.id);
    if (!findings)
        return std::unexpected("failed to build findings: " + findings.error().message());
    return std::move(*findings);
}

namespace {

// The queue's failures as "failed to build findings: …".
template <class T>
std::expected<T, std::string> built(std::expected<T, review::ReviewError> outcome) {
    if (!outcome)
        return std::unexpected("failed to build findings: " + outcome.error().message());
    return std::move(*outcome);
}

template <class T>
std::expected<T, std::string> persisted(std::expected<T, review::ReviewError> outcome) {
    if (!outcome)
        return std::unexpected("failed to persist decision: " + outcome.error().message());
    return std::move(*outcome);
}

std::expected<review::BulkRule, std::string> bulk_rule(const BulkDecisionRequest& request) {
    review::BulkRule rule;
    rule.kind = request.subject_kind.value_or(review::ReviewFindingKind::ExactDuplicate);
    if (request.quarantine_under) {
        if (!request.quarantine_under->is_absolute())
            return std::unexpected("quarantine_under must be an absolute folder: " +
                                   paths::display(*request.quarantine_under));
        rule.quarantine_under = request.quarantine_under;
    }
    return rule;
}

BulkDecisionResponse bulk_response(const review::AnswerRecord& record) {
    BulkDecisionResponse response;
    response.findings = record.decisions.size();
    response.files = record.files;
    response.bytes = record.bytes;
    if (!record.answer_id.empty())
        response.answer_id = record.answer_id;
    response.remaining_findings = record.counts.open;
    response.decision_count = record.counts.decisions;
    return response;
}

// The review queue is the answers' own index, kept in the scan database and
// built on its first use after a scan, so the queue's commands may write it;
// the file is judged a scan database, read-only, before it is opened to write.
std::expected<store::GraphStore, std::string> open_review_store(const std::filesystem::path& path) {
    return open_existing_store(path, StoreUse::Write);
}

}  // namespace

std::expected<FindingsResponse, std::string> findings_response_for(
    const std::filesystem::path& db_path) {
    // Every finding, built from the tables: a read that leaves the file as it
    // was, where the review queue would be written on its first use.
    const store::GraphStore store = ZORVIN_TRY(open_existing_store(db_path));
    FindingsResponse response;
    response.findings = ZORVIN_TRY(load_review_findings(store));
    auto decisions = store.list_user_decisions();
    if (!decisions)
        return std::unexpected("failed to read decisions: " + decisions.error().message());
    response.decisions = std::move(*decisions);
    auto stats = store.stats();
    if (!stats)
        return std::unexpected("failed to read store stats: " + stats.error().message());
    response.stats = *stats;
    return response;
}

std::expected<QueueResponse, std::string> review_queue_head(const QueueRequest& request) {
    store::GraphStore store = ZORVIN_TRY(open_review_store(request.db_path));
    const policy::BundleConfig bundle = ZORVIN_TRY(load_runtime_bundle());
    QueueResponse response;
    const review::QueueCounts counts =
        ZORVIN_TRY(built(review::ensure_review_queue(store, bundle.bundle.id)));
    response.findings =
        ZORVIN_TRY(built(review::queue_head(store, bundle.bundle.id, request.limit)));
    response.remaining_findings = counts.open;
    response.decision_count = counts.decisions;
    return response;
}

std::expected<BulkDecisionResponse, std::string> preview_bulk_decision(
    const BulkDecisionRequest& request) {
    const review::BulkRule rule = ZORVIN_TRY(bulk_rule(request));
    store::GraphStore store = ZORVIN_TRY(open_review_store(request.db_path));
    const policy::BundleConfig bundle = ZORVIN_TRY(load_runtime_bundle());
    return bulk_response(
        ZORVIN_TRY(built(review::preview_bulk_answer(store, bundle.bundle.id, rule))));
}

std::expected<BulkDecisionResponse, std::string> record_bulk_decision(
    const BulkDecisionRequest& request) {
    const review::BulkRule rule = ZORVIN_TRY(bulk_rule(request));
    store::GraphStore store = ZORVIN_TRY(open_review_store(request.db_path));
    const policy::BundleConfig bundle = ZORVIN_TRY(load_runtime_bundle());
    return bulk_response(
        ZORVIN_TRY(persisted(review::record_bulk_answer(store, bundle.bundle.id, rule))));
}

std::expected<UndoResponse, std::string> undo_decision(const UndoRequest& request) {
    store::GraphStore store = ZORVIN_TRY(open_review_store(request.db_path));
    auto taken = review::take_back_answer(store, request.answer_id);
    if (!taken)
        return std::unexpected("failed to take back answer: " + taken.error().message());
    return UndoResponse{taken->decisions.size(), taken->counts.open, taken->counts.decisions};
}

std::expected<review::Decision, std::string> parse_decision(std::string_view text) {
    const std::string word = text::ascii_lower(text::trim_white_space(text));
    if (word == "keep" || word == "k")
        return review::Decision::Keep;
    if (word == "delete" || word == "d")
        return review::Decision::Delete;
    if (word == "skip" || word == "s")
        return review::Decision::Skip;
    return std::unexpected("unknown decision: " + word + ". Use keep, delete, or skip");
}

std::expected<DecisionResponse, std::string> record_review_decision(
    const DecisionRequest& request) {
    store::GraphStore store = ZORVIN_TRY(open_review_store(request.db_path));
    const policy::BundleConfig bundle = ZORVIN_TRY(load_runtime_bundle());
    const auto open =
        ZORVIN_TRY(built(review::open_finding(store, bundle.bundle.id, request.review_id)));
    if (!open)
        return std::unexpected("review finding not found: " + request.review_id);
    const review::Decision decision = ZORVIN_TRY(parse_decision(request.decision));
    auto answered = ZORVIN_TRY(persisted(review::answer_finding(
        store, bundle.bundle.id, request.review_id, decision, request.notes)));
    if (!answered)
        return std::unexpected("review finding not found: " + request.review_id);
    return DecisionResponse{std::move(answered->decisions.front()), answered->counts.open,
                            std::move(answered->answer_id), answered->counts.decisions};
}

std::vector<Command> review_commands(std::shared_ptr<FindingPaths> shown) {
    return {
        {"get_findings", Runs::task,
         [shown](const json::Value& args) -> Reply {
             const auto db_path =
                 ZORVIN_TRY(required_arg<std::filesystem::path>(args, "get_findings", "dbPath"));
             auto response = findings_response_for(db_path);
             if (response)
                 shown->add(response->findings);
             return plan_family_reply(std::move(response));
         }},
        {"record_decision", Runs::task,
         [](const json::Value& args) -> Reply {
             const auto request =
                 ZORVIN_TRY(required_arg<DecisionRequest>(args, "record_decision", "request"));
             return plan_family_reply(record_review_decision(request));
         }},
        {"get_review_queue", Runs::task,
         [shown](const json::Value& args) -> Reply {
             const auto request =
                 ZORVIN_TRY(required_arg<QueueRequest>(args, "get_review_queue", "request"));
             auto response = review_queue_head(request);
             if (response)
                 shown->add(response->findings);
             return plan_family_reply(std::move(response));
         }},
        {"preview_bulk_decision", Runs::task,
         [](const json::Value& args) -> Reply {
             const auto request = ZORVIN_TRY(
                 required_arg<BulkDecisionRequest>(args, "preview_bulk_decision", "request"));
             return plan_family_reply(preview_bulk_decision(request));
         }},
        {"record_bulk_decision", Runs::task,
         [](const json::Value& args) -> Reply {
             const auto request = ZORVIN_TRY(
                 required_arg<BulkDecisionRequest>(args, "record_bulk_decision", "request"));
             return plan_family_reply(record_bulk_decision(request));
         }},
        {"undo_decision", Runs::task,
         [](const json::Value& args) -> Reply {
             const auto request =
                 ZORVIN_TRY(required_arg<UndoRequest>(args, "undo_decision", "request"));
             return plan_family_reply(undo_decision(request));
         }},
    };
}

}  // namespace zorvin::desktop::commands
