/*
 * Reads a whole file or pipe into memory, up to a limit given by the caller. The size from fstat
 * turns away a large regular file before anything is read, and the read loop counts the bytes
 * again as they arrive. Going over the limit is an EFBIG error, not a shortened result.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fsops/io.hpp"
#include "unique_fd.hpp"

namespace zorvin::fsops {

std::expected<std::string, FsError> read_file_limited(const std::filesystem::path& path,
                                                      std::size_t max_bytes) {
    const zorvin::detail::UniqueFd fd(zorvin::detail::retry_on_eintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
    if (!fd.valid())
        return std::unexpected(FsError(detail::kind_for(errno), "open", path, errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(FsError(FsErrorKind::Io, "stat", path, errno));
    // A directory can be opened read-only, so it is refused here by type.
    if (S_ISDIR(info.st_mode))
        return std::unexpected(FsError(FsErrorKind::Io, "read", path, EISDIR));
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > max_bytes)
        return std::unexpected(FsError(FsErrorKind::Io, "read", path, EFBIG));
    // The size is a hint only: the file may grow while it is read, and a
    // pipe has none, so the limit is enforced on what arrives too.
    std::string bytes;
    bytes.reserve(S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0);
    char buffer[65536];
    for (;;) {
        const ssize_t got =
            zorvin::detail::retry_on_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (got < 0)
            return std::unexpected(FsError(FsErrorKind::Io, "read", path, errno));
        if (got == 0)
            return bytes;
        // Tested before the append, so `bytes` never passes the limit; exactly max_bytes is
        // allowed. With a limit of 100000, reads of 65536 and then 40000 fail on the second.
        if (bytes.size() + static_cast<std::size_t>(got) > max_bytes)
            return std::unexpected(FsError(FsErrorKind::Io, "read", path, EFBIG));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace zorvin::fsops
