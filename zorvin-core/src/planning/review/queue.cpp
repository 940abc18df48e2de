// The review queue kept in the scan database: built once, then every answer
// reads and writes only the rows of the findings it decides.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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

// The largest 64-bit value has twenty digits, so padding to that width makes text order equal
// number order: 9 becomes 00000000000000000009 and sorts before 00000000000000000010. The buffer
// leaves room for the terminator.
std::string twenty_digits(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%020llu", static_cast<unsigned long long>(value));
    return text;
}

std::string row_key(std::string_view prefix, std::string_view key) {
    std::string whole;
    whole.reserve(prefix.size() + key.size());
    whole.append(prefix).append(key);
    return whole;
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

// The stored text of every finding, made on the pool (the one step of a
// build that is the same work for each finding and shares nothing); a
// failure is the first in their order.
std::expected<std::vector<std::string>, ReviewError> encoded_findings(
    const std::vector<QueuedFinding>& queued) {
    std::vector<std::string> texts(queued.size());
    // Plain chars rather than vector<bool>, whose elements share bytes: two tasks setting
    // neighbouring flags would race.
    std::vector<char> failed(queued.size(), 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, queued.size()), [&](const auto& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            auto text = plan::to_json(queued[i]);
            if (text) {
                texts[i] = std::move(*text);
            } else {
                failed[i] = 1;
            }
        }
    });
    // The pool kept only a flag for a failure, so the first failed finding in queue order is
    // encoded again to get its error. Which task failed first does not matter.
    const auto first_failed = std::ranges::find(failed, 1);
    if (first_failed != failed.end())
        return std::unexpected(encode(queued[first_failed - failed.begin()]).error());
    return texts;
}

// Every kind at nothing, in declaration order.
std::vector<KindCount> no_kinds() {
    // Lists each kind even at zero, because count only raises or lowers entries it finds and would
    // pass over a missing one.
    std::vector<KindCount> kinds;
    for (const auto& [kind, name] : record::DescribeEnum<ReviewFindingKind>::names)
        kinds.push_back({kind, 0});
    return kinds;
}

// Counts the finding in (`in`) or out of the totals.
void count(QueueTotals& totals, const FindingTally& tally, bool in) {
    // Adding saturates and taking out stops at zero, so a total cannot wrap around: 3 less 5 gives
    // 0.
    const auto step = [in](std::uint64_t& n, std::uint64_t by = 1) {
        n = in ? saturating::add(n, by) : n - std::min(n, by);
    };
    step(totals.recoverable_bytes, tally.recoverable_bytes);
    if (tally.contains_sacred)
        step(totals.sacred);
    for (KindCount& kind : totals.kinds)
        if (kind.kind == tally.kind)
            step(kind.findings);
    // A finding may count under both video and images, and under other only when it is neither, so
    // the three totals can add up to more than the open findings.
    if (tally.video)
        step(totals.video);
    if (tally.images)
        step(totals.images);
    if (!tally.video && !tally.images)
        step(totals.other);
}

// The rows that list the finding `queue_key` as open, one per filter it passes.
std::vector<std::string> open_rows(const FindingTally& tally, std::string_view queue_key) {
    // The rows are derived from the tally and the key alone. store_answers removes them and
    // take_back_answer puts them back through this same call, which works because the tally is
    // kept with the answer.
    std::vector<std::string> keys;
    for (const MediaFilter filter : queue_rows::filters_passed(tally))
        keys.push_back(row_key(queue_rows::open_prefix(filter), queue_key));
    return keys;
}

std::expected<std::optional<QueueState>, ReviewError> read_state(const store::GraphStore& store) {
    const auto row = ZORVIN_TRY_MAP(store.review_row(queue_rows::kState), ReviewError::store);
    if (!row)
        return std::nullopt;
    return ZORVIN_TRY(decode<QueueState>(queue_rows::kState, *row));
}

// The state, the queue built first when the database holds none (also when
// it holds one of an earlier layout, which is removed).
std::expected<QueueState, ReviewError> ensured_state(store::GraphStore& store,
                                                     std::string_view bundle_id) {
    // A queue that exists is returned as it stands; `bundle_id` and the clock matter only when the
    // queue is built now.
    if (auto state = ZORVIN_TRY(read_state(store)))
        return *state;
    const ReviewTables tables = ZORVIN_TRY_MAP(read_review_tables(store), ReviewError::store);
    const std::vector<QueuedFinding> queued =
        ZORVIN_TRY(queued_from_tables(tables, bundle_id, timefmt::now()));
    QueueState state;
    state.counts = {queued.size(), tables.decisions.size()};
    state.totals.kinds = no_kinds();
    state.stats = ZORVIN_TRY_MAP(store.stats(), ReviewError::store);
    store::ReviewChange change;
    change.replace_all = true;
    // Room for a finding row, an id row and three listing rows per finding, plus the state: 1000
    // findings reserve 5001. This is a capacity only; more rows would still fit.
    change.put.reserve(5 * queued.size() + 1);
    // In key order, prefix by prefix (the findings come in queue order, which
    // is the order of their keys), so each row lands after the one before.
    std::vector<std::string> texts = ZORVIN_TRY(encoded_findings(queued));
    std::vector<store::ReviewRow> ids;
    std::vector<std::string> listed;
    ids.reserve(queued.size());
    for (std::size_t i = 0; i < queued.size(); ++i) {
        std::string key = queue_rows::queue_key(queued[i].finding);
        const FindingTally tally = tally_of(queued[i].finding);
        count(state.totals, tally, true);
        std::ranges::move(open_rows(tally, key), std::back_inserter(listed));
        change.put.push_back({row_key(queue_rows::kFinding, key), std::move(texts[i])});
        ids.push_back({row_key(queue_rows::kId, queued[i].finding.item.id), std::move(key)});
    }
    // The loop adds the listing keys of one finding after another, mixing prefixes; sorting
    // gathers them by prefix, and by queue order within each.
    std::ranges::sort(listed);
    // A listing row has an empty value: its presence alone says that the finding is open under
    // that filter.
    for (std::string& key : listed)
        change.put.push_back({std::move(key), {}});
    std::ranges::sort(ids, {}, &store::ReviewRow::key);
    std::ranges::move(ids, std::back_inserter(change.put));
    std::string value = ZORVIN_TRY(encode(state));
    // The state goes in with the rows it describes, in one change, so a build that fails on the
    // way here leaves no state behind and the next call builds again.
    change.put.push_back({std::string(queue_rows::kState), std::move(value)});
    ZORVIN_TRY_MAP(store.apply_review_change(change), ReviewError::store);
    return state;
}

// A decision about to be stored, the queue key of the finding it answers,
// and the logical bytes of the files it sends to quarantine.
struct Planned {
    std::string queue_key;
    UserDecision decision;
    std::uint64_t bytes = 0;
    FindingTally tally;  // of the finding answered
};

// Writes the answers of `planned` (each decision, each finding closed out of
// the queue, the record that takes them back) in one transaction.
std::expected<AnswerRecord, ReviewError> store_answers(store::GraphStore& store, QueueState state,
                                                       std::vector<Planned> planned) {
    AnswerRecord record;
    record.counts = state.counts;
    // An empty plan writes nothing and takes no answer number; the record then has the current
    // counts and no answer id.
    if (planned.empty())
        return record;
    std::vector<std::string> review_ids;
    review_ids.reserve(planned.size());
    for (const Planned& p : planned)
        review_ids.push_back(p.decision.review_id);
    // The earlier decisions are read before the change replaces them. They show which answers are
    // new and are kept in the answer for taking it back.
    std::vector<std::optional<UserDecision>> before =
        ZORVIN_TRY_MAP(store.user_decisions(review_ids), ReviewError::store);

    store::ReviewChange change;
    StoredAnswer answer;
    answer.id = uuid::new_v4();
    answer.findings.reserve(planned.size());
    change.put_decisions.reserve(planned.size());
    for (std::size_t i = 0; i < planned.size(); ++i) {
        Planned& p = planned[i];
        // A decision that replaces an earlier one leaves the number of decisions unchanged; only a
        // first answer adds to it. The test must come before `before[i]` is moved into the answer
        // below.
        if (!before[i])
            ++state.counts.decisions;
        // An answer may itself leave the finding open. Then the decision is stored, but the
        // listing rows, the open count and the totals stay as they are.
        const bool closes = !leaves_open(&p.decision);
        if (closes) {
            --state.counts.open;
            count(state.totals, p.tally, false);
            // Only the listing rows go. The finding row and the id row stay, which lets
            // take_back_answer reopen the finding without rebuilding it.
            std::ranges::move(open_rows(p.tally, p.queue_key), std::back_inserter(change.remove));
        }
        if (p.decision.decision == Decision::Delete) {
            record.files += p.decision.paths_affected.size();
            record.bytes = saturating::add(record.bytes, p.bytes);
        }
        answer.findings.push_back({std::move(review_ids[i]), std::move(p.queue_key),
                                   std::move(before[i]), closes, p.tally});
        change.put_decisions.push_back(std::move(p.decision));
    }
    std::string answer_value = ZORVIN_TRY(encode(answer));
    // The first answer has number 0 and the count grows afterwards, so the last one is at `answers
    // - 1`. The state is encoded after this line to include the new count.
    change.put.push_back({queue_rows::answer_key(state.answers++), std::move(answer_value)});
    std::string state_value = ZORVIN_TRY(encode(state));
    change.put.push_back({std::string(queue_rows::kState), std::move(state_value)});
    ZORVIN_TRY_MAP(store.apply_review_change(change), ReviewError::store);
    record.answer_id = std::move(answer.id);
    record.decisions = std::move(change.put_decisions);
    record.counts = state.counts;
    return record;
}

// The stored findings of `queue_keys`, in their order.
std::expected<std::vector<QueuedFinding>, ReviewError> queued_findings(
    const store::GraphStore& store, const std::vector<std::string>& queue_keys) {
    std::vector<std::string> keys;
    keys.reserve(queue_keys.size());
    for (const std::string& key : queue_keys)
        keys.push_back(row_key(queue_rows::kFinding, key));
    const std::vector<std::optional<std::string>> values =
        ZORVIN_TRY_MAP(store.review_rows(keys), ReviewError::store);
    std::vector<QueuedFinding> found;
    found.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Values are matched to the keys by position. Closing a finding does not remove its row,
        // so a listed key without one is an inconsistency and not a closed finding.
        if (!values[i])
            return std::unexpected(
                ReviewError::inconsistent_data("queued finding missing: " + queue_keys[i]));
        QueuedFinding entry = ZORVIN_TRY(decode<QueuedFinding>(keys[i], *values[i]));
        found.push_back(std::move(entry));
    }
    return found;
}

// The queue keys of the open findings that pass `filter` and whose key
// begins with `prefix`, in queue order, less the first `skip`, at most
// `limit` of them; `from_end`, in reverse queue order, less the last `skip`.
std::expected<std::vector<std::string>, ReviewError> open_keys(
    const store::GraphStore& store, MediaFilter filter, std::string_view prefix, std::uint64_t skip,
    std::size_t limit, bool from_end = false) {
    const std::string_view listed = queue_rows::open_prefix(filter);
    std::vector<std::string> keys = ZORVIN_TRY_MAP(
        store.review_keys(row_key(listed, prefix), skip, limit, from_end), ReviewError::store);
    // Cuts the listing prefix so that the rest can be joined to the other prefixes: "video:"
    // followed by a queue key gives back the queue key.
    for (std::string& key : keys)
        key.erase(0, listed.size());
    return keys;
}

// The same for a page of all `listed` keys of the filter, from whichever end
// is nearer, so no page steps over more than half of them.
std::expected<std::vector<std::string>, ReviewError> page_keys(const store::GraphStore& store,
                                                               MediaFilter filter,
                                                               std::uint64_t listed,
                                                               std::uint64_t offset,
                                                               std::size_t limit) {
    if (offset <= listed / 2)
        return open_keys(store, filter, "", offset, limit);
    // With 100 listed, offset 70 and limit 20, count is 20 and the last 10 are skipped: keys 89
    // down to 70 arrive and the reversal puts them in queue order. At offset 95 only 5 are taken.
    // `offset` must not exceed `listed`, or the subtraction wraps; queue_page checks this first.
    const std::uint64_t count = std::min<std::uint64_t>(limit, listed - offset);
    std::vector<std::string> keys = ZORVIN_TRY(open_keys(store, filter, "", listed - offset - count,
                                                         static_cast<std::size_t>(count), true));
    std::ranges::reverse(keys);
    return keys;
}

bool is_protected(const QueuedFinding& entry, const std::filesystem::path& path) {
    return std::ranges::any_of(entry.protected_paths,
                               [&](const auto& p) { return paths::equal(p, path); });
}

// The answer `rule` gives the finding, or none when it leaves it open.
std::optional<Planned> bulk_answer(std::string_view queue_key, const QueuedFinding& entry,
                                   const BulkRule& rule) {
    // Artifact findings are left open by both branches: they have no canonical path, and their
    // single member is either wholly inside the folder or not in it at all.
    const ReviewFinding& finding = entry.finding;
    if (!rule.quarantine_under) {
        if (!finding.canonical_path || finding.actionable_paths.empty())
            return std::nullopt;
        return Planned{std::string(queue_key),
                       decision_for(finding, Decision::Delete, std::nullopt),
                       finding.recoverable_bytes, tally_of(finding)};
    }
    const std::filesystem::path& folder = *rule.quarantine_under;
    const std::vector<std::filesystem::path>& members = finding.member_paths;
    const auto inside = [&](const std::filesystem::path& p) {
        return paths::starts_with(p, folder);
    };
    const auto outside = std::ranges::find_if_not(members, inside);
    if (outside == members.end())
        return std::nullopt;  // wholly inside: never every copy
    // The canonical copy is kept if it is outside the folder, otherwise the first outside member
    // in path order. With folder /old and members /a/x, /b/x and /old/x, a canonical /b/x is kept,
    // while a canonical /old/x makes /a/x the kept one.
    const std::filesystem::path kept = finding.canonical_path && !inside(*finding.canonical_path)
                                           ? *finding.canonical_path
                                           : *outside;
    UserDecision decision = decision_for(finding, Decision::Delete, std::nullopt);
    decision.canonical_path = kept;
    // The list from decision_for is not used under a folder rule; it is made anew from the members
    // inside the folder. Further copies outside stay where they are, along with the kept one.
    decision.paths_affected.clear();
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::filesystem::path& member = members[i];
        if (!inside(member) || paths::equal(member, kept) || is_protected(entry, member))
            continue;
        decision.paths_affected.push_back(member);
        if (i < entry.member_sizes.size())
            bytes = saturating::add(bytes, entry.member_sizes[i]);
    }
    // No path is left when the members inside are all protected or when none lies inside; the
    // finding then stays open.
    if (decision.paths_affected.empty())
        return std::nullopt;
    return Planned{std::string(queue_key), std::move(decision), bytes, tally_of(finding)};
}

// The rule's answers, in queue order: the open keys of the kind, then one
// walk over the kind's findings in the same order, each open one decoded in
// turn and dropped once answered.
std::expected<std::vector<Planned>, ReviewError> bulk_plan(const store::GraphStore& store,
                                                           const BulkRule& rule) {
    // The colon is part of the prefix, so that kind 1 would not also match keys starting with 10.
    const std::string kind_prefix = std::to_string(static_cast<int>(rule.kind)) + ":";
    const std::vector<std::string> open = ZORVIN_TRY(open_keys(
        store, MediaFilter::All, kind_prefix, 0, std::numeric_limits<std::size_t>::max()));
    std::vector<Planned> planned;
    if (open.empty())
        return planned;
    std::size_t next = 0;
    // The visitor can only answer whether to go on, so a decoding error is carried out through
    // this variable and checked once the walk has ended.
    std::optional<ReviewError> failed;
    const auto answer_open = [&](std::string_view key, std::string_view value) {
        const std::string_view queue_key = key.substr(queue_rows::kFinding.size());
        // Both sequences are sorted by queue key, so one cursor suffices. With open keys B and D
        // and rows A, B, C, D, the rows A and C are passed over undecoded, B and D are put to the
        // rule, and the walk stops at D. An open key below the current row has no finding row of
        // its own and is skipped.
        while (next < open.size() && open[next] < queue_key)
            ++next;
        if (next == open.size())
            return false;
        if (open[next] != queue_key)
            return true;  // closed
        auto entry = decode<QueuedFinding>(key, value);
        if (!entry) {
            failed = std::move(entry.error());
            return false;
        }
        if (auto answer = bulk_answer(queue_key, *entry, rule))
            planned.push_back(std::move(*answer));
        return ++next < open.size();
    };
    ZORVIN_TRY_MAP(store.visit_review_rows(row_key(queue_rows::kFinding, kind_prefix), answer_open),
                   ReviewError::store);
    if (failed)
        return std::unexpected(std::move(*failed));
    return planned;
}

// An open finding of the queue, with its queue key.
struct OpenRow {
    std::string queue_key;
    QueuedFinding entry;
};

std::expected<std::optional<OpenRow>, ReviewError> open_row(const store::GraphStore& store,
                                                            std::string_view review_id) {
    auto key =
        ZORVIN_TRY_MAP(store.review_row(row_key(queue_rows::kId, review_id)), ReviewError::store);
    if (!key)
        return std::nullopt;
    // The finding row outlives an answer, so it does not tell whether the finding is open; the
    // listing row does. Its value is empty, so the test below is for presence, not content.
    const std::string keys[] = {row_key(queue_rows::kOpen, *key),
                                row_key(queue_rows::kFinding, *key)};
    const std::vector<std::optional<std::string>> rows =
        ZORVIN_TRY_MAP(store.review_rows(keys), ReviewError::store);
    if (!rows[0] || !rows[1])
        return std::nullopt;
    QueuedFinding entry = ZORVIN_TRY(decode<QueuedFinding>(keys[1], *rows[1]));
    return OpenRow{std::move(*key), std::move(entry)};
}

}  // namespace

// The bytes are subtracted from the largest value so that ascending keys list descending sizes: 5
// bytes become 18446744073709551610 and 0 bytes 18446744073709551615, which sorts later. The order
// equals finding_less as long as the kind's number has one digit, since it is not padded.
std::string queue_rows::queue_key(const ReviewFinding& finding) {
    return std::to_string(static_cast<int>(finding.kind)) + ":" +
           twenty_digits(std::numeric_limits<std::uint64_t>::max() - finding.recoverable_bytes) +
           ":" + finding.item.id;
}

std::string_view queue_rows::review_id_of(std::string_view queue_key) {
    // The kind's number, then the twenty digits of the bytes, each ending in ':'.
    const std::size_t kind_end = queue_key.find(':');
    // For "0:", twenty digits, ":" and an id, kind_end is 1 and the id begins at 23. Cutting by
    // position keeps the colons within the id, and a key that is too short gives empty text
    // instead of an exception.
    return queue_key.substr(std::min(queue_key.size(), kind_end + 1 + 21));
}

std::string queue_rows::answer_key(std::uint64_t number) {
    return std::string(kAnswer) + twenty_digits(number);
}

std::string_view queue_rows::open_prefix(MediaFilter filter) {
    switch (filter) {
        case MediaFilter::All:
            return kOpen;
        case MediaFilter::Video:
            return "video:";
        case MediaFilter::Images:
            return "images:";
        case MediaFilter::Other:
            return "other:";
    }
    return kOpen;
}

std::vector<MediaFilter> queue_rows::filters_passed(const FindingTally& tally) {
    std::vector<MediaFilter> passed;
    for (const MediaFilter filter :
         {MediaFilter::All, MediaFilter::Video, MediaFilter::Images, MediaFilter::Other})
        if (passes(tally, filter))
            passed.push_back(filter);
    return passed;
}

std::expected<QueueCounts, ReviewError> ensure_review_queue(store::GraphStore& store,
                                                            std::string_view bundle_id) {
    return ZORVIN_TRY(ensured_state(store, bundle_id)).counts;
}

std::expected<std::optional<std::vector<std::string>>, ReviewError> queued_open_ids(
    const store::GraphStore& store) {
    // Does not build: without a state the result is none, which differs from an empty list, the
    // sign of a queue with nothing open.
    if (!ZORVIN_TRY(read_state(store)))
        return std::nullopt;
    std::vector<std::string> keys = ZORVIN_TRY(
        open_keys(store, MediaFilter::All, "", 0, std::numeric_limits<std::size_t>::max()));
    // review_id_of returns a view into `key`, so a new string is made from it before `key` is
    // overwritten.
    for (std::string& key : keys)
        key = std::string(queue_rows::review_id_of(key));
    return keys;
}

std::expected<std::vector<ReviewFinding>, ReviewError> queue_head(store::GraphStore& store,
                                                                  std::string_view bundle_id,
                                                                  std::size_t limit) {
    QueuePage page = ZORVIN_TRY(queue_page(store, bundle_id, MediaFilter::All, 0, limit));
    return std::move(page.findings);
}

std::expected<QueuePage, ReviewError> queue_page(store::GraphStore& store,
                                                 std::string_view bundle_id, MediaFilter filter,
                                                 std::uint64_t offset, std::size_t limit) {
    QueueState state = ZORVIN_TRY(ensured_state(store, bundle_id));
    QueuePage page;
    // The number passing comes from the kept totals, so no rows are counted. page_keys depends on
    // it matching the listing rows, so count and open_rows have to be applied together wherever a
    // finding opens or closes.
    page.passing = filter == MediaFilter::All      ? state.counts.open
                   : filter == MediaFilter::Video  ? state.totals.video
                   : filter == MediaFilter::Images ? state.totals.images
                                                   : state.totals.other;
    if (offset < page.passing) {
        const std::vector<std::string> keys =
            ZORVIN_TRY(page_keys(store, filter, page.passing, offset, limit));
        std::vector<QueuedFinding> queued = ZORVIN_TRY(queued_findings(store, keys));
        page.findings.reserve(queued.size());
        for (QueuedFinding& entry : queued)
            page.findings.push_back(std::move(entry.finding));
    }
    page.counts = state.counts;
    page.totals = std::move(state.totals);
    page.stats = state.stats;
    return page;
}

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
    const ReviewFinding& finding = row->entry.finding;
    std::vector<Planned> planned;
    planned.push_back({std::move(row->queue_key), decision_for(finding, decision, std::move(notes)),
                       finding.recoverable_bytes, tally_of(finding)});
    AnswerRecord record = ZORVIN_TRY(store_answers(store, state, std::move(planned)));
    return record;
}

std::expected<AnswerRecord, ReviewError> preview_bulk_answer(store::GraphStore& store,
                                                             std::string_view bundle_id,
                                                             const BulkRule& rule) {
    const QueueState state = ZORVIN_TRY(ensured_state(store, bundle_id));
    // The plan is made by the same function as in record_bulk_answer but not stored, so the record
    // has no answer id. bulk_answer plans nothing but Delete, hence files and bytes need no test
    // of the decision.
    std::vector<Planned> planned = ZORVIN_TRY(bulk_plan(store, rule));
    AnswerRecord record;
    record.counts = state.counts;
    record.decisions.reserve(planned.size());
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
    std::vector<Planned> planned = ZORVIN_TRY(bulk_plan(store, rule));
    return store_answers(store, state, std::move(planned));
}

std::expected<AnswerRecord, ReviewError> take_back_answer(store::GraphStore& store,
                                                          std::string_view answer_id) {
    const auto refused = [&] {
        return std::unexpected(ReviewError::not_last_answer(std::string(answer_id)));
    };
    std::optional<QueueState> state = ZORVIN_TRY(read_state(store));
    if (!state || state->answers == 0)
        return refused();
    // Answers are taken back from the last to the first. With three stored, the key is number 2;
    // the id must match as well, so that of an older answer, or of one already taken back, is
    // refused.
    const std::string key = queue_rows::answer_key(state->answers - 1);
    const auto row = ZORVIN_TRY_MAP(store.review_row(key), ReviewError::store);
    if (!row)
        return refused();
    StoredAnswer answer = ZORVIN_TRY(decode<StoredAnswer>(key, *row));
    if (answer.id != answer_id)
        return refused();

    std::vector<std::string> review_ids;
    review_ids.reserve(answer.findings.size());
    for (const AnsweredFinding& found : answer.findings)
        review_ids.push_back(found.review_id);
    std::vector<std::optional<UserDecision>> now =
        ZORVIN_TRY_MAP(store.user_decisions(review_ids), ReviewError::store);

    store::ReviewChange change;
    change.remove.push_back(key);
    AnswerRecord record;
    record.answer_id = answer.id;
    for (std::size_t i = 0; i < answer.findings.size(); ++i) {
        AnsweredFinding& found = answer.findings[i];
        if (now[i])
            record.decisions.push_back(std::move(*now[i]));
        // Mirrors store_answers: an earlier decision is put back and the number of decisions
        // stays; a first answer is removed and the number drops by one.
        if (found.before) {
            change.put_decisions.push_back(std::move(*found.before));
        } else {
            change.remove_decisions.push_back(std::move(found.review_id));
            --state->counts.decisions;
        }
        // Only an answer that closed the finding had taken its listing rows and totals away, so
        // only then are they restored.
        if (found.closed) {
            // The finding's own row was never removed: it is open again.
            for (std::string& listed : open_rows(found.tally, found.queue_key))
                change.put.push_back({std::move(listed), {}});
            ++state->counts.open;
            count(state->totals, found.tally, true);
        }
    }
    // Lowering the count makes the previous answer the last one, which can then be taken back in
    // turn. The next answer reuses this number, whose row the same change removes.
    --state->answers;
    std::string state_value = ZORVIN_TRY(encode(*state));
    change.put.push_back({std::string(queue_rows::kState), std::move(state_value)});
    ZORVIN_TRY_MAP(store.apply_review_change(change), ReviewError::store);
    record.counts = state->counts;
    return record;
}

}  // namespace zorvin::review
