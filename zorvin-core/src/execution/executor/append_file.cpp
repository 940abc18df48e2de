/*
 * Keeps a record file whose good length is always tracked: open cuts the file to the length its
 * caller read, append moves that length on only after a whole write, and a failed write is cut
 * back to it. Once such a cut fails, append and sync refuse to go on.
 */
#include "execution/executor/append_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "zorvin/base/fsops.hpp"

namespace zorvin::executor::detail {
namespace {

std::unexpected<fsops::FsError> append_failure(const char* operation,
                                               const std::filesystem::path& path, int errnum) {
    return std::unexpected(fsops::FsError(fsops::kind_for_errno(errnum), operation, path, errnum));
}

}  // namespace

std::expected<AppendFile, fsops::FsError> AppendFile::open(const std::filesystem::path& path,
                                                           std::uint64_t keep) {
    // c_str() ends at the first NUL, so without this check a name with one inside would open a
    // different, shorter path.
    if (path.native().find('\0') != std::string::npos) {
        return append_failure("open", path, EINVAL);
    }
    // Asked before the open, because O_CREAT makes the name and the answer afterwards would be yes
    // for a new file too.
    const bool existed = fsops::exists_no_follow(path);
    zorvin::detail::UniqueFd fd{zorvin::detail::retry_on_eintr([&] {
        return ::open(path.c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    })};
    if (!fd.valid()) {
        const int err = errno;
        if (err == ELOOP) {
            return std::unexpected(
                fsops::FsError(fsops::FsErrorKind::NotRegularFile, "open", path, ELOOP));
        }
        return append_failure("open", path, err);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return append_failure("open", path, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(
            fsops::FsError(fsops::FsErrorKind::NotRegularFile, "open", path, EINVAL));
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // ftruncate would lengthen a short file with zero bytes: 420 bytes with a `keep` of 500 would
    // gain 80 zeros in place of records.
    if (size < keep) {
        return std::unexpected(fsops::FsError(fsops::FsErrorKind::Changed, "open", path, 0));
    }
    if (size > keep) {
        if (::ftruncate(fd.get(), static_cast<off_t>(keep)) != 0 || ::fdatasync(fd.get()) != 0) {
            return append_failure("truncate", path, errno);
        }
    }
    if (!existed) {
        // The new name must survive a crash as well as what is written to it.
        ZORVIN_TRY_VOID(fsops::fsync_dir(path.has_parent_path() ? path.parent_path() : "."));
    }
    return AppendFile(std::move(fd), path, keep, info);
}

std::expected<void, fsops::FsError> AppendFile::append(FileOps& ops, std::string_view bytes,
                                                       bool sync) {
    // Part of a record may sit past size_, and O_APPEND would put the next one right behind it.
    if (broken_) {
        return append_failure("write", path_, EIO);
    }
    auto written = ops.append(fd_.get(), path_, bytes, sync);
    if (!written) {
        // Whatever part of the record reached the file is taken off again.
        if (::ftruncate(fd_.get(), static_cast<off_t>(size_)) != 0) {
            broken_ = true;
        }
        return written;
    }
    // Grows only on success, so it stays the length a failed write is cut back to: 300 and a
    // record of 40 give 340.
    size_ += bytes.size();
    return {};
}

std::expected<void, fsops::FsError> AppendFile::sync(FileOps& ops) {
    if (broken_) {
        return append_failure("sync", path_, EIO);
    }
    return ops.append(fd_.get(), path_, {}, true);
}

}  // namespace zorvin::executor::detail
