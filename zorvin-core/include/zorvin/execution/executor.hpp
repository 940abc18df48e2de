// Plan execution and rollback: nothing runs without an approval bound to the
// plan, every plan is checked and simulated against the disk before the first
// change, every action is recorded before and after it happens (receipt,
// journal entry, file operation, journal entry, receipt), and an executed
// plan is undone from its journal, newest entry first, with every file's
// content checked against the digest taken before it moved.
//
// Data flow: ApprovedActionPlan::make -> ReceiptContext::from_env_for (the
// signer, the receipts file beside the journal) -> execute_approved_plan
// (validation again, destination check, simulate_plan, free space; then per
// action) -> journal + receipts beside it. Undoing:
// ReceiptContext::resume_from_env_for -> rollback_journal.
//
// On disk, beside the journal: "<journal>.lock" and the receipts file
// (receipt_path_for_journal). Execution writes a new journal, replacing any
// journal at that path; receipts are only ever appended.
//
// Execution and rollback hold the journal's lock file for their whole run, so
// two runs on one journal never interleave. Everything is synchronous on the
// caller's thread; the file system is reached through a FileOps.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zorvin/base/record.hpp"
#include "zorvin/base/timefmt.hpp"
#include "zorvin/execution/action_ops.hpp"
#include "zorvin/execution/execution_error.hpp"
#include "zorvin/execution/journal.hpp"
#include "zorvin/planning/plan.hpp"
#include "zorvin/policy/policy.hpp"

namespace zorvin::executor {

// ---------------------------------------------------------------------------
// Approval

// Read as a record: an object, or an array of the nine values in this order
// (signature given, if only as null).
struct ExecutionApproval {
    std::string schema_version;
    std::string approval_id;
    std::string approved_by;
    timefmt::UtcInstant approved_at;
    std::string plan_id;
    std::string plan_checksum;
    std::vector<std::string> approved_action_ids;
    std::string acknowledgement;
    std::optional<std::string> signature;  // carried, never checked
};

struct ApprovedActionPlan;

// Checks in order: checksum recomputed (Journal when it cannot be written,
// ChecksumMismatch), schema_version "1.0.0", approval_id and approved_by not
// blank, plan_id, plan_checksum, approved_at not before created_at, the
// plan-bound acknowledgement, approved_action_ids as a set equal to the
// actions that require approval. The first failure is returned.
std::expected<void, ExecutionError> validate_approved_plan(const ApprovedActionPlan& approved);

// "I understand this moves files to quarantine [plan:<first 16 of checksum>]"
// and the Move and Hardlink phrases; ApprovalInvalid for a mixed or empty
// plan or a checksum too short to bind.
std::expected<std::string, ExecutionError> required_acknowledgement_for_plan(
    const plan::ActionPlan& plan);

// A plan with an approval that passed validate_approved_plan; make() is the
// only way to get one.
struct ApprovedActionPlan {
    plan::ActionPlan plan;
    ExecutionApproval approval;

    static std::expected<ApprovedActionPlan, ExecutionError> make(plan::ActionPlan plan,
                                                                  ExecutionApproval approval);

  private:
    ApprovedActionPlan(plan::ActionPlan p, ExecutionApproval a)
        : plan(std::move(p)), approval(std::move(a)) {}
};

// ---------------------------------------------------------------------------
// Pre-flight

// Components walked: "." dropped, ".." removes a normal name (fails at the
// root or at the start), NUL in a name fails. /a/./b/../c -> /a/c.
std::optional<std::filesystem::path> lexical_normalize(const std::filesystem::path& path);

// Holds every plan, whatever its kind, to its tree: each action's source
// (SourceOutsideRoot) and target (DestinationOutsideRoot) must be free of
// ".." and NUL bytes and lie under volume_root, lexically or through the real
// path of its nearest ancestor that resolves. A root that is not absolute
// holds nothing. The root itself is sealed into the plan's checksum, so the
// approval check refuses a root edited after sealing.
std::expected<void, ExecutionError> check_destinations(const plan::ActionPlan& plan);

// The dry run: every problem of every action against the disk as it is now.
// Target existence is tested without following links (a dangling link is
// occupied). A free-space query that fails adds no issue (check_free_space
// reports it). Never fails.
SimulationResult simulate_plan(const plan::ActionPlan& plan, const policy::SacredPathConfig& sacred,
                               FileOps& ops = FileOps::system());

// Sum of the sizes of the sources (following links; unreadable: 0); 0 when
// empty or only Hardlink actions.
std::uint64_t estimate_plan_bytes(std::span<const plan::PlannedAction> actions);

// Free space at the first target's nearest existing folder against
// estimate_plan_bytes: Io when the query fails, DiskFull when short.
std::expected<void, ExecutionError> check_free_space(const plan::ActionPlan& plan,
                                                     FileOps& ops = FileOps::system());

// ---------------------------------------------------------------------------
// Execution

// The system's own files that no plan may quarantine, beyond the run's
// signing key, journal and receipts file (always protected): the
// application's data folder, which holds the journals and receipts files the
// application writes. Given by the caller; empty: none.
struct OwnFiles {
    std::filesystem::path app_data_dir;
};

// How far an execution or a rollback has come: entries done of all, and the
// bytes of their files done of all (an execution: the sources' sizes; a
// rollback: the sizes of the files it has to bring back).
struct RunProgress {
    std::uint64_t entries_done = 0;
    std::uint64_t entries_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;

    friend bool operator==(const RunProgress&, const RunProgress&) = default;
};

// What the caller watches and asks of a run while it goes.
struct RunWatch {
    // Called on the run's thread once before the first entry and after each
    // entry is settled (done, failed, skipped or not started); entries_done
    // and bytes_done only grow, and the last call has all done unless the run
    // ended early. Keep it quick: the run waits for it.
    std::function<void(const RunProgress&)> progress;
    // A person's Stop, set from any thread: an execution reads it before each
    // action, a rollback before each entry, and once set neither starts any
    // further one (see execute_approved_plan and rollback_journal).
    const std::atomic<bool>* stop = nullptr;
};

struct ExecutionResult {
    std::string plan_id;
    std::vector<JournalEntry> entries;
    std::uint64_t succeeded = 0;
    std::uint64_t failed = 0;
    std::vector<FailedItem> failed_items;
};

// Before anything moves, in this order: the approval again; every source and
// target absolute and free of NUL bytes (Io); check_destinations; the
// journal, receipts and lock paths naming no source or target of the plan, by
// file identity (Journal); simulate_plan (SimulationFailed with the result);
// check_free_space; the journal's lock (Journal when another run holds it);
// an existing journal reading as one (Journal); the receipts file read again,
// each line a receipt (Receipt). A source, or a Hardlink target, that is the
// signing key (`receipts.key_file()`), the journal, its receipts or lock
// file, or lies in `own.app_data_dir` (by folder identity, however reached),
// is a SacredPathViolation issue of the simulation.
//
// Then per action, in plan order: the source checked again and opened
// without following a link (a sacred source: SacredPathViolation; one gone:
// SourceMissing; each ends the run), and hashed; then the target checked
// again (none: Io; a Hardlink's target gone, links followed: SourceMissing;
// any other target taken, a dangling link included: PathCollision; each
// ends the run). Then a Pending receipt, the InProgress entry, the file
// operation, the Complete or Failed entry and the receipt of that status.
// The source is held open from its check and hash to its step, which acts
// only on that file, unwritten since (action_ops). A source behind a link,
// itself a link or not a regular file is a Failed entry naming it; one that
// cannot be opened or hashed is a failed item ("Other", the hashing error's
// message) with nothing recorded. A completed move gets the quarantine
// period (stamp_quarantine_ttl with `retention_days`); one done by copying
// records the copy's digest. The Pending receipts and InProgress entries of
// a run of actions (up to 128, or 64 MiB of sources, or 250 ms of checks, and
// never past an action that uses a path an earlier one of them changes) are
// written and flushed together before the first of their steps; each step
// first looks at its source and target again (gone: SourceMissing; taken:
// PathCollision; the run ends there, as those checks would have ended it).
// The outcome's records wait until the folders of the moves since the last
// such flush are flushed together, and ride on the next flush. A folder
// flush that fails ends the run (Io), its entries left InProgress for
// rollback to settle from the disk. When the run ends at an action, the
// entries of the later actions whose intents were recorded are taken back
// from the journal (their Pending receipts stay, with no outcome after
// them).
//
// `watch` gets the progress after every action. When its stop is set, the
// action at hand ends as usual, and every action not yet started is written
// to the journal as a Pending entry whose error says "not started: the run
// was stopped" (one whose intent was recorded keeps its op_id, so its
// Pending receipt names it; the others have no receipt; rollback leaves
// Pending entries alone); the run then ends with Stopped (actions settled,
// actions in the plan).
//
// The result only when every action succeeded (`failed` 0, `failed_items`
// empty); CompletedWithFailures with both counts and a FailedItem for each
// failed action when any failed; otherwise the error that ended the run.
// What was done before stays done and recorded.
std::expected<ExecutionResult, ExecutionError> execute_approved_plan(
    const ApprovedActionPlan& approved, const std::filesystem::path& journal,
    const policy::SacredPathConfig& sacred, ReceiptContext& receipts,
    std::optional<std::uint32_t> retention_days, FileOps& ops = FileOps::system(),
    const OwnFiles& own = {}, const RunWatch& watch = {});

// quarantined_at := completed_at (else now), ttl_days, purge_eligible_at :=
// quarantined_at + days x 86400 s, held at 9999-12-31T23:59:59Z so the journal
// stays readable. Nothing when `days` is absent.
void stamp_quarantine_ttl(JournalEntry& entry, std::optional<std::uint32_t> days);

// ---------------------------------------------------------------------------
// Rollback

// rolled_back: entries restored; skipped: Pending, Failed and RolledBack
// entries and those that never happened; hash_verified: restores whose
// content matched the recorded digest; recovered: InProgress entries settled
// from the disk.
struct RollbackResult {
    std::uint64_t rolled_back = 0;
    std::uint64_t skipped = 0;
    std::uint64_t hash_verified = 0;
    std::uint64_t recovered = 0;
};

class RollbackError {
  public:
    enum class Kind {
        Io,
        Journal,
        RestoreCollision,
        HashMismatch,
        Receipt,
        RollbackWindowExpired,
        EntriesRefused,
        Stopped,
    };

    static RollbackError io(std::string text);
    static RollbackError journal(std::string text);
    static RollbackError journal(const JournalError& error);
    // Io for a journal that cannot be read, Journal for any other failure.
    static RollbackError reading(const JournalError& error);
    static RollbackError restore_collision(std::string source);
    static RollbackError hash_mismatch(std::string path, std::string expected, std::string got);
    static RollbackError receipt(const receipts::ReceiptError& error);
    static RollbackError window_expired(std::string op_id, timefmt::UtcInstant purged_at);
    // The walk finished, but these entries were refused (no recorded digest,
    // or no signed execute receipt matching it) and left as they were:
    // "rollback completed with refused entries: {n} refused, {m} rolled back:
    // {op_id} ({source}): {why}; ...", the first ten named.
    static RollbackError entries_refused(std::vector<std::string> refusals,
                                         std::uint64_t rolled_back);
    // A person's Stop ended the walk before entry done + 1 of total: "rollback
    // stopped on request after {done} of {total} entries; roll back again to
    // restore the rest".
    static RollbackError stopped(std::uint64_t done, std::uint64_t total);

    Kind kind() const { return kind_; }
    std::string message() const;

  private:
    explicit RollbackError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::string text_;
    std::string expected_;
    std::string got_;
    timefmt::UtcInstant purged_at_;
    std::vector<std::string> refusals_;
    std::uint64_t rolled_back_ = 0;  // entries rolled back, or visited before a Stop
    std::uint64_t total_ = 0;
};

// Records in the journal, before a byte of it is written, the identity
// ("<device>:<inode>") and private name of the copy a restore across file
// systems makes beside the source; its failure stops the restore, and the
// new file goes again.
using RecordRestoredCopy = std::function<std::expected<void, RollbackError>(const MadeCopy&)>;

// What restoring one entry did: 1 restored, and whether the digest was
// checked.
struct RestoreOutcome {
    std::uint64_t restored = 1;
    std::uint64_t hash_verified = 0;
};

// Undoes the journal newest entry first. Holds the journal's lock for the
// whole run (Journal when another run holds it; a missing journal gets its
// read error and no lock file), and reads the receipts file again once it
// holds it, so lines another run appended meanwhile are kept.
//
// Per entry: Pending, Failed and RolledBack are skipped; a Complete entry
// with purged_at is RollbackWindowExpired; a Complete entry is restored
// (rollback_single_entry), marked RolledBack in the journal and given a
// rollback receipt. An InProgress entry is settled from the disk: only the
// source there, it never happened (Failed); only the target, it is restored;
// a Hardlink entry whose target is not the source's file never happened; a
// move between devices stopped before removing its source (source and copy
// both with the recorded digest; a crash there is the one way a copy is left
// without its identity on record) becomes Failed and its copy stays in
// quarantine; anything else is Journal. Each change is appended to the
// journal's log; a restore is recorded (RolledBack, then its receipt) only
// once the folders of its rename are flushed, which happens for a batch of
// restores together, and the records of the batch are then flushed together.
//
// An entry is restored only when it carries a content_hash and the receipts
// file holds a Pending or Complete execute receipt of its op_id with that
// digest, signed with the context's key (holds_signed_execute). Any other
// entry is left as it is and the walk goes on; the run then ends with
// EntriesRefused naming them. Any other failure ends the run at once; what
// was done before stays done and recorded.
//
// `watch` gets the progress after every entry visited. Its stop is read
// before each entry; once set, no further entry is started: what was restored
// stays restored and recorded, the journal is written whole as on any early
// end, and the run ends with Stopped (before EntriesRefused or a file left in
// place). Rolling back again goes on with the rest.
std::expected<RollbackResult, RollbackError> rollback_journal(const std::filesystem::path& journal,
                                                              ReceiptContext& receipts,
                                                              FileOps& ops = FileOps::system(),
                                                              const RunWatch& watch = {});

// Moves one entry's file back (or, for a Hardlink entry, gives the target an
// independent copy again, "same file" judged without following links);
// changes nothing in the list itself. The target is digested while held open
// and must hold the recorded digest (HashMismatch) and stay the same file
// until the move, which never replaces (an occupied source is
// RestoreCollision) and recreates the source's folders; a file other than the
// one checked that the rename moved goes back. Across devices the file is
// copied under a private name beside the source and the copy proven against
// the digest, `record_copy` having written its identity and name to the
// journal before a byte of it was; the metadata the move kept in the journal
// (where the quarantine could not hold it) is given to it; then it takes
// the source's name, and the quarantined file is removed only while it is
// the file that was digested (moved aside first, then unlinked). A copy an
// earlier run left under its recorded private name is removed first by the
// identity recorded for it; anything else there stays, and the entry is Io
// naming it.
//
// A restore already done by a run cut short (the source holding the recorded
// digest) is finished: with the quarantined file gone it counts as done;
// with it still there, it is removed only when the source is the copy whose
// identity the journal records (restored_copy). Any other file at the source
// (a copy made by hand, the quarantine seen through a mount) is
// RestoreCollision, and both files stay.
//
// A rename leaves both its folders to `later`: until the caller has flushed
// them, nothing may record the restore.
std::expected<RestoreOutcome, RollbackError> rollback_single_entry(
    const std::vector<JournalEntry>& entries, std::size_t index, FileOps& ops,
    fsops::PendingFolders& later,
    const RecordRestoredCopy& record_copy =
        [](const MadeCopy&) -> std::expected<void, RollbackError> { return {}; });

// A "rollback" receipt with status RolledBack, the entry's digest as input.
std::expected<void, RollbackError> emit_rollback_receipt(ReceiptContext& receipts,
                                                         const JournalEntry& entry,
                                                         Flush flush = Flush::Now);

}  // namespace zorvin::executor

template <>
struct zorvin::record::Describe<zorvin::executor::ExecutionApproval> {
    using A = executor::ExecutionApproval;
    static constexpr std::string_view name = "ExecutionApproval";
    static constexpr auto fields = std::make_tuple(
        field("schema_version", &A::schema_version), field("approval_id", &A::approval_id),
        field("approved_by", &A::approved_by), field("approved_at", &A::approved_at),
        field("plan_id", &A::plan_id), field("plan_checksum", &A::plan_checksum),
        field("approved_action_ids", &A::approved_action_ids),
        field("acknowledgement", &A::acknowledgement), field("signature", &A::signature));
    static constexpr auto array_optionals = record::ArrayOptionals::MustBeGiven;
};

template <>
struct zorvin::record::Describe<zorvin::executor::ExecutionResult> {
    using R = executor::ExecutionResult;
    static constexpr std::string_view name = "ExecutionResult";
    static constexpr auto fields =
        std::make_tuple(field("plan_id", &R::plan_id), field("entries", &R::entries),
                        field("succeeded", &R::succeeded), field("failed", &R::failed),
                        field("failed_items", &R::failed_items));
};

template <>
struct zorvin::record::Describe<zorvin::executor::RollbackResult> {
    using R = executor::RollbackResult;
    static constexpr std::string_view name = "RollbackResult";
    static constexpr auto fields = std::make_tuple(
        field("rolled_back", &R::rolled_back), field("skipped", &R::skipped),
        field("hash_verified", &R::hash_verified), field("recovered", &R::recovered));
};
