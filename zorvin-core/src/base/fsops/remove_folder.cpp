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

// A listing of the folder open as `fd`, which it takes over; nullptr (errno
// set, `fd` closed) when there is none.
DIR* listing_of(int fd) {
    DIR* entries = fd < 0 ? nullptr : ::fdopendir(fd);
    if (entries == nullptr && fd >= 0) {
        const int failed = errno;
        ::close(fd);
        errno = failed;
    }
    return entries;
}

// Empties the open folder `dir` (its entries unlinked, its folders emptied
// and removed); 0 or the first errno.
int empty_folder(int dir, int depth) {
    if (depth > kMaxFolderDepth) {
        return ELOOP;
    }
    DIR* entries = listing_of(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (entries == nullptr) {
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

// Whether the folder `name` in `dir` holds anything (or cannot be read), so
// a folder in use keeps its name throughout.
bool holds_entries(int dir, const std::string& name) {
    DIR* entries =
        listing_of(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (entries == nullptr) {
        return true;
    }
    bool any = false;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view entry_name = entry->d_name;
        if (entry_name != "." && entry_name != "..") {
            any = true;
            break;
        }
    }
    ::closedir(entries);
    return any;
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
    const int parent = at->dir.get();
    const auto found = detail::entry_status(parent, at->name);
    if (!found || !S_ISDIR(found->st_mode) || !same_file(*found, identity) ||
        holds_entries(parent, at->name)) {
        return false;
    }
    // Renamed to a private name first and looked at there, so a folder put at
    // the name after the look is never the one removed.
    const auto aside = detail::move_aside(parent, at->name);
    if (!aside) {
        if (aside.error() == ENOENT) {
            return false;
        }
        return std::unexpected(
            FsError(detail::kind_for(aside.error()), "remove empty folder", dir, aside.error()));
    }
    const auto moved = detail::entry_status(parent, *aside);
    int failed = 0;
    if (moved && S_ISDIR(moved->st_mode) && same_file(*moved, identity)) {
        if (sys::remove_dir_at(parent, aside->c_str()) == 0) {
            return true;
        }
        failed = errno;
    }
    if (int lost = detail::put_back(parent, *aside, at->name)) {
        return std::unexpected(FsError(detail::kind_for(lost), "put back",
                                       detail::parent_dir(dir) / *aside, lost, dir));
    }
    if (failed == 0 || failed == ENOTEMPTY || failed == EEXIST) {
        return false;
    }
    return std::unexpected(FsError(detail::kind_for(failed), "remove empty folder", dir, failed));
}

}  // namespace zorvin::fsops
