// The execution journal and the receipt context: the two records from which
// an executed plan can be followed and undone.
//
// - `JournalEntry`: one executed action; the journal file is the pretty JSON
//   array of them. While a run goes, `JournalWriter` appends each change as
//   one record to the journal log beside it ("<journal>.log") and
//   `read_journal` folds the log into the file's entries, so a step writes
//   only its own record, and the journal reads whole at every moment; when
//   the run ends the file is written whole, atomically, and the log removed.
// - `ReceiptContext`: the signer, the receipts file beside the journal and
//   the chain being written; `emit` appends one signed line. The file is one
//   compact receipt per line, each ended by a line feed; reading it back
//   allows a CR before the line feed and blank lines.
// - A record torn by a crash mid-write (the bytes after the last line feed
//   of the log or the receipts file) is dropped on reading and cut off
//   before the next record: every record is flushed before a step relies on
//   it, so none was relied on. Any other damage refuses the file.
// - `JournalLock`: an exclusive lock on "<journal>.lock", held by one
//   execution or rollback for its whole run.
//
// A link at the journal, receipts or lock path is never followed, and
// reading one of them never waits on a pipe or a device.
//
// Every write goes through a `FileOps` (the real file system by default).
// Nothing here is shared between threads; a context and a writer belong to
// one run.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zorvin/base/record.hpp"
#include "zorvin/base/timefmt.hpp"
#include "zorvin/execution/action_ops.hpp"
#include "zorvin/execution/receipts.hpp"
#include "zorvin/planning/plan.hpp"

namespace zorvin::executor {

enum class JournalStatus { Pending, InProgress, Complete, Failed, RolledBack };

struct JournalEntry {
    std::string op_id;
    std::string plan_id;
    plan::ActionType action = plan::ActionType::Move;
    std::filesystem::path source;
    std::optional<std::filesystem::path> target;
    std::optional<plan::ActionType> inverse_action;
    std::optional<std::filesystem::path> inverse_source;
    std::optional<std::filesystem::path> inverse_target;
    std::vector<std::string> preconditions;
    JournalStatus status = JournalStatus::Pending;
    double confidence = 0.0;
    std::optional<std::string> evidence_ref;
    std::string rationale;
    std::optional<timefmt::UtcInstant> started_at;
    std::optional<timefmt::UtcInstant> completed_at;
    std::optional<std::string> error;
    std::optional<std::string> content_hash;
    std::optional<timefmt::UtcInstant> quarantined_at;
    std::optional<std::uint32_t> ttl_days;
    std::optional<timefmt::UtcInstant> purge_eligible_at;
    std::optional<timefmt::UtcInstant> purged_at;
    // "<device>:<inode>" of the copy a rollback made at `source` when it had
    // to copy the file back across file systems, written to the journal
    // before a byte of the copy is (earlier journals: before the copy takes
    // the source's name). Only a file at `source` with exactly this identity
    // may let the rollback remove the quarantined one. Left out of the JSON
    // when absent, so journals without it read and write as before.
    std::optional<std::string> restored_copy;
    // The private name beside `source` that copy was made under, recorded
    // with its identity: a crash before the copy took the source's name
    // leaves it there, and the next rollback removes it by that identity.
    std::optional<std::filesystem::path> restore_made_as;
    // A move done by copying to a file system that could not hold all of
    // the file: what it lacks there ("owner 1234:1234; mode 4755"), so the
    // difference is on record. Left out of the JSON when absent.
    std::optional<std::string> not_kept;
    // The copy a move across file systems made (action_ops.hpp, MadeCopy),
    // recorded before a byte of it was written: by it a rollback removes
    // what a crash left of the copy while the source was still there, and
    // gives a copy back the metadata the target's file system could not hold.
    std::optional<MadeCopy> move_copy;
    // The folders the move made for its target (action_ops.hpp,
    // MadeFolder), recorded before the file went in. Left out of the JSON
    // when absent; a journal without it has no folder to remove.
    std::optional<std::vector<MadeFolder>> made_folders;

    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// Why a journal, its log or its lock could not be written, read or taken.
// message() is the text the user sees; cause() what follows its framing
// (the system's or the reader's text), for callers that frame it their own
// way.
class JournalError {
  public:
    enum class Kind {
        Serialize,           // "serialize journal: {text}"
        CreateDir,           // "create journal dir: {text}"
        CreateTemp,          // "create journal temp {path}: {text}"
        WriteTemp,           // "write journal temp {path}: {text}"
        SyncTemp,            // "sync journal temp {path}: {text}"
        RenameTemp,          // "rename journal temp {path} -> {journal}: {text}"
        Unreadable,          // "read journal {path}: {text}"
        LogUnreadable,       // "read journal {log}: {text}"
        Malformed,           // "parse journal: {text}"
        LogRecordMalformed,  // "parse journal: journal log line {line}: {text}"
        CreateLog,           // "create journal log {log}: {text}"
        AppendLog,           // "append journal log {log}: {text}"
        RemoveLog,           // "remove journal log {log}: {text}"
        OpenLock,            // "open lock file {lock}: {text}"
        Lock,                // "lock {lock}: {text}"
        Held,                // "another execution or rollback of {journal} is running (it
                             // holds {lock}); wait for it to finish, then try again"
    };

    // The variants that carry one text.
    static JournalError serialize(std::string text);
    static JournalError create_dir(std::string text);
    static JournalError malformed(std::string text);
    // The variants about one file (CreateTemp, WriteTemp, SyncTemp,
    // Unreadable, LogUnreadable, CreateLog, AppendLog, RemoveLog, OpenLock,
    // Lock): `path` is the temp file, the journal, its log or its lock file,
    // as the Kind says.
    static JournalError about(Kind kind, const std::filesystem::path& path, std::string text);
    static JournalError rename_temp(const std::filesystem::path& temp,
                                    const std::filesystem::path& journal, std::string text);
    static JournalError log_record_malformed(std::size_t line, std::string text);
    static JournalError held(const std::filesystem::path& journal,
                             const std::filesystem::path& lock);

    Kind kind() const { return kind_; }
    // The log's line number of LogRecordMalformed, else 0.
    std::size_t line() const { return line_; }
    // Whether the journal could not be read at all (Unreadable,
    // LogUnreadable), as against read and found not to be a journal.
    bool unreadable() const { return kind_ == Kind::Unreadable || kind_ == Kind::LogUnreadable; }
    // What follows the framing of a read's failure ("read journal {path}: ",
    // "parse journal: "): the text; for LogUnreadable "journal log {log}:
    // {text}", so the log stays named; for LogRecordMalformed "journal log
    // line {line}: {text}". The whole message for the other variants.
    std::string cause() const;
    std::string message() const;

    friend bool operator==(const JournalError&, const JournalError&) = default;

  private:
    JournalError(Kind kind, std::string path, std::string text)
        : kind_(kind), path_(std::move(path)), text_(std::move(text)) {}

    Kind kind_;
    std::string path_;
    std::string text_;
    std::string other_path_;
    std::size_t line_ = 0;
};

// The journal file's pretty text: "[]" for no entries.
std::expected<std::string, record::Error> journal_text(const std::vector<JournalEntry>& entries);

// Replaces the journal at `path` with `entries` (folders created as needed).
// Failures: Serialize, CreateDir, CreateTemp, WriteTemp, SyncTemp,
// RenameTemp. Any failure leaves the previous journal as it was.
std::expected<void, JournalError> write_journal(const std::filesystem::path& path,
                                                const std::vector<JournalEntry>& entries,
                                                FileOps& ops = FileOps::system());

// The journal's entries: the journal file's, with its log folded in when
// one lies beside it (a log that starts from no entries replaces the file's).
// Unreadable (LogUnreadable for the log) when either cannot be read: missing,
// over the size budget, a symbolic link, folder, pipe or device (never
// followed or waited on), not UTF-8. Malformed when it is not a journal or
// an entry's source or target holds a NUL byte or is not absolute ("parse
// journal: entry N (op_id …): source …"); LogRecordMalformed when its log
// has a damaged record before the last. Journals written before the log
// existed read as before.
std::expected<std::vector<JournalEntry>, JournalError> read_journal(
    const std::filesystem::path& path);

// The journal's folder + its file stem + ".receipts.jsonl" ("journal" when it
// has no usable stem; "." when it has no folder).
std::filesystem::path receipt_path_for_journal(const std::filesystem::path& journal);

// Whether a record must be on stable storage before the call returns (Now),
// or may wait for the next record that is (WithNext) or for the run's end:
// what a step does next relies only on records flushed Now.
enum class Flush { Now, WithNext };

// The log a run appends the journal's changes to: "<journal>.log".
std::filesystem::path journal_log_path(const std::filesystem::path& journal);

class AppendLog;

// A journal being written by one run. Each change is one record appended to
// the journal log (journal_log_path), so a step writes only its own record
// and read_journal sees every record flushed so far; finish() writes the
// journal file whole from the entries and removes the log.
//
// - A new journal (an execution) keeps the journal file that was there until
//   its first record: then an empty journal file is written where none
//   stood, and a new log replaces any old one and says that it starts from
//   no entries, so readers no longer see the old journal.
// - A journal continued (a rollback) starts from the entries read_journal
//   gave; at its first change a log left by a run cut short is first folded
//   into the journal file and removed.
//
// Failures: Serialize for an entry that cannot be written; CreateLog,
// AppendLog and RemoveLog for the log; write_journal's for the file.
class JournalWriter {
  public:
    static JournalWriter fresh(std::filesystem::path path, FileOps& ops);
    static JournalWriter continuing(std::filesystem::path path, std::vector<JournalEntry> entries,
                                    FileOps& ops);
    JournalWriter(JournalWriter&&) noexcept;
    JournalWriter& operator=(JournalWriter&&) = delete;
    ~JournalWriter();

    const std::vector<JournalEntry>& entries() const { return entries_; }
    JournalEntry& entry(std::size_t index) { return entries_[index]; }
    // Adds an entry and records it. On failure the entry is not kept.
    std::expected<void, JournalError> push(JournalEntry entry, Flush flush = Flush::Now);
    // Adds the entries and records them, flushed once. On failure none is
    // kept (the records written stay in the log, torn off by none: a later
    // record replaces them).
    std::expected<void, JournalError> push_all(std::vector<JournalEntry> entries);
    // Records entry `index` after it changed: the fields that changed, or
    // the whole entry when a field a change cannot carry changed.
    std::expected<void, JournalError> changed(std::size_t index, Flush flush = Flush::Now);
    // Takes back the entries from `count` on (added for actions that were
    // never started) and records that. On failure they stay.
    std::expected<void, JournalError> keep_first(std::size_t count, Flush flush = Flush::Now);
    // Flushes the records written WithNext.
    std::expected<void, JournalError> flush();
    // Writes the journal file whole (write_journal) and removes the log; a
    // run that recorded nothing writes nothing. On failure the log stays, and
    // the journal reads as it did.
    std::expected<void, JournalError> finish();

  private:
    JournalWriter(std::filesystem::path path, std::vector<JournalEntry> entries, bool fresh,
                  FileOps& ops);
    std::expected<void, JournalError> append(std::string_view line, Flush flush);
    std::expected<void, JournalError> open_log();

    std::filesystem::path path_;
    std::vector<JournalEntry> entries_;
    // Each entry as its last record left it, to tell what changed.
    std::vector<JournalEntry> recorded_;
    bool fresh_;
    FileOps* ops_;
    std::unique_ptr<AppendLog> log_;
};

// An exclusive lock (flock) on the file "<journal>.lock" beside the journal,
// held until destroyed. The file is made (mode 0600) when missing, not
// opened through a link at its path, and left in place: only the lock
// counts. A second holder is refused at once (Held: another execution or
// rollback of that journal is running); a lock file that cannot be made or
// opened is OpenLock (CreateDir for its folder), one that cannot be locked
// Lock.
class JournalLock {
  public:
    static std::expected<JournalLock, JournalError> acquire(const std::filesystem::path& journal,
                                                            FileOps& ops = FileOps::system());
    JournalLock(JournalLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    JournalLock& operator=(JournalLock&&) = delete;
    JournalLock(const JournalLock&) = delete;
    ~JournalLock();

    static std::filesystem::path lock_path_for(const std::filesystem::path& journal);

  private:
    explicit JournalLock(int fd) : fd_(fd) {}
    int fd_;
};

class ReceiptContext {
  public:
    // A new chain for the journal an execution will write: key file from
    // `env`, receipts file beside the journal (its existing lines are kept,
    // the new chain follows them).
    //
    // `known_keys`, when given, is the file in which the application keeps
    // the public keys it has signed with (one receipts::KnownKey per line),
    // read here (a torn last line dropped; any other bad line KeyMalformed);
    // the first emit appends the signer's key there, flushed, when it is not
    // there yet. Receipts signed by any of those keys then prove what they
    // record, so a journal still rolls back after its key file was replaced.
    // The keys come only from there, never from the receipts.
    static std::expected<ReceiptContext, receipts::ReceiptError> from_env_for(
        const std::filesystem::path& journal, const receipts::KeyEnvironment& env,
        FileOps& ops = FileOps::system(), const std::filesystem::path& known_keys = {});
    // The chain of the existing receipts file, continued after its last line
    // (not verified); no file: a new chain.
    static std::expected<ReceiptContext, receipts::ReceiptError> resume_from_env_for(
        const std::filesystem::path& journal, const receipts::KeyEnvironment& env,
        FileOps& ops = FileOps::system(), const std::filesystem::path& known_keys = {});

    ReceiptContext(ReceiptContext&&) noexcept;
    ReceiptContext& operator=(ReceiptContext&&) = delete;
    ~ReceiptContext();

    // Reads the receipts file again, for a run that has just taken the
    // journal's lock, so lines another run appended since the context was
    // made are kept: every line must read as a receipt (Write for a link, a
    // pipe, a device or bytes that are not UTF-8; Canonicalization for a line
    // that is not a receipt), but the bytes after the last line feed that do
    // not read as one are a receipt torn by a crash mid-write and are
    // dropped (the next emit cuts them off). A resumed chain continues after
    // the last line, and the next emit adds to exactly these bytes. A new
    // chain still starts at the genesis hash.
    std::expected<void, receipts::ReceiptError> reread();

    // Signs the next receipt and appends its line to the receipts file
    // (after a line feed when the last line read ends without one, as a hand
    // edit may leave it, so the two never join), flushed to stable storage
    // unless `flush` is WithNext. A context that has not read the file looks
    // only at where it ends (its bytes are kept as they are). On failure the file is as it was; the
    // chain in memory may already link to the lost receipt, so a failed context is not used again.
    std::expected<receipts::SignedReceipt, receipts::ReceiptError> emit(
        receipts::ReceiptOpType op_type, std::string_view op_id, std::string_view plan_id,
        std::string_view inputs_hash, std::string_view outputs_hash, receipts::ReceiptStatus status,
        Flush flush = Flush::Now);
    // Flushes the receipts emitted WithNext.
    std::expected<void, receipts::ReceiptError> flush();

    // Whether the file, as last read by reread(), holds an "execute" receipt
    // of `op_id` with status Pending or Complete whose inputs_hash is
    // `digest`, signed with this context's key (signed_this) or a known key:
    // the proof that this system recorded that action before it ran. Entries
    // of a journal are rolled back only with it.
    bool holds_signed_execute(std::string_view op_id, std::string_view digest) const;
    // When no such receipt is signed by a key this app knows, but one names
    // a key it does not know: that key's id.
    std::optional<std::string> unknown_signer(std::string_view op_id,
                                              std::string_view digest) const;

    const std::filesystem::path& receipts_path() const { return receipts_path_; }
    // The signing-key file the signer was loaded from.
    const std::filesystem::path& key_file() const { return key_file_; }
    const receipts::ReceiptChain& chain() const { return chain_; }
    const std::string& key_id() const { return signer_.key_id(); }

  private:
    ReceiptContext(receipts::ReceiptSigner signer, std::filesystem::path key_file,
                   std::filesystem::path receipts_path, FileOps& ops);
    // Sets where the next receipt goes from the file's bytes `text`: after
    // its whole lines, a torn last receipt left out. Returns the last line
    // when it is a receipt without its line feed.
    std::optional<receipts::SignedReceipt> settle_end(std::string_view text);
    // Appends the signer's public key to the known-keys file (its first use).
    std::expected<void, receipts::ReceiptError> record_key();

    receipts::ReceiptSigner signer_;
    std::filesystem::path key_file_;
    std::filesystem::path receipts_path_;
    receipts::ReceiptChain chain_;
    FileOps* ops_;
    // The length of the file's whole receipts as this context last read or
    // wrote it (set by reread), and whether its last line lacks a line feed.
    std::optional<std::uint64_t> whole_bytes_;
    bool needs_line_feed_ = false;
    std::unique_ptr<AppendLog> file_;  // opened at the first emit
    bool resumed_ = false;             // the chain continues the file's last line
    // op_id + '\n' + inputs_hash of every signed Pending or Complete execute
    // receipt of the file, as reread() found them.
    std::unordered_set<std::string> signed_executes_;
    // The same key for such receipts signed with a key_id no known key has,
    // to that key_id.
    std::unordered_map<std::string, std::string> unknown_signers_;
    receipts::KnownKeys known_;
    std::filesystem::path known_keys_path_;
    bool key_recorded_ = true;  // the signer's key is in the known-keys file
};

}  // namespace zorvin::executor

template <>
struct zorvin::record::DescribeEnum<zorvin::executor::JournalStatus> {
    using S = executor::JournalStatus;
    static constexpr std::array<std::pair<S, std::string_view>, 5> names{{
        {S::Pending, "Pending"},
        {S::InProgress, "InProgress"},
        {S::Complete, "Complete"},
        {S::Failed, "Failed"},
        {S::RolledBack, "RolledBack"},
    }};
};

template <>
struct zorvin::record::Describe<zorvin::executor::JournalEntry> {
    using J = executor::JournalEntry;
    static constexpr std::string_view name = "JournalEntry";
    static constexpr auto fields = std::make_tuple(
        field("op_id", &J::op_id), field("plan_id", &J::plan_id), field("action", &J::action),
        field("source", &J::source), field("target", &J::target),
        field("inverse_action", &J::inverse_action), field("inverse_source", &J::inverse_source),
        field("inverse_target", &J::inverse_target), field("preconditions", &J::preconditions),
        field("status", &J::status), field("confidence", &J::confidence),
        field("evidence_ref", &J::evidence_ref), field("rationale", &J::rationale),
        field("started_at", &J::started_at), field("completed_at", &J::completed_at),
        field("error", &J::error), field("content_hash", &J::content_hash),
        field("quarantined_at", &J::quarantined_at), field("ttl_days", &J::ttl_days),
        field("purge_eligible_at", &J::purge_eligible_at), field("purged_at", &J::purged_at),
        omit_if_absent("restored_copy", &J::restored_copy),
        omit_if_absent("not_kept", &J::not_kept), omit_if_absent("move_copy", &J::move_copy),
        omit_if_absent("restore_made_as", &J::restore_made_as),
        omit_if_absent("made_folders", &J::made_folders));
    // The first 21 keys are always written; the positional form is those 21
    // values, then the restored copy's identity, what a copy did not keep,
    // the move's copy, the restored copy's private name and the folders the
    // move made, each when there is one.
    static constexpr auto array_optionals = record::ArrayOptionals::OmittedMayBeLeftOff;
};
