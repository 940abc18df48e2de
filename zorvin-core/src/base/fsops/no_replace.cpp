#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>

#include "base/fsops/io.hpp"
#include "base/fsops/no_links.hpp"
#include "base/unique_fd.hpp"
#include "zorvin/base/try.hpp"

namespace zorvin::fsops {
namespace {

namespace fs = std::filesystem;
using detail::locate_no_links;
using detail::Located;
using zorvin::detail::retry_on_eintr;
using zorvin::detail::UniqueFd;

std::unexpected<FsError> error(const char* step, int errnum, const fs::path& from,
                               const fs::path& to) {
    return std::unexpected(FsError(detail::kind_for(errnum), step, from, errnum, to));
}

// The same error, told for the pair of paths (a link found on the way keeps
// naming the link).
std::unexpected<FsError> with_paths(FsError failed, const fs::path& from, const fs::path& to) {
    if (failed.kind() == FsErrorKind::ThroughLink) {
        return std::unexpected(std::move(failed));
    }
    return std::unexpected(FsError(failed.kind(), failed.operation(), from, failed.errnum(), to));
}

// Checked before the kernel is asked, so a target that exists gives the same
// AlreadyExists whatever the file system's own checks would say.
std::expected<void, FsError> refuse_existing(const char* step, const Located& at,
                                             const fs::path& from, const fs::path& to) {
    struct stat info {};
    if (::fstatat(at.dir.get(), at.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return error(step, EEXIST, from, to);
    }
    return {};
}

// Renames without replacing; where the file system refuses the flag, a hard
// link at the new name then the old name's removal, which fails on an
// existing name just the same. Returns 0 or the errno.
int rename_or_link(RenameNoReplace rename, int from_dir, const char* from, int to_dir,
                   const char* to) {
    if (rename(from_dir, from, to_dir, to) == 0) {
        return 0;
    }
    if (errno != EINVAL) {
        return errno;
    }
    if (::linkat(from_dir, from, to_dir, to, 0) != 0) {
        return errno;
    }
    if (::unlinkat(from_dir, from, 0) != 0) {
        const int failed = errno;
        ::unlinkat(to_dir, to, 0);  // only the second name of the one file
        return failed;
    }
    return 0;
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

// A copy of `from` under a temp name in the target's folder.
struct TempCopy {
    Located target;
    std::string temp;
};

// Copies the regular file `from` into a new temp file beside `target`, with
// `from`'s permission bits and times, flushed. The caller renames it into
// place; until then a crash can leave only a stray temp file, never a partial
// file under a name anyone reads.
std::expected<TempCopy, FsError> copy_to_temp(const fs::path& from, const fs::path& target,
                                              Located at) {
    struct stat info {};
    // Non-blocking and regular by fstat: a FIFO or device at `from` is
    // refused instead of blocking here.
    auto opened = detail::open_regular_no_links(from, "copy", &info);
    if (!opened) {
        return with_paths(opened.error(), from, target);
    }
    const UniqueFd source = std::move(*opened);
    auto temp = detail::create_temp_at(at.dir.get(), target, at.name, 0600);
    if (!temp) {
        return error("copy", temp.error().errnum(), from, target);
    }
    detail::RemoveUnlessKept cleanup{at.dir.get(), temp->name};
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
    return TempCopy{std::move(at), std::move(temp->name)};
}

// Puts the finished temp file at its target: without replacing anything, or
// over what is there. The temp file is removed when this fails.
std::expected<void, FsError> land_temp(const Located& at, const std::string& temp,
                                       const fs::path& from, const fs::path& target, bool replace) {
    detail::RemoveUnlessKept cleanup{at.dir.get(), temp};
    const int dir = at.dir.get();
    const int failed =
        replace ? (::renameat(dir, temp.c_str(), dir, at.name.c_str()) == 0 ? 0 : errno)
                : rename_or_link(rename_no_replace_at, dir, temp.c_str(), dir, at.name.c_str());
    if (failed != 0) {
        return error(replace ? "replace" : "copy", failed, from, target);
    }
    cleanup.keep();
    // A caller may remove `from` once this returns; the new entry must be on
    // disk first.
    if (int unsynced = detail::sync_dir_at(at.dir.get())) {
        return error("sync directory", unsynced, detail::parent_dir(target), target);
    }
    return {};
}

std::expected<void, FsError> copy_then_land(const fs::path& from, const fs::path& to,
                                            bool replace) {
    auto at = locate_no_links(to, "copy");
    if (!at) {
        return with_paths(at.error(), from, to);
    }
    if (!replace) {
        ZORVIN_TRY_VOID(refuse_existing("copy", *at, from, to));
    }
    const TempCopy copy = ZORVIN_TRY(copy_to_temp(from, to, std::move(*at)));
    return land_temp(copy.target, copy.temp, from, to, replace);
}

}  // namespace

int rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to) {
    return ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE);
}

std::expected<void, FsError> move_no_replace(const fs::path& from, const fs::path& to,
                                             FolderLinks links, RenameNoReplace rename,
                                             FlushFailure flush) {
    auto locate = links == FolderLinks::Refuse ? locate_no_links : detail::locate_following;
    auto from_at = locate(from, "move");
    if (!from_at) {
        return with_paths(from_at.error(), from, to);
    }
    struct stat info {};
    if (::fstatat(from_at->dir.get(), from_at->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return error("move", errno, from, to);
    }
    auto to_at = locate(to, "move");
    if (!to_at) {
        return with_paths(to_at.error(), from, to);
    }
    ZORVIN_TRY_VOID(refuse_existing("move", *to_at, from, to));
    if (int failed = rename_or_link(rename, from_at->dir.get(), from_at->name.c_str(),
                                    to_at->dir.get(), to_at->name.c_str())) {
        return error("move", failed, from, to);
    }
    // Durable before the journal says so: a file system that does not order
    // metadata across folders could otherwise bring the old entry back.
    int unflushed = detail::sync_dir_at(to_at->dir.get());
    const fs::path* unflushed_entry = &to;
    if (int failed = detail::sync_dir_at(from_at->dir.get()); failed != 0 && unflushed == 0) {
        unflushed = failed;
        unflushed_entry = &from;
    }
    if (unflushed == 0 || flush == FlushFailure::Ignore)
        return {};
    // Moved back, so the caller finds both paths as they were; the rename
    // back cannot replace anything, since the old name was just freed.
    if (int failed = rename_or_link(rename, to_at->dir.get(), to_at->name.c_str(),
                                    from_at->dir.get(), from_at->name.c_str()))
        return error("move back", failed, to, from);
    (void)detail::sync_dir_at(from_at->dir.get());
    return std::unexpected(FsError(FsErrorKind::Io, "sync directory",
                                   detail::parent_dir(*unflushed_entry), unflushed));
}

std::expected<void, FsError> copy_no_replace(const fs::path& from, const fs::path& to) {
    return copy_then_land(from, to, false);
}

std::expected<void, FsError> replace_with_copy(const fs::path& from, const fs::path& target) {
    return copy_then_land(from, target, true);
}

std::expected<void, FsError> replace_with_hard_link(const fs::path& existing,
                                                    const fs::path& target) {
    const Located source = ZORVIN_TRY(locate_no_links(existing, "link"));
    const Located at = ZORVIN_TRY(locate_no_links(target, "link"));
    // Linked under a fresh name first, then renamed over the target: at every
    // moment the target's name holds either its old file or the link.
    for (int attempt = 0;; ++attempt) {
        const std::string temp = detail::temp_name(at.name);
        if (::linkat(source.dir.get(), source.name.c_str(), at.dir.get(), temp.c_str(), 0) == 0) {
            return land_temp(at, temp, existing, target, true);
        }
        if (errno != EEXIST || attempt == 16) {
            return error("link", errno, existing, target);
        }
    }
}

std::expected<void, FsError> create_directories_no_links(const fs::path& dir) {
    ZORVIN_TRY_VOID(detail::make_dirs_no_links(dir, "create dir"));
    return {};
}

std::expected<void, FsError> remove_file(const fs::path& path) {
    const Located at = ZORVIN_TRY(locate_no_links(path, "remove"));
    if (::unlinkat(at.dir.get(), at.name.c_str(), 0) != 0) {
        return std::unexpected(FsError(detail::kind_for(errno), "remove", path, errno));
    }
    // Done either way; the flush only makes it durable sooner.
    (void)detail::sync_dir_at(at.dir.get());
    return {};
}

std::expected<struct stat, FsError> status_no_links(const fs::path& path) {
    const Located at = ZORVIN_TRY(locate_no_links(path, "stat"));
    return detail::stat_located(at, path, "stat");
}

bool distinct_regular_files(const fs::path& a, const fs::path& b) {
    const auto sa = status_no_links(a);
    const auto sb = status_no_links(b);
    return sa && sb && S_ISREG(sa->st_mode) && S_ISREG(sb->st_mode) &&
           (sa->st_dev != sb->st_dev || sa->st_ino != sb->st_ino);
}

}  // namespace zorvin::fsops
