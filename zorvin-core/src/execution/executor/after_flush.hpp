// Records that wait for the folders of their moves to reach the disk.
//
// Flushing both folders of every rename at once costs two waits for the disk
// per file. Instead a move leaves its folders here, with those of the moves
// after it, and what it did is recorded only once they are flushed, together:
// no record on disk ever says a file moved while a power cut could still undo
// the move. A batch ends after kMaxRecords records, kMaxFolders folders (each
// held open) or kMaxWait since its first record, whichever comes first, and
// before an action that reads kLongRead bytes or more (a digest, a copy), so
// a record stays unwritten only briefly and the descriptors held stay few.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "zorvin/base/fsops.hpp"
#include "zorvin/execution/action_ops.hpp"

namespace zorvin::executor::detail {

template <class Record>
class AfterFolderFlush {
  public:
    static constexpr std::size_t kMaxRecords = 256;
    static constexpr std::size_t kMaxFolders = 64;
    static constexpr std::chrono::milliseconds kMaxWait{500};
    static constexpr std::uint64_t kLongRead = 8 << 20;

    // Where a move leaves its folders.
    fsops::PendingFolders& folders() { return folders_; }

    void add(Record record) {
        if (records_.empty()) {
            first_ = std::chrono::steady_clock::now();
        }
        records_.push_back(std::move(record));
    }

    bool empty() const { return records_.empty(); }

    // Whether the batch should end now.
    bool due() const {
        return records_.size() >= kMaxRecords || folders_.size() >= kMaxFolders ||
               (!records_.empty() && std::chrono::steady_clock::now() - first_ >= kMaxWait);
    }

    // Whether it should end before an action that reads `bytes`.
    bool due_before(std::uint64_t bytes) const {
        return due() || (!records_.empty() && bytes >= kLongRead);
    }

    // Flushes the folders, then hands over the records that waited for them,
    // in the order they were added. When the flush fails the records stay
    // here, and every later flush fails the same way without being tried:
    // the moves they tell of are not known to be on disk, and a flush that
    // succeeds after one failed would not prove them there.
    std::expected<std::vector<Record>, fsops::FsError> flush(FileOps& ops) {
        if (failed_) {
            return std::unexpected(*failed_);
        }
        if (auto synced = ops.sync_folders(folders_); !synced) {
            failed_ = synced.error();
            return std::unexpected(synced.error());
        }
        return std::exchange(records_, {});
    }

  private:
    fsops::PendingFolders folders_;
    std::vector<Record> records_;
    std::chrono::steady_clock::time_point first_;
    std::optional<fsops::FsError> failed_;
};

}  // namespace zorvin::executor::detail
