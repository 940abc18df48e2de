/*
 * Helpers for building a file under a temporary name in its target's own directory, so that a
 * later rename stays inside one directory. create_temp opens the new name, write_all and sync_fd
 * fill and flush a descriptor and give 0 or an errno value, and RemoveUnlessKept unlinks the path
 * unless it was kept. kind_for sorts errno values into the kinds that errors carry.
 */
#include "fsops/io.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "unique_fd.hpp"

namespace zorvin::fsops::detail {
namespace {

std::string random_suffix() {
    unsigned char bytes[8];
    std::size_t have = 0;
    // getrandom may hand over fewer bytes than asked, so the loop adds up what has come until all
    // eight are there.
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

}  // namespace

std::filesystem::path temp_name_for(const std::filesystem::path& target) {
    return parent_dir(target) / ("." + target.filename().string() + ".tmp-" + random_suffix());
}

std::expected<TempFile, FsError> create_temp(const std::filesystem::path& target, mode_t mode) {
    // O_EXCL fails with EEXIST when the name is taken; a new random name is then tried, 17 tries
    // at most (attempts 0 to 16). Other errors end the loop at once.
    for (int attempt = 0;; ++attempt) {
        auto path = temp_name_for(target);
        const int fd = zorvin::detail::retry_on_eintr([&] {
            return ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode);
        });
        if (fd >= 0) {
            return TempFile{std::move(path), zorvin::detail::UniqueFd{fd}};
        }
        if (errno != EEXIST || attempt == 16) {
            return std::unexpected(FsError(kind_for(errno), "create temp", path, errno, target));
        }
    }
}

FsErrorKind kind_for(int errnum) {
    switch (errnum) {
        case EEXIST:
        case ENOTEMPTY:  // rename onto a non-empty directory
            return FsErrorKind::AlreadyExists;
        case ENOENT:
            return FsErrorKind::NotFound;
        case EXDEV:
            return FsErrorKind::CrossDevice;
        default:
            return FsErrorKind::Io;
    }
}

std::filesystem::path parent_dir(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    // A bare "a.txt" has an empty parent, which no system call accepts as a directory.
    return parent.empty() ? std::filesystem::path{"."} : parent;
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote =
            zorvin::detail::retry_on_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (wrote < 0) {
            return errno;
        }
        // A write may take only part: if 4 of 10 bytes went out, the next turn offers the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return 0;
}

int sync_fd(int fd) {
    return zorvin::detail::retry_on_eintr([&] { return ::fsync(fd); }) == 0 ? 0 : errno;
}

RemoveUnlessKept::~RemoveUnlessKept() {
    if (!kept_) {
        // A failed removal leaves a stray file, never a damaged one; the
        // caller already reports the failure that brought us here.
        ::unlink(path_.c_str());
    }
}

}  // namespace zorvin::fsops::detail
