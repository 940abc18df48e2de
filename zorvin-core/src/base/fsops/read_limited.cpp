#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fsops/io.hpp"
#include "base/unique_fd.hpp"

namespace zorvin::fsops {
namespace {

// Reads the open regular file to its end, refusing it once more than
// `max_bytes` arrive. The size from fstat is a hint only: the file may grow
// while it is read, so the limit is enforced on what arrives too.
std::expected<std::string, FsError> read_open_file(int fd, const struct stat& info,
                                                   const std::filesystem::path& path,
                                                   std::size_t max_bytes) {
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes)
        return std::unexpected(FsError(FsErrorKind::Io, "read", path, EFBIG));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got =
            zorvin::detail::retry_on_eintr([&] { return ::read(fd, buffer, sizeof buffer); });
        if (got < 0)
            return std::unexpected(FsError(FsErrorKind::Io, "read", path, errno));
        if (got == 0)
            return bytes;
        if (bytes.size() + static_cast<std::size_t>(got) > max_bytes)
            return std::unexpected(FsError(FsErrorKind::Io, "read", path, EFBIG));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

std::expected<std::string, FsError> read_regular(const std::filesystem::path& path, LinkRule rule,
                                                 std::size_t max_bytes) {
    auto file = open_regular(path, rule);
    if (!file)
        return std::unexpected(file.error());
    return read_open_file(file->fd(), file->status(), path, max_bytes);
}

}  // namespace zorvin::fsops
