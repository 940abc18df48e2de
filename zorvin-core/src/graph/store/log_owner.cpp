/*
 * Judges whether the write-ahead log and rollback journal beside a database belong to it, and
 * removes those that do not. Both side files are opened first. Then the identity in the database
 * header is compared with the one parsed from each side file. The parsers read with explicit
 * offsets, so the descriptor's own file position plays no part. The stat data taken at opening
 * travels with the descriptor to the removal, which ties the verdict to the file that was read. A
 * file that gives no clear verdict stays, while a failed read or removal comes back as an error.
 */
#include "graph/store/log_owner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/os_error.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/try.hpp"

namespace zorvin::store {
namespace {

// The database file's header: its magic text, and the user version field
// where the store keeps the identity.
constexpr std::string_view kDatabaseMagic{"SQLite format 3\0", 16};
constexpr std::size_t kDatabaseHeaderSize = 100;
// The same offset serves inside a copy of page 1 in a log frame or journal record, because that
// page begins with the database header.
constexpr std::size_t kUserVersionOffset = 60;

// The log: a 32-byte header, then frames of a 24-byte header and one page.
constexpr std::size_t kLogHeaderSize = 32;
// With 4096-byte pages a frame takes 24 + 4096 = 4120 bytes, so frames start at 32, 4152, 8272 and
// so on.
constexpr std::size_t kFrameHeaderSize = 24;
// The magic's low bit tells the byte order of the checksums' words.
constexpr std::uint32_t kLogMagic = 0x377f0682;
constexpr std::uint32_t kLogVersion = 3007000;
constexpr std::uint32_t kSmallestPage = 512;
constexpr std::uint32_t kLargestPage = 65536;

// The rollback journal: a header padded to a sector, then records of a page
// number, the page's original image and a checksum.
constexpr std::string_view kJournalMagic{"\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8};
constexpr std::size_t kJournalHeaderSize = 28;
constexpr std::uint32_t kLargestSector = 65536;

// The caller guarantees four bytes from `at`, since span indexing is unchecked. Widening before
// the shift keeps a high top byte out of a signed int's sign bit.
std::uint32_t big_endian(std::span<const unsigned char> bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

// Reads exactly `out.size()` bytes at `offset`: false at the end of the
// file, LogReadError on a failure.
std::expected<bool, LogReadError> read_at(int fd, std::span<unsigned char> out, off_t offset) {
    std::size_t done = 0;
    // pread may deliver less than asked, so each round continues after the bytes already held.
    while (done < out.size()) {
        const ssize_t got =
            ::pread(fd, out.data() + done, out.size() - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(LogReadError{errno});
        // `out` may be partly filled here, so callers must not use its contents after false.
        if (got == 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The log's running checksum (two 32-bit sums over pairs of words).
struct Checksum {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    bool big_endian_words = true;

    void add(std::span<const unsigned char> bytes) {
        // A tail shorter than 8 bytes would be ignored; the lengths passed here (24, 8 and a page
        // size) are multiples of 8. Sums wrap modulo 2^32. The second sum uses the first one
        // already updated: from zero, words 1 and 2 give 1 and 3, then words 3 and 4 give 7 and
        // 14.
        for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
            first += word(bytes, at) + second;
            second += word(bytes, at + 4) + first;
        }
    }
    // Stored sums are read big-endian whatever the order of the summed words.
    bool matches(std::span<const unsigned char> bytes, std::size_t at) const {
        return first == big_endian(bytes, at) && second == big_endian(bytes, at + 4);
    }

  private:
    std::uint32_t word(std::span<const unsigned char> bytes, std::size_t at) const {
        if (big_endian_words)
            return big_endian(bytes, at);
        return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) |
               (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24);
    }
};

// The bit test accepts powers of two (4096 & 4095 is 0) but would also pass 0, which the lower
// bound excludes. The upper bound also limits the buffers sized from this value.
bool valid_page_size(std::uint32_t size) {
    return size >= kSmallestPage && size <= kLargestPage && (size & (size - 1)) == 0;
}

// The code is neither SQLITE_BUSY nor SQLITE_LOCKED, the codes on which the opening loop waits and
// tries again.
std::unexpected<sqlite::EngineError> unreadable(const std::filesystem::path& database,
                                                const std::string& why) {
    return std::unexpected(sqlite::EngineError{
        SQLITE_IOERR, "cannot check the logs beside " + paths::display(database) + ": " + why});
}

}  // namespace

std::string LogReadError::message() const {
    return os_error::describe(errnum);
}

std::uint32_t new_identity() {
    std::random_device source;
    // Both ends are included, so starting at 1 keeps kNoIdentity from being drawn.
    std::uniform_int_distribution<std::uint32_t> any(1, UINT32_MAX);
    return any(source);
}

std::expected<std::uint32_t, LogReadError> database_identity(int fd) {
    std::array<unsigned char, kDatabaseHeaderSize> header{};
    auto whole = read_at(fd, header, 0);
    if (!whole)
        return std::unexpected(whole.error());
    if (!*whole || std::memcmp(header.data(), kDatabaseMagic.data(), kDatabaseMagic.size()) != 0)
        return kNoIdentity;
    return big_endian(header, kUserVersionOffset);
}

std::expected<LogContent, LogReadError> read_log_content(int fd) {
    LogContent content;
    std::array<unsigned char, kLogHeaderSize> header{};
    auto whole = read_at(fd, header, 0);
    if (!whole)
        return std::unexpected(whole.error());
    // A short file yields magic 0, which fails the first test below, so a partial header is never
    // judged.
    const std::uint32_t magic = *whole ? big_endian(header, 0) : 0;
    const std::uint32_t page_size = *whole ? big_endian(header, 8) : 0;
    if ((magic & ~1u) != kLogMagic || big_endian(header, 4) != kLogVersion ||
        !valid_page_size(page_size))
        return content;
    Checksum sum{.big_endian_words = (magic & 1u) != 0};
    // The last 8 header bytes hold the sums themselves. `sum` is not reset afterwards, because the
    // first frame's checksum continues from the header's.
    sum.add(std::span(header).first(24));
    if (!sum.matches(header, 24))
        return content;

    // One buffer serves all frames, and `frame_bytes` views it, so it must not be resized.
    std::vector<unsigned char> frame(kFrameHeaderSize + page_size);
    const std::span<const unsigned char> frame_bytes(frame);
    std::optional<std::uint32_t> pending;  // header page of the open transaction
    std::uint64_t frames = 0;
    for (off_t at = kLogHeaderSize;; at += static_cast<off_t>(frame.size())) {
        auto read = read_at(fd, frame, at);
        if (!read)
            return std::unexpected(read.error());
        // A torn last frame ends the log too; what was gathered up to the last commit stands.
        if (!*read)
            return content;
        // A frame of another generation of the log (other salts), or one
        // whose sums fail, ends it.
        if (std::memcmp(frame.data() + 8, header.data() + 16, 8) != 0)
            return content;
        // Only the page number, the commit size and the page are summed, not the salts or the
        // stored sums. Each frame builds on the one before, so none can be skipped.
        sum.add(frame_bytes.first(8));
        sum.add(frame_bytes.subspan(kFrameHeaderSize));
        if (!sum.matches(frame_bytes, 16))
            return content;
        ++frames;
        if (big_endian(frame_bytes, 0) == 1)
            pending = big_endian(frame_bytes, kFrameHeaderSize + kUserVersionOffset);
        // A commit frame carries the database's size after the commit.
        if (big_endian(frame_bytes, 4) != 0) {
            // Three frames with a commit on the third, followed by two without one, leave this at
            // 3.
            content.committed_frames = frames;
            // A transaction that did not write page 1 leaves the identity of an earlier one in
            // place.
            if (pending)
                content.identity = pending;
            pending.reset();
        }
    }
}

std::expected<JournalContent, LogReadError> read_journal_content(int fd) {
    JournalContent content;
    std::array<unsigned char, kJournalHeaderSize> header{};
    auto whole = read_at(fd, header, 0);
    if (!whole)
        return std::unexpected(whole.error());
    if (!*whole || std::memcmp(header.data(), kJournalMagic.data(), kJournalMagic.size()) != 0)
        return content;
    // Set before the sizes are checked, so a journal with unusable sizes still reports its page
    // count, which the caller can judge alone.
    content.journal = true;
    content.pages_before = big_endian(header, 16);
    const std::uint32_t sector = big_endian(header, 20);
    const std::uint32_t page_size = big_endian(header, 24);
    if (!valid_page_size(page_size) || sector < kJournalHeaderSize || sector > kLargestSector ||
        (sector & (sector - 1)) != 0)
        return content;
    // A record count the writer never filled in (0 or all ones) means every
    // record to the end of the file.
    const std::uint32_t count = big_endian(header, 8);
    const std::uint64_t records = count == 0 || count == UINT32_MAX ? UINT64_MAX : count;
    // With 4096-byte pages a record is 4104 bytes, and the identity lies at 4 + 60 = 64 within it.
    std::vector<unsigned char> record(4 + page_size + 4);
    // Records begin after the padded header: with a 512-byte sector, at 512, then 4616.
    off_t at = sector;
    for (std::uint64_t i = 0; i < records; ++i, at += static_cast<off_t>(record.size())) {
        auto read = read_at(fd, record, at);
        if (!read)
            return std::unexpected(read.error());
        if (!*read)
            break;
        if (big_endian(record, 0) == 1) {
            content.identity = big_endian(record, 4 + kUserVersionOffset);
            break;
        }
    }
    return content;
}

namespace {

// A file beside the database, opened for judging: only a regular file,
// never through a link. None when there is no such file.
struct Beside {
    // While this is open the system cannot give the file's inode number to a new file, so
    // comparing against `status` stays meaningful.
    zorvin::detail::UniqueFd fd;
    struct stat status {};
};

sqlite::Result<std::optional<Beside>> open_beside(const std::filesystem::path& database,
                                                  const std::filesystem::path& path) {
    // O_NONBLOCK keeps a FIFO at this name from stalling the open. A link fails with an error
    // other than ENOENT, so it is reported, not taken for a missing file.
    Beside beside{zorvin::detail::UniqueFd(zorvin::detail::retry_on_eintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }))};
    if (!beside.fd.valid()) {
        if (errno == ENOENT)
            return std::nullopt;
        return unreadable(database, paths::display(path) + ": " + os_error::describe(errno));
    }
    if (::fstat(beside.fd.get(), &beside.status) != 0 || !S_ISREG(beside.status.st_mode))
        return unreadable(database, paths::display(path) + ": not a regular file");
    return beside;
}

// Removed only while the name still holds the file judged.
sqlite::Result<void> remove_judged(const std::filesystem::path& database,
                                   const std::filesystem::path& path, const Beside& beside) {
    auto removed = fsops::remove_if_same(path, beside.status, fsops::FolderLinks::Follow);
    if (removed)
        return {};
    // The file now at the name was never judged, so this counts as a failure, not as a removal.
    if (removed.error().kind() == fsops::FsErrorKind::Changed)
        return unreadable(database, paths::display(path) + " changed while it was read");
    return unreadable(database,
                      "cannot remove " + paths::display(path) + ": " + removed.error().os_text());
}

}  // namespace

sqlite::Result<void> remove_foreign_logs(const std::filesystem::path& database) {
    const std::filesystem::path log = database.native() + "-wal";
    const std::filesystem::path journal = database.native() + "-journal";
    auto log_file = open_beside(database, log);
    if (!log_file)
        return std::unexpected(log_file.error());
    auto journal_file = open_beside(database, journal);
    if (!journal_file)
        return std::unexpected(journal_file.error());
    // With no side file there is nothing to judge, and the database is not even opened.
    if (!*log_file && !*journal_file)
        return {};

    // Closing any descriptor of a file drops the process's POSIX record locks on it, so this must
    // happen before the engine locks the database.
    zorvin::detail::UniqueFd db_fd(zorvin::detail::retry_on_eintr(
        [&] { return ::open(database.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
    if (!db_fd.valid())
        return errno == ENOENT ? sqlite::Result<void>{}
                               : unreadable(database, os_error::describe(errno));
    auto owner = database_identity(db_fd.get());
    if (!owner)
        return unreadable(database, owner.error().message());
    if (*owner == kNoIdentity)
        return {};

    if (*journal_file) {
        auto content = read_journal_content((*journal_file)->fd.get());
        if (!content)
            return unreadable(database, content.error().message());
        // A journal without a header page proves nothing and stays, hence the test for a value
        // first. With owner 7 and 12 pages before, identity 9 removes it; 7 or none keeps it.
        if (content->journal &&
            (content->pages_before == 0 || (content->identity && content->identity != *owner)))
            ZORVIN_TRY_VOID(remove_judged(database, journal, **journal_file));
    }
    if (*log_file) {
        auto content = read_log_content((*log_file)->fd.get());
        if (!content)
            return unreadable(database, content.error().message());
        // An empty optional compares unequal to any value, so here, unlike for the journal,
        // committed frames without an identity do condemn the log.
        if (content->committed_frames != 0 && content->identity != *owner)
            ZORVIN_TRY_VOID(remove_judged(database, log, **log_file));
    }
    return {};
}

}  // namespace zorvin::store
