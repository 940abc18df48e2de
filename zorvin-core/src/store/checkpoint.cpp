// The scan checkpoint: one meta row and one row per remembered file, for the
// last scan of one root.
#include "store/rows.hpp"

namespace zorvin::store {
namespace {

// The prefixes keep the meta row and the file rows apart in one table, so a file whose relative
// path is "::meta::" still gets a key of its own.
constexpr std::string_view kMetaKey = "::meta::";
constexpr std::string_view kFilePrefix = "::file::";

// The meta row, inside a read transaction the caller holds.
std::expected<std::optional<CheckpointMeta>, StoreError> read_meta(sqlite::Connection& db) {
    // An empty optional means that no checkpoint is stored; a failure to read or decode it comes
    // back as the error instead.
    RowReader reader = ZORVIN_TRY(RowReader::open(db, table::kScanCheckpoint));
    const std::optional<std::string> meta_row = ZORVIN_TRY(reader.get(kMetaKey));
    if (!meta_row)
        return std::optional<CheckpointMeta>();
    CheckpointMeta meta = ZORVIN_TRY(de<CheckpointMeta>(*meta_row));
    return std::optional<CheckpointMeta>(std::move(meta));
}

}  // namespace

std::expected<void, StoreError> GraphStore::save_scan_checkpoint(
    std::string_view root, std::span<const CheckpointEntry> entries) {
    sqlite::Connection& db = db_->connection;
    // Clearing the table and writing the new rows share one transaction, so readers see either the
    // old checkpoint or the complete new one, never a mixture.
    auto txn = sqlite::Transaction::write(db, sqlite::Durability::Immediate);
    if (!txn)
        return std::unexpected(database_error(txn.error()));
    // Clears the rows of whatever root was saved before; saving a second root replaces the first.
    ZORVIN_TRY_VOID(delete_all_rows(db, table::kScanCheckpoint));
    RowWriter writer = ZORVIN_TRY(RowWriter::open(db, table::kScanCheckpoint));
    const CheckpointMeta meta{std::string(root), timefmt::format_rfc3339_offset(timefmt::now()),
                              entries.size()};
    ZORVIN_TRY_VOID(writer.put(kMetaKey, ZORVIN_TRY(encode(meta))));
    for (const CheckpointEntry& entry : entries)
        ZORVIN_TRY_VOID(
            writer.put(std::string(kFilePrefix) + entry.relative_path, ZORVIN_TRY(encode(entry))));
    if (auto done = txn->commit(); !done)
        return std::unexpected(database_error(done.error()));
    return {};
}

std::expected<std::optional<std::vector<CheckpointEntry>>, StoreError>
GraphStore::load_scan_checkpoint(std::string_view root) const {
    using Entries = std::optional<std::vector<CheckpointEntry>>;
    sqlite::Connection& db = db_->connection;
    // One read transaction covers the meta row and the file rows, so both come from the same save
    // even if another is written meanwhile.
    auto txn = sqlite::Transaction::read(db);
    if (!txn)
        return std::unexpected(database_error(txn.error()));
    const std::optional<CheckpointMeta> meta = ZORVIN_TRY(read_meta(db));
    // Byte for byte: another spelling of the same folder is another root.
    if (!meta || meta->root != root)
        return Entries();
    // From here on the root matches. A checkpoint without files returns an empty list, which
    // differs from the empty optional for no checkpoint or another root.
    std::vector<CheckpointEntry> entries;
    ZORVIN_TRY_VOID(for_each_row(
        db, table::kScanCheckpoint,
        [&](std::string_view key, std::string_view value) -> std::expected<void, StoreError> {
            // Passes over the meta row; returning success lets the iteration go on.
            if (!key.starts_with(kFilePrefix))
                return {};
            CheckpointEntry entry = ZORVIN_TRY(de<CheckpointEntry>(value));
            // The key is the truth about which file it is.
            entry.relative_path = key.substr(kFilePrefix.size());
            entries.push_back(std::move(entry));
            return {};
        }));
    if (auto done = txn->commit(); !done)
        return std::unexpected(database_error(done.error()));
    return Entries(std::move(entries));
}

// Does not compare roots, so a caller can learn which root the checkpoint belongs to, and does so
// without decoding the file rows.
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
