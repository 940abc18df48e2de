// Execution: per action, in plan order, the intent is recorded (Pending
// receipt, InProgress entry) and flushed before the file operation, and the
// outcome after it (final entry, receipt), so a crash at any moment leaves a
// record rollback can resolve. The intents of a run of actions are recorded
// and flushed together before the first of their steps (intent_batch.hpp);
// a move's outcome waits until the folders it changed are flushed, with
// those of the moves after it (after_flush.hpp), and rides on the flush of
// the next intents.
#include <algorithm>
#include <cerrno>
#include <map>

#include "execution/executor/after_flush.hpp"
#include "execution/executor/copy_record.hpp"
#include "execution/executor/intent_batch.hpp"
#include "execution/executor/own_files.hpp"
#include "execution/executor/path_checks.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/uuid.hpp"
#include "zorvin/execution/executor.hpp"

namespace zorvin::executor {
namespace {

using receipts::ReceiptOpType;
using receipts::ReceiptStatus;

JournalEntry in_progress_entry(const plan::PlannedAction& action, const std::string& plan_id,
                               std::string op_id, const std::string& content_hash) {
    JournalEntry entry;
    entry.op_id = std::move(op_id);
    entry.plan_id = plan_id;
    entry.action = action.action_type;
    entry.source = action.source_path;
    entry.target = action.target_path;
    if (action.inverse) {
        entry.inverse_action = action.inverse->action_type;
        entry.inverse_source = action.inverse->source;
        entry.inverse_target = action.inverse->target;
    }
    entry.preconditions = action.preconditions;
    entry.status = JournalStatus::InProgress;
    entry.confidence = action.confidence;
    entry.rationale = action.rationale;
    entry.started_at = timefmt::now();
    if (!content_hash.empty()) {
        entry.content_hash = content_hash;
    }
    return entry;
}

// An action the run did not start because a person stopped it.
JournalEntry not_started_entry(const plan::PlannedAction& action, const std::string& plan_id,
                               std::string op_id) {
    JournalEntry entry = in_progress_entry(action, plan_id, std::move(op_id), "");
    entry.status = JournalStatus::Pending;
    entry.started_at.reset();
    entry.error = "not started: the run was stopped";
    return entry;
}

// The size of each action's source as the run starts (following links, 0
// when unreadable), so progress can say how many bytes are done of all.
std::vector<std::uint64_t> source_sizes(const plan::ActionPlan& plan) {
    std::vector<std::uint64_t> sizes;
    sizes.reserve(plan.actions.size());
    for (const auto& action : plan.actions) {
        sizes.push_back(estimate_plan_bytes(std::span(&action, 1)));
    }
    return sizes;
}

// The source as execution finds it when it comes to the action, opened
// without following a link and never waiting on a pipe or a device. Exactly
// one of the three is set.
struct FoundSource {
    // The file, held open from here to its step, so the file hashed and
    // recorded is the file the step acts on.
    std::optional<fsops::OpenedFile> held;
    // Why it must not be read: it lies behind a link, is a link, or is no
    // regular file (a pipe, a device, a folder). The action is recorded as a
    // Failed entry naming it.
    std::optional<std::string> refused;
    // Why it cannot be read (as a hashing error): a failed item, nothing
    // recorded.
    std::optional<fingerprint::FingerprintError> unreadable;
};

// An action's outcome, waiting for the folders its move changed to be
// flushed before it is recorded.
struct Ended {
    const plan::PlannedAction* action = nullptr;
    std::string op_id;
    std::size_t index = 0;
    std::string content_hash;
    ActionOutcome outcome;
    timefmt::UtcInstant at;
};

// An action of the batch at hand, from its checks to its step.
struct Declared {
    std::size_t action = 0;  // its place in the plan
    FoundSource source;
    // Why its source could not be hashed: a failed item, nothing recorded.
    std::optional<fingerprint::FingerprintError> unread;
    // Its intent, when it has one: the receipts' op_id, the digest and the
    // InProgress entry.
    std::string op_id;
    std::string content_hash;
    std::size_t entry = 0;
};

// A run of actions whose intents were recorded together, then performed in
// order.
struct Batch {
    std::vector<Declared> items;
    std::size_t end = 0;  // the first action after it
    // The check of action `end` failed with no intent before it in the
    // batch: it ends the run there, once the batch's items are settled.
    std::optional<ExecutionError> ended;
};

class Run {
  public:
    Run(const plan::ActionPlan& plan, const std::filesystem::path& journal,
        ReceiptContext& receipts, std::optional<std::uint32_t> retention_days,
        const policy::SacredPathConfig& sacred, FileOps& ops, const RunWatch& watch)
        : plan_(plan),
          receipts_(receipts),
          retention_days_(retention_days),
          sacred_(sacred),
          ops_(ops),
          watch_(watch),
          journal_(JournalWriter::fresh(journal, ops)),
          sizes_(source_sizes(plan)) {
        progress_.entries_total = plan.actions.size();
        for (const std::uint64_t size : sizes_) {
            progress_.bytes_total += size;
        }
    }

    // Runs every action, then makes what was recorded durable and writes the
    // journal file whole. The journal reads the same whether that last write
    // succeeds or not (its log stays); a receipt that cannot be flushed fails
    // a run that would otherwise succeed.
    std::expected<ExecutionResult, ExecutionError> run() {
        auto result = all();
        if (!waiting_.empty()) {
            // The run ended early: the moves it made are still recorded.
            (void)record_waiting();
        }
        auto flushed = receipts_.flush();
        (void)journal_.finish();
        if (result && !flushed) {
            return std::unexpected(ExecutionError::receipt(flushed.error()));
        }
        return result;
    }

  private:
    std::expected<ExecutionResult, ExecutionError> all() {
        report();
        for (std::size_t next = 0; next < plan_.actions.size();) {
            if (stopped()) {
                return stop_at(next);
            }
            // The outcomes of the last batch's steps (their folders flushed
            // first) ride on the flush of this batch's intents.
            ZORVIN_TRY_VOID(record_waiting());
            Batch batch = ZORVIN_TRY(declare(next));
            if (auto flushed = flush_intents(); !flushed) {
                take_back(batch, 0);
                return std::unexpected(flushed.error());
            }
            ZORVIN_TRY_VOID(perform_all(batch));
            next = batch.end;
        }
        ZORVIN_TRY_VOID(record_waiting());
        if (!failed_items_.empty()) {
            const std::uint64_t failed = failed_items_.size();
            return std::unexpected(ExecutionError::completed_with_failures(
                failed, succeeded_, std::move(failed_items_)));
        }
        return ExecutionResult{plan_.plan_id, journal_.entries(), succeeded_, 0, {}};
    }

    // Puts the batch's intents, and the outcomes recorded since the last
    // flush, on stable storage.
    std::expected<void, ExecutionError> flush_intents() {
        ZORVIN_TRY_MAP(receipts_.flush(), ExecutionError::receipt);
        ZORVIN_TRY_MAP(journal_.flush(), ExecutionError::journal);
        return {};
    }

    bool stopped() const { return watch_.stop && watch_.stop->load(); }

    void report() const {
        if (watch_.progress) {
            watch_.progress(progress_);
        }
    }

    // Records every action from `first` on as not started, so the journal
    // shows where the run was stopped, and ends the run. The entries of
    // those whose intents were recorded (the batch's entries from `entry`
    // on) are taken back first: each becomes a not-started entry under the
    // op_id of its Pending receipt.
    std::unexpected<ExecutionError> stop_at(std::size_t first, const Batch* batch = nullptr,
                                            std::size_t item = 0) {
        if (auto recorded = record_waiting(); !recorded) {
            return std::unexpected(recorded.error());
        }
        std::size_t kept = journal_.entries().size();
        std::map<std::size_t, std::string> op_ids;
        for (std::size_t k = item; batch && k < batch->items.size(); ++k) {
            const Declared& d = batch->items[k];
            if (!d.op_id.empty()) {
                kept = std::min(kept, d.entry);
                op_ids.emplace(d.action, d.op_id);
            }
        }
        std::vector<JournalEntry> rest;
        rest.reserve(plan_.actions.size() - first);
        for (std::size_t i = first; i < plan_.actions.size(); ++i) {
            const auto op_id = op_ids.find(i);
            rest.push_back(
                not_started_entry(plan_.actions[i], plan_.plan_id,
                                  op_id == op_ids.end() ? uuid::new_v4() : op_id->second));
        }
        ZORVIN_TRY_MAP(journal_.keep_first(kept, Flush::WithNext), ExecutionError::journal);
        ZORVIN_TRY_MAP(journal_.push_all(std::move(rest)), ExecutionError::journal);
        return std::unexpected(ExecutionError::stopped(first, plan_.actions.size()));
    }

    // The run ends at item `item` of the batch: the intents recorded from
    // there on were never acted on, and their entries are taken back, so the
    // journal reads as it would had they never been declared (their Pending
    // receipts, with no entry and no outcome, say no more than that an
    // intent was recorded). When even that record fails, the entries stay
    // InProgress and rollback finds their sources untouched.
    void take_back(const Batch& batch, std::size_t item) {
        for (std::size_t k = item; k < batch.items.size(); ++k) {
            if (!batch.items[k].op_id.empty()) {
                (void)journal_.keep_first(batch.items[k].entry);
                return;
            }
        }
    }

    std::expected<void, ExecutionError> emit(const std::string& op_id, const std::string& inputs,
                                             const std::string& outputs, ReceiptStatus status,
                                             Flush flush = Flush::Now) {
        (void)ZORVIN_TRY_MAP(receipts_.emit(ReceiptOpType::Execute, op_id, plan_.plan_id, inputs,
                                            outputs, status, flush),
                             ExecutionError::receipt);
        return {};
    }

    // The checks of each action from `first` on at the moment its intent is
    // recorded (source, digest, target), and its intent (Pending receipt,
    // InProgress entry, written to be flushed together), until the batch is
    // full. A check that fails after an intent ends the batch before that
    // action, so the action is checked again after the steps before it, as
    // it would be were it alone; with no intent before it, the run ends
    // there.
    std::expected<Batch, ExecutionError> declare(std::size_t first) {
        Batch batch;
        detail::IntentBatch intents;
        std::size_t i = first;
        const auto fails = [&](ExecutionError error) {
            if (intents.empty()) {
                batch.ended = std::move(error);
            }
        };
        for (; i < plan_.actions.size() && intents.admits(plan_.actions[i]); ++i) {
            const plan::PlannedAction& action = plan_.actions[i];
            auto found = check_source(action);
            if (!found) {
                fails(std::move(found.error()));
                break;
            }
            if (found->held && !intents.admits_source(found->held->status())) {
                break;
            }
            Declared& d =
                batch.items.emplace_back(Declared{i, std::move(*found), std::nullopt, {}, {}, 0});
            if (d.source.held) {
                auto hashed = ops_.held_content_hash(*d.source.held, action.source_path);
                if (!hashed) {
                    d.unread = std::move(hashed.error());
                    d.source.held.reset();
                    intents.add_unread();
                    continue;
                }
                d.content_hash = std::move(*hashed);
            } else if (d.source.unreadable) {
                d.unread = std::move(d.source.unreadable);
                intents.add_unread();
                continue;
            }
            // After the digest: a source that cannot be read is a failed
            // item even when the target is not ready.
            if (auto target = check_target(action); !target) {
                batch.items.pop_back();
                fails(std::move(target.error()));
                break;
            }
            std::string op_id = uuid::new_v4();
            auto entry = declare_intent(action, op_id, d.content_hash);
            if (!entry) {
                // The run ends here, before any step of the batch.
                batch.items.pop_back();
                take_back(batch, 0);
                return std::unexpected(entry.error());
            }
            d.op_id = std::move(op_id);
            d.entry = *entry;
            intents.add(action, d.source.held ? &d.source.held->status() : nullptr);
        }
        batch.end = i;
        return batch;
    }

    // The batch's steps in order, a person's Stop heard before each.
    std::expected<void, ExecutionError> perform_all(const Batch& batch) {
        for (std::size_t k = 0; k < batch.items.size(); ++k) {
            const Declared& d = batch.items[k];
            if (stopped()) {
                return stop_at(d.action, &batch, k);
            }
            if (d.unread) {
                fail_item(plan_.actions[d.action], d.unread->message(), FailedItemKind::Other);
            } else {
                ZORVIN_TRY_VOID(step(batch, k));
            }
            ++progress_.entries_done;
            progress_.bytes_done += sizes_[d.action];
            report();
        }
        if (batch.ended) {
            return std::unexpected(*batch.ended);
        }
        return {};
    }

    // One declared action: its source and target looked at again (a source
    // gone or a target taken since its intent was recorded ends the run
    // here, as the same checks would have had they come now), its step, and
    // its outcome left to be recorded once its folders are flushed.
    std::expected<void, ExecutionError> step(const Batch& batch, std::size_t item) {
        const Declared& d = batch.items[item];
        const plan::PlannedAction& action = plan_.actions[d.action];
        if (!fsops::exists_no_follow(action.source_path)) {
            take_back(batch, item);
            return std::unexpected(
                ExecutionError::source_missing(paths::display(action.source_path)));
        }
        if (auto target = check_target(action); !target) {
            take_back(batch, item);
            return std::unexpected(target.error());
        }
        ActionOutcome outcome =
            d.source.refused ? ActionOutcome::item_failure(FailedItemKind::Other, *d.source.refused)
                             : perform(action, *d.source.held, d.content_hash, d.entry);
        if (outcome.kind != ActionOutcome::Kind::Done &&
            outcome.kind != ActionOutcome::Kind::ItemFailure) {
            take_back(batch, item + 1);
        }
        if (outcome.kind == ActionOutcome::Kind::Abort) {
            return std::unexpected(*outcome.error);
        }
        const bool ends_run = outcome.kind == ActionOutcome::Kind::RecordedAbort;
        waiting_.add(
            Ended{&action, d.op_id, d.entry, d.content_hash, std::move(outcome), timefmt::now()});
        if (ends_run || waiting_.due()) {
            return record_waiting();
        }
        return {};
    }

    // Flushes the folders of the moves made since the last time, then
    // records the outcomes that waited for them. A flush that fails ends the
    // run with those entries left InProgress: whether their moves will
    // survive a power cut is not known, and rollback settles them from what
    // the disk holds.
    std::expected<void, ExecutionError> record_waiting() {
        if (waiting_.empty()) {
            return {};
        }
        auto ready = waiting_.flush(ops_);
        if (!ready) {
            return std::unexpected(ExecutionError::io(ready.error().message()));
        }
        for (const Ended& ended : *ready) {
            ZORVIN_TRY_VOID(record_outcome(ended));
        }
        return {};
    }

    // The source, unless it is protected (SacredPathViolation) or gone
    // (SourceMissing).
    std::expected<FoundSource, ExecutionError> check_source(const plan::PlannedAction& action) {
        ZORVIN_TRY_VOID(refuse_sacred_source(action));
        return find_source(action);
    }

    std::expected<void, ExecutionError> refuse_sacred_source(const plan::PlannedAction& action) {
        if (policy::is_sacred_path(action.source_path, sacred_)) {
            return std::unexpected(
                ExecutionError::sacred_path_violation(paths::display(action.source_path)));
        }
        return {};
    }

    // One open, without following a link, says all that can be known of the
    // source without reading it: gone (SourceMissing ends the run), in the
    // way of a link or no regular file (refused), unreadable, or held.
    std::expected<FoundSource, ExecutionError> find_source(const plan::PlannedAction& action) {
        const auto& path = action.source_path;
        auto opened = fsops::open_regular_no_links(path);
        FoundSource found;
        if (opened) {
            found.held.emplace(std::move(*opened));
            return found;
        }
        const fsops::FsError& e = opened.error();
        if (e.errnum() == ENOENT || e.errnum() == ENOTDIR) {
            return std::unexpected(ExecutionError::source_missing(paths::display(path)));
        }
        if (e.kind() == fsops::FsErrorKind::ThroughLink) {
            found.refused = e.os_text();
        } else if (e.kind() == fsops::FsErrorKind::NotRegularFile) {
            found.refused =
                (e.errnum() == ELOOP ? "symbolic link refused: " : "not a regular file: ") +
                paths::display(path);
        } else {
            found.unreadable = fingerprint::FingerprintError::io(path, e.os_text());
        }
        return found;
    }

    void fail_item(const plan::PlannedAction& action, std::string why, FailedItemKind kind) {
        failed_items_.push_back(
            FailedItem{action.action_id, paths::display(action.source_path), std::move(why), kind});
    }

    // The target as the step needs it: given; for a Hardlink action there to
    // be replaced (links followed); for any other free (a dangling link at it
    // is occupied, not free).
    static std::expected<void, ExecutionError> check_target(const plan::PlannedAction& action) {
        if (!action.target_path) {
            return std::unexpected(ExecutionError::io("action missing target path"));
        }
        const auto& target = *action.target_path;
        if (action.action_type == plan::ActionType::Hardlink) {
            if (!detail::exists_following_links(target)) {
                return std::unexpected(ExecutionError::source_missing(paths::display(target)));
            }
        } else if (fsops::exists_no_follow(target)) {
            return std::unexpected(ExecutionError::path_collision(paths::display(target)));
        }
        return {};
    }

    // The Pending receipt, then the InProgress entry, written to be flushed
    // with the rest of the batch before its first step; returns the entry's
    // index.
    std::expected<std::size_t, ExecutionError> declare_intent(const plan::PlannedAction& action,
                                                              const std::string& op_id,
                                                              const std::string& content_hash) {
        ZORVIN_TRY_VOID(emit(op_id, content_hash, "", ReceiptStatus::Pending, Flush::WithNext));
        ZORVIN_TRY_MAP(journal_.push(in_progress_entry(action, plan_.plan_id, op_id, content_hash),
                                     Flush::WithNext),
                       ExecutionError::journal);
        return journal_.entries().size() - 1;
    }

    // Acts on the held source for the action recorded as entry `index`; a
    // move across file systems records its copy on that entry.
    ActionOutcome perform(const plan::PlannedAction& action, const fsops::OpenedFile& held,
                          const std::string& content_hash, std::size_t index) {
        if (action.action_type == plan::ActionType::Hardlink) {
            return execute_hardlink_replace(ops_, action.source_path, *action.target_path,
                                            content_hash);
        }
        return move_into_place(
            ops_, held, action.source_path, *action.target_path, content_hash,
            [&] { return estimate_plan_bytes(plan_.actions); },
            detail::record_move_copy(journal_, index), detail::record_made_folders(journal_, index),
            waiting_.folders());
    }

    std::expected<void, ExecutionError> record_outcome(const Ended& ended) {
        const ActionOutcome& outcome = ended.outcome;
        switch (outcome.kind) {
            case ActionOutcome::Kind::Done:
                return record_done(ended);
            case ActionOutcome::Kind::ItemFailure:
            case ActionOutcome::Kind::RecordedAbort:
                ZORVIN_TRY_VOID(record_failed(ended));
                if (outcome.kind == ActionOutcome::Kind::RecordedAbort) {
                    return std::unexpected(*outcome.error);
                }
                fail_item(*ended.action, outcome.text, outcome.failure_kind);
                return {};
            case ActionOutcome::Kind::Abort:
                return std::unexpected(*outcome.error);
        }
        return {};
    }

    std::expected<void, ExecutionError> record_done(const Ended& ended) {
        const ActionOutcome& outcome = ended.outcome;
        JournalEntry& entry = journal_.entry(ended.index);
        entry.status = JournalStatus::Complete;
        entry.completed_at = ended.at;
        if (ended.action->action_type != plan::ActionType::Hardlink) {
            stamp_quarantine_ttl(entry, retention_days_);
            if (outcome.copied) {
                entry.content_hash = outcome.outputs_hash;
                if (!outcome.not_kept.empty()) {
                    entry.not_kept = outcome.not_kept;
                }
            }
        }
        // The outcome needs no flush of its own: the next action's intent,
        // flushed before it touches a file, or the run's end flushes it; lost
        // in a crash, the entry reads InProgress and rollback settles it from
        // the disk.
        ZORVIN_TRY_MAP(journal_.changed(ended.index, Flush::WithNext), ExecutionError::journal);
        ZORVIN_TRY_VOID(emit(ended.op_id, ended.content_hash, outcome.outputs_hash,
                             ReceiptStatus::Complete, Flush::WithNext));
        ++succeeded_;
        return {};
    }

    std::expected<void, ExecutionError> record_failed(const Ended& ended) {
        JournalEntry& entry = journal_.entry(ended.index);
        entry.status = JournalStatus::Failed;
        entry.completed_at = ended.at;
        entry.error = ended.outcome.text;
        // The Failed entry is a courtesy: the receipt below still records the
        // outcome when this write fails.
        (void)journal_.changed(ended.index, Flush::WithNext);
        return emit(ended.op_id, ended.content_hash, "", ReceiptStatus::Failed, Flush::WithNext);
    }

    const plan::ActionPlan& plan_;
    ReceiptContext& receipts_;
    std::optional<std::uint32_t> retention_days_;
    const policy::SacredPathConfig& sacred_;
    FileOps& ops_;
    const RunWatch& watch_;
    JournalWriter journal_;
    detail::AfterFolderFlush<Ended> waiting_;
    std::vector<std::uint64_t> sizes_;
    RunProgress progress_;
    std::uint64_t succeeded_ = 0;
    std::vector<FailedItem> failed_items_;
};

}  // namespace

void stamp_quarantine_ttl(JournalEntry& entry, std::optional<std::uint32_t> days) {
    if (!days) {
        return;
    }
    const timefmt::UtcInstant start = entry.completed_at ? *entry.completed_at : timefmt::now();
    entry.quarantined_at = start;
    entry.ttl_days = *days;
    // A period that would end after the year 9999 ends there: later dates
    // have no four-digit year, and the journal must stay readable.
    constexpr std::int64_t kLastWritableSecond = 253'402'300'799;  // 9999-12-31T23:59:59Z
    const std::int64_t end = start.seconds + static_cast<std::int64_t>(*days) * 86'400;
    entry.purge_eligible_at = end > kLastWritableSecond
                                  ? timefmt::UtcInstant{kLastWritableSecond, 0}
                                  : timefmt::UtcInstant{end, start.nanoseconds};
}

std::expected<ExecutionResult, ExecutionError> execute_approved_plan(
    const ApprovedActionPlan& approved, const std::filesystem::path& journal,
    const policy::SacredPathConfig& sacred, ReceiptContext& receipts,
    std::optional<std::uint32_t> retention_days, FileOps& ops, const OwnFiles& own,
    const RunWatch& watch) {
    ZORVIN_TRY_VOID(validate_approved_plan(approved));
    const plan::ActionPlan& plan = approved.plan;
    ZORVIN_TRY_VOID(detail::check_plan_paths(plan));
    ZORVIN_TRY_VOID(check_destinations(plan));
    ZORVIN_TRY_VOID(detail::check_record_paths(plan, journal, receipts.receipts_path()));
    SimulationResult simulation = simulate_plan(plan, sacred, ops);
    detail::add_own_file_issues(simulation, plan, own, receipts.key_file(), journal,
                                receipts.receipts_path());
    if (!simulation.would_succeed) {
        return std::unexpected(ExecutionError::simulation_failed(std::move(simulation)));
    }
    ZORVIN_TRY_VOID(check_free_space(plan, ops));
    // Held until the run ends: a second execution or rollback of this
    // journal would interleave its moves and rewrites with ours.
    const JournalLock lock =
        ZORVIN_TRY_MAP(JournalLock::acquire(journal, ops), ExecutionError::journal);
    ZORVIN_TRY_VOID(detail::check_existing_journal(journal));
    ZORVIN_TRY_MAP(receipts.reread(), ExecutionError::receipt);
    Run run(plan, journal, receipts, retention_days, sacred, ops, watch);
    return run.run();
}

}  // namespace zorvin::executor
