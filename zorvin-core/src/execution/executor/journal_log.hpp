// The journal log: while a run goes, each change to its journal is one line
// appended to "<journal>.log" instead of a rewrite of the whole journal, and
// reading the journal folds the log into the entries of the journal file.
//
// Lines, each compact JSON ended by a line feed:
//   {"format":"qz-journal-log/1","base":"empty"|"journal"}   first line only
//   {"put":N,"entry":{…JournalEntry…}}                        entry N added (N = count) or replaced
//   {"change":N,"status":…,"completed_at":…,…}                the fields of entry N that changed
//   {"keep":N}                                                 entries from N on taken back
// "base" says what the log applies to: nothing ("empty", a new execution,
// whatever journal file lies at the path), or the journal file ("journal", a
// rollback). Entries are taken back when a run ends before actions whose
// intents it had recorded together with others (never started, they are
// not part of the run). Every line sets values, so a log folded again into a journal
// file that already holds it gives the same entries; the file may therefore
// be rewritten from the fold before the log is removed.
//
// Bytes after the last line feed are a record torn by a crash mid-write: the
// writer flushes a record before anything relies on it, so such bytes were
// never relied on and are dropped. Any other fault refuses the journal.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvin/execution/journal.hpp"

namespace zorvin::executor::detail {

inline constexpr std::string_view kJournalLogFormat = "qz-journal-log/1";

// The fields of an entry that execution and rollback change after adding it.
struct EntryChange {
    std::uint64_t change = 0;
    std::optional<JournalStatus> status;
    std::optional<timefmt::UtcInstant> completed_at;
    std::optional<std::string> error;
    std::optional<std::string> content_hash;
    std::optional<timefmt::UtcInstant> quarantined_at;
    std::optional<std::uint32_t> ttl_days;
    std::optional<timefmt::UtcInstant> purge_eligible_at;
    std::optional<std::string> restored_copy;
};

// The change that turns `before` into `after`: only the fields that differ,
// or nothing when they all agree. Fields outside EntryChange are not looked
// at (JournalWriter puts the whole entry when one of them differs).
std::optional<EntryChange> change_between(std::size_t index, const JournalEntry& before,
                                          const JournalEntry& after);

// Whether the two entries agree in every field EntryChange does not carry.
bool same_fixed_fields(const JournalEntry& a, const JournalEntry& b);

std::string header_line(bool on_journal);
std::expected<std::string, record::Error> put_line(std::size_t index, const JournalEntry& entry);
std::expected<std::string, record::Error> change_line(const EntryChange& change);
std::string keep_line(std::size_t count);

// A log as read: whether it applies to the journal file, its records, and
// the length of its whole lines (where the next record goes).
struct ReadLog {
    bool on_journal = false;
    std::uint64_t whole_bytes = 0;
    std::vector<std::string_view> lines;  // views into the bytes read, header excluded
};

// The log's lines; a torn last record dropped. Malformed for a log without
// its first line, LogRecordMalformed (line 1) for a damaged one.
std::expected<ReadLog, JournalError> split_log(std::string_view bytes);

// Applies the records to `entries` in order; the first that does not fit
// fails it (LogRecordMalformed with its line).
std::expected<void, JournalError> fold_log(const ReadLog& log, std::vector<JournalEntry>& entries);

}  // namespace zorvin::executor::detail
