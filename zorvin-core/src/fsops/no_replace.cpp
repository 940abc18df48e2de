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

namespace {

// Copies the regular file `from` into a new temp file beside `target`, with
// `from`'s permission bits and times, flushed. The caller renames it into
// place; until then a crash can leave only a stray temp file, never a partial
// file under a name anyone reads.
std::expected<detail::TempFile, FsError> copy_to_temp(const std::filesystem::path& from,
                                                      const std::filesystem::path& target) {
    // O_NONBLOCK so a FIFO at `from` is refused below instead of blocking here.
    UniqueFd source{retry_on_eintr(
        [&] { return ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); })};
    if (!source.valid()) {
        if (errno == ELOOP) {
            return std::unexpected(
                FsError(FsErrorKind::NotRegularFile, "copy", from, ELOOP, target));
        }
        return error("copy", errno, from, target);
    }
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) {
        return error("copy", errno, from, target);
    }
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(FsError(FsErrorKind::NotRegularFile, "copy", from, EINVAL, target));
    }
    auto temp = detail::create_temp(target, 0600);
    if (!temp) {
        return error("copy", temp.error().errnum(), from, target);
    }
    detail::RemoveUnlessKept cleanup{temp->path};
    if (int failed = copy_bytes(source.get(), temp->fd.get())) {
        return error("copy", failed, from, target);
    }
    // The copy stands in for a move, so it keeps what a rename would keep.
    const std::array<timespec, 2> times{info.st_atim, info.st_mtim};
    if (::fchmod(temp->fd.get(), info.st_mode & 0777) != 0 ||
        ::futimens(temp->fd.get(), times.data()) != 0) {
        return error("copy attributes", errno, from, target);
    }
    if (int failed = detail::sync_fd(temp->fd.get())) {
        return error("sync copy", failed, from, target);
    }
    if (int failed = temp->fd.reset()) {
        return error("close copy", failed, from, target);
    }
    cleanup.keep();
    return std::move(*temp);
}

// Puts the finished temp file at `target`: without replacing anything, or
// over what is there. The temp file is removed when this fails.
std::expected<void, FsError> land_temp(const std::filesystem::path& temp,
                                       const std::filesystem::path& from,
                                       const std::filesystem::path& target, bool replace) {
    detail::RemoveUnlessKept cleanup{temp};
    const int renamed =
        replace ? ::rename(temp.c_str(), target.c_str())
                : ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (renamed != 0) {
        return error(replace ? "replace" : "copy", errno, from, target);
    }
    cleanup.keep();
    // A caller may remove `from` once this returns; the new entry must be on
    // disk first.
    return fsync_dir(detail::parent_dir(target));
}

}  // namespace

std::expected<void, FsError> copy_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to) {
    ZORVIN_TRY_VOID(refuse_existing("copy", from, to));
    const detail::TempFile temp = ZORVIN_TRY(copy_to_temp(from, to));
    return land_temp(temp.path, from, to, false);
}

std::expected<void, FsError> replace_with_copy(const std::filesystem::path& from,
                                               const std::filesystem::path& target) {
    const detail::TempFile temp = ZORVIN_TRY(copy_to_temp(from, target));
    return land_temp(temp.path, from, target, true);
}

std::expected<void, FsError> replace_with_hard_link(const std::filesystem::path& existing,
                                                    const std::filesystem::path& target) {
    // Linked under a fresh name first, then renamed over the target: at every
    // moment the target's name holds either its old file or the link.
    for (int attempt = 0;; ++attempt) {
        const auto temp = detail::temp_name_for(target);
        if (::link(existing.c_str(), temp.c_str()) == 0) {
            return land_temp(temp, existing, target, true);
        }
        if (errno != EEXIST || attempt == 16) {
            return error("link", errno, existing, target);
        }
    }
}

}  // namespace zorvin::fsops
