// The review queue table, and the decisions written together with it.
#include "graph/store/review_rows.hpp"

#include <algorithm>
#include <cstdint>

#include "graph/store/rows.hpp"

namespace zorvin::store {
namespace {

// The least key above every key that begins with `prefix`, or none when
// no such key exists (a prefix of 0xFF bytes only).
std::optional<std::string> key_after_prefix(std::string_view prefix) {
    // A last byte of 0xFF cannot be raised, so it is dropped and the byte before it is raised
    // instead: "ab" gives "ac", and the bytes 61 FF give 62. An empty prefix gives none as well,
    // which leaves the callers' range open at the top.
    std::string bound(prefix);
    while (!bound.empty()) {
        // Read as unsigned, because where char is signed the comparison with 0xFF would never be
        // equal.
        auto& last = reinterpret_cast<unsigned char&>(bound.back());
        if (last != 0xFF) {
            ++last;
            return bound;
        }
        bound.pop_back();
    }
    return std::nullopt;
}

std::expected<void, StoreError> checked(const sqlite::Result<void>& result) {
    if (!result)
        return std::unexpected(database_error(result.error()));
    return {};
}

// Removes rows of one table by key, all with one statement.
class RowRemover {
  public:
    static std::expected<RowRemover, StoreError> open(sqlite::Connection& db,
                                                      std::string_view table) {
        // A compact table finds the row by its hash; the key is compared too, since two keys may
        // share a hash. The key is ?1 in both forms, so remove binds it alike and adds the hash
        // only when compact_ is set.
        const bool compact = layout_of(db, table) == Layout::Compact;
        sqlite::Statement remove = ZORVIN_TRY(
            prepare(db, "DELETE FROM " + std::string(table) +
                            (compact ? " WHERE key_hash = ?2 AND key = ?1" : " WHERE key = ?1")));
        return RowRemover(compact, std::move(remove));
    }

    // A key with no row is no error.
    std::expected<void, StoreError> remove(std::string_view key) {
        // The statement still stands where the previous key left it, and SQLite refuses new
        // bindings until it is reset.
        remove_.reset();
        ZORVIN_TRY_VOID(checked(remove_.bind_text(1, key)));
        if (compact_)
            ZORVIN_TRY_VOID(checked(remove_.bind_int(2, key_hash_of(key))));
        ZORVIN_TRY(step(remove_));
        return {};
    }

  private:
    RowRemover(bool compact, sqlite::Statement remove)
        : compact_(compact), remove_(std::move(remove)) {}
    bool compact_;
    sqlite::Statement remove_;
};

std::expected<void, StoreError> commit(sqlite::Transaction& txn) {
    if (auto done = txn.commit(); !done)
        return std::unexpected(database_error(done.error()));
    return {};
}

}  // namespace

std::expected<void, StoreError> forget_review_rows(sqlite::Connection& db) {
    // Looked up before the transaction starts, so an empty queue costs no write transaction and no
    // commit.
    if (!ZORVIN_TRY(has_rows(db, table::kReviewQueue)))
        return {};
    auto txn = sqlite::Transaction::write(db, sqlite::Durability::Immediate);
    if (!txn)
        return std::unexpected(database_error(txn.error()));
    ZORVIN_TRY_VOID(delete_all_rows(db, table::kReviewQueue));
    return commit(*txn);
}

std::expected<std::optional<std::string>, StoreError> GraphStore::review_row(
    std::string_view key) const {
    const std::string keys[] = {std::string(key)};
    std::vector<std::optional<std::string>> values = ZORVIN_TRY(review_rows(keys));
    // review_rows returns one entry for each key asked, so front() exists even when the row does
    // not.
    return std::move(values.front());
}

std::expected<std::vector<std::optional<std::string>>, StoreError> GraphStore::review_rows(
    std::span<const std::string> keys) const {
    RowReader reader = ZORVIN_TRY(RowReader::open(db_->connection, table::kReviewQueue));
    std::vector<std::optional<std::string>> values;
    values.reserve(keys.size());
    for (const std::string& key : keys) {
        // A missing key yields an empty optional, not an error, so values[i] belongs to keys[i].
        std::optional<std::string> value = ZORVIN_TRY(reader.get(key));
        values.push_back(std::move(value));
    }
    return values;
}

std::expected<void, StoreError> GraphStore::visit_review_rows(
    std::string_view prefix,
    const std::function<bool(std::string_view key, std::string_view value)>& visit) const {
    // The prefix is matched as a key range, so % and _ in it have no special meaning: "a:" selects
    // from "a:" up to, but not including, "a;".
    const std::optional<std::string> end = key_after_prefix(prefix);
    sqlite::Statement select = ZORVIN_TRY(prepare(
        db_->connection, "SELECT key, value FROM " + std::string(table::kReviewQueue) +
                             " WHERE key >= ?1" + (end ? " AND key < ?2" : "") + " ORDER BY key"));
    ZORVIN_TRY_VOID(checked(select.bind_text(1, prefix)));
    if (end)
        ZORVIN_TRY_VOID(checked(select.bind_text(2, *end)));
    // The bytes handed to visit are good only for that call, as the next step replaces the row; a
    // visitor must copy what it keeps. A false from visit ends the walk early and still counts as
    // success.
    while (ZORVIN_TRY(step(select)))
        if (!visit(select.column_bytes(0), select.column_bytes(1)))
            break;
    return {};
}

std::expected<std::vector<std::string>, StoreError> GraphStore::review_keys(std::string_view prefix,
                                                                            std::uint64_t skip,
                                                                            std::size_t limit,
                                                                            bool from_end) const {
    std::vector<std::string> keys;
    constexpr auto kMost = static_cast<std::uint64_t>(INT64_MAX);
    // OFFSET is a signed 64-bit number in SQLite, so a skip this large is answered with an empty
    // page without touching the database.
    if (limit == 0 || skip >= kMost)
        return keys;
    const std::optional<std::string> end = key_after_prefix(prefix);
    // The upper bound is ?4, after the limit and the offset, so that leaving it out does not
    // renumber the others.
    sqlite::Statement select = ZORVIN_TRY(
        prepare(db_->connection, "SELECT key FROM " + std::string(table::kReviewQueue) +
                                     " WHERE key >= ?1" + (end ? " AND key < ?4" : "") +
                                     (from_end ? " ORDER BY key DESC" : " ORDER BY key") +
                                     " LIMIT ?2 OFFSET ?3"));
    ZORVIN_TRY_VOID(checked(select.bind_text(1, prefix)));
    // Clamped before the cast: a larger limit would turn negative, which SQLite reads as no limit
    // at all.
    ZORVIN_TRY_VOID(checked(
        select.bind_int(2, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, kMost)))));
    ZORVIN_TRY_VOID(checked(select.bind_int(3, static_cast<std::int64_t>(skip))));
    if (end)
        ZORVIN_TRY_VOID(checked(select.bind_text(4, *end)));
    // The skip counts from the chosen end, and the keys stay in that order: of a to f, with skip 2
    // and limit 3, from_end gives d, c, b and otherwise c, d, e.
    while (ZORVIN_TRY(step(select)))
        keys.emplace_back(select.column_bytes(0));
    return keys;
}

std::expected<void, StoreError> GraphStore::apply_review_change(const ReviewChange& change) {
    sqlite::Connection& db = db_->connection;
    // One transaction spans the queue and the decisions, and the only commit is the last
    // statement, so a step that fails returns before anything is committed.
    auto txn = sqlite::Transaction::write(db, sqlite::Durability::Immediate);
    if (!txn)
        return std::unexpected(database_error(txn.error()));
    if (change.replace_all)
        ZORVIN_TRY_VOID(delete_all_rows(db, table::kReviewQueue));
    // Removals come before the puts, so a key in both lists ends up with its new value.
    if (!change.remove.empty()) {
        RowRemover rows = ZORVIN_TRY(RowRemover::open(db, table::kReviewQueue));
        for (const std::string& key : change.remove)
            ZORVIN_TRY_VOID(rows.remove(key));
    }
    if (!change.put.empty()) {
        RowWriter rows = ZORVIN_TRY(RowWriter::open(db, table::kReviewQueue));
        // Without a hash in the row, put_all works it out itself for a compact table. A key listed
        // twice keeps the later value.
        ZORVIN_TRY_VOID(rows.put_all(change.put.size(), [&](std::size_t i) {
            return RowText{change.put[i].key, change.put[i].value, std::nullopt};
        }));
    }
    if (!change.put_decisions.empty()) {
        // Every decision is encoded before the first is written, since put_all fetches rows by
        // number and its callback has no way to report an encoding error.
        std::vector<std::string> values;
        values.reserve(change.put_decisions.size());
        for (const review::UserDecision& decision : change.put_decisions) {
            std::string value = ZORVIN_TRY(encode(decision));
            values.push_back(std::move(value));
        }
        RowWriter decisions = ZORVIN_TRY(RowWriter::open(db, table::kUserDecisions));
        ZORVIN_TRY_VOID(decisions.put_all(values.size(), [&](std::size_t i) {
            return RowText{change.put_decisions[i].review_id, values[i], std::nullopt};
        }));
    }
    // Here the removals come after the puts, the reverse of the queue's order: an id in both lists
    // ends up with no decision.
    if (!change.remove_decisions.empty()) {
        RowRemover decisions = ZORVIN_TRY(RowRemover::open(db, table::kUserDecisions));
        for (const std::string& review_id : change.remove_decisions)
            ZORVIN_TRY_VOID(decisions.remove(review_id));
    }
    return commit(*txn);
}

std::expected<std::optional<review::UserDecision>, StoreError> GraphStore::user_decision(
    std::string_view review_id) const {
    const std::string ids[] = {std::string(review_id)};
    std::vector<std::optional<review::UserDecision>> decisions = ZORVIN_TRY(user_decisions(ids));
    return std::move(decisions.front());
}

std::expected<std::vector<std::optional<review::UserDecision>>, StoreError>
GraphStore::user_decisions(std::span<const std::string> review_ids) const {
    RowReader reader = ZORVIN_TRY(RowReader::open(db_->connection, table::kUserDecisions));
    std::vector<std::optional<review::UserDecision>> decisions;
    decisions.reserve(review_ids.size());
    for (const std::string& review_id : review_ids) {
        const std::optional<std::string> value = ZORVIN_TRY(reader.get(review_id));
        // An id without a stored decision still takes a place, which keeps decisions[i] matched to
        // review_ids[i].
        if (!value) {
            decisions.emplace_back();
            continue;
        }
        // One row that does not decode fails the whole call, and the error carries the table and
        // the id.
        auto decision = de<review::UserDecision>(*value);
        if (!decision)
            return std::unexpected(
                std::move(decision.error()).at_row(table::kUserDecisions, review_id));
        decisions.push_back(std::move(*decision));
    }
    return decisions;
}

}  // namespace zorvin::store
