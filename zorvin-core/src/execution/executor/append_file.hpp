// A record file of the executor's own opened for appending: the journal log
// and the receipts file grow by one record at a time instead of being
// rewritten whole, so each step writes only its own record.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "base/unique_fd.hpp"
#include "zorvin/execution/action_ops.hpp"

namespace zorvin::executor::detail {

class AppendFile {
  public:
    // Opens `path` to append to: created (mode 0600, its folder then flushed)
    // when missing, never through a link at its own name, non-blocking, and
    // kept only when fstat finds a regular file. The file is then cut to
    // `keep` bytes and that cut flushed, so a torn last record found by the
    // reader is gone before anything follows it; a file shorter than `keep`
    // has changed since it was read (Changed).
    static std::expected<AppendFile, fsops::FsError> open(const std::filesystem::path& path,
                                                          std::uint64_t keep);

    // Adds `bytes` at the end through `ops`, flushed to stable storage when
    // `sync`. A failed write is cut back off, so the file never keeps half a
    // record of a run that goes on; when even that fails, every later call
    // fails too.
    std::expected<void, fsops::FsError> append(FileOps& ops, std::string_view bytes, bool sync);
    // Flushes what was appended without a flush.
    std::expected<void, fsops::FsError> sync(FileOps& ops);

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const { return size_; }
    // The file's status when it was opened: its device and inode name it for
    // a removal by identity.
    const struct stat& identity() const { return identity_; }

  private:
    AppendFile(zorvin::detail::UniqueFd fd, std::filesystem::path path, std::uint64_t size,
               const struct stat& identity)
        : fd_(std::move(fd)), path_(std::move(path)), size_(size), identity_(identity) {}

    zorvin::detail::UniqueFd fd_;
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
    struct stat identity_ {};
    bool broken_ = false;
};

}  // namespace zorvin::executor::detail

namespace zorvin::executor {

// The open record file a journal writer or a receipt context appends to.
class AppendLog {
  public:
    explicit AppendLog(detail::AppendFile opened) : file(std::move(opened)) {}
    detail::AppendFile file;
};

}  // namespace zorvin::executor
