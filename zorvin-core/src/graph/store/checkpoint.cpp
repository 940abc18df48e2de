// The scan checkpoint: one meta row and one row per remembered file, for the
// last scan of one root.
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "graph/store/encoded_rows.hpp"

namespace zorvin::store {
namespace {

constexpr std::string_view kMetaKey = "::meta::";
constexpr std::string_view kFilePrefix = "::file::";
// Entries encoded per task: a few hundred KiB of rows.
constexpr std::size_t kSlice = 4096;

void append_entry_key(const CheckpointEntry& entry, std::string& keys) {
    keys += kFilePrefix;
    keys += entry.relative_path;
}

// One slice's rows, and the entry the source may fill for each.
struct EntrySlice {
    EncodedRows rows;
    CheckpointEntry scratch;
};

// The meta row, inside a read transaction the caller holds.
std::expected<std::optional<CheckpointMeta>, StoreError> read_meta(sqlite::Connection& db) {
    RowReader reader = ZORVIN_TRY(RowReader::open(db, table::kScanCheckpoint));
    const std::optional<std::string> meta_row = ZORVIN_TRY(reader.get(kMetaKey));
    if (!meta_row)
        return std::optional<CheckpointMeta>();
    auto meta = de<CheckpointMeta>(*meta_row);
    if (!meta)
        return std::unexpected(std::move(meta).error().at_row(table::kScanCheckpoint, kMetaKey));
    return std::optional<CheckpointMeta>(std::move(*meta));
}

}  // namespace

std::expected<void, StoreError> GraphStore::save_scan_checkpoint(
    std::string_view root, std::span<const CheckpointEntry> entries) {
    return save_scan_checkpoint_from(
        root, CheckpointSource{
                  entries.size(),
                  [entries](std::size_t i) -> std::string_view { return entries[i].relative_path; },
                  [entries](std::size_t i, CheckpointEntry&) -> const CheckpointEntry& {
                      return entries[i];
                  }});
}

std::expected<void, StoreError> GraphStore::save_scan_checkpoint_from(
    std::string_view root, const CheckpointSource& entries) {
    const std::size_t count = entries.count;
    // Inserted in key order: the order of inserts inside the transaction is
    // not seen, and in order each key lands beside the one before it instead
    // of on a random page of an index far larger than the cache. Of two
    // entries with one path the later still comes last and wins.
    std::vector<std::pair<std::string_view, std::size_t>> order(count);
    try {
        tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
            order[i] = {entries.relative_path(i), i};
        });
        tbb::parallel_sort(order.begin(), order.end());
    } catch (...) {
        return std::unexpected(from_exception(std::current_exception()));
    }
    // Slices are encoded on the pool while the slice before them is
    // inserted; all go into the one transaction.
    PreparedAhead<EntrySlice> ahead(
        chunk_count(count, kSlice), [&](std::size_t slice, EntrySlice& prepared) {
            return encode_rows(
                slice * kSlice, std::min(count, (slice + 1) * kSlice),
                [&](std::size_t k) -> const CheckpointEntry& {
                    return entries.entry(order[k].second, prepared.scratch);
                },
                append_entry_key, prepared.rows);
        });
    sqlite::Connection& db = db_->connection;
    auto txn = sqlite::Transaction::write(db, sqlite::Durability::Immediate);
    if (!txn)
        return std::unexpected(database_error(txn.error()));
    ZORVIN_TRY_VOID(delete_all_rows(db, table::kScanCheckpoint));
    RowWriter writer = ZORVIN_TRY(RowWriter::open(db, table::kScanCheckpoint));
    const CheckpointMeta meta{std::string(root), timefmt::format_rfc3339_offset(timefmt::now()),
                              count};
    const std::string encoded_meta = ZORVIN_TRY(encode(meta));
    ZORVIN_TRY_VOID(writer.put(kMetaKey, encoded_meta));
    for (std::size_t slice = 0; slice * kSlice < count; ++slice) {
        const EntrySlice* prepared = ZORVIN_TRY(ahead.take(slice));
        ZORVIN_TRY_VOID(prepared->rows.write(writer));
        // A checkpoint larger than the cache spills its pages into the log
        // as it goes: on the disk by the commit, they leave its sync little.
        db.start_log_writeback();
    }
    if (auto done = txn->commit(); !done)
        return std::unexpected(database_error(done.error()));
    return {};
}

std::expected<std::optional<std::vector<CheckpointEntry>>, StoreError>
GraphStore::load_scan_checkpoint(std::string_view root) const {
    using Entries = std::optional<std::vector<CheckpointEntry>>;
    sqlite::Connection& db = db_->connection;
    auto txn = sqlite::Transaction::read(db);
    if (!txn)
        return std::unexpected(database_error(txn.error()));
    const std::optional<CheckpointMeta> meta = ZORVIN_TRY(read_meta(db));
    // Byte for byte: another spelling of the same folder is another root.
    if (!meta || meta->root != root)
        return Entries();
    std::vector<CheckpointEntry> entries;
    ZORVIN_TRY_VOID(for_each_row(
        db, table::kScanCheckpoint,
        [&](std::string_view key, std::string_view value) -> std::expected<void, StoreError> {
            if (!key.starts_with(kFilePrefix))
                return {};
            auto read = de<CheckpointEntry>(value);
            if (!read)
                return std::unexpected(std::move(read).error().at_row(table::kScanCheckpoint, key));
            CheckpointEntry entry = std::move(*read);
            // The key is the truth about which file it is.
            entry.relative_path = key.substr(kFilePrefix.size());
            entries.push_back(std::move(entry));
            return {};
        }));
    if (auto done = txn->commit(); !done)
        return std::unexpected(database_error(done.error()));
    return Entries(std::move(entries));
}

std::expected<std::optional<CheckpointMeta>, StoreError> GraphStore::scan_checkpoint_meta() const {
    sqlite::Connection& db = db_->connection;
    auto txn = sqlite::Transaction::read(db);
    if (!txn)
        return std::unexpected(database_error(txn.error()));
    std::optional<CheckpointMeta> meta = ZORVIN_TRY(read_meta(db));
    if (auto done = txn->commit(); !done)
        return std::unexpected(database_error(done.error()));
    return meta;
}

}  // namespace zorvin::store
