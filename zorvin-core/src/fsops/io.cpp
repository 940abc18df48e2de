#include "fsops/io.hpp"

#include <unistd.h>

#include <cerrno>

#include "unique_fd.hpp"

namespace zorvin::fsops::detail {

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
