/*
 * Answers the review commands over one shared HeldStore. A handler decodes its request, calls the
 * matching function here, and that function passes a callback to the held store, which runs it
 * against the open database. The queue commands go through with_review_store, which adds the
 * runtime bundle's id and opens for writing; reading all findings and undoing an answer call the
 * held store directly. Failures travel back as plain messages, prefixed by the stage that failed,
 * and become the command's reply.
 */
#include "commands/review_commands.hpp"

#include <algorithm>
#include <limits>

#include "args.hpp"
#include "commands/loaded_bundle.hpp"
#include "commands/reply.hpp"
#include "commands/runtime_assets.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::desktop::commands {

// Builds the findings afresh from the store and does not go through the review queue, which is why
// a const store is enough.
std::expected<std::vector<review::ReviewFinding>, std::string> load_review_findings(
    const store::GraphStore& store) {
    const auto bundle = ZORVIN_TRY(loaded_runtime_bundle());
    auto findings = review::build_review_findings(store, bundle->bundle.id);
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

// The counterpart of built for calls that store an answer, so the message tells a failed write
// from a failed look at the queue.
template <class T>
std::expected<T, std::string> persisted(std::expected<T, review::ReviewError> outcome) {
    if (!outcome)
        return std::unexpected("failed to persist decision: " + outcome.error().message());
    return std::move(*outcome);
}

// Turns the request into the rule that preview and record share, so the same request selects by
// the same rule in both.
std::expected<review::BulkRule, std::string> bulk_rule(const BulkDecisionRequest& request) {
    review::BulkRule rule;
    // The kind is filled in even when a folder is given: a request with neither field gives
    // ExactDuplicate and no folder.
    rule.kind = request.subject_kind.value_or(review::ReviewFindingKind::ExactDuplicate);
    if (request.quarantine_under) {
        // A relative folder would depend on the process's working directory, so it is refused
        // before the database is touched.
        if (!request.quarantine_under->is_absolute())
            return std::unexpected("quarantine_under must be an absolute folder: " +
                                   paths::display(*request.quarantine_under));
        rule.quarantine_under = request.quarantine_under;
    }
    return rule;
}

// Findings are counted by the decisions in the record, while files and bytes are totals the record
// already carries.
BulkDecisionResponse bulk_response(const review::AnswerRecord& record) {
    BulkDecisionResponse response;
    response.findings = record.decisions.size();
    response.files = record.files;
    response.bytes = record.bytes;
    // An empty id means no answer was stored, so the field stays unset and there is nothing to
    // pass to undo_decision.
    if (!record.answer_id.empty())
        response.answer_id = record.answer_id;
    response.remaining_findings = record.counts.open;
    response.decision_count = record.counts.decisions;
    return response;
}

// Runs `answer` on the review store of `db_path` with the runtime bundle's
// id, and gives its outcome. The review queue is the answers' own index,
// kept in the scan database and built on its first use after a scan, so the
// queue's commands write it; the file is judged a scan database, read-only,
// before it is first opened to write.
template <class T, class Answer>
std::expected<T, std::string> with_review_store(HeldStore& held,
                                                const std::filesystem::path& db_path,
                                                Answer answer) {
    // The held store's callback returns only success or a message, so the typed result leaves
    // through this variable. It is optional because T then needs no default constructor.
    std::optional<T> outcome;
    const auto work = [&](store::GraphStore& store) -> std::expected<void, std::string> {
        // Loaded inside the callback, so a bundle failure surfaces only once the store has been
        // obtained. The local keeps the bundle alive while `answer` uses its id.
        const auto bundle = ZORVIN_TRY(loaded_runtime_bundle());
        T answered = ZORVIN_TRY(answer(store, bundle->bundle.id));
        outcome.emplace(std::move(answered));
        return {};
    };
    ZORVIN_TRY_VOID(held.use(db_path, StoreUse::Write, work));
    // Reached only when `use` reported success, which relies on `work` having run to its end and
    // filled the outcome.
    return std::move(*outcome);
}

}  // namespace

std::expected<FindingsResponse, std::string> findings_response_for(
    HeldStore& held, const std::filesystem::path& db_path) {
    // Every finding, built from the tables: a read that leaves the file as it
    // was, where the review queue would be written on its first use.
    FindingsResponse response;
    // Fills the response piece by piece. A failure at a later step returns the message alone, and
    // the pieces already read are dropped with the response.
    const auto work = [&](store::GraphStore& store) -> std::expected<void, std::string> {
        response.findings = ZORVIN_TRY(load_review_findings(store));
        auto decisions = store.list_user_decisions();
        if (!decisions)
            return std::unexpected("failed to read decisions: " + decisions.error().message());
        response.decisions = std::move(*decisions);
        auto stats = store.stats();
        if (!stats)
            return std::unexpected("failed to read store stats: " + stats.error().message());
        response.stats = *stats;
        return {};
    };
    // Read, unlike the queue commands: load_review_findings, the decision list and the row counts
    // need no write access.
    ZORVIN_TRY_VOID(held.use(db_path, StoreUse::Read, work));
    return response;
}

std::expected<QueueResponse, std::string> review_queue_head(HeldStore& held,
                                                            const QueueRequest& request) {
    return with_review_store<QueueResponse>(
        held, request.db_path,
        [&](store::GraphStore& store,
            std::string_view bundle_id) -> std::expected<QueueResponse, std::string> {
            // The queue has to exist before its head is read, so this comes first. The counts it
            // returns cover the whole queue: with 250 findings open and a limit of 10, the answer
            // holds at most 10 findings and still reports 250 remaining.
            const review::QueueCounts counts =
                ZORVIN_TRY(built(review::ensure_review_queue(store, bundle_id)));
            QueueResponse response;
            response.findings =
                ZORVIN_TRY(built(review::queue_head(store, bundle_id, request.limit)));
            response.remaining_findings = counts.open;
            response.decision_count = counts.decisions;
            return response;
        });
}

std::expected<FindingsPageResponse, std::string> findings_page(HeldStore& held,
                                                               const FindingsPageRequest& request) {
    // Checked before the store is opened. 0 and 1001 are refused, 1 and 1000 pass, and the bound
    // also makes the later cast to size_t lossless.
    if (request.limit == 0 || request.limit > kFindingsPageMost)
        return std::unexpected("limit must be from 1 to " + std::to_string(kFindingsPageMost) +
                               ": " + std::to_string(request.limit));
    const std::uint64_t offset = request.offset.value_or(0);
    return with_review_store<FindingsPageResponse>(
        held, request.db_path,
        [&](store::GraphStore& store,
            std::string_view bundle_id) -> std::expected<FindingsPageResponse, std::string> {
            // One call gives the page, its totals and its counts, so no separate ensure step is
            // needed here. An absent media filter means all.
            review::QueuePage page = ZORVIN_TRY(built(review::queue_page(
                store, bundle_id, request.media.value_or(review::MediaFilter::All), offset,
                static_cast<std::size_t>(request.limit))));
            // The order follows the struct's fields: `page.passing` becomes `total`, the findings
            // that pass the filter, while `page.counts.open` is every open finding. The offset is
            // echoed with its default applied, so a request without one gets 0 back.
            return FindingsPageResponse{std::move(page.findings),
                                        offset,
                                        page.passing,
                                        page.counts.open,
                                        page.counts.decisions,
                                        std::move(page.totals),
                                        page.stats};
        });
}

std::expected<BulkDecisionResponse, std::string> preview_bulk_decision(
    HeldStore& held, const BulkDecisionRequest& request) {
    const review::BulkRule rule = ZORVIN_TRY(bulk_rule(request));
    return with_review_store<BulkDecisionResponse>(
        held, request.db_path,
        [&](store::GraphStore& store,
            std::string_view bundle_id) -> std::expected<BulkDecisionResponse, std::string> {
            // Goes through `built`, since a preview stores no decision; the real run below reports
            // through `persisted`.
            const review::AnswerRecord record =
                ZORVIN_TRY(built(review::preview_bulk_answer(store, bundle_id, rule)));
            return bulk_response(record);
        });
}

std::expected<BulkDecisionResponse, std::string> record_bulk_decision(
    HeldStore& held, const BulkDecisionRequest& request) {
    // Worked out again from the request, as nothing is carried over from a preview. If the queue
    // changed in between, the numbers recorded can differ from those previewed.
    const review::BulkRule rule = ZORVIN_TRY(bulk_rule(request));
    return with_review_store<BulkDecisionResponse>(
        held, request.db_path,
        [&](store::GraphStore& store,
            std::string_view bundle_id) -> std::expected<BulkDecisionResponse, std::string> {
            const review::AnswerRecord record =
                ZORVIN_TRY(persisted(review::record_bulk_answer(store, bundle_id, rule)));
            return bulk_response(record);
        });
}

std::expected<UndoResponse, std::string> undo_decision(HeldStore& held,
                                                       const UndoRequest& request) {
    std::optional<UndoResponse> response;
    // Needs no bundle id, so it calls the held store directly and works without loading the policy
    // bundle.
    const auto work = [&](store::GraphStore& store) -> std::expected<void, std::string> {
        auto taken = review::take_back_answer(store, request.answer_id);
        if (!taken)
            return std::unexpected("failed to take back answer: " + taken.error().message());
        // Findings counts the decisions taken back, so undoing a bulk answer over 40 findings
        // gives 40; the other two are the counts after the undo.
        response =
            UndoResponse{taken->decisions.size(), taken->counts.open, taken->counts.decisions};
        return {};
    };
    ZORVIN_TRY_VOID(held.use(request.db_path, StoreUse::Write, work));
    return *response;
}

// Matches whole words only: " Keep " and "K" both give Keep, while "kee" is an error that quotes
// the lower-cased word.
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
    HeldStore& held, const DecisionRequest& request) {
    return with_review_store<DecisionResponse>(
        held, request.db_path,
        [&](store::GraphStore& store,
            std::string_view bundle_id) -> std::expected<DecisionResponse, std::string> {
            // Looked up first so that an unknown id is reported as not found even when the
            // decision text is bad as well, and nothing is stored in either case.
            const auto open =
                ZORVIN_TRY(built(review::open_finding(store, bundle_id, request.review_id)));
            if (!open)
                return std::unexpected("review finding not found: " + request.review_id);
            const review::Decision decision = ZORVIN_TRY(parse_decision(request.decision));
            auto answered = ZORVIN_TRY(persisted(review::answer_finding(
                store, bundle_id, request.review_id, decision, request.notes)));
            // Answering reports separately that it found no such open finding, and that gets the
            // same message as the lookup above.
            if (!answered)
                return std::unexpected("review finding not found: " + request.review_id);
            // One finding was answered, so the record's first decision is the one to return.
            // Moving it out is fine because the record is a local that is not used again.
            return DecisionResponse{std::move(answered->decisions.front()), answered->counts.open,
                                    std::move(answered->answer_id), answered->counts.decisions};
        });
}

// The handlers capture `held` and `shown` by shared pointer, so both live as long as any handler
// does, long after this function has returned.
std::vector<Command> review_commands(std::shared_ptr<FindingPaths> shown,
                                     std::chrono::milliseconds idle) {
    // Created once per table, not per call, so a database opened by one command can serve the next
    // one within the idle time.
    const auto held = std::make_shared<HeldStore>(idle);
    return {
        {"get_findings", Runs::task,
         [shown, held](const json::Value& args) -> Reply {
             const auto db_path =
                 ZORVIN_TRY(required_arg<std::filesystem::path>(args, "get_findings", "dbPath"));
             auto response = findings_response_for(*held, db_path);
             // Only a successful response has findings to add. They are added before the reply is
             // made, so by the time the page sees a finding its paths are already in `shown`.
             if (response)
                 shown->add(response->findings);
             return plan_family_reply(std::move(response));
         }},
        {"record_decision", Runs::task,
         [held](const json::Value& args) -> Reply {
             const auto request =
                 ZORVIN_TRY(required_arg<DecisionRequest>(args, "record_decision", "request"));
             return plan_family_reply(record_review_decision(*held, request));
         }},
        {"get_review_queue", Runs::task,
         [shown, held](const json::Value& args) -> Reply {
             const auto request =
                 ZORVIN_TRY(required_arg<QueueRequest>(args, "get_review_queue", "request"));
             auto response = review_queue_head(*held, request);
             // Adds just the findings in this head of the queue; those beyond the limit are not
             // added by this call.
             if (response)
                 shown->add(response->findings);
             return plan_family_reply(std::move(response));
         }},
        {"get_findings_page", Runs::task,
         [shown, held](const json::Value& args) -> Reply {
             const auto request = ZORVIN_TRY(
                 required_arg<FindingsPageRequest>(args, "get_findings_page", "request"));
             auto response = findings_page(*held, request);
             // Paths build up page by page: each successful call adds its own page's findings.
             if (response)
                 shown->add(response->findings);
             return plan_family_reply(std::move(response));
         }},
        {"preview_bulk_decision", Runs::task,
         [held](const json::Value& args) -> Reply {
             // A preview answers with counts and no findings, so this handler has no use for
             // `shown`.
             const auto request = ZORVIN_TRY(
                 required_arg<BulkDecisionRequest>(args, "preview_bulk_decision", "request"));
             return plan_family_reply(preview_bulk_decision(*held, request));
         }},
        {"record_bulk_decision", Runs::task,
         [held](const json::Value& args) -> Reply {
             const auto request = ZORVIN_TRY(
                 required_arg<BulkDecisionRequest>(args, "record_bulk_decision", "request"));
             return plan_family_reply(record_bulk_decision(*held, request));
         }},
        {"undo_decision", Runs::task,
         [held](const json::Value& args) -> Reply {
             // The reply carries counts only; a page that wants the returned findings has to ask
             // for the queue or a page again.
             const auto request =
                 ZORVIN_TRY(required_arg<UndoRequest>(args, "undo_decision", "request"));
             return plan_family_reply(undo_decision(*held, request));
         }},
    };
}

}  // namespace zorvin::desktop::commands
