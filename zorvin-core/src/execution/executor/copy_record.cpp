/*
 * Turns file metadata into the journal's form and back, compares a file with a recorded identity,
 * and makes the callbacks through which a move writes its copy and its folders to its own journal
 * entry.
 */
#include "execution/executor/copy_record.hpp"

#include "execution/executor/identity_removal.hpp"
#include "zorvin/base/hex.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::executor::detail {

KeptMetadata kept_metadata(const fsops::FileMetadata& metadata) {
    KeptMetadata kept;
    kept.owner = metadata.owner;
    kept.group = metadata.group;
    // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
    kept.mode = metadata.mode & 07777;
    kept.modified_at = timefmt::UtcInstant{static_cast<std::int64_t>(metadata.modified.tv_sec),
                                           static_cast<std::uint32_t>(metadata.modified.tv_nsec)};
    for (const fsops::ExtendedAttribute& attribute : metadata.attributes) {
        if (text::is_valid_utf8(attribute.name)) {
            // Values may hold any bytes, so they are kept as hexadecimal text.
            kept.attributes.push_back({attribute.name, hex::encode(attribute.value)});
        }
    }
    return kept;
}

std::optional<fsops::FileMetadata> file_metadata(const KeptMetadata& kept) {
    fsops::FileMetadata metadata;
    metadata.owner = kept.owner;
    metadata.group = kept.group;
    metadata.mode = kept.mode & 07777;
    metadata.modified.tv_sec = static_cast<time_t>(kept.modified_at.seconds);
    metadata.modified.tv_nsec = static_cast<long>(kept.modified_at.nanoseconds);
    for (const KeptAttribute& attribute : kept.attributes) {
        auto value = hex::decode(attribute.value_hex);
        if (!value) {
            // One bad value gives up the whole result, so a caller never gets metadata with an
            // attribute silently left out.
            return std::nullopt;
        }
        metadata.attributes.push_back(
            {attribute.name,
             std::string(reinterpret_cast<const char*>(value->data()), value->size())});
    }
    return metadata;
}

bool holds_identity(const std::filesystem::path& path, const std::string& identity) {
    // A path whose status cannot be read answers false, the same as one that holds another file.
    const auto found = fsops::status_no_links(path);
    return found && identity_text(*found) == identity;
}

RecordCopy record_move_copy(JournalWriter& journal, std::size_t index) {
    // The journal is held by reference and must outlive the callback; the index is copied. The
    // entry is set before changed(), which is told only the index.
    return [&journal, index](const MadeCopy& copy) -> std::expected<void, JournalError> {
        journal.entry(index).move_copy = copy;
        return journal.changed(index, Flush::Now);
    };
}

RecordFolders record_made_folders(JournalWriter& journal, std::size_t index) {
    return [&journal,
            index](const std::vector<MadeFolder>& folders) -> std::expected<void, JournalError> {
        // Replaces the entry's list instead of adding to it, so each call has to pass all the
        // folders to be kept.
        journal.entry(index).made_folders = folders;
        return journal.changed(index, Flush::Now);
    };
}

}  // namespace zorvin::executor::detail
