// The review queue kept in the scan database: built once, then every answer
// reads and writes only the rows of the findings it decides.
#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/saturating.hpp"
#include "queue_rows.hpp"
#include "zorvin/base/uuid.hpp"

namespace zorvin::review {
namespace {

using queue_rows::AnsweredFinding;
using queue_rows::QueueState;
using queue_rows::StoredAnswer;

std::string twenty_digits(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%020llu", static_cast<unsigned long long>(value));
    return text;
}

template <class T>
std::expected<T, ReviewError> decode(std::string_view key, std::string_view value) {
    auto decoded = record::from_json<T>(value);
    if (!decoded)
        return std::unexpected(ReviewError::store(
            store::StoreError::serialization(decoded.error()).at_row("review_queue", key)));
    return std::move(*decoded);
}

template <class T>
std::expected<std::string, ReviewError> encode(const T& value) {
    auto text = plan::to_json(value);
    if (!text)
        return std::unexpected(ReviewError::store(store::StoreError::serialization(text.error())));
    return std::move(*text);
}

std::expected<std::optional<QueueState>, ReviewError> read_state(const store::GraphStore& store) {
    const auto row = ZORVIN_TRY_MAP(store.review_row(queue_rows::kState), ReviewError::store);
    if (!row)
        return std::nullopt;
    return ZORVIN_TRY(decode<QueueState>(queue_rows::kState, *row));
}

// The state, the queue built first when the database holds none.
std::expected<QueueState, ReviewError> ensured_state(store::GraphStore& store,
                                                     std::string_view bundle_id) {
    if (auto state = ZORVIN_TRY(read_state(store)))
        return *state;
    const ReviewTables tables = ZORVIN_TRY_MAP(read_review_tables(store), ReviewError::store);
    const std::vector<QueuedFinding> queued =
        ZORVIN_TRY(queued_from_tables(tables, bundle_id, timefmt::now()));
    store::ReviewChange change;
    change.replace_all = true;
    change.put.reserve(2 * queued.size() + 1);
    for (const QueuedFinding& entry : queued) {
        std::string key = queue_rows::queue_key(entry.finding);
        change.put.push_back({std::string(queue_rows::kId) + entry.finding.item.id, key});
        change.put.push_back(
            {std::string(queue_rows::kOpen) + std::move(key), ZORVIN_TRY(encode(entry))});
    }
    QueueState state;
    state.counts = {queued.size(), tables.decisions.size()};
    change.put.push_back({std::string(queue_rows::kState), ZORVIN_TRY(encode(state))});
    ZORVIN_TRY_MAP(store.apply_review_change(change), ReviewError::store);
    return state;
}

// An open finding of the queue with its stored row.
struct OpenRow {
    std::string queue_key;
    std::string value;
    QueuedFinding entry;
};

// A decision about to be stored, the finding it closes, and its files.
struct Planned {
    OpenRow row;
    UserDecision decision;
    std::uint64_t bytes = 0;
};

// Writes the answers of `planned` (each decision, each finding closed out of
// the queue, the record that takes them back) in one transaction.
std::expected<AnswerRecord, ReviewError> store_answers(store::GraphStore& store, QueueState state,
                                                       std::vector<Planned> planned) {
    AnswerRecord record;
    record.counts = state.counts;
    if (planned.empty())
        return record;
    store::ReviewChange change;
    StoredAnswer answer;
    answer.id = uuid::new_v4();
    answer.findings.reserve(planned.size());
    for (Planned& p : planned) {
        const std::string& review_id = p.decision.review_id;
        auto before = ZORVIN_TRY_MAP(store.user_decision(review_id), ReviewError::store);
        if (!before)
            ++state.counts.decisions;
        const bool closes = !leaves_open(&p.decision);
        if (closes) {
            --state.counts.open;
            change.remove.push_back(std::string(queue_rows::kOpen) + p.row.queue_key);
            change.put.push_back(
                {std::string(queue_rows::kClosed) + p.row.queue_key, std::move(p.row.value)});
        }
        if (p.decision.decision == Decision::Delete) {
            record.files += p.decision.paths_affected.size();
            record.bytes = saturating::add(record.bytes, p.bytes);
        }
        answer.findings.push_back({review_id, p.row.queue_key, std::move(before), closes});
        change.put_decisions.push_back(p.decision);
        record.decisions.push_back(std::move(p.decision));
    }
    change.put.push_back({queue_rows::answer_key(state.answers++), ZORVIN_TRY(encode(answer))});
    change.put.push_back({std::string(queue_rows::kState), ZORVIN_TRY(encode(state))});
    ZORVIN_TRY_MAP(store.apply_review_change(change), ReviewError::store);
    record.answer_id = std::move(answer.id);
    record.counts = state.counts;
    return record;
}

std::expected<std::vector<OpenRow>, ReviewError> open_rows(const store::GraphStore& store,
                                                           std::string_view prefix,
                                                           std::size_t limit) {
    std::vector<store::ReviewRow> rows = ZORVIN_TRY_MAP(
        store.review_rows(std::string(queue_rows::kOpen) + std::string(prefix), limit),
        ReviewError::store);
    std::vector<OpenRow> open;
    open.reserve(rows.size());
    for (store::ReviewRow& row : rows) {
        QueuedFinding entry = ZORVIN_TRY(decode<QueuedFinding>(row.key, row.value));
        open.push_back(
            {row.key.substr(queue_rows::kOpen.size()), std::move(row.value), std::move(entry)});
    }
    return open;
}

bool is_protected(const QueuedFinding& entry, const std::filesystem::path& path) {
    return std::ranges::any_of(entry.protected_paths,
                               [&](const auto& p) { return paths::equal(p, path); });
}

// The answer `rule` gives the finding, or none when it leaves it open.
std::optional<Planned> bulk_answer(OpenRow row, const BulkRule& rule) {
    const ReviewFinding& finding = row.entry.finding;
    if (!rule.quarantine_under) {
        if (!finding.canonical_path || finding.actionable_paths.empty())
            return std::nullopt;
        UserDecision decision = decision_for(finding, Decision::Delete, std::nullopt);
        const std::uint64_t bytes = finding.recoverable_bytes;
        return Planned{std::move(row), std::move(decision), bytes};
    }
    const std::filesystem::path& folder = *rule.quarantine_under;
    const std::vector<std::filesystem::path>& members = finding.member_paths;
    const auto inside = [&](const std::filesystem::path& p) {
        return paths::starts_with(p, folder);
    };
    const auto outside = std::ranges::find_if_not(members, inside);
    if (outside == members.end())
        return std::nullopt;  // wholly inside: never every copy
    const std::filesystem::path kept = finding.canonical_path && !inside(*finding.canonical_path)
                                           ? *finding.canonical_path
                                           : *outside;
    UserDecision decision = decision_for(finding, Decision::Delete, std::nullopt);
    decision.canonical_path = kept;
    decision.paths_affected.clear();
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::filesystem::path& member = members[i];
        if (!inside(member) || paths::equal(member, kept) || is_protected(row.entry, member))
            continue;
        decision.paths_affected.push_back(member);
        if (i < row.entry.member_sizes.size())
            bytes = saturating::add(bytes, row.entry.member_sizes[i]);
    }
    if (decision.paths_affected.empty())
        return std::nullopt;
    return Planned{std::move(row), std::move(decision), bytes};
}

std::expected<std::vector<Planned>, ReviewError> bulk_plan(const store::GraphStore& store,
                                                           const BulkRule& rule) {
    const std::string kind_prefix = std::to_string(static_cast<int>(rule.kind)) + ":";
    std::vector<OpenRow> rows =
        ZORVIN_TRY(open_rows(store, kind_prefix, std::numeric_limits<std::size_t>::max()));
    std::vector<Planned> planned;
    for (OpenRow& row : rows)
        if (auto answer = bulk_answer(std::move(row), rule))
            planned.push_back(std::move(*answer));
    return planned;
}

}  // namespace

std::string queue_rows::queue_key(const ReviewFinding& finding) {
    return std::to_string(static_cast<int>(finding.kind)) + ":" +
           twenty_digits(std::numeric_limits<std::uint64_t>::max() - finding.recoverable_bytes) +
           ":" + finding.item.id;
}

std::string queue_rows::answer_key(std::uint64_t number) {
    return std::string(kAnswer) + twenty_digits(number);
}

std::expected<QueueCounts, ReviewError> ensure_review_queue(store::GraphStore& store,
                                                            std::string_view bundle_id) {
    return ZORVIN_TRY(ensured_state(store, bundle_id)).counts;
}

std::expected<std::vector<ReviewFinding>, ReviewError> queue_head(store::GraphStore& store,
                                                                  std::string_view bundle_id,
                                                                  std::size_t limit) {
    ZORVIN_TRY(ensured_state(store, bundle_id));
    std::vector<OpenRow> rows = ZORVIN_TRY(open_rows(store, "", limit));
    std::vector<ReviewFinding> findings;
    findings.reserve(rows.size());
    for (OpenRow& row : rows)
        findings.push_back(std::move(row.entry.finding));
    return findings;
}

namespace {

std::expected<std::optional<OpenRow>, ReviewError> open_row(const store::GraphStore& store,
                                                            std::string_view review_id) {
    auto key =
        ZORVIN_TRY_MAP(store.review_row(std::string(queue_rows::kId) + std::string(review_id)),
                       ReviewError::store);
    if (!key)
        return std::nullopt;
    const std::string open_key = std::string(queue_rows::kOpen) + *key;
    auto value = ZORVIN_TRY_MAP(store.review_row(open_key), ReviewError::store);
    if (!value)
        return std::nullopt;
    QueuedFinding entry = ZORVIN_TRY(decode<QueuedFinding>(open_key, *value));
    return OpenRow{std::move(*key), std::move(*value), std::move(entry)};
}

}  // namespace

std::expected<std::optional<ReviewFinding>, ReviewError> open_finding(store::GraphStore& store,
                                                                      std::string_view bundle_id,
                                                                      std::string_view review_id) {
    ZORVIN_TRY(ensured_state(store, bundle_id));
    std::optional<OpenRow> row = ZORVIN_TRY(open_row(store, review_id));
    if (!row)
        return std::nullopt;
    return std::move(row->entry.finding);
}

std::expected<std::optional<AnswerRecord>, ReviewError> answer_finding(
    store::GraphStore& store, std::string_view bundle_id, std::string_view review_id,
    Decision decision, std::optional<std::string> notes) {
    const QueueState state = ZORVIN_TRY(ensured_state(store, bundle_id));
    std::optional<OpenRow> row = ZORVIN_TRY(open_row(store, review_id));
    if (!row)
        return std::nullopt;
    UserDecision stored = decision_for(row->entry.finding, decision, std::move(notes));
    const std::uint64_t bytes = row->entry.finding.recoverable_bytes;
    std::vector<Planned> planned;
    planned.push_back({std::move(*row), std::move(stored), bytes});
    return ZORVIN_TRY(store_answers(store, state, std::move(planned)));
}

std::expected<AnswerRecord, ReviewError> preview_bulk_answer(store::GraphStore& store,
                                                             std::string_view bundle_id,
                                                             const BulkRule& rule) {
    const QueueState state = ZORVIN_TRY(ensured_state(store, bundle_id));
    std::vector<Planned> planned = ZORVIN_TRY(bulk_plan(store, rule));
    AnswerRecord record;
    record.counts = state.counts;
    for (Planned& p : planned) {
        record.files += p.decision.paths_affected.size();
        record.bytes = saturating::add(record.bytes, p.bytes);
        record.decisions.push_back(std::move(p.decision));
    }
    return record;
}

std::expected<AnswerRecord, ReviewError> record_bulk_answer(store::GraphStore& store,
                                                            std::string_view bundle_id,
                                                            const BulkRule& rule) {
    const QueueState state = ZORVIN_TRY(ensured_state(store, bundle_id));
    return store_answers(store, state, ZORVIN_TRY(bulk_plan(store, rule)));
}

std::expected<AnswerRecord, ReviewError> take_back_answer(store::GraphStore& store,
                                                          std::string_view answer_id) {
    const auto refused = [&] {
        return std::unexpected(ReviewError::not_last_answer(std::string(answer_id)));
    };
    std::optional<QueueState> state = ZORVIN_TRY(read_state(store));
    if (!state || state->answers == 0)
        return refused();
    const std::string key = queue_rows::answer_key(state->answers - 1);
    const auto row = ZORVIN_TRY_MAP(store.review_row(key), ReviewError::store);
    if (!row)
        return refused();
    StoredAnswer answer = ZORVIN_TRY(decode<StoredAnswer>(key, *row));
    if (answer.id != answer_id)
        return refused();

    store::ReviewChange change;
    change.remove.push_back(key);
    AnswerRecord record;
    record.answer_id = answer.id;
    for (AnsweredFinding& found : answer.findings) {
        auto now = ZORVIN_TRY_MAP(store.user_decision(found.review_id), ReviewError::store);
        if (now)
            record.decisions.push_back(std::move(*now));
        if (found.before) {
            change.put_decisions.push_back(std::move(*found.before));
        } else {
            change.remove_decisions.push_back(found.review_id);
            --state->counts.decisions;
        }
        if (!found.closed)
            continue;
        const std::string closed_key = std::string(queue_rows::kClosed) + found.queue_key;
        auto value = ZORVIN_TRY_MAP(store.review_row(closed_key), ReviewError::store);
        if (!value)
            return std::unexpected(
                ReviewError::inconsistent_data("answered finding missing: " + found.review_id));
        change.remove.push_back(closed_key);
        change.put.push_back({std::string(queue_rows::kOpen) + found.queue_key, std::move(*value)});
        ++state->counts.open;
    }
    --state->answers;
    change.put.push_back({std::string(queue_rows::kState), ZORVIN_TRY(encode(*state))});
    ZORVIN_TRY_MAP(store.apply_review_change(change), ReviewError::store);
    record.counts = state->counts;
    return record;
}

}  // namespace zorvin::review
