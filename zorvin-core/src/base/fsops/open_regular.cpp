// The one way a file is opened to be read or acted on: the rule says which
// links are refused; the rest (non-blocking, regular by fstat, no NUL) holds
// for all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/fsops/io.hpp"
#include "base/fsops/no_links.hpp"
#include "base/unique_fd.hpp"

namespace zorvin::fsops {

OpenedFile::~OpenedFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

using zorvin::detail::retry_on_eintr;
using zorvin::detail::UniqueFd;

// Only one spelling of a path is accepted: absolute, no empty, "." or ".."
// component, so a caller that judged the text judged the file.
bool is_plain_spelling(const std::string& text) {
    if (text.size() < 2 || text.front() != '/')
        return false;
    for (std::size_t at = 1; at <= text.size();) {
        const std::size_t end = std::min(text.find('/', at), text.size());
        const std::string_view name(text.data() + at, end - at);
        if (name.empty() || name == "." || name == "..")
            return false;
        at = end + 1;
    }
    return true;
}

std::unexpected<FsError> failure(FsErrorKind kind, const std::filesystem::path& path, int errnum) {
    return std::unexpected(FsError(kind, "open", path, errnum));
}

// O_NONBLOCK: opening a pipe waits for a writer, and a device may never
// answer; neither is read, but the open itself must not wait.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Reading a file to hash or copy it leaves its access time as it was: the
// person's tools may rely on it, and each update is a write of the file's
// inode to the disk. The kernel allows that only to the file's owner (or a
// process that may act for any owner); anyone else's file opens without it.
template <class Open>
UniqueFd open_for_reading(Open open, int flags) {
    const int fd = retry_on_eintr([&] { return open(flags | O_NOATIME); });
    if (fd >= 0 || errno != EPERM)
        return UniqueFd{fd};
    return UniqueFd{retry_on_eintr([&] { return open(flags); })};
}

std::expected<UniqueFd, FsError> open_by_rule(const std::filesystem::path& path, LinkRule rule) {
    const auto at_path = [&](int flags) { return ::open(path.c_str(), flags); };
    if (rule == LinkRule::FollowAll)
        return open_for_reading(at_path, kReadFlags);
    if (rule == LinkRule::RefuseLast)
        return open_for_reading(at_path, kReadFlags | O_NOFOLLOW);
    if (!is_plain_spelling(path.native()))
        return failure(FsErrorKind::Io, path, EINVAL);
    auto at = detail::locate_no_links(path, "open");
    if (!at)
        return std::unexpected(at.error());
    return open_for_reading(
        [&](int flags) { return ::openat(at->dir.get(), at->name.c_str(), flags); },
        kReadFlags | O_NOFOLLOW);
}

}  // namespace

std::expected<OpenedFile, FsError> open_regular(const std::filesystem::path& path, LinkRule rule) {
    if (path.native().find('\0') != std::string::npos)
        return failure(FsErrorKind::Io, path, EINVAL);
    auto fd = open_by_rule(path, rule);
    if (!fd)
        return std::unexpected(fd.error());
    if (!fd->valid()) {
        const int failed = errno;
        if (failed == ELOOP && rule != LinkRule::FollowAll)  // the file itself is a link
            return failure(FsErrorKind::NotRegularFile, path, ELOOP);
        return failure(detail::kind_for(failed), path, failed);
    }
    struct stat status {};
    if (::fstat(fd->get(), &status) != 0)
        return failure(FsErrorKind::Io, path, errno);
    if (!S_ISREG(status.st_mode)) {
        return failure(FsErrorKind::NotRegularFile, path,
                       S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    }
    return OpenedFile(fd->release(), status);
}

}  // namespace zorvin::fsops
