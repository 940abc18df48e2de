#include "base/fsops/no_links.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/fsops/io.hpp"
#include "base/fsops/sys.hpp"
#include "zorvin/base/try.hpp"

namespace zorvin::fsops::detail {
namespace {

namespace fs = std::filesystem;
using zorvin::detail::retry_on_eintr;
using zorvin::detail::UniqueFd;

constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

std::unexpected<FsError> error(const char* step, const fs::path& path, int errnum) {
    return std::unexpected(FsError(kind_for(errnum), step, path, errnum));
}

std::unexpected<FsError> through_link(const char* step, const fs::path& link,
                                      const fs::path& wanted) {
    return std::unexpected(FsError(FsErrorKind::ThroughLink, step, link, ELOOP, wanted));
}

int open_beneath(const fs::path& dir) {
    ::open_how how{};
    how.flags = kDirFlags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(retry_on_eintr(
        [&] { return ::syscall(SYS_openat2, AT_FDCWD, dir.c_str(), &how, sizeof how); }));
}

// One component at a time, each opened O_PATH | O_NOFOLLOW and looked at
// with fstat: a link is seen as itself, so it can be named.
// With `made`, each missing folder is created and those this walk made
// itself (mkdirat succeeded) are added to it with their identity; with
// `later`, the folder each was made in is held there to be flushed.
std::expected<UniqueFd, FsError> walk(const fs::path& dir, const char* step,
                                      std::vector<CreatedFolder>* made, PendingFolders* later) {
    const bool create = made != nullptr;
    fs::path reached = dir.is_absolute() ? fs::path("/") : fs::path();
    UniqueFd current{
        retry_on_eintr([&] { return ::open(dir.is_absolute() ? "/" : ".", kDirFlags); })};
    if (!current.valid()) {
        return error(step, dir, errno);
    }
    for (const auto& component : dir.relative_path()) {
        const std::string& name = component.native();
        if (name.empty() || name == ".") {
            continue;
        }
        reached /= component;
        bool made_here = false;
        if (create && name != "..") {
            made_here = ::mkdirat(current.get(), name.c_str(), 0777) == 0;
            if (!made_here && errno != EEXIST) {
                return error(step, reached, errno);
            }
            if (made_here && later != nullptr) {
                const fs::path parent = reached.parent_path();
                if (int failed = later->hold(current.get(), parent.empty() ? "." : parent)) {
                    return error("sync directory", parent, failed);
                }
            }
        }
        UniqueFd next{retry_on_eintr([&] {
            return ::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        })};
        if (!next.valid()) {
            return error(step, reached, errno);
        }
        struct stat info {};
        if (::fstat(next.get(), &info) != 0) {
            return error(step, reached, errno);
        }
        if (S_ISLNK(info.st_mode)) {
            return through_link(step, reached, dir);
        }
        if (!S_ISDIR(info.st_mode)) {
            return error(step, reached, ENOTDIR);
        }
        if (made_here) {
            made->push_back(CreatedFolder{reached, info});
        }
        current = std::move(next);
    }
    return current;
}

}  // namespace

std::expected<UniqueFd, FsError> open_dir_no_links(const fs::path& dir, const char* step) {
    const fs::path& start = dir.empty() ? fs::path(".") : dir;
    UniqueFd fd{open_beneath(start)};
    if (fd.valid()) {
        return fd;
    }
    // ELOOP: a link is on the way; the walk finds and names it. ENOSYS and
    // friends: an older kernel, or a sandbox that filters the call.
    if (errno == ELOOP || errno == ENOSYS || errno == EPERM || errno == E2BIG || errno == EINVAL) {
        return walk(start, step, nullptr, nullptr);
    }
    return error(step, start, errno);
}

std::expected<UniqueFd, FsError> make_dirs_no_links(const fs::path& dir, const char* step,
                                                    std::vector<CreatedFolder>& made,
                                                    PendingFolders* later) {
    return walk(dir.empty() ? fs::path(".") : dir, step, &made, later);
}

namespace {

std::expected<std::string, FsError> last_name(const fs::path& path, const char* step) {
    std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") {
        return error(step, path, EINVAL);
    }
    return name;
}

}  // namespace

std::expected<Located, FsError> locate_following(const fs::path& path, const char* step) {
    std::string name = ZORVIN_TRY(last_name(path, step));
    const fs::path dir = parent_dir(path);
    UniqueFd fd{retry_on_eintr([&] { return ::open(dir.c_str(), kDirFlags); })};
    if (!fd.valid()) {
        return error(step, dir, errno);
    }
    return Located{std::move(fd), std::move(name)};
}

std::expected<UniqueFd, FsError> open_parent_no_links(const fs::path& path, const char* step) {
    auto dir = open_dir_no_links(path.parent_path(), step);
    if (!dir) {
        FsError failed = dir.error();
        if (failed.kind() == FsErrorKind::ThroughLink) {
            return through_link(step, failed.path(), path);
        }
        return std::unexpected(std::move(failed));
    }
    return std::move(*dir);
}

std::expected<Located, FsError> locate_no_links(const fs::path& path, const char* step) {
    std::string name = ZORVIN_TRY(last_name(path, step));
    return Located{ZORVIN_TRY(open_parent_no_links(path, step)), std::move(name)};
}

std::expected<struct stat, FsError> stat_located(const Located& at, const fs::path& path,
                                                 const char* step) {
    struct stat info {};
    if (sys::fstatat(at.dir.get(), at.name.c_str(), &info) != 0) {
        return error(step, path, errno);
    }
    return info;
}

int sync_dir_at(int dir_fd) {
    UniqueFd dir{
        retry_on_eintr([&] { return ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); })};
    if (!dir.valid()) {
        return errno;
    }
    return sync_fd(dir.get());
}

}  // namespace zorvin::fsops::detail
