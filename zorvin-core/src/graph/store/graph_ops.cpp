// The graph tables: batched writers, the hash index, decisions, listings,
// counts and clearing.
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <unordered_set>
#include <utility>

#include "graph/store/carried_ids.hpp"
#include "graph/store/cluster_rows.hpp"
#include "graph/store/edge_order.hpp"
#include "graph/store/encoded_rows.hpp"
#include "graph/store/review_rows.hpp"

namespace zorvin::store {
namespace {

constexpr std::size_t kFileNodeChunk = 5000;
constexpr std::size_t kRecordChunk = 1000;
// How many hashes ahead the index rows' lookups fetch their slots.
constexpr std::size_t kIndexSlotsFetchedAhead = 8;

template <class T>
std::span<const T> chunk_of(std::span<const T> records, std::size_t chunk, std::size_t chunk_size) {
    const std::size_t start = chunk * chunk_size;
    return records.subspan(start, std::min(chunk_size, records.size() - start));
}

// Reads records by their place in `records`.
template <class T>
auto element_of(std::span<const T> records) {
    return [records](std::size_t i) -> const T& { return records[i]; };
}

// The rows of record_at(begin) .. record_at(end - 1), in key order.
template <class RecordAt, class AppendKey>
std::expected<void, StoreError> encode_chunk(std::size_t begin, std::size_t end,
                                             const RecordAt& record_at, const AppendKey& append_key,
                                             EncodedRows& rows) {
    ZORVIN_TRY_VOID(encode_rows(begin, end, record_at, append_key, rows));
    rows.sort();
    return {};
}

template <class T, class AppendKey>
std::expected<void, StoreError> encode_chunk(std::span<const T> chunk, const AppendKey& append_key,
                                             EncodedRows& rows) {
    return encode_chunk(0, chunk.size(), element_of(chunk), append_key, rows);
}

void append_id(const auto& record, std::string& keys) {
    keys += record.id.value;
}

void append_edge_key(const graph::Edge& edge, std::string& keys) {
    keys += edge.source.value;
    keys += ':';
    keys += edge.target.value;
    keys += ':';
    keys += graph::key_name(edge.edge_type);
}

// The durability of chunk `chunk` of a batch of `count` records: only the
// last chunk waits for stable storage, and its sync makes every chunk before
// it durable too, so the batch is durable when it returns, for one sync
// instead of one per chunk. After a failure the committed chunks become
// durable with the next commit that syncs.
sqlite::Durability chunk_durability(std::size_t chunk, std::size_t count, std::size_t chunk_size) {
    return (chunk + 1) * chunk_size >= count ? sqlite::Durability::Immediate
                                             : sqlite::Durability::Eventual;
}

// Writes the records record_at(0) .. record_at(count - 1) in chunks of
// kRecordChunk, one transaction each (chunk_durability), each record under
// its key and the rows of a chunk in key order; a chunk is encoded on the
// pool while the one before it is written.
template <class RecordAt, class AppendKey>
std::expected<void, StoreError> put_in_encoded_chunks(sqlite::Connection& db,
                                                      std::string_view table, std::size_t count,
                                                      const RecordAt& record_at,
                                                      const AppendKey& append_key) {
    PreparedAhead<EncodedRows> ahead(
        chunk_count(count, kRecordChunk), [&](std::size_t chunk, EncodedRows& rows) {
            return encode_chunk(chunk * kRecordChunk, std::min(count, (chunk + 1) * kRecordChunk),
                                record_at, append_key, rows);
        });
    for (std::size_t chunk = 0; chunk * kRecordChunk < count; ++chunk) {
        const EncodedRows* rows = ZORVIN_TRY(ahead.take(chunk));
        auto txn = sqlite::Transaction::write(db, chunk_durability(chunk, count, kRecordChunk));
        if (!txn)
            return std::unexpected(database_error(txn.error()));
        RowWriter writer = ZORVIN_TRY(RowWriter::open(db, table));
        ZORVIN_TRY_VOID(rows->write(writer));
        if (auto done = txn->commit(); !done)
            return std::unexpected(database_error(done.error()));
    }
    return {};
}

template <class T, class AppendKey>
std::expected<void, StoreError> put_in_encoded_chunks(sqlite::Connection& db,
                                                      std::string_view table,
                                                      std::span<const T> records,
                                                      const AppendKey& append_key) {
    return put_in_encoded_chunks(db, table, records.size(), element_of(records), append_key);
}

// A hash index row's value: the ids as a compact JSON array of strings.
void write_id_list(json::Writer& out, std::span<const std::string_view> ids) {
    out.begin_array();
    for (std::string_view id : ids)
        out.string(id);
    out.end_array();
}

// One hash index row to put: the hash, the ids it gains and those ids
// encoded as a row.
struct IndexRow {
    std::string_view hash;
    std::int64_t key_hash;
    std::span<const std::string_view> ids;
    std::string_view encoded_ids;
};

// The hashes of a chunk's nodes in the order the index takes them (by
// key_hash for a compact index, by hash for a keyed one), each with the ids
// it gains (first-seen order, each once) and those ids encoded as an index
// row. Sorted rather than looked up one by one: no tree node or set per hash.
class ChunkHashes {
  public:
    void gather(std::span<const graph::FileNode> chunk, Layout index_layout);
    std::size_t size() const { return groups_.size(); }
    IndexRow operator[](std::size_t i) const {
        const Group& g = groups_[i];
        const std::string_view encoded = encoded_.text();
        return {g.hash, g.key_hash, std::span(ids_).subspan(g.ids_begin, g.ids_end - g.ids_begin),
                encoded.substr(g.encoded_begin, g.encoded_end - g.encoded_begin)};
    }

  private:
    struct Seen {
        std::int64_t key_hash;  // 0 for a keyed index: hash order alone
        HashText hash;          // a node's hash has no text in place to view
        std::string_view id;
        std::size_t position;
        auto operator<=>(const Seen&) const = default;
    };
    struct Group {
        std::string_view hash;
        std::int64_t key_hash;
        std::size_t ids_begin, ids_end, encoded_begin, encoded_end;
    };
    std::vector<Seen> seen_;
    std::vector<std::string_view> ids_;
    std::vector<Group> groups_;
    json::Writer encoded_;
};

void ChunkHashes::gather(std::span<const graph::FileNode> chunk, Layout index_layout) {
    seen_.clear();
    ids_.clear();
    groups_.clear();
    encoded_.discard_text();
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (!chunk[i].blake3_hash)
            continue;
        HashText hash = chunk[i].blake3_hash.value();
        const std::int64_t key = index_layout == Layout::Compact ? key_hash_of(hash.view()) : 0;
        seen_.push_back({key, std::move(hash), chunk[i].id.value, i});
    }
    // By key_hash, hash, id, then position: the repeats of an id are adjacent, the
    // first one first, and only it stays.
    std::sort(seen_.begin(), seen_.end());
    seen_.erase(
        std::unique(seen_.begin(), seen_.end(),
                    [](const Seen& a, const Seen& b) { return a.hash == b.hash && a.id == b.id; }),
        seen_.end());
    for (auto group = seen_.begin(); group != seen_.end();) {
        const auto end =
            std::find_if(group, seen_.end(), [&](const Seen& s) { return s.hash != group->hash; });
        std::sort(group, end, [](const Seen& a, const Seen& b) { return a.position < b.position; });
        Group& entry =
            groups_.emplace_back(Group{group->hash.view(), group->key_hash, ids_.size(), 0, 0, 0});
        for (auto it = group; it != end; ++it)
            ids_.push_back(it->id);
        entry.ids_end = ids_.size();
        entry.encoded_begin = encoded_.text().size();
        write_id_list(encoded_, std::span(ids_).subspan(entry.ids_begin));
        entry.encoded_end = encoded_.text().size();
        group = end;
    }
}

// A chunk of file nodes ready to be written.
struct NodeChunk {
    EncodedRows rows;
    ChunkHashes hashes;
};

// A table of a file-node batch. One that is compact and was empty when the
// batch began (a scan's persist, after clear_all) is filled without its
// key_hash index, which is made once at the end: chunks of random keys
// dirtied nearly every page of it in every chunk, so a page was journalled
// and written again and again, more the larger the table. The batch's own
// rows are then found through `written`.
struct BatchTable {
    std::string_view name;
    bool unindexed = false;
    std::optional<WrittenRows> written;

    WrittenRows* rows() { return written ? &*written : nullptr; }
};

// Puts the hash index rows of `rows`, each hash once: a row the index has
// already is extended with the ids it does not list yet.
std::expected<void, StoreError> put_index_rows(sqlite::Connection& db,
                                               std::span<const IndexRow> rows,
                                               BatchTable& index_table) {
    WrittenRows* index_rows_written = index_table.rows();
    RowReader index_rows = ZORVIN_TRY(RowReader::open(db, table::kHashIndex, index_rows_written));
    RowWriter hashes = ZORVIN_TRY(RowWriter::open(db, table::kHashIndex, index_rows_written));
    // Each row of the index is extended: the ids it lists, then the new
    // ones (an id already listed is not listed again).
    const auto extend = [&](const IndexRow& added,
                            std::string_view row) -> std::expected<void, StoreError> {
        const auto listed_ids = ZORVIN_TRY(de<std::vector<graph::NodeId>>(row));
        std::vector<std::string_view> ids;
        std::unordered_set<std::string_view> listed;
        for (const graph::NodeId& id : listed_ids) {
            ids.push_back(id.value);
            listed.insert(id.value);
        }
        for (std::string_view id : added.ids)
            if (!listed.contains(id))
                ids.push_back(id);
        // A rewritten node whose id is listed already leaves the row as it
        // is: writing it again would store the same bytes.
        if (ids.size() == listed_ids.size())
            return {};
        json::Writer value;
        write_id_list(value, ids);
        return hashes.put(added.hash, value.text(), added.key_hash);
    };
    if (index_rows_written == nullptr) {
        // Most hashes are new to the index: the insert that finds no row is
        // the read, and only a hash that has a row is read and rewritten.
        RowAdder new_hashes = ZORVIN_TRY(RowAdder::open(db, table::kHashIndex));
        for (const IndexRow& added : rows) {
            if (ZORVIN_TRY(new_hashes.add(added.hash, added.encoded_ids, added.key_hash)))
                continue;
            if (auto row = ZORVIN_TRY(index_rows.get(added.hash, added.key_hash)))
                ZORVIN_TRY_VOID(extend(added, *row));
        }
        return {};
    }
    // In a table the batch filled from empty a hash its written rows lack
    // has no row, with no lookup at all. The hashes are distinct, so those
    // the index lacks go in together after the rest are extended, many to a
    // statement, in their order: each gets the rowid it would have got in
    // its turn.
    std::vector<std::size_t> missing;
    for (std::size_t h = 0; h < rows.size(); ++h) {
        const IndexRow& added = rows[h];
        if (h + kIndexSlotsFetchedAhead < rows.size())
            index_rows_written->fetch(rows[h + kIndexSlotsFetchedAhead].key_hash);
        std::optional<std::string> row;
        if (index_rows_written->has(added.key_hash))
            row = ZORVIN_TRY(index_rows.get(added.hash, added.key_hash));
        if (row)
            ZORVIN_TRY_VOID(extend(added, *row));
        else
            missing.push_back(h);
    }
    return hashes.put_all(missing.size(), [&](std::size_t i) -> RowText {
        const IndexRow& added = rows[missing[i]];
        return {added.hash, added.encoded_ids, added.key_hash};
    });
}

// Whole id lists as index rows: each list encoded into `encoded`.
std::vector<IndexRow> index_rows_of(std::span<const CarriedIds::List> lists,
                                    json::Writer& encoded) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const CarriedIds::List& list : lists) {
        const std::size_t begin = encoded.text().size();
        write_id_list(encoded, list.ids);
        spans.emplace_back(begin, encoded.text().size());
    }
    const std::string_view text = encoded.text();
    std::vector<IndexRow> rows;
    for (std::size_t i = 0; i < lists.size(); ++i)
        rows.push_back({lists[i].hash, lists[i].key_hash, lists[i].ids,
                        text.substr(spans[i].first, spans[i].second - spans[i].first)});
    return rows;
}

// One chunk of file nodes in one transaction at eventual durability, with
// the index rows of the hashes no later chunk has, each read once and
// written once; the ids of the others wait in `carried`, and a list whose
// last chunk this is goes in whole.
std::expected<void, StoreError> put_file_node_chunk(sqlite::Connection& db, const NodeChunk& chunk,
                                                    std::size_t number, CarriedIds& carried,
                                                    BatchTable& node_table,
                                                    BatchTable& index_table) {
    auto txn = sqlite::Transaction::write(db, sqlite::Durability::Eventual);
    if (!txn)
        return std::unexpected(database_error(txn.error()));
    RowWriter nodes = ZORVIN_TRY(RowWriter::open(db, table::kFileNodes, node_table.rows()));
    ZORVIN_TRY_VOID(chunk.rows.write(nodes));
    std::vector<CarriedIds::Fate> fates;
    std::vector<IndexRow> rows;
    std::vector<CarriedIds::List> due;
    for (std::size_t h = 0; h < chunk.hashes.size(); ++h) {
        const IndexRow added = chunk.hashes[h];
        const CarriedIds::Fate fate = fates.emplace_back(carried.fate(added.hash, number));
        if (fate == CarriedIds::Fate::WithChunk)
            rows.push_back(added);
        else if (fate == CarriedIds::Fate::Due)
            due.push_back(
                {std::string(added.hash), added.key_hash, carried.due_ids(added.hash, added.ids)});
    }
    json::Writer due_text;
    const std::vector<IndexRow> due_rows = index_rows_of(due, due_text);
    rows.insert(rows.end(), due_rows.begin(), due_rows.end());
    ZORVIN_TRY_VOID(put_index_rows(db, rows, index_table));
    if (auto done = txn->commit(); !done)
        return std::unexpected(database_error(done.error()));
    // Only a committed chunk's ids wait, and only its written lists go.
    for (std::size_t h = 0; h < chunk.hashes.size(); ++h) {
        const IndexRow added = chunk.hashes[h];
        if (fates[h] == CarriedIds::Fate::Held)
            carried.hold(added.hash, added.key_hash, added.ids);
        else if (fates[h] == CarriedIds::Fate::Due)
            carried.drop(added.hash);
    }
    return {};
}

// Writes every list still waiting in `carried`, in one transaction at
// eventual durability: a batch that stopped early, or lists that waited for
// a chunk that shared only their key.
std::expected<void, StoreError> put_carried_lists(sqlite::Connection& db, CarriedIds& carried,
                                                  BatchTable& index_table) {
    const std::vector<CarriedIds::List> lists = carried.take_all();
    if (lists.empty())
        return {};
    auto txn = sqlite::Transaction::write(db, sqlite::Durability::Eventual);
    if (!txn)
        return std::unexpected(database_error(txn.error()));
    json::Writer encoded;
    ZORVIN_TRY_VOID(put_index_rows(db, index_rows_of(lists, encoded), index_table));
    if (auto done = txn->commit(); !done)
        return std::unexpected(database_error(done.error()));
    return {};
}

// Runs `sql_of(table)` for each table of the batch filled without its index,
// in one transaction at `durability`.
template <class SqlOf>
std::expected<void, StoreError> on_unindexed(sqlite::Connection& db,
                                             std::span<BatchTable* const> tables,
                                             sqlite::Durability durability, const SqlOf& sql_of) {
    auto txn = sqlite::Transaction::write(db, durability);
    if (!txn)
        return std::unexpected(database_error(txn.error()));
    for (const BatchTable* table : tables)
        if (table->unindexed)
            if (auto done = db.exec(sql_of(table->name).c_str()); !done)
                return std::unexpected(database_error(done.error()));
    if (auto done = txn->commit(); !done)
        return std::unexpected(database_error(done.error()));
    return {};
}

// The rows of `table` read as briefs of the records it holds. A row's keys
// are read by name, so the fields a brief leaves out are skipped; a row in
// the positional form (an array) has its fields by position, so it is read
// as a whole `Whole` and `brief_of` makes the brief.
template <class Brief, class Whole, class BriefOf>
std::expected<std::vector<Brief>, StoreError> list_briefs(sqlite::Connection& db,
                                                          std::string_view table,
                                                          const BriefOf& brief_of) {
    std::vector<Brief> out;
    std::vector<std::size_t> from = ZORVIN_TRY(decode_rows(
        db, table, [&](std::size_t count) { out.resize(count); },
        [&](std::size_t number, std::string_view value) -> std::expected<void, StoreError> {
            const std::size_t first = value.find_first_not_of(" \t\r\n");
            if (first == std::string_view::npos || value[first] != '[') {
                out[number] = ZORVIN_TRY(de<Brief>(value));
            } else {
                out[number] = brief_of(ZORVIN_TRY(de<Whole>(value)));
            }
            return {};
        }));
    arrange(out, std::move(from));
    return out;
}

// Decisions in the order they are listed: by decided_at, then review_id,
// then as they came. Sorted on the pool by their places, then put in them.
template <class D>
void sort_by_decided(std::vector<D>& decisions) {
    std::vector<std::size_t> from(decisions.size());
    std::iota(from.begin(), from.end(), std::size_t{0});
    tbb::parallel_sort(from.begin(), from.end(), [&](std::size_t i, std::size_t j) {
        const D& a = decisions[i];
        const D& b = decisions[j];
        if (a.decided_at != b.decided_at)
            return a.decided_at < b.decided_at;
        if (const auto c = a.review_id.compare(b.review_id); c != 0)
            return c < 0;
        return i < j;
    });
    arrange(decisions, std::move(from));
}

}  // namespace

std::expected<void, StoreError> GraphStore::put_file_nodes_batch_cancelable(
    std::span<const graph::FileNode> nodes, const std::function<bool()>& cancelled,
    const std::function<bool(const graph::FileNode&)>& written_again) {
    if (nodes.empty())
        return {};
    sqlite::Connection& db = db_->connection;
    ZORVIN_TRY_VOID(forget_review_rows(db));
    // Read here, on the writing thread: a compact table's rows are put in
    // key hash order as they are prepared.
    const Layout node_layout = layout_of(db, table::kFileNodes);
    const Layout index_layout = layout_of(db, table::kHashIndex);
    // Only a table that was empty is known to hold no row but the batch's
    // own: a scan's batch after the store was cleared.
    const auto batch_table = [&](std::string_view name, Layout layout,
                                 std::size_t keys) -> std::expected<BatchTable, StoreError> {
        BatchTable table{name, false, std::nullopt};
        table.unindexed = layout == Layout::Compact && !ZORVIN_TRY(has_rows(db, name));
        if (table.unindexed)
            table.written.emplace(keys);
        return table;
    };
    BatchTable node_table = ZORVIN_TRY(batch_table(table::kFileNodes, node_layout, nodes.size()));
    BatchTable index_table = ZORVIN_TRY(batch_table(
        table::kHashIndex, index_layout,
        static_cast<std::size_t>(std::ranges::count_if(
            nodes, [](const graph::FileNode& node) { return node.blake3_hash.has_value(); }))));
    BatchTable* const tables[] = {&node_table, &index_table};
    ZORVIN_TRY_VOID(
        on_unindexed(db, tables, sqlite::Durability::Eventual, drop_key_hash_index_sql));
    // The cancel check stays here, on the writing thread; a chunk prepared
    // for a cancelled batch is dropped unwritten.
    PreparedAhead<NodeChunk> ahead(
        chunk_count(nodes.size(), kFileNodeChunk),
        [&](std::size_t chunk, NodeChunk& prepared) -> std::expected<void, StoreError> {
            const auto part = chunk_of(nodes, chunk, kFileNodeChunk);
            prepared.hashes.gather(part, index_layout);
            if (node_layout != Layout::Compact)
                return encode_chunk(part, append_id<graph::FileNode>, prepared.rows);
            // Stable by hash alone: equal keys share a hash and keep their order.
            ZORVIN_TRY_VOID(encode_rows(0, part.size(), element_of(part),
                                        append_id<graph::FileNode>, prepared.rows));
            prepared.rows.sort_by_key_hash(
                written_again ? std::function<bool(std::size_t)>(
                                    [&](std::size_t i) { return written_again(part[i]); })
                              : nullptr);
            return {};
        });
    CarriedIds carried(nodes, kFileNodeChunk);
    const auto write_chunks = [&]() -> std::expected<void, StoreError> {
        for (std::size_t chunk = 0; chunk * kFileNodeChunk < nodes.size(); ++chunk) {
            if (cancelled && cancelled())
                return std::unexpected(StoreError::cancelled());
            const NodeChunk* prepared = ZORVIN_TRY(ahead.take(chunk));
            ZORVIN_TRY_VOID(
                put_file_node_chunk(db, *prepared, chunk, carried, node_table, index_table));
        }
        return {};
    };
    const auto written = write_chunks();
    // Whether the batch ended or stopped, the committed chunks' waiting ids
    // go in before the written rows are forgotten.
    const auto carried_written = put_carried_lists(db, carried, index_table);
    // The record is freed before the indexes are sorted: the two never
    // hold memory at once.
    for (BatchTable* table : tables)
        table->written.reset();
    // The indexes come back whether or not every chunk was written, and an
    // immediate commit makes them and every chunk above durable (the
    // connection syncs the database file even for a commit that changes
    // nothing). The first failure is the batch's.
    const auto closed = on_unindexed(db, tables, sqlite::Durability::Immediate, key_hash_index_sql);
    if (!written)
        return written;
    if (!carried_written)
        return carried_written;
    return closed;
}

std::expected<void, StoreError> GraphStore::put_file_nodes_batch(
    std::span<const graph::FileNode> nodes) {
    return put_file_nodes_batch_cancelable(nodes, [] { return false; });
}

std::vector<std::size_t> GraphStore::rewrite_order(
    std::size_t count, const std::function<std::string_view(std::size_t)>& id_of) const {
    // A compact table's first write laid each chunk out in key hash order.
    if (layout_of(db_->connection, table::kFileNodes) != Layout::Compact) {
        KeyOrder keys;
        for (std::size_t i = 0; i < count; ++i)
            keys.add(id_of(i));
        return keys.sorted();
    }
    std::vector<std::pair<std::int64_t, std::size_t>> order;
    order.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        order.emplace_back(key_hash_of(id_of(i)), i);
    std::ranges::sort(order);  // by hash, then place: stable
    std::vector<std::size_t> from;
    from.reserve(order.size());
    for (const auto& [hash, i] : order)
        from.push_back(i);
    return from;
}

void GraphStore::order_for_rewrite(std::vector<graph::FileNode>& nodes) const {
    arrange(nodes, rewrite_order(nodes.size(), [&](std::size_t i) -> std::string_view {
                return nodes[i].id.value;
            }));
}

std::expected<void, StoreError> GraphStore::put_dir_nodes_batch(
    std::span<const graph::DirectoryNode> nodes) {
    return put_in_encoded_chunks(db_->connection, table::kDirNodes, nodes,
                                 append_id<graph::DirectoryNode>);
}

std::expected<void, StoreError> GraphStore::put_clusters_batch(
    std::span<const graph::ClusterNode> clusters) {
    if (clusters.empty())
        return {};
    ZORVIN_TRY_VOID(forget_review_rows(db_->connection));
    return put_in_encoded_chunks(db_->connection, table::kClusters, clusters,
                                 append_id<graph::ClusterNode>);
}

std::expected<void, StoreError> GraphStore::put_clusters_from(const ClusterSource& source) {
    if (source.count > 0)
        ZORVIN_TRY_VOID(forget_review_rows(db_->connection));
    for (std::size_t begin = 0; begin < source.count; begin += kRecordChunk) {
        auto txn = sqlite::Transaction::write(
            db_->connection, chunk_durability(begin / kRecordChunk, source.count, kRecordChunk));
        if (!txn)
            return std::unexpected(database_error(txn.error()));
        ZORVIN_TRY_VOID(write_cluster_rows(db_->connection, table::kClusters, source, begin,
                                           std::min(source.count, begin + kRecordChunk)));
        if (auto done = txn->commit(); !done)
            return std::unexpected(database_error(done.error()));
    }
    return {};
}

std::expected<void, StoreError> GraphStore::put_edges_batch(std::span<const graph::Edge> edges) {
    // The whole batch in key order, not only each chunk: the order of the
    // rows across chunks is not seen once the batch is written, and each
    // chunk then lands on a few neighbouring pages of the key index.
    const std::vector<EdgePlace> order = edges_in_key_order(edges);
    return put_in_encoded_chunks(
        db_->connection, table::kEdges, edges.size(),
        [&](std::size_t i) -> const graph::Edge& { return edges[order[i].index]; },
        append_edge_key);
}

std::expected<void, StoreError> GraphStore::put_user_decision(
    const review::UserDecision& decision) {
    ZORVIN_TRY_VOID(forget_review_rows(db_->connection));
    return put_in_encoded_chunks(
        db_->connection, table::kUserDecisions, std::span<const review::UserDecision>(&decision, 1),
        [](const review::UserDecision& d, std::string& keys) { keys += d.review_id; });
}

std::expected<std::vector<graph::FileNode>, StoreError> GraphStore::list_file_nodes() const {
    return list_table<graph::FileNode>(db_->connection, table::kFileNodes);
}

std::expected<std::vector<graph::FileBrief>, StoreError> GraphStore::list_file_briefs() const {
    return list_briefs<graph::FileBrief, graph::FileNode>(
        db_->connection, table::kFileNodes, [](graph::FileNode node) {
            return graph::FileBrief{std::move(node.id), std::move(node.path), node.size,
                                    node.is_sacred, std::move(node.volume_id)};
        });
}

std::expected<std::vector<graph::DirectoryNode>, StoreError> GraphStore::list_dir_nodes() const {
    return list_table<graph::DirectoryNode>(db_->connection, table::kDirNodes);
}

std::expected<std::vector<graph::ClusterNode>, StoreError> GraphStore::list_clusters() const {
    return list_table<graph::ClusterNode>(db_->connection, table::kClusters);
}

std::expected<std::vector<graph::ClusterBrief>, StoreError> GraphStore::list_cluster_briefs()
    const {
    return list_briefs<graph::ClusterBrief, graph::ClusterNode>(
        db_->connection, table::kClusters, [](graph::ClusterNode cluster) {
            return graph::ClusterBrief{cluster.cluster_type, std::move(cluster.members)};
        });
}

std::expected<std::vector<review::UserDecision>, StoreError> GraphStore::list_user_decisions()
    const {
    std::vector<review::UserDecision> decisions =
        ZORVIN_TRY(list_table<review::UserDecision>(db_->connection, table::kUserDecisions));
    sort_by_decided(decisions);
    return decisions;
}

std::expected<std::vector<review::DecisionBrief>, StoreError> GraphStore::list_decision_briefs()
    const {
    std::vector<review::DecisionBrief> decisions =
        ZORVIN_TRY((list_briefs<review::DecisionBrief, review::UserDecision>(
            db_->connection, table::kUserDecisions, [](review::UserDecision decision) {
                return review::DecisionBrief{std::move(decision.review_id), decision.decision,
                                             std::vector<TextPath>(decision.paths_affected.begin(),
                                                                   decision.paths_affected.end()),
                                             decision.decided_at};
            })));
    sort_by_decided(decisions);
    return decisions;
}

std::expected<std::uint64_t, StoreError> GraphStore::file_node_count() const {
    return count_rows(db_->connection, table::kFileNodes);
}

std::expected<std::uint64_t, StoreError> GraphStore::cluster_count() const {
    return count_rows(db_->connection, table::kClusters);
}

std::expected<std::uint64_t, StoreError> GraphStore::edge_count() const {
    return count_rows(db_->connection, table::kEdges);
}

std::expected<StoreStats, StoreError> GraphStore::stats() const {
    StoreStats stats;
    stats.file_nodes = ZORVIN_TRY(file_node_count());
    stats.dir_nodes = ZORVIN_TRY(count_rows(db_->connection, table::kDirNodes));
    stats.clusters = ZORVIN_TRY(cluster_count());
    stats.edges = ZORVIN_TRY(edge_count());
    return stats;
}

std::expected<void, StoreError> GraphStore::clear_all() {
    sqlite::Connection& db = db_->connection;
    auto txn = sqlite::Transaction::write(db, sqlite::Durability::Immediate);
    if (!txn)
        return std::unexpected(database_error(txn.error()));
    // `volumes` and `scan_checkpoint` stay: the checkpoint outlives a clear.
    for (std::string_view name :
         {table::kFileNodes, table::kDirNodes, table::kClusters, table::kEdges, table::kHashIndex,
          table::kUserDecisions, table::kReviewQueue})
        ZORVIN_TRY_VOID(delete_all_rows(db, name));
    if (auto done = txn->commit(); !done)
        return std::unexpected(database_error(done.error()));
    return {};
}

}  // namespace zorvin::store
