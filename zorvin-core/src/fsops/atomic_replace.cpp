#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cstdio>

#include "fsops/io.hpp"
#include "unique_fd.hpp"

namespace zorvin::fsops {
namespace {

using zorvin::detail::retry_on_eintr;
using zorvin::detail::UniqueFd;

constexpr mode_t kNewFileMode = 0600;

std::string random_suffix() {
    unsigned char bytes[8];
    std::size_t have = 0;
    while (have < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + have, sizeof bytes - have, 0);
        if (got > 0) {
            have += static_cast<std::size_t>(got);
        }
    }
    std::string hex;
    for (unsigned char byte : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

// The permission bits the new content should carry: an existing regular
// file's own (without set-id bits), else the private default.
mode_t target_mode(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        return info.st_mode & 0777;
    }
    return kNewFileMode;
}

struct TempFile {
    std::filesystem::path path;
    UniqueFd fd;
};

// A fresh name in the target's own directory, so the final rename stays on
// one file system and is atomic. O_EXCL makes a name clash (or a planted
// file or link) a retry, never a write into someone else's file.
std::expected<TempFile, FsError> create_temp(const std::filesystem::path& target) {
    const auto dir = detail::parent_dir(target);
    const std::string stem = "." + target.filename().string() + ".tmp-";
    for (int attempt = 0;; ++attempt) {
        auto path = dir / (stem + random_suffix());
        const int fd = retry_on_eintr([&] {
            return ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW,
                          kNewFileMode);
        });
        if (fd >= 0) {
            return TempFile{std::move(path), UniqueFd{fd}};
        }
        if (errno != EEXIST || attempt == 16) {
            return std::unexpected(
                FsError(detail::kind_for(errno), "create temp", path, errno, target));
        }
    }
}

}  // namespace

std::expected<void, FsError> atomic_replace(const std::filesystem::path& path,
                                            std::string_view bytes) {
    if (!path.has_filename()) {
        return std::unexpected(FsError(FsErrorKind::Io, "replace", path, EISDIR));
    }
    const mode_t mode = target_mode(path);
    auto temp = create_temp(path);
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
