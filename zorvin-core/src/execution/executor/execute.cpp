// Execution: per action, in plan order, the intent is recorded (Pending
// receipt, InProgress entry) before the file operation and the outcome
// after it (final entry, receipt), so a crash at any moment leaves a record
// rollback can resolve.
#include "execution/executor/copy_record.hpp"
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
JournalEntry not_started_entry(const plan::PlannedAction& action, const std::string& plan_id) {
    JournalEntry entry = in_progress_entry(action, plan_id, uuid::new_v4(), "");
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

// Why a source must not be read: it lies behind a link, is a link, or is no
// regular file (a pipe, a device). Such an action fails as an item recorded
// with this text; other lookup failures are left to the checks that follow.
std::optional<std::string> refused_source(const std::filesystem::path& source) {
    auto info = fsops::status_no_links(source);
    if (!info) {
        if (info.error().kind() == fsops::FsErrorKind::ThroughLink) {
            return info.error().os_text();
        }
        return std::nullopt;
    }
    if (S_ISLNK(info->st_mode)) {
        return "symbolic link refused: " + paths::display(source);
    }
    if (!S_ISREG(info->st_mode)) {
        return "not a regular file: " + paths::display(source);
    }
    return std::nullopt;
}

class Run {
  public:
    Run(const plan::ActionPlan& plan, const std::filesystem::path& journal,
        ReceiptContext& receipts, std::optional<std::uint32_t> retention_days,
        const ExecutionControls& controls, const policy::SacredPathConfig& sacred, FileOps& ops,
        const RunWatch& watch)
        : plan_(plan),
          receipts_(receipts),
          retention_days_(retention_days),
          controls_(controls),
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
        auto flushed = receipts_.flush();
        (void)journal_.finish();
        if (result && !flushed) {
            return std::unexpected(ExecutionError::receipt(flushed.error().message()));
        }
        return result;
    }

  private:
    std::expected<ExecutionResult, ExecutionError> all() {
        report();
        for (std::size_t i = 0; i < plan_.actions.size(); ++i) {
            if (watch_.stop && watch_.stop->load()) {
                return stop_at(i);
            }
            if (auto done = one(plan_.actions[i]); !done) {
                return std::unexpected(done.error());
            }
            ++progress_.entries_done;
            progress_.bytes_done += sizes_[i];
            report();
        }
        if (failed_ > 0) {
            return std::unexpected(ExecutionError::completed_with_failures(failed_, succeeded_));
        }
        return ExecutionResult{plan_.plan_id, journal_.entries(), succeeded_, 0, {}};
    }

    void report() const {
        if (watch_.progress) {
            watch_.progress(progress_);
        }
    }

    // Records every action from `first` on as not started, so the journal
    // shows where the run was stopped, and ends the run.
    std::unexpected<ExecutionError> stop_at(std::size_t first) {
        std::vector<JournalEntry> rest;
        rest.reserve(plan_.actions.size() - first);
        for (std::size_t i = first; i < plan_.actions.size(); ++i) {
            rest.push_back(not_started_entry(plan_.actions[i], plan_.plan_id));
        }
        if (auto w = journal_.push_all(std::move(rest)); !w) {
            return std::unexpected(ExecutionError::journal(w.error()));
        }
        return std::unexpected(ExecutionError::stopped(first, plan_.actions.size()));
    }

    std::expected<void, ExecutionError> emit(const std::string& op_id, const std::string& inputs,
                                             const std::string& outputs, ReceiptStatus status,
                                             Flush flush = Flush::Now) {
        if (auto r = receipts_.emit(ReceiptOpType::Execute, op_id, plan_.plan_id, inputs, outputs,
                                    status, flush);
            !r) {
            return std::unexpected(ExecutionError::receipt(r.error().message()));
        }
        return {};
    }

    std::expected<void, ExecutionError> one(const plan::PlannedAction& action) {
        const auto& source = action.source_path;
        if (policy::is_sacred_path(source, sacred_)) {
            return std::unexpected(ExecutionError::sacred_path_violation(paths::display(source)));
        }
        if (!detail::readable(source)) {
            return std::unexpected(ExecutionError::source_missing(paths::display(source)));
        }
        // The source is held open from here to its step, so the file hashed
        // and recorded is the file the step acts on.
        std::optional<fsops::OpenedFile> held;
        std::optional<std::string> why = refused_source(source);
        if (!why) {
            auto opened = fsops::open_regular_no_links(source);
            if (opened) {
                held.emplace(std::move(*opened));
            } else if (opened.error().kind() == fsops::FsErrorKind::ThroughLink ||
                       opened.error().kind() == fsops::FsErrorKind::NotRegularFile) {
                why = opened.error().os_text();  // swapped since the look above
            }
        }
        std::optional<ActionOutcome> refusal;
        std::string content_hash;
        if (why) {
            refusal = ActionOutcome::item_failure(FailedItemKind::Other, std::move(*why));
        } else {
            auto hashed = held ? ops_.held_content_hash(*held, source)
                               : std::expected<std::string, fingerprint::FingerprintError>(
                                     std::unexpect, fingerprint::FingerprintError::io(source, ""));
            if (!hashed) {
                // A failed item: counted, and the run goes on. Nothing is
                // recorded, since nothing was attempted on the file.
                ++failed_;
                return {};
            }
            content_hash = std::move(*hashed);
        }
        if (!action.target_path) {
            return std::unexpected(ExecutionError::io("action missing target path"));
        }
        const auto& target = *action.target_path;
        const bool hardlink = action.action_type == plan::ActionType::Hardlink;
        if (hardlink && !detail::readable(target)) {
            return std::unexpected(ExecutionError::source_missing(paths::display(target)));
        }
        // lstat: a dangling link at the target is occupied, not free.
        if (!hardlink && fsops::exists_no_follow(target)) {
            return std::unexpected(ExecutionError::path_collision(paths::display(target)));
        }

        const std::string op_id = uuid::new_v4();
        if (auto e = emit(op_id, content_hash, "", ReceiptStatus::Pending); !e) {
            return e;
        }
        if (auto w = journal_.push(in_progress_entry(action, plan_.plan_id, op_id, content_hash));
            !w) {
            return std::unexpected(ExecutionError::journal(w.error()));
        }
        const std::size_t index = journal_.entries().size() - 1;
        if (controls_.stop_after_moves && *controls_.stop_after_moves == succeeded_) {
            return std::unexpected(
                ExecutionError::io("execution interrupted between moves (harness)"));
        }

        const bool disk_full =
            controls_.disk_full_at_move && *controls_.disk_full_at_move == succeeded_;
        const ActionOutcome outcome =
            refusal    ? *refusal
            : hardlink ? execute_hardlink_replace(ops_, source, target, content_hash)
                       : move_into_place(
                             ops_, *held, source, target, content_hash, disk_full,
                             [&] { return estimate_plan_bytes(plan_.actions); },
                             detail::record_move_copy(journal_, index));

        JournalEntry& entry = journal_.entry(index);
        switch (outcome.kind) {
            case ActionOutcome::Kind::Done: {
                entry.status = JournalStatus::Complete;
                entry.completed_at = timefmt::now();
                if (!hardlink) {
                    stamp_quarantine_ttl(entry, retention_days_);
                    if (outcome.copied) {
                        entry.content_hash = outcome.outputs_hash;
                        if (!outcome.not_kept.empty()) {
                            entry.not_kept = outcome.not_kept;
                        }
                    }
                }
                // The outcome needs no flush of its own: the next action's
                // intent, flushed before it touches a file, or the run's end
                // flushes it; lost in a crash, the entry reads InProgress and
                // rollback settles it from the disk.
                if (auto w = journal_.changed(index, Flush::WithNext); !w) {
                    return std::unexpected(ExecutionError::journal(w.error()));
                }
                if (auto e = emit(op_id, content_hash, outcome.outputs_hash,
                                  ReceiptStatus::Complete, Flush::WithNext);
                    !e) {
                    return e;
                }
                ++succeeded_;
                return {};
            }
            case ActionOutcome::Kind::ItemFailure:
            case ActionOutcome::Kind::RecordedAbort: {
                entry.status = JournalStatus::Failed;
                entry.completed_at = timefmt::now();
                entry.error = outcome.text;
                // The Failed entry is a courtesy: the receipt below still
                // records the outcome when this write fails.
                (void)journal_.changed(index, Flush::WithNext);
                if (auto e = emit(op_id, content_hash, "", ReceiptStatus::Failed, Flush::WithNext);
                    !e) {
                    return e;
                }
                if (outcome.kind == ActionOutcome::Kind::RecordedAbort) {
                    return std::unexpected(*outcome.error);
                }
                ++failed_;
                return {};
            }
            case ActionOutcome::Kind::Abort:
                return std::unexpected(*outcome.error);
        }
        return {};
    }

    const plan::ActionPlan& plan_;
    ReceiptContext& receipts_;
    std::optional<std::uint32_t> retention_days_;
    const ExecutionControls& controls_;
    const policy::SacredPathConfig& sacred_;
    FileOps& ops_;
    const RunWatch& watch_;
    JournalWriter journal_;
    std::vector<std::uint64_t> sizes_;
    RunProgress progress_;
    std::uint64_t succeeded_ = 0;
    std::uint64_t failed_ = 0;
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

std::expected<ExecutionResult, ExecutionError> execute_approved_plan_with_controls(
    const ApprovedActionPlan& approved, const std::filesystem::path& journal,
    const policy::SacredPathConfig& sacred, ReceiptContext& receipts,
    std::optional<std::uint32_t> retention_days, const ExecutionControls& controls, FileOps& ops,
    const OwnFiles& own, const RunWatch& watch) {
    if (auto valid = validate_approved_plan(approved); !valid) {
        return std::unexpected(valid.error());
    }
    const plan::ActionPlan& plan = approved.plan;
    if (auto usable = detail::check_plan_paths(plan); !usable) {
        return std::unexpected(usable.error());
    }
    if (auto inside = check_destinations(plan); !inside) {
        return std::unexpected(inside.error());
    }
    if (auto apart = detail::check_record_paths(plan, journal, receipts.receipts_path()); !apart) {
        return std::unexpected(apart.error());
    }
    SimulationResult simulation = simulate_plan(plan, sacred, ops);
    detail::add_own_file_issues(simulation, plan, own, receipts.key_file(), journal,
                                receipts.receipts_path());
    if (!simulation.would_succeed) {
        return std::unexpected(ExecutionError::simulation_failed(std::move(simulation)));
    }
    if (auto space = check_free_space(plan, ops); !space) {
        return std::unexpected(space.error());
    }
    // Held until the run ends: a second execution or rollback of this
    // journal would interleave its moves and rewrites with ours.
    auto lock = JournalLock::acquire(journal, ops);
    if (!lock) {
        return std::unexpected(ExecutionError::journal(lock.error()));
    }
    if (auto journal_file = detail::check_existing_journal(journal); !journal_file) {
        return std::unexpected(journal_file.error());
    }
    if (auto reread = receipts.reread(); !reread) {
        return std::unexpected(ExecutionError::receipt(reread.error().message()));
    }
    Run run(plan, journal, receipts, retention_days, controls, sacred, ops, watch);
    return run.run();
}

std::expected<ExecutionResult, ExecutionError> execute_approved_plan(
    const ApprovedActionPlan& approved, const std::filesystem::path& journal,
    const policy::SacredPathConfig& sacred, ReceiptContext& receipts,
    std::optional<std::uint32_t> retention_days, FileOps& ops, const OwnFiles& own,
    const RunWatch& watch) {
    return execute_approved_plan_with_controls(approved, journal, sacred, receipts, retention_days,
                                               {}, ops, own, watch);
}

}  // namespace zorvin::executor
