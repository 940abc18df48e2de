// Whether the write-ahead log beside a database was written for it. SQLite
// does not tie a log to its database file: a log left by a killed writer
// whose database was then replaced (a new scan promoted to the same path, a
// file copied over it) would be replayed over the new file. So every
// database the store writes carries a random identity in its header's user
// version, chosen when the store first opens it and never changed, and every
// commit puts the header page in the log (sqlite.hpp). A log is its
// database's when the header page of its last committed transaction carries
// the identity the database file carries.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "graph/store/sqlite.hpp"

namespace zorvin::store {

// The identity of a database that has none yet (one written before
// identities, or an empty one).
inline constexpr std::uint32_t kNoIdentity = 0;

// A fresh identity, never kNoIdentity.
std::uint32_t new_identity();

// Why a database, log or journal could not be read: the one failure of these
// readers is a read the system refuses (whatever else is in the file is
// judged, never an error).
struct LogReadError {
    int errnum = 0;

    // The system's text: "Input/output error (os error 5)".
    std::string message() const;
};

// The identity in the header of the database file read from `fd`:
// kNoIdentity for a file shorter than a header or that is not a database.
// LogReadError when the file cannot be read.
std::expected<std::uint32_t, LogReadError> database_identity(int fd);

// What the engine would replay from a log.
struct LogContent {
    std::uint64_t committed_frames = 0;
    // The identity in the header page of the last committed transaction
    // that holds one; none when no committed transaction does.
    std::optional<std::uint32_t> identity;
};

// Walks the frames of the log read from `fd` as the engine does (salts and
// running checksums; the first frame that fails ends the log; frames after
// the last commit frame do not count). A file that is not a log has no
// committed frames. Reads one frame at a time: memory is bounded by the
// largest page size, time by the file's length. LogReadError when the file
// cannot be read.
std::expected<LogContent, LogReadError> read_log_content(int fd);

// What the engine would play back from a rollback journal: the original
// images of the pages a transaction changed, and the database's size before
// it (a journal of a database that was empty truncates it to nothing).
struct JournalContent {
    bool journal = false;  // the file starts with a journal header
    std::uint32_t pages_before = 0;
    // The identity in the original header page, when the first segment of
    // the journal holds it.
    std::optional<std::uint32_t> identity;
};

// Reads the first segment of the rollback journal read from `fd`: its header
// and its page records, one at a time (memory bounded by the largest page
// size, time by the file's length). LogReadError when the file cannot be
// read.
std::expected<JournalContent, LogReadError> read_journal_content(int fd);

// Before the engine first reads `database`: a log or rollback journal beside
// it that belongs to another database is removed, so it is never replayed.
// Either is judged another's only when the database has an identity: a log
// when it has committed frames whose last header page carries no identity or
// a different one; a journal when it was made for an empty database (the
// store writes one only while a new database without an identity is being
// made) or its original header page carries a different identity. Whatever
// cannot be judged so is left to the engine, as before identities. A file
// that cannot be read is an error, so the open fails.
sqlite::Result<void> remove_foreign_logs(const std::filesystem::path& database);

}  // namespace zorvin::store
