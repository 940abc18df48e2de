#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>

#include "fsops/io.hpp"
#include "unique_fd.hpp"
#include "zorvin/try.hpp"

namespace zorvin::fsops {
namespace {

using zorvin::detail::retry_on_eintr;
using zorvin::detail::UniqueFd;

std::unexpected<FsError> error(const char* step, int errnum, const std::filesystem::path& from,
                               const std::filesystem::path& to) {
    return std::unexpected(FsError(detail::kind_for(errnum), step, from, errnum, to));
}

// Checked before the kernel is asked, so a target that exists gives the same
// AlreadyExists whatever the file system's own checks would say.
std::expected<void, FsError> refuse_existing(const char* step, const std::filesystem::path& from,
                                             const std::filesystem::path& to) {
    if (exists_no_follow(to)) {
        return error(step, EEXIST, from, to);
    }
    return {};
}

int copy_bytes(int from_fd, int to_fd) {
    std::array<char, 256 * 1024> buffer;
    for (;;) {
        const ssize_t got =
            retry_on_eintr([&] { return ::read(from_fd, buffer.data(), buffer.size()); });
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        if (int failed = detail::write_all(to_fd, {buffer.data(), static_cast<std::size_t>(got)})) {
            return failed;
        }
    }
}

}  // namespace

std::expected<void, FsError> move_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) {
        return error("move", errno, from, to);
    }
    ZORVIN_TRY_VOID(refuse_existing("move", from, to));
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return error("move", errno, from, to);
    }
    return {};
}

std::expected<void, FsError> copy_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to) {
    // O_NONBLOCK so a FIFO at `from` is refused below instead of blocking here.
    UniqueFd source{retry_on_eintr(
        [&] { return ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); })};
    if (!source.valid()) {
        if (errno == ELOOP) {
            return std::unexpected(FsError(FsErrorKind::NotRegularFile, "copy", from, ELOOP, to));
        }
        return error("copy", errno, from, to);
    }
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) {
        return error("copy", errno, from, to);
    }
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(FsError(FsErrorKind::NotRegularFile, "copy", from, EINVAL, to));
    }
    ZORVIN_TRY_VOID(refuse_existing("copy", from, to));

    UniqueFd target{retry_on_eintr([&] {
        return ::open(to.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
    })};
    if (!target.valid()) {
        return error("copy", errno, from, to);
    }
    // From here on `to` is ours: any failure removes it, and only it.
    detail::RemoveUnlessKept cleanup{to};

    if (int failed = copy_bytes(source.get(), target.get())) {
        return error("copy", failed, from, to);
    }
    // The copy stands in for a move, so it keeps what a rename would keep.
    const std::array<timespec, 2> times{info.st_atim, info.st_mtim};
    if (::fchmod(target.get(), info.st_mode & 0777) != 0 ||
        ::futimens(target.get(), times.data()) != 0) {
        return error("copy attributes", errno, from, to);
    }
    if (int failed = detail::sync_fd(target.get())) {
        return error("sync copy", failed, from, to);
    }
    if (int failed = target.reset()) {
        return error("close copy", failed, from, to);
    }
    // A caller may remove `from` once this returns; the new entry must be on
    // disk first.
    if (auto synced = fsync_dir(detail::parent_dir(to)); !synced) {
        return std::unexpected(synced.error());
    }
    cleanup.keep();
    return {};
}

}  // namespace zorvin::fsops
