#include "base/fsops/io.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "base/fsops/sys.hpp"
#include "base/unique_fd.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::fsops::detail {
namespace {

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

}  // namespace

std::string temp_name(const std::string& target_name) {
    constexpr std::string_view kMarker = ".tmp-";
    constexpr std::size_t kSuffixBytes = 16;
    constexpr std::size_t kKept = NAME_MAX - 1 - kMarker.size() - kSuffixBytes;
    return "." + std::string(text::utf8_prefix(target_name, kKept)) + std::string(kMarker) +
           random_suffix();
}

std::filesystem::path temp_name_for(const std::filesystem::path& target) {
    return parent_dir(target) / temp_name(target.filename().string());
}

std::expected<TempAt, FsError> create_temp_at(int dir_fd, const std::filesystem::path& target,
                                              const std::string& target_name, mode_t mode) {
    for (int attempt = 0;; ++attempt) {
        std::string name = temp_name(target_name);
        const int fd = sys::create_at(dir_fd, name.c_str(),
                                      O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) {
            return TempAt{std::move(name), zorvin::detail::UniqueFd{fd}};
        }
        if (errno != EEXIST || attempt == 16) {
            return std::unexpected(
                FsError(kind_for(errno), "create temp", parent_dir(target) / name, errno, target));
        }
    }
}

std::expected<TempFile, FsError> create_temp(const std::filesystem::path& target, mode_t mode) {
    const auto dir = parent_dir(target);
    zorvin::detail::UniqueFd dir_fd{zorvin::detail::retry_on_eintr(
        [&] { return ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); })};
    if (!dir_fd.valid()) {
        return std::unexpected(FsError(kind_for(errno), "create temp", dir, errno, target));
    }
    auto made = create_temp_at(dir_fd.get(), target, target.filename().string(), mode);
    if (!made) {
        return std::unexpected(made.error());
    }
    return TempFile{dir / made->name, std::move(made->fd)};
}

std::unexpected<FsError> step_failure(const char* step, int errnum,
                                      const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
    return std::unexpected(FsError(kind_for(errnum), step, from, errnum, to));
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
        case ESTALE:  // detail::kChanged
            return FsErrorKind::Changed;
        default:
            return FsErrorKind::Io;
    }
}

std::filesystem::path parent_dir(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path{"."} : parent;
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote =
            zorvin::detail::retry_on_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (wrote < 0) {
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return 0;
}

int sync_fd(int fd) {
    return sys::fsync(fd) == 0 ? 0 : errno;
}

RemoveUnlessKept::RemoveUnlessKept(int dir_fd, std::string name)
    : in_folder_(true), dir_(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0)), path_(std::move(name)) {}

RemoveUnlessKept::~RemoveUnlessKept() {
    if (kept_) {
        return;
    }
    // A failed removal leaves a stray file, never a damaged one; the caller
    // already reports the failure that brought us here. Without a duplicate
    // of the folder (descriptors ran out) the name is left: looked up
    // anywhere else it could name another file.
    if (!in_folder_) {
        sys::unlinkat(AT_FDCWD, path_.c_str());
    } else if (dir_.valid()) {
        sys::unlinkat(dir_.get(), path_.c_str());
    }
}

}  // namespace zorvin::fsops::detail
