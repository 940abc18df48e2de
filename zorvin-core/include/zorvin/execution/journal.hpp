// The execution journal and the receipt context: the two records from which
// an executed plan can be followed and undone.
//
// - `JournalEntry`: one executed action; the journal file is the pretty JSON
//   array of them, replaced whole and atomically after every change, so the
//   file on disk is always a whole journal. `JournalWriter` keeps each
//   entry's serialised text, so a rewrite only serialises the entry that
//   changed; as every rewrite writes the whole file (the receipts file's
//   too), the bytes a run writes grow with the square of its length.
// - `ReceiptContext`: the signer, the receipts file beside the journal and
//   the chain being written; `emit` appends one signed line and replaces the
//   file atomically. The file is one compact receipt per line, each ended by
//   a line feed; reading it back allows a CR before the line feed and blank
//   lines.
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
#include <optional>
#include <string>
#include <string_view>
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
    // before the copy takes the source's name. Only a file at `source` with
    // exactly this identity may let the rollback remove the quarantined one.
    // Left out of the JSON when absent, so journals without it read and
    // write as before.
    std::optional<std::string> restored_copy;
    // A move done by copying to a file system that could not hold all of
    // the file: what it lacks there ("owner 1234:1234; mode 4755"), so the
    // difference is on record. Left out of the JSON when absent.
    std::optional<std::string> not_kept;

    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// The journal file's pretty text: "[]" for no entries.
std::expected<std::string, record::Error> journal_text(const std::vector<JournalEntry>& entries);

// Replaces the journal at `path` with `entries` (folders created as needed).
// Failure texts: "serialize journal: …", "create journal dir: …",
// "create journal temp {tmp}: …", "write journal temp {tmp}: …",
// "sync journal temp {tmp}: …", "rename journal temp {tmp} -> {path}: …".
// Any failure leaves the previous journal as it was.
std::expected<void, std::string> write_journal(const std::filesystem::path& path,
                                               const std::vector<JournalEntry>& entries,
                                               FileOps& ops = FileOps::system());

struct JournalReadError {
    enum class Kind { Io, Journal };
    Kind kind;
    std::string text;  // "read journal {path}: …" or "parse journal: …"
};

// The journal's entries. Io when it cannot be read: missing, over the size
// budget, a symbolic link, folder, pipe or device (never followed or waited
// on), not UTF-8. Journal when it is not a journal, or an entry's source or
// target holds a NUL byte or is not absolute ("parse journal: entry N (op_id
// …): source …").
std::expected<std::vector<JournalEntry>, JournalReadError> read_journal(
    const std::filesystem::path& path);

// The journal's folder + its file stem + ".receipts.jsonl" ("journal" when it
// has no usable stem; "." when it has no folder).
std::filesystem::path receipt_path_for_journal(const std::filesystem::path& journal);

// A journal being written by one run: the entries and, for each, its
// serialised text, so each rewrite costs one entry's serialisation and one
// whole-file write.
class JournalWriter {
  public:
    JournalWriter(std::filesystem::path path, std::vector<JournalEntry> entries, FileOps& ops);

    const std::vector<JournalEntry>& entries() const { return entries_; }
    JournalEntry& entry(std::size_t index) { return entries_[index]; }
    // Adds an entry and writes the journal. On failure the entry is not kept.
    std::expected<void, std::string> push(JournalEntry entry);
    // Writes the journal after entry `index` changed.
    std::expected<void, std::string> changed(std::size_t index);

  private:
    std::expected<void, std::string> write();

    std::filesystem::path path_;
    std::vector<JournalEntry> entries_;
    std::vector<std::string> pieces_;
    FileOps* ops_;
};

// An exclusive lock (flock) on the file "<journal>.lock" beside the journal,
// held until destroyed. The file is made (mode 0600) when missing, not
// opened through a link at its path, and left in place: only the lock
// counts. A second holder is refused at once with a text that says another
// execution or rollback of that journal is running.
class JournalLock {
  public:
    static std::expected<JournalLock, std::string> acquire(const std::filesystem::path& journal,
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
    static std::expected<ReceiptContext, receipts::ReceiptError> from_env_for(
        const std::filesystem::path& journal, const receipts::KeyEnvironment& env,
        FileOps& ops = FileOps::system());
    // The chain of the existing receipts file, continued after its last line
    // (not verified); no file: a new chain.
    static std::expected<ReceiptContext, receipts::ReceiptError> resume_from_env_for(
        const std::filesystem::path& journal, const receipts::KeyEnvironment& env,
        FileOps& ops = FileOps::system());

    // Reads the receipts file again, for a run that has just taken the
    // journal's lock, so lines another run appended since the context was
    // made are kept: every line must read as a receipt (Write for a link, a
    // pipe, a device or bytes that are not UTF-8; Canonicalization for a line
    // that is not a receipt), a resumed chain continues after the last line,
    // and the next emit adds to exactly these bytes. A new chain still starts
    // at the genesis hash.
    std::expected<void, receipts::ReceiptError> reread();

    // Signs the next receipt and replaces the receipts file with its old
    // bytes plus the new line (after a line feed when the old bytes end
    // without one, as a hand edit may leave them, so the two never join).
    // On failure the file is as it was; the chain in memory may already link
    // to the lost receipt, so a failed context is not used again.
    std::expected<receipts::SignedReceipt, receipts::ReceiptError> emit(
        receipts::ReceiptOpType op_type, std::string_view op_id, std::string_view plan_id,
        std::string_view inputs_hash, std::string_view outputs_hash,
        receipts::ReceiptStatus status);

    // Whether the file, as last read by reread(), holds an "execute" receipt
    // of `op_id` with status Pending or Complete whose inputs_hash is
    // `digest`, signed with this context's key (signed_this): the proof that
    // this system recorded that action before it ran. Entries of a journal
    // are rolled back only with it.
    bool holds_signed_execute(std::string_view op_id, std::string_view digest) const;

    const std::filesystem::path& receipts_path() const { return receipts_path_; }
    // The signing-key file the signer was loaded from.
    const std::filesystem::path& key_file() const { return key_file_; }
    const receipts::ReceiptChain& chain() const { return chain_; }
    const std::string& key_id() const { return signer_.key_id(); }

  private:
    ReceiptContext(receipts::ReceiptSigner signer, std::filesystem::path key_file,
                   std::filesystem::path receipts_path, FileOps& ops)
        : signer_(std::move(signer)),
          key_file_(std::move(key_file)),
          receipts_path_(std::move(receipts_path)),
          ops_(&ops) {}

    receipts::ReceiptSigner signer_;
    std::filesystem::path key_file_;
    std::filesystem::path receipts_path_;
    receipts::ReceiptChain chain_;
    FileOps* ops_;
    // The file's bytes as this context last read or wrote them (read at
    // reread or else at the first emit), so each emit writes without
    // rereading.
    std::optional<std::string> content_;
    bool resumed_ = false;  // the chain continues the file's last line
    // op_id + '\n' + inputs_hash of every signed Pending or Complete execute
    // receipt of the file, as reread() found them.
    std::unordered_set<std::string> signed_executes_;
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
        omit_if_absent("not_kept", &J::not_kept));
    // The first 21 keys are always written; the positional form is those 21
    // values, then the restored copy's identity and what a copy did not keep,
    // each when there is one.
    static constexpr auto array_optionals = record::ArrayOptionals::OmittedMayBeLeftOff;
};
