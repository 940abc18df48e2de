// Copies made under a private name that the caller recorded before a byte
// was written, and the metadata a copy carries, read and given as a value.
#include <fcntl.h>
#include <sys/stat.h>

#include "base/fsops/io.hpp"
#include "base/fsops/no_links.hpp"
#include "base/fsops/same_file.hpp"
#include "base/fsops/sys.hpp"
#include "base/fsops/whole_copy.hpp"
#include "base/unique_fd.hpp"
#include "zorvin/base/try.hpp"

namespace zorvin::fsops {
namespace {

namespace fs = std::filesystem;
using zorvin::detail::UniqueFd;

bool held_unchanged(const OpenedFile& held) {
    const auto now = detail::held_status(held.fd());
    return now && detail::unchanged(held.status(), *now, detail::coarse_times(held.fd()));
}

// The copy from the open source into the new file `to`; on any failure the
// new file goes again, by its identity.
std::expected<struct stat, FsError> copy_open_to_new(const OpenedFile& source, const fs::path& from,
                                                     const fs::path& to,
                                                     const CopyStarted& started) {
    const detail::Located at = ZORVIN_TRY(detail::locate_no_links(to, "copy"));
    const int dir = at.dir.get();
    UniqueFd file{sys::create_at(dir, at.name.c_str(),
                                 O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (!file.valid()) {
        return detail::step_failure("copy", errno, from, to);
    }
    const auto made = detail::held_status(file.get());
    if (!made) {
        const int err = errno;
        sys::unlinkat(dir, at.name.c_str());  // made a moment ago, never told anyone
        return detail::step_failure("copy", err, from, to);
    }
    const auto drop = [&](const char* step, int errnum) {
        file.reset();
        (void)detail::unlink_if_same(dir, at.name, *made);
        return detail::step_failure(step, errnum, from, to);
    };
    if (!started(*made)) {
        return drop("copy", ECANCELED);
    }
    if (int failed = detail::copy_content_keeping_holes(source.fd(), source.status(), file.get())) {
        return drop("copy", failed);
    }
    detail::copy_metadata(source.fd(), source.status(), file.get());
    if (int failed = detail::sync_fd(file.get())) {
        return drop("sync copy", failed);
    }
    const auto copied = detail::held_status(file.get());
    if (!copied) {
        return drop("copy", errno);
    }
    if (int failed = file.reset()) {
        return drop("close copy", failed);
    }
    if (int unsynced = detail::sync_dir_at(dir)) {
        return drop("sync directory", unsynced);
    }
    return *copied;
}

}  // namespace

std::expected<struct stat, FsError> copy_held_to_new(const OpenedFile& held, const fs::path& from,
                                                     const fs::path& to,
                                                     const CopyStarted& started) {
    if (!held_unchanged(held)) {
        return std::unexpected(FsError(FsErrorKind::Changed, "copy", from, detail::kChanged, to));
    }
    const struct stat copy = ZORVIN_TRY(copy_open_to_new(held, from, to, started));
    // Written while it was copied: the copy is not the file checked.
    if (!held_unchanged(held)) {
        (void)remove_if_same(to, copy);
        return std::unexpected(FsError(FsErrorKind::Changed, "copy", from, detail::kChanged, to));
    }
    return copy;
}

std::expected<struct stat, FsError> copy_to_new(const fs::path& from, const fs::path& to,
                                                const CopyStarted& started) {
    auto source = open_regular_no_links(from);
    if (!source) {
        const FsError& failed = source.error();
        if (failed.kind() == FsErrorKind::ThroughLink) {
            return std::unexpected(failed);
        }
        return std::unexpected(FsError(failed.kind(), "copy", from, failed.errnum(), to));
    }
    return copy_open_to_new(*source, from, to, started);
}

FileMetadata metadata_of(const OpenedFile& file) {
    return detail::read_metadata(file.fd(), file.status());
}

std::expected<void, FsError> give_metadata(const fs::path& path, const struct stat& identity,
                                           const FileMetadata& m) {
    const OpenedFile file = ZORVIN_TRY(open_regular_no_links(path));
    if (!same_file(file.status(), identity)) {
        return std::unexpected(
            FsError(FsErrorKind::Changed, "set metadata", path, detail::kChanged));
    }
    detail::apply_metadata(file.fd(), m);
    return {};
}

}  // namespace zorvin::fsops
