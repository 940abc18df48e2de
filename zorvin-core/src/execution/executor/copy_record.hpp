// What the journal keeps of a copy made across file systems: the copy's
// identity and private name, recorded before a byte of it is written, and
// the original's metadata where the copy could not hold it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <optional>

#include "execution/executor/identity_removal.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/execution/action_ops.hpp"
#include "zorvin/execution/journal.hpp"

namespace zorvin::executor::detail {

// The journal's form of a file's metadata. An attribute whose name is not
// UTF-8 has no text to be kept under and is left out (the entry's not_kept
// still names it).
KeptMetadata kept_metadata(const fsops::FileMetadata& metadata);

// The metadata as fsops gives it to a file; none when a kept value is not
// hexadecimal text (a journal changed by hand).
std::optional<fsops::FileMetadata> file_metadata(const KeptMetadata& kept);

// Whether the entry at `path`, reached without a link, is the file whose
// identity text is `identity`.
bool holds_identity(const std::filesystem::path& path, const std::string& identity);

// Records what a move across file systems made on entry `index` of the
// journal, flushed.
RecordCopy record_move_copy(JournalWriter& journal, std::size_t index);

// Records the folders a move made for its target on entry `index` of the
// journal, flushed.
RecordFolders record_made_folders(JournalWriter& journal, std::size_t index);

// The start of a copy made as `made.made_as`: the copy's identity recorded
// through `record` before a byte of it is written. A failed record is kept
// in `unrecorded` and refuses the copy. All three outlive the copy.
template <class Record, class Error>
auto recording_copy_start(MadeCopy& made, const Record& record, std::optional<Error>& unrecorded) {
    return [&made, &record, &unrecorded](const struct stat& status) {
        made.identity = identity_text(status);
        if (auto recorded = record(made); !recorded) {
            unrecorded = recorded.error();
            return false;
        }
        return true;
    };
}

}  // namespace zorvin::executor::detail
