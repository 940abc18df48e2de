// The review queue table, and the decisions written together with it.
#include "graph/store/review_rows.hpp"

#include "graph/store/rows.hpp"

namespace zorvin::store {
namespace {

// The least key above every key that begins with `prefix`, or none when
// no such key exists (a prefix of 0xFF bytes only).
std::optional<std::string> key_after_prefix(std::string_view prefix) {
    std::string bound(prefix);
    while (!bound.empty()) {
        auto& last = reinterpret_cast<unsigned char&>(bound.back());
        if (last != 0xFF) {
            ++last;
            return bound;
        }
        bound.pop_back();
    }
    return std::nullopt;
}

std::expected<void, StoreError> remove_row(sqlite::Connection& db, std::string_view table,
                                           std::string_view key) {
    const bool compact = layout_of(db, table) == Layout::Compact;
    sqlite::Statement remove = ZORVIN_TRY(
        prepare(db, "DELETE FROM " + std::string(table) +
                        (compact ? " WHERE key_hash = ?2 AND key = ?1" : " WHERE key = ?1")));
    if (auto bound = remove.bind_text(1, key); !bound)
        return std::unexpected(database_error(bound.error()));
    if (compact)
        if (auto bound = remove.bind_int(2, key_hash_of(key)); !bound)
            return std::unexpected(database_error(bound.error()));
    ZORVIN_TRY(step(remove));
    return {};
}

std::expected<void, StoreError> commit(sqlite::Transaction& txn) {
    if (auto done = txn.commit(); !done)
        return std::unexpected(database_error(done.error()));
    return {};
}

}  // namespace

std::expected<void, StoreError> forget_review_rows(sqlite::Connection& db) {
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
    RowReader reader = ZORVIN_TRY(RowReader::open(db_->connection, table::kReviewQueue));
    return reader.get(key);
}

std::expected<std::vector<ReviewRow>, StoreError> GraphStore::review_rows(std::string_view prefix,
                                                                          std::size_t limit) const {
    const std::optional<std::string> end = key_after_prefix(prefix);
    sqlite::Statement select = ZORVIN_TRY(
        prepare(db_->connection, "SELECT key, value FROM " + std::string(table::kReviewQueue) +
                                     " WHERE key >= ?1" + (end ? " AND key < ?2" : "") +
                                     " ORDER BY key LIMIT ?3"));
    const auto bound = [](const sqlite::Result<void>& result) -> std::expected<void, StoreError> {
        if (!result)
            return std::unexpected(database_error(result.error()));
        return {};
    };
    ZORVIN_TRY_VOID(bound(select.bind_text(1, prefix)));
    if (end)
        ZORVIN_TRY_VOID(bound(select.bind_text(2, *end)));
    const std::size_t most = std::min<std::size_t>(limit, INT64_MAX);
    ZORVIN_TRY_VOID(bound(select.bind_int(3, static_cast<std::int64_t>(most))));
    std::vector<ReviewRow> rows;
    while (ZORVIN_TRY(step(select)))
        rows.push_back({std::string(select.column_bytes(0)), std::string(select.column_bytes(1))});
    return rows;
}

std::expected<void, StoreError> GraphStore::apply_review_change(const ReviewChange& change) {
    sqlite::Connection& db = db_->connection;
    auto txn = sqlite::Transaction::write(db, sqlite::Durability::Immediate);
    if (!txn)
        return std::unexpected(database_error(txn.error()));
    if (change.replace_all)
        ZORVIN_TRY_VOID(delete_all_rows(db, table::kReviewQueue));
    for (const std::string& key : change.remove)
        ZORVIN_TRY_VOID(remove_row(db, table::kReviewQueue, key));
    if (!change.put.empty()) {
        RowWriter rows = ZORVIN_TRY(RowWriter::open(db, table::kReviewQueue));
        for (const ReviewRow& row : change.put)
            ZORVIN_TRY_VOID(rows.put(row.key, row.value));
    }
    if (!change.put_decisions.empty()) {
        RowWriter decisions = ZORVIN_TRY(RowWriter::open(db, table::kUserDecisions));
        for (const review::UserDecision& decision : change.put_decisions) {
            const std::string value = ZORVIN_TRY(encode(decision));
            ZORVIN_TRY_VOID(decisions.put(decision.review_id, value));
        }
    }
    for (const std::string& review_id : change.remove_decisions)
        ZORVIN_TRY_VOID(remove_row(db, table::kUserDecisions, review_id));
    return commit(*txn);
}

std::expected<std::optional<review::UserDecision>, StoreError> GraphStore::user_decision(
    std::string_view review_id) const {
    RowReader reader = ZORVIN_TRY(RowReader::open(db_->connection, table::kUserDecisions));
    const std::optional<std::string> value = ZORVIN_TRY(reader.get(review_id));
    if (!value)
        return std::nullopt;
    auto decision = de<review::UserDecision>(*value);
    if (!decision)
        return std::unexpected(
            std::move(decision.error()).at_row(table::kUserDecisions, review_id));
    return std::move(*decision);
}

}  // namespace zorvin::store
