// Undoing a hard-link replacement: the second name gets a file of its own
// again, without ever renaming over a file someone saved there meanwhile.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "base/fsops/io.hpp"
#include "base/fsops/no_links.hpp"
#include "base/fsops/same_file.hpp"
#include "base/fsops/sys.hpp"
#include "base/fsops/whole_copy.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/try.hpp"

namespace zorvin::fsops {
namespace {

namespace fs = std::filesystem;
using detail::entry_status;

std::unexpected<FsError> taken(const fs::path& source, const fs::path& target) {
    return std::unexpected(FsError(FsErrorKind::AlreadyExists, "unshare", target, EEXIST, source));
}

// The old link, now under a private name, goes; never the file's last name.
void drop_old_link(int dir, const std::string& name, const struct stat& shared) {
    (void)detail::unlink_if_same(dir, name, shared, {.keep_last_name = true});
}

// No exchange on this file system: the link steps aside to a private name,
// and the copy takes the name only while it is free.
std::expected<void, FsError> unshare_by_rename(int dir, const std::string& name,
                                               const detail::CopyAt& copy,
                                               const struct stat& shared, const fs::path& source,
                                               const fs::path& target) {
    auto aside = detail::move_aside(dir, name);
    if (!aside) {
        (void)detail::unlink_if_same(dir, copy.name, copy.status);
        return std::unexpected(
            FsError(detail::kind_for(aside.error()), "unshare", target, aside.error(), source));
    }
    const auto found = entry_status(dir, *aside);
    if (!found || !fsops::same_file(*found, shared)) {
        (void)detail::put_back(dir, *aside, name);
        (void)detail::unlink_if_same(dir, copy.name, copy.status);
        return taken(source, target);
    }
    if (int failed =
            detail::rename_or_link(dir, copy.name.c_str(), dir, name.c_str(), copy.status)) {
        (void)detail::unlink_if_same(dir, copy.name, copy.status);
        if (failed == EEXIST) {
            drop_old_link(dir, *aside, shared);  // the name holds what was saved there
            return taken(source, target);
        }
        (void)detail::put_back(dir, *aside, name);
        return std::unexpected(
            FsError(detail::kind_for(failed), "unshare", target, failed, source));
    }
    drop_old_link(dir, *aside, shared);
    return {};
}

}  // namespace

std::expected<void, FsError> unshare_hard_link(const fs::path& source, const fs::path& target) {
    const OpenedFile shared = ZORVIN_TRY(open_regular_no_links(source));
    const detail::Located at = ZORVIN_TRY(detail::locate_no_links(target, "unshare"));
    const int dir = at.dir.get();
    const auto before = entry_status(dir, at.name);
    if (!before || !fsops::same_file(*before, shared.status())) {
        return taken(source, target);
    }
    const detail::CopyAt copy =
        ZORVIN_TRY(detail::whole_copy_to_temp(shared, source, target, dir, at.name));
    if (sys::renameat2(dir, copy.name.c_str(), dir, at.name.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL) {
            const int failed = errno;
            (void)detail::unlink_if_same(dir, copy.name, copy.status);
            return std::unexpected(
                FsError(detail::kind_for(failed), "unshare", target, failed, source));
        }
        ZORVIN_TRY_VOID(unshare_by_rename(dir, at.name, copy, shared.status(), source, target));
    } else {
        // What the exchange took from the name must be the link: a file saved
        // there after the look is given its name back, and the copy goes.
        const auto swapped = entry_status(dir, copy.name);
        if (!swapped || !fsops::same_file(*swapped, shared.status())) {
            (void)sys::renameat2(dir, copy.name.c_str(), dir, at.name.c_str(), RENAME_EXCHANGE);
            (void)detail::unlink_if_same(dir, copy.name, copy.status);
            return taken(source, target);
        }
        drop_old_link(dir, copy.name, shared.status());
    }
    if (int unsynced = detail::sync_dir_at(dir)) {
        return std::unexpected(
            FsError(FsErrorKind::Io, "sync directory", detail::parent_dir(target), unsynced));
    }
    return {};
}

}  // namespace zorvin::fsops
