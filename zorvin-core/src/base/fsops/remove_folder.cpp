// Removing a work folder the caller made, by its identity.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fsops/io.hpp"
#include "base/fsops/no_links.hpp"
#include "base/fsops/same_file.hpp"
#include "base/fsops/sys.hpp"
#include "zorvin/base/try.hpp"

namespace zorvin::fsops {
namespace {

constexpr int kMaxFolderDepth = 64;

// Empties the open folder `dir` (its entries unlinked, its folders emptied
// and removed); 0 or the first errno.
int empty_folder(int dir, int depth) {
    if (depth > kMaxFolderDepth) {
        return ELOOP;
    }
    const int listed = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR* entries = listed < 0 ? nullptr : ::fdopendir(listed);
    if (entries == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        return errno;
    }
    int failed = 0;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const auto status = detail::entry_status(dir, name);
        if (status && S_ISDIR(status->st_mode)) {
            zorvin::detail::UniqueFd inner{
                ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
            int inner_failed = inner.valid() ? empty_folder(inner.get(), depth + 1) : errno;
            if (inner_failed == 0 && sys::remove_dir_at(dir, name.c_str()) != 0) {
                inner_failed = errno;
            }
            failed = failed != 0 ? failed : inner_failed;
        } else if (sys::unlinkat(dir, name.c_str()) != 0 && failed == 0) {
            failed = errno;
        }
    }
    ::closedir(entries);
    return failed;
}

}  // namespace

std::expected<void, FsError> remove_folder_made(const std::filesystem::path& dir,
                                                const struct stat& identity) {
    const detail::Located at = ZORVIN_TRY(detail::locate_following(dir, "remove folder"));
    const auto aside = detail::move_aside(at.dir.get(), at.name);
    if (!aside) {
        return std::unexpected(
            FsError(detail::kind_for(aside.error()), "remove folder", dir, aside.error()));
    }
    const auto found = detail::entry_status(at.dir.get(), *aside);
    if (!found || !same_file(*found, identity) || !S_ISDIR(found->st_mode)) {
        (void)detail::put_back(at.dir.get(), *aside, at.name);
        return std::unexpected(
            FsError(FsErrorKind::Changed, "remove folder", dir, detail::kChanged));
    }
    zorvin::detail::UniqueFd opened{
        ::openat(at.dir.get(), aside->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    int failed = opened.valid() ? empty_folder(opened.get(), 0) : errno;
    if (failed == 0 && sys::remove_dir_at(at.dir.get(), aside->c_str()) != 0) {
        failed = errno;
    }
    if (failed != 0) {
        return std::unexpected(FsError(detail::kind_for(failed), "remove folder", dir, failed));
    }
    return {};
}

std::expected<bool, FsError> remove_empty_folder_if_same(const std::filesystem::path& dir,
                                                         const struct stat& identity) {
    auto at = detail::locate_no_links(dir, "remove empty folder");
    if (!at) {
        if (at.error().kind() == FsErrorKind::NotFound ||
            at.error().kind() == FsErrorKind::ThroughLink) {
            return false;
        }
        return std::unexpected(at.error());
    }
    const auto found = detail::entry_status(at->dir.get(), at->name);
    if (!found || !S_ISDIR(found->st_mode) || !same_file(*found, identity)) {
        return false;
    }
    if (sys::remove_dir_at(at->dir.get(), at->name.c_str()) != 0) {
        if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT) {
            return false;
        }
        return std::unexpected(FsError(detail::kind_for(errno), "remove empty folder", dir, errno));
    }
    return true;
}

}  // namespace zorvin::fsops
