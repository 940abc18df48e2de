#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fsops/io.hpp"
#include "base/fsops/no_links.hpp"
#include "base/unique_fd.hpp"

namespace zorvin::fsops {

PendingFolders::~PendingFolders() {
    for (const auto& [identity, folder] : held_) {
        ::close(folder.fd);
    }
}

int PendingFolders::hold(int dir_fd, const std::filesystem::path& shown) {
    struct stat info {};
    if (::fstat(dir_fd, &info) != 0) {
        return detail::sync_dir_at(dir_fd);
    }
    const std::pair key{info.st_dev, info.st_ino};
    if (held_.contains(key)) {
        return 0;
    }
    // The descriptor given may be O_PATH, which cannot be flushed.
    const int fd = zorvin::detail::retry_on_eintr(
        [&] { return ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) {
        return detail::sync_dir_at(dir_fd);
    }
    held_.emplace(key, Folder{fd, shown});
    return 0;
}

std::expected<void, FsError> PendingFolders::flush() {
    while (!held_.empty()) {
        const auto first = held_.begin();
        if (int failed = detail::sync_fd(first->second.fd)) {
            return std::unexpected(
                FsError(FsErrorKind::Io, "sync directory", first->second.shown, failed));
        }
        ::close(first->second.fd);
        held_.erase(first);
    }
    return {};
}

}  // namespace zorvin::fsops
