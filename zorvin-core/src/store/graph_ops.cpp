// The graph tables: batched writers, the hash index, decisions, listings,
// counts and clearing.
#include <algorithm>
#include <unordered_set>

#include "store/rows.hpp"

namespace zorvin::store {
namespace {

constexpr std::size_t kFileNodeChunk = 5000;
constexpr std::size_t kRecordChunk = 1000;

std::string edge_key(const graph::Edge& edge) {
    return edge.source.value + ":" + edge.target.value + ":" +
           std::string(graph::key_name(edge.edge_type));
}

// A hash of a chunk and the ids it gains, in first-seen order, each once.
struct HashIds {
    std::string_view hash;
    std::vector<graph::NodeId> ids;
};

// The hashes of a chunk's nodes in hash order, with the ids each gains.
// Sorted rather than looked up one by one: no tree node or set per hash.
std::vector<HashIds> hashes_of(std::span<const graph::FileNode> chunk) {
    struct Seen {
        std::string_view hash;
        std::string_view id;
        std::size_t position;
        auto operator<=>(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    seen.reserve(chunk.size());
    for (std::size_t i = 0; i < chunk.size(); ++i)
        if (chunk[i].blake3_hash)
            seen.push_back({*chunk[i].blake3_hash, chunk[i].id.value, i});
    // By hash, id, then position: the repeats of an id are adjacent, the
    // first one first, and only it stays.
    std::sort(seen.begin(), seen.end());
    seen.erase(
        std::unique(seen.begin(), seen.end(),
                    [](const Seen& a, const Seen& b) { return a.hash == b.hash && a.id == b.id; }),
        seen.end());
    std::vector<HashIds> hashes;
    for (auto group = seen.begin(); group != seen.end();) {
        const auto end =
            std::find_if(group, seen.end(), [&](const Seen& s) { return s.hash != group->hash; });
        std::sort(group, end, [](const Seen& a, const Seen& b) { return a.position < b.position; });
        HashIds& entry = hashes.emplace_back(HashIds{group->hash, {}});
        entry.ids.reserve(static_cast<std::size_t>(end - group));
        for (auto it = group; it != end; ++it)
            entry.ids.push_back(graph::NodeId{std::string(it->id)});
        group = end;
    }
    return hashes;
}

// One chunk of file nodes in one transaction at eventual durability, with
// the hash index rows of its hashes read once and written once.
std::expected<void, StoreError> put_file_node_chunk(sqlite::Connection& db,
                                                    std::span<const graph::FileNode> chunk) {
    Rows rows;
    rows.reserve(chunk.size());
    for (const graph::FileNode& node : chunk) {
        std::string value = ZORVIN_TRY(encode(node));
        rows.emplace_back(node.id.value, std::move(value));
    }
    std::vector<HashIds> added = hashes_of(chunk);
    sort_by_key(rows);

    auto txn = sqlite::Transaction::write(db, sqlite::Durability::Eventual);
    if (!txn)
        return std::unexpected(database_error(txn.error()));
    RowWriter nodes = ZORVIN_TRY(RowWriter::open(db, table::kFileNodes));
    for (const auto& [key, value] : rows)
        ZORVIN_TRY_VOID(nodes.put(key, value));
    // Each row of the index is extended: the ids it lists, then this
    // chunk's new ones (an id already listed is not listed again). Most
    // hashes are new to the index: the insert that finds no row is the
    // read, and only a hash that has a row is read and rewritten.
    RowAdder new_hashes = ZORVIN_TRY(RowAdder::open(db, table::kHashIndex));
    RowReader index_rows = ZORVIN_TRY(RowReader::open(db, table::kHashIndex));
    RowWriter hashes = ZORVIN_TRY(RowWriter::open(db, table::kHashIndex));
    for (auto& [hash, chunk_id_list] : added) {
        const std::string chunk_ids = ZORVIN_TRY(encode(chunk_id_list));
        if (ZORVIN_TRY(new_hashes.add(hash, chunk_ids)))
            continue;
        std::vector<graph::NodeId> ids;
        if (auto row = ZORVIN_TRY(index_rows.get(hash)))
            ids = ZORVIN_TRY(de<std::vector<graph::NodeId>>(*row));
        std::unordered_set<std::string_view> listed;
        for (const graph::NodeId& id : ids)
            listed.insert(id.value);
        std::vector<graph::NodeId> fresh;
        for (graph::NodeId& id : chunk_id_list)
            if (!listed.contains(id.value))
                fresh.push_back(std::move(id));
        // A rewritten node whose id is listed already leaves the row as it
        // is: writing it again would store the same bytes.
        if (fresh.empty())
            continue;
        ids.insert(ids.end(), std::make_move_iterator(fresh.begin()),
                   std::make_move_iterator(fresh.end()));
        const std::string value = ZORVIN_TRY(encode(ids));
        ZORVIN_TRY_VOID(hashes.put(hash, value));
    }
    if (auto done = txn->commit(); !done)
        return std::unexpected(database_error(done.error()));
    return {};
}

}  // namespace

std::expected<void, StoreError> GraphStore::put_file_nodes_batch_cancelable(
    std::span<const graph::FileNode> nodes, const std::function<bool()>& cancelled) {
    if (nodes.empty())
        return {};
    sqlite::Connection& db = db_->connection;
    for (std::size_t start = 0; start < nodes.size(); start += kFileNodeChunk) {
        if (cancelled && cancelled())
            return std::unexpected(StoreError::cancelled());
        ZORVIN_TRY_VOID(put_file_node_chunk(
            db, nodes.subspan(start, std::min(kFileNodeChunk, nodes.size() - start))));
    }
    // An immediate commit makes every chunk above durable (the connection
    // syncs the database file even for a commit that changes nothing).
    auto closing = sqlite::Transaction::write(db, sqlite::Durability::Immediate);
    if (!closing)
        return std::unexpected(database_error(closing.error()));
    if (auto done = closing->commit(); !done)
        return std::unexpected(database_error(done.error()));
    return {};
}

std::expected<void, StoreError> GraphStore::put_file_nodes_batch(
    std::span<const graph::FileNode> nodes) {
    return put_file_nodes_batch_cancelable(nodes, [] { return false; });
}

std::expected<void, StoreError> GraphStore::put_dir_nodes_batch(
    std::span<const graph::DirectoryNode> nodes) {
    return put_in_chunks(db_->connection, table::kDirNodes, nodes, kRecordChunk,
                         [](const graph::DirectoryNode& n) { return n.id.value; });
}

std::expected<void, StoreError> GraphStore::put_clusters_batch(
    std::span<const graph::ClusterNode> clusters) {
    return put_in_chunks(db_->connection, table::kClusters, clusters, kRecordChunk,
                         [](const graph::ClusterNode& c) { return c.id.value; });
}

std::expected<void, StoreError> GraphStore::put_edges_batch(std::span<const graph::Edge> edges) {
    return put_in_chunks(db_->connection, table::kEdges, edges, kRecordChunk, edge_key);
}

std::expected<void, StoreError> GraphStore::put_user_decision(
    const review::UserDecision& decision) {
    return put_in_chunks(db_->connection, table::kUserDecisions,
                         std::span<const review::UserDecision>(&decision, 1), 1,
                         [](const review::UserDecision& d) { return d.review_id; });
}

std::expected<std::vector<graph::FileNode>, StoreError> GraphStore::list_file_nodes() const {
    return list_table<graph::FileNode>(db_->connection, table::kFileNodes);
}

std::expected<std::vector<graph::DirectoryNode>, StoreError> GraphStore::list_dir_nodes() const {
    return list_table<graph::DirectoryNode>(db_->connection, table::kDirNodes);
}

std::expected<std::vector<graph::ClusterNode>, StoreError> GraphStore::list_clusters() const {
    return list_table<graph::ClusterNode>(db_->connection, table::kClusters);
}

std::expected<std::vector<review::UserDecision>, StoreError> GraphStore::list_user_decisions()
    const {
    std::vector<review::UserDecision> decisions =
        ZORVIN_TRY(list_table<review::UserDecision>(db_->connection, table::kUserDecisions));
    std::stable_sort(decisions.begin(), decisions.end(),
                     [](const review::UserDecision& a, const review::UserDecision& b) {
                         if (a.decided_at != b.decided_at)
                             return a.decided_at < b.decided_at;
                         return a.review_id < b.review_id;
                     });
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
    for (std::string_view name : {table::kFileNodes, table::kDirNodes, table::kClusters,
                                  table::kEdges, table::kHashIndex, table::kUserDecisions})
        ZORVIN_TRY_VOID(delete_all_rows(db, name));
    if (auto done = txn->commit(); !done)
        return std::unexpected(database_error(done.error()));
    return {};
}

}  // namespace zorvin::store
