// The content hashes behind exact-duplicate detection. A large file is
// hashed in pieces on the pool (BLAKE3's tree gives the digest of the whole
// either way), so a scan does not wait at its end on one thread reading one
// big file while the others are idle.
#include "scan/fingerprint/content_hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "base/unique_fd.hpp"
#include "zorvin/base/blake3.hpp"
#include "zorvin/base/hex.hpp"
#include "zorvin/base/os_error.hpp"
#include "zorvin/base/try.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::fingerprint {
namespace {

constexpr char kShortRead[] = "failed to fill whole buffer";
constexpr char kNotRegular[] = "not a regular file";

// Pieces of 1 MiB (1,024 chunks) for files of at least 4 MiB; the values of
// at most 256 pieces are held at once.
constexpr std::uint64_t kPieceChunks = 1'024;
constexpr std::uint64_t kPieceBytes = kPieceChunks * 1'024;
constexpr std::uint64_t kPiecesFrom = 4 * kPieceBytes;
constexpr std::uint64_t kPiecesPerRound = 256;

// The buffer a read without a piece-sized one falls back to, on the stack.
using SmallBuffer = std::array<std::uint8_t, 65'536>;

// One read buffer of a piece's size per thread, kept for the thread's life:
// large reads let the hasher take whole subtrees, and a buffer allocated per
// file would be mapped and zeroed anew each time. Used only where no other
// work of the pool can run on the same thread. When memory is short it is
// `fallback`: hashing a file never fails for want of memory.
std::span<std::uint8_t> read_buffer(SmallBuffer& fallback) {
    thread_local std::unique_ptr<std::uint8_t[]> buffer;
    if (!buffer)
        buffer.reset(new (std::nothrow) std::uint8_t[kPieceBytes]);
    if (!buffer)
        return fallback;
    return {buffer.get(), kPieceBytes};
}

std::expected<zorvin::detail::UniqueFd, FingerprintError> open_for_reading(
    const std::filesystem::path& path) {
    zorvin::detail::UniqueFd fd(
        zorvin::detail::retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd.valid())
        return std::unexpected(FingerprintError::io(path, os_error::describe(errno)));
    return fd;
}

// Feeds exactly `length` bytes from `offset` to the hasher; a file that ends
// sooner is an error, so a sample never silently covers fewer bytes.
std::expected<void, FingerprintError> hash_exactly(const std::filesystem::path& path, int fd,
                                                   std::uint64_t offset, std::uint64_t length,
                                                   blake3::Hasher& hasher) {
    SmallBuffer fallback;
    const std::span<std::uint8_t> buffer = read_buffer(fallback);
    while (length > 0) {
        const std::size_t want = length < buffer.size() ? length : buffer.size();
        const ssize_t got = zorvin::detail::retry_on_eintr(
            [&] { return ::pread(fd, buffer.data(), want, static_cast<off_t>(offset)); });
        if (got < 0)
            return std::unexpected(FingerprintError::io(path, os_error::describe(errno)));
        if (got == 0)
            return std::unexpected(FingerprintError::io(path, kShortRead));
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

// Feeds everything from the file offset to the end of the file, however long
// it is by now.
std::expected<void, FingerprintError> hash_rest(const std::filesystem::path& path, int fd,
                                                blake3::Hasher& hasher) {
    SmallBuffer fallback;
    const std::span<std::uint8_t> buffer = read_buffer(fallback);
    for (;;) {
        const ssize_t got = zorvin::detail::retry_on_eintr(
            [&] { return ::read(fd, buffer.data(), buffer.size()); });
        if (got < 0)
            return std::unexpected(FingerprintError::io(path, os_error::describe(errno)));
        if (got == 0)
            return {};
        hasher.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
    }
}

// Fills `buffer` from `offset`; false on a read error or an early end.
bool read_whole(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer) {
    for (std::size_t at = 0; at < buffer.size();) {
        const ssize_t got = zorvin::detail::retry_on_eintr([&] {
            return ::pread(fd, buffer.data() + at, buffer.size() - at,
                           static_cast<off_t>(offset + at));
        });
        if (got <= 0)
            return false;
        at += static_cast<std::size_t>(got);
    }
    return true;
}

// Whole pieces that come before the file's last byte: the last piece, whole
// or not, goes through the input's own hasher so that it can end the input.
std::uint64_t pieces_before_end(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    return size < kPiecesFrom ? 0 : (size - 1) / kPieceBytes;
}

// Appends the first `pieces` whole pieces, hashed on the pool. False when one
// could not be read whole (the file shrank, or a read failed) or memory is
// short: the caller then hashes the file in one sequence, which reports what
// went wrong.
bool hash_pieces(int fd, std::uint64_t pieces, blake3::Hasher& hasher) {
    std::vector<blake3::Hasher::PieceValue> values;
    try {
        values.resize(static_cast<std::size_t>(std::min(pieces, kPiecesPerRound)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::uint64_t first = 0; first < pieces; first += values.size()) {
        const std::uint64_t count = std::min<std::uint64_t>(values.size(), pieces - first);
        std::atomic<bool> failed{false};
        // Isolated: a thread waiting here takes only pieces, never another
        // file's work that would share its read buffer.
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(std::uint64_t{0}, count, [&](std::uint64_t i) {
                const std::uint64_t piece = first + i;
                SmallBuffer fallback;
                const std::span<std::uint8_t> buffer = read_buffer(fallback);
                if (buffer.size() == kPieceBytes && read_whole(fd, piece * kPieceBytes, buffer))
                    values[static_cast<std::size_t>(i)] =
                        blake3::Hasher::hash_piece(buffer, piece * kPieceChunks);
                else
                    failed.store(true, std::memory_order_relaxed);
            });
        });
        if (failed.load())
            return false;
        for (std::uint64_t i = 0; i < count; ++i)
            hasher.append_piece(values[static_cast<std::size_t>(i)], kPieceChunks);
    }
    return true;
}

}  // namespace

namespace detail {

std::expected<zorvin::detail::UniqueFd, FingerprintError> open_regular(
    const std::filesystem::path& path) {
    zorvin::detail::UniqueFd fd(zorvin::detail::retry_on_eintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); }));
    if (!fd.valid())
        return std::unexpected(FingerprintError::io(path, os_error::describe(errno)));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return std::unexpected(FingerprintError::io(path, os_error::describe(errno)));
    if (!S_ISREG(status.st_mode))
        return std::unexpected(FingerprintError::io(path, kNotRegular));
    return fd;
}

std::expected<blake3::Digest, FingerprintError> digest_continued(
    const std::filesystem::path& path, int fd, std::span<const std::uint8_t> first) {
    blake3::Hasher hasher;
    hasher.update(first);
    ZORVIN_TRY_VOID(hash_rest(path, fd, hasher));
    return hasher.finalize();
}

std::expected<std::string, FingerprintError> full_blake3_of(const std::filesystem::path& path,
                                                            int fd) {
    blake3::Hasher hasher;
    if (const std::uint64_t pieces = pieces_before_end(fd); pieces > 0) {
        const bool whole = hash_pieces(fd, pieces, hasher);
        if (!whole)
            hasher.reset();
        const auto offset = static_cast<off_t>(whole ? pieces * kPieceBytes : 0);
        if (::lseek(fd, offset, SEEK_SET) < 0)
            return std::unexpected(FingerprintError::io(path, os_error::describe(errno)));
    }
    ZORVIN_TRY_VOID(hash_rest(path, fd, hasher));
    return hex_of(hasher);
}

std::expected<std::string, FingerprintError> sampled_blake3_of(const std::filesystem::path& path,
                                                               int fd, std::uint64_t size,
                                                               std::uint64_t head_bytes,
                                                               std::uint64_t tail_bytes) {
    blake3::Hasher hasher;
    std::array<std::uint8_t, 8> size_bytes;
    for (std::size_t i = 0; i < size_bytes.size(); ++i)
        size_bytes[i] = static_cast<std::uint8_t>(size >> (8 * i));
    hasher.update(size_bytes);

    ZORVIN_TRY_VOID(hash_exactly(path, fd, 0, std::min(size, head_bytes), hasher));
    // Written so that huge head and tail values cannot overflow the sum.
    const bool tail_is_separate = head_bytes < size && tail_bytes < size - head_bytes;
    if (tail_is_separate)
        ZORVIN_TRY_VOID(hash_exactly(path, fd, size - tail_bytes, tail_bytes, hasher));
    return hex_of(hasher);
}

}  // namespace detail

std::expected<std::string, FingerprintError> full_blake3(const std::filesystem::path& path) {
    const zorvin::detail::UniqueFd fd = ZORVIN_TRY(open_for_reading(path));
    return detail::full_blake3_of(path, fd.get());
}

std::expected<std::string, FingerprintError> sampled_blake3(const std::filesystem::path& path,
                                                            std::uint64_t size,
                                                            std::uint64_t head_bytes,
                                                            std::uint64_t tail_bytes) {
    const zorvin::detail::UniqueFd fd = ZORVIN_TRY(open_for_reading(path));
    return detail::sampled_blake3_of(path, fd.get(), size, head_bytes, tail_bytes);
}

}  // namespace zorvin::fingerprint
