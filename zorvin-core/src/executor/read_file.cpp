/*
 * Reads one whole file into a string through a raw descriptor, giving back the errno of the first
 * failed open or read, or EFBIG once the budget would be passed.
 */
#include "executor/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "unique_fd.hpp"

namespace zorvin::executor::detail {

std::expected<std::string, int> read_record_file(const std::filesystem::path& path) {
    zorvin::detail::UniqueFd fd{
        zorvin::detail::retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); })};
    if (!fd.valid()) {
        return std::unexpected(errno);
    }
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got =
            zorvin::detail::retry_on_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (got < 0) {
            return std::unexpected(errno);
        }
        if (got == 0) {
            return bytes;
        }
        // Counts bytes really read, so a file growing meanwhile is still held to the limit.
        if (bytes.size() + static_cast<std::size_t>(got) > kMaxRecordFileBytes) {
            return std::unexpected(EFBIG);
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace zorvin::executor::detail
