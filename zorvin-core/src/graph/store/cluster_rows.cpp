#include "graph/store/cluster_rows.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "graph/store/rows.hpp"
#include "zorvin/base/json.hpp"

namespace zorvin::store {
namespace {

// The members' place in a cluster's text with none.
constexpr std::string_view kNoMembers = "\"members\":[]";
// Rows up to this size are put together and written in one statement.
constexpr std::size_t kWholeRow = std::size_t{1} << 20;
// The members' text goes out in pieces of about this size.
constexpr std::size_t kPiece = std::size_t{1} << 16;

// A cluster's text without members, cut where the members' text goes.
struct Head {
    std::string key;
    std::string text;
    std::size_t split = 0;
    std::size_t index = 0;  // in the source
};

std::expected<Head, StoreError> head_of(const ClusterSource& source, std::size_t index) {
    const graph::ClusterNode cluster = source.cluster(index);
    json::Writer writer;
    if (auto written = record::write(writer, cluster); !written)
        return std::unexpected(StoreError::serialization(written.error()));
    Head head{std::string(cluster.id.value), std::move(writer).take(), 0, index};
    // The first match is the field itself: only the id and the type come
    // before it, strings whose inner quotes are escaped.
    const std::size_t at = head.text.find(kNoMembers);
    if (at == std::string::npos)
        return std::unexpected(StoreError::serialization("cluster text has no members field"));
    head.split = at + kNoMembers.size() - 1;
    return head;
}

// Passes the cluster's text to `emit` piece by piece, in order; stops at
// the first failure of `emit`.
template <class Emit>
std::expected<void, StoreError> emit_text(const ClusterSource& source, const Head& head,
                                          const Emit& emit) {
    const std::string_view text = head.text;
    ZORVIN_TRY_VOID(emit(text.substr(0, head.split)));
    // The writer puts the commas between the ids; its "[" is dropped, the
    // head has it.
    json::Writer members;
    members.begin_array();
    members.discard_text();
    const std::size_t count = source.member_count(head.index);
    for (std::size_t k = 0; k < count; ++k) {
        members.string(source.member(head.index, k));
        if (members.text().size() >= kPiece) {
            ZORVIN_TRY_VOID(emit(members.text()));
            members.discard_text();
        }
    }
    ZORVIN_TRY_VOID(emit(members.text()));
    return emit(text.substr(head.split));
}

// Binds ?1 the key, ?2 the value's size and ?3 the key's hash (numbers a
// statement has, used or not) and steps once; true when a row is ready.
std::expected<bool, StoreError> run_sized(sqlite::Statement& stmt, std::string_view key,
                                          std::size_t size, std::int64_t hash) {
    for (auto bound : {stmt.bind_text(1, key), stmt.bind_int(2, static_cast<std::int64_t>(size)),
                       stmt.bind_int(3, hash)})
        if (!bound)
            return std::unexpected(database_error(bound.error()));
    auto row = stmt.step();
    if (!row)
        return std::unexpected(database_error(row.error()));
    return *row;
}

// Gives the key a compact table's row whose value is `size` zero bytes (a
// blob, as every value is bound) and returns its rowid.
std::expected<std::int64_t, StoreError> sized_row(sqlite::Connection& db, std::string_view table,
                                                  std::string_view key, std::size_t size) {
    const std::string name(table);
    const std::int64_t hash = key_hash_of(key);
    sqlite::Statement update = ZORVIN_TRY(prepare(
        db, "UPDATE " + name + " SET value = zeroblob(?2) WHERE key_hash = ?3 AND key = ?1"));
    ZORVIN_TRY(run_sized(update, key, size, hash));
    if (update.changes() == 0) {
        sqlite::Statement insert = ZORVIN_TRY(prepare(
            db, "INSERT INTO " + name + " (key, value, key_hash) VALUES (?1, zeroblob(?2), ?3)"));
        ZORVIN_TRY(run_sized(insert, key, size, hash));
    }
    sqlite::Statement find =
        ZORVIN_TRY(prepare(db, "SELECT rowid FROM " + name + " WHERE key_hash = ?3 AND key = ?1"));
    if (!ZORVIN_TRY(run_sized(find, key, size, hash)))
        return std::unexpected(StoreError::database("the row just written is missing"));
    return find.column_int(0);
}

// Writes a long row into place: sized first, then filled piece by piece.
std::expected<void, StoreError> write_in_place(sqlite::Connection& db, std::string_view table,
                                               const ClusterSource& source, const Head& head,
                                               std::size_t size) {
    const std::int64_t rowid = ZORVIN_TRY(sized_row(db, table, head.key, size));
    auto blob = db.open_blob(std::string(table), "value", rowid);
    if (!blob)
        return std::unexpected(database_error(blob.error()));
    std::size_t offset = 0;
    return emit_text(source, head, [&](std::string_view piece) -> std::expected<void, StoreError> {
        if (auto written = blob->write(piece, offset); !written)
            return std::unexpected(database_error(written.error()));
        offset += piece.size();
        return {};
    });
}

}  // namespace

std::expected<void, StoreError> write_cluster_rows(sqlite::Connection& db, std::string_view table,
                                                   const ClusterSource& source, std::size_t begin,
                                                   std::size_t end) {
    std::vector<Head> heads;
    heads.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        heads.push_back(ZORVIN_TRY(head_of(source, i)));
    // Key order within the chunk, as the batch writer lays its rows.
    std::ranges::stable_sort(heads, {}, &Head::key);
    const bool compact = layout_of(db, table) == Layout::Compact;
    RowWriter writer = ZORVIN_TRY(RowWriter::open(db, table));
    std::string whole;
    for (const Head& head : heads) {
        // One pass puts a short row together; a long one is only measured
        // in it, its text dropped once past the bound, and encoded again as
        // it is written.
        std::size_t size = 0;
        whole.clear();
        ZORVIN_TRY_VOID(
            emit_text(source, head, [&](std::string_view piece) -> std::expected<void, StoreError> {
                size += piece.size();
                if (size <= kWholeRow)
                    whole += piece;
                return {};
            }));
        if (size <= kWholeRow) {
            ZORVIN_TRY_VOID(writer.put(head.key, whole));
            continue;
        }
        // A keyed table of an early version may have no rowids to open.
        if (compact) {
            ZORVIN_TRY_VOID(write_in_place(db, table, source, head, size));
            continue;
        }
        whole.clear();
        ZORVIN_TRY_VOID(
            emit_text(source, head, [&](std::string_view piece) -> std::expected<void, StoreError> {
                whole += piece;
                return {};
            }));
        ZORVIN_TRY_VOID(writer.put(head.key, whole));
    }
    return {};
}

}  // namespace zorvin::store
