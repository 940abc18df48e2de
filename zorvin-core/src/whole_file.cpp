/*
 * Reads a file into a string through POSIX calls, restarting those a signal interrupts and
 * returning errno for other failures.
 */
#include "whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "unique_fd.hpp"

namespace zorvin::detail {

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
    const UniqueFd fd(retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd.valid())
        return std::unexpected(errno);
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = retry_on_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (got < 0)
            return std::unexpected(errno);
        // A read of zero bytes means end of file, so an empty file gives an empty string, not an
        // error.
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace zorvin::detail
