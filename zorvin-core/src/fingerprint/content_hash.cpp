// The content hashes behind exact-duplicate detection.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "unique_fd.hpp"
#include "zorvin/blake3.hpp"
#include "zorvin/fingerprint.hpp"
#include "zorvin/hex.hpp"
#include "zorvin/os_error.hpp"
#include "zorvin/try.hpp"

namespace zorvin::fingerprint {
namespace {

// Also the size of the stack buffer that each hashing call holds.
constexpr std::size_t kReadBufferBytes = 65'536;
constexpr char kShortRead[] = "failed to fill whole buffer";

using Buffer = std::array<std::uint8_t, kReadBufferBytes>;

std::expected<detail::UniqueFd, FingerprintError> open_for_reading(
    const std::filesystem::path& path) {
    detail::UniqueFd fd(
        detail::retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd.valid())
        return std::unexpected(FingerprintError::io(path, os_error::describe(errno)));
    return fd;
}

// Feeds exactly `length` bytes from `offset` to the hasher; a file that ends
// sooner is an error, so a sample never silently covers fewer bytes.
std::expected<void, FingerprintError> hash_exactly(const std::filesystem::path& path, int fd,
                                                   std::uint64_t offset, std::uint64_t length,
                                                   blake3::Hasher& hasher, Buffer& buffer) {
    // A length of 0 succeeds without reading, which is what an empty head range needs.
    while (length > 0) {
        // The last chunk is cut so no byte past the range is hashed: a length of 100,000 asks for
        // 65,536 and then, if that read was full, 34,464.
        const std::size_t want = length < buffer.size() ? length : buffer.size();
        // pread takes its own offset and leaves the descriptor's position alone, so head and tail
        // calls can share one descriptor without seeking.
        const ssize_t got = detail::retry_on_eintr(
            [&] { return ::pread(fd, buffer.data(), want, static_cast<off_t>(offset)); });
        if (got < 0)
            return std::unexpected(FingerprintError::io(path, os_error::describe(errno)));
        // End of file before the range is complete. Without this exit the loop would spin, since
        // length would no longer shrink.
        if (got == 0)
            return std::unexpected(FingerprintError::io(path, kShortRead));
        // A read may return less than asked. Only the bytes that arrived are hashed, and both
        // counters move by that amount.
        hasher.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::uint64_t>(got);
    }
    return {};
}

std::string hex_of(const blake3::Hasher& hasher) {
    const blake3::Digest digest = hasher.finalize();
    return hex::encode(digest);
}

}  // namespace

// Reads until end of file and needs no size beforehand, so an empty file gives the hash of empty
// input.
std::expected<std::string, FingerprintError> full_blake3(const std::filesystem::path& path) {
    const detail::UniqueFd fd = ZORVIN_TRY(open_for_reading(path));
    blake3::Hasher hasher;
    Buffer buffer;
    for (;;) {
        const ssize_t got =
            detail::retry_on_eintr([&] { return ::read(fd.get(), buffer.data(), buffer.size()); });
        if (got < 0)
            return std::unexpected(FingerprintError::io(path, os_error::describe(errno)));
        if (got == 0)
            break;
        hasher.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
    }
    return hex_of(hasher);
}

// Hashes the size first, then the sampled bytes, so files with equal samples but different lengths
// feed the hasher different input. The caller's size must be the file's current length, because
// the tail offset is computed from it.
std::expected<std::string, FingerprintError> sampled_blake3(const std::filesystem::path& path,
                                                            std::uint64_t size,
                                                            std::uint64_t head_bytes,
                                                            std::uint64_t tail_bytes) {
    const detail::UniqueFd fd = ZORVIN_TRY(open_for_reading(path));
    blake3::Hasher hasher;
    std::array<std::uint8_t, 8> size_bytes;
    // Least significant byte first whatever the machine's byte order: a size of 258 becomes 2, 1
    // and six zeros.
    for (std::size_t i = 0; i < size_bytes.size(); ++i)
        size_bytes[i] = static_cast<std::uint8_t>(size >> (8 * i));
    hasher.update(size_bytes);

    Buffer buffer;
    // The head is cut to the file size; otherwise a file smaller than head_bytes would fail as a
    // short read.
    ZORVIN_TRY_VOID(hash_exactly(path, fd.get(), 0, std::min(size, head_bytes), hasher, buffer));
    // Written so that huge head and tail values cannot overflow the sum.
    const bool tail_is_separate = head_bytes < size && tail_bytes < size - head_bytes;
    if (tail_is_separate)
        ZORVIN_TRY_VOID(
            hash_exactly(path, fd.get(), size - tail_bytes, tail_bytes, hasher, buffer));
    return hex_of(hasher);
}

}  // namespace zorvin::fingerprint
