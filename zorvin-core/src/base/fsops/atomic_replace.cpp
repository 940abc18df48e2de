#include <fcntl.h>
#include <sys/stat.h>

#include "base/fsops/io.hpp"
#include "base/unique_fd.hpp"

namespace zorvin::fsops {
namespace {

using zorvin::detail::retry_on_eintr;
using zorvin::detail::UniqueFd;

constexpr mode_t kNewFileMode = 0600;

// The permission bits the new content should carry: an existing regular
// file's own (without set-id bits), else the private default.
mode_t target_mode(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        return info.st_mode & 0777;
    }
    return kNewFileMode;
}

}  // namespace

std::expected<void, FsError> atomic_replace(const std::filesystem::path& path,
                                            std::string_view bytes) {
    if (!path.has_filename()) {
        return std::unexpected(FsError(FsErrorKind::Io, "replace", path, EISDIR));
    }
    const mode_t mode = target_mode(path);
    auto temp = detail::create_temp(path, kNewFileMode);
    if (!temp) {
        return std::unexpected(temp.error());
    }
    detail::RemoveUnlessKept cleanup{temp->path};
    auto fail = [&](const char* step, int errnum) {
        return std::unexpected(FsError(FsErrorKind::Io, step, temp->path, errnum, path));
    };

    if (int failed = detail::write_all(temp->fd.get(), bytes)) {
        return fail("write temp", failed);
    }
    // The umask may have narrowed 0600 at creation; set the bits exactly.
    if (::fchmod(temp->fd.get(), mode) != 0) {
        return fail("chmod temp", errno);
    }
    if (int failed = detail::sync_fd(temp->fd.get())) {
        return fail("sync temp", failed);
    }
    if (int failed = temp->fd.reset()) {
        return fail("close temp", failed);
    }
    if (::rename(temp->path.c_str(), path.c_str()) != 0) {
        const int failed = errno;
        return std::unexpected(
            FsError(detail::kind_for(failed), "rename", temp->path, failed, path));
    }
    cleanup.keep();
    // The rename is not durable until the directory entry is. Its failure is
    // not reported: the new content is already what every reader sees.
    (void)fsync_dir(detail::parent_dir(path));
    return {};
}

}  // namespace zorvin::fsops
