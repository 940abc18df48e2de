/*
 * Opens a regular file for reading without following a symbolic link anywhere in its absolute
 * path. The path is first split and checked as text, then walked from "/" one name at a time, each
 * openat starting from the directory opened before it. The result owns the descriptor and carries
 * its fstat data.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "fsops/io.hpp"
#include "unique_fd.hpp"

namespace zorvin::fsops {

OpenedFile::~OpenedFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

FsError refused(const std::filesystem::path& path, int errnum) {
    return FsError(detail::kind_for(errnum), "open", path, errnum);
}

}  // namespace

std::expected<OpenedFile, FsError> open_regular_no_links(const std::filesystem::path& path) {
    const std::string& text = path.native();
    // c_str() ends at a NUL, so the system would see a shorter name than the one checked here.
    if (!path.is_absolute() || text.find('\0') != std::string::npos)
        return std::unexpected(refused(path, EINVAL));
    std::vector<std::string> names;
    // `at` may equal the size, so a trailing slash yields an empty name and is refused: "/a/"
    // gives "a", then "".
    for (std::size_t at = 1; at <= text.size();) {
        const std::size_t end = std::min(text.find('/', at), text.size());
        const std::string name = text.substr(at, end - at);
        if (name.empty() || name == "." || name == "..")
            return std::unexpected(refused(path, EINVAL));
        names.push_back(name);
        at = end + 1;
    }
    if (names.empty())
        return std::unexpected(refused(path, EINVAL));
    zorvin::detail::UniqueFd dir(zorvin::detail::retry_on_eintr(
        [] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!dir.valid())
        return std::unexpected(refused(path, errno));
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        // With O_PATH, O_NOFOLLOW alone would open the link itself; O_DIRECTORY makes that fail.
        zorvin::detail::UniqueFd next(zorvin::detail::retry_on_eintr([&] {
            return ::openat(dir.get(), names[i].c_str(),
                            O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }));
        if (!next.valid())
            return std::unexpected(refused(path, errno));
        dir = std::move(next);
    }
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open before the type check
    // refuses it.
    zorvin::detail::UniqueFd file(zorvin::detail::retry_on_eintr([&] {
        return ::openat(dir.get(), names.back().c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }));
    if (!file.valid())
        return std::unexpected(refused(path, errno));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        return std::unexpected(refused(path, errno));
    if (!S_ISREG(status.st_mode))
        return std::unexpected(FsError(FsErrorKind::NotRegularFile, "open", path, EINVAL));
    return OpenedFile(file.release(), status);
}

}  // namespace zorvin::fsops
