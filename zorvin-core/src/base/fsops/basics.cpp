#include <fcntl.h>
#include <sys/stat.h>

#include "base/fsops/io.hpp"
#include "base/unique_fd.hpp"
#include "zorvin/base/os_error.hpp"

namespace zorvin::fsops {

std::string FsError::os_text() const {
    switch (kind_) {
        case FsErrorKind::NotRegularFile:
            return "not a regular file";
        case FsErrorKind::ThroughLink:
            return "symbolic link refused: " + path_.string();
        case FsErrorKind::Changed:
            return "changed or replaced since it was checked: " + path_.string();
        default:
            return os_error::describe(errnum_);
    }
}

std::string FsError::message() const {
    std::string text = operation_ + " " + path_.string();
    if (other_path_) {
        text += " -> " + other_path_->string();
    }
    return text + ": " + os_text();
}

FsErrorKind kind_for_errno(int errnum) {
    return detail::kind_for(errnum);
}

bool exists_no_follow(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::expected<void, FsError> fsync_file(const std::filesystem::path& path) {
    zorvin::detail::UniqueFd file{zorvin::detail::retry_on_eintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); })};
    if (!file.valid()) {
        return std::unexpected(FsError(detail::kind_for(errno), "open", path, errno));
    }
    if (int failed = detail::sync_fd(file.get())) {
        return std::unexpected(FsError(FsErrorKind::Io, "sync", path, failed));
    }
    return {};
}

std::expected<void, FsError> fsync_dir(const std::filesystem::path& path) {
    zorvin::detail::UniqueFd dir{zorvin::detail::retry_on_eintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); })};
    if (!dir.valid()) {
        return std::unexpected(FsError(detail::kind_for(errno), "open directory", path, errno));
    }
    if (int failed = detail::sync_fd(dir.get())) {
        return std::unexpected(FsError(FsErrorKind::Io, "sync directory", path, failed));
    }
    return {};
}

}  // namespace zorvin::fsops
