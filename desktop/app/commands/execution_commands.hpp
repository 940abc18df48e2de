// The execution commands: `execute_plan` checks the page's approval against
// the plan, loads the signing key and runs the plan with its journal and
// receipts; `rollback_journal` undoes a journal, continuing its receipt
// chain; `get_journal` reads a journal back for display; `get_run_progress`
// tells how far the run writing a journal has come and `stop_execution`
// presses its Stop: an execution ends after the action at hand, the journal
// lists the rest as not started, and rollback undoes what was done; a
// rollback ends after the entry at hand ("rollback failed: rollback stopped
// on request after {done} of {total} entries; …", executor.hpp), and
// rolling back again restores the rest.
//
// The signing key is found as the receipts module says (QZ_SIGNING_KEY_FILE,
// else the user's configuration folder). The public half of every key the
// application signs with is kept in "known-signing-keys.jsonl" in its data
// folder from the first time it is used, so runs signed before the key file
// was replaced still roll back. Two runs on one journal never
// interleave: the executor holds the journal's lock for a whole execution or
// rollback and refuses a second one at once. Stateless; each command runs
// its whole core operation in its own task.
//
// `execute_plan` first refuses a plan that no plan command of this
// application answered, or one changed since ("plan refused: …",
// plan_registry.hpp). An execution uses the runtime bundle's protection rules and no
// time-to-live, and counts the application's data folder (its journals and
// receipts) among the executor's own files. Failures: "approval failed: …",
// "receipt signer unavailable: …", "execution failed: …", "rollback failed:
// …", "failed to read journal: …", "failed to parse journal: …". Rollback
// and get_journal answer "journal does not exist: …" first (rollback before
// it looks for the key; get_journal needs none). A journal path holding a NUL
// byte is refused.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/kept_plans.hpp"
#include "commands/run_board.hpp"
#include "dispatcher.hpp"
#include "zorvin/base/record.hpp"
#include "zorvin/execution/executor.hpp"
#include "zorvin/execution/journal.hpp"
#include "zorvin/planning/plan.hpp"

namespace zorvin::desktop::commands {

struct ExecuteRequest {
    plan::ActionPlan plan;
    executor::ExecutionApproval approval;
    std::filesystem::path journal_path;  // need not exist yet
};

// `execute_kept_plan`: a plan kept by `create_kept_plan`, named by its id.
// The page approves the plan it was shown as a whole, and has never held its
// every action: the approval's action ids are those of the kept plan's
// actions that require approval, whatever the page sent; the approval's plan
// id, checksum and acknowledgement are checked against the kept plan as for
// any plan. The plan is let go once it ran.
struct KeptExecuteRequest {
    std::string plan_id;
    executor::ExecutionApproval approval;
    std::filesystem::path journal_path;  // need not exist yet
};

struct RollbackRequest {
    std::filesystem::path journal_path;
};

struct JournalQuery {
    std::filesystem::path journal_path;
};

struct JournalResponse {
    std::vector<executor::JournalEntry> entries;  // in the journal's order
};

// The journal of `get_run_progress` and `stop_execution`.
struct RunQuery {
    std::filesystem::path journal_path;
};

struct StopResponse {
    bool stopping = false;  // false: no execution was writing the journal
};

// `board` may be null: the run is then watched by no one.
std::expected<executor::ExecutionResult, std::string> execute_plan(ExecuteRequest request,
                                                                   RunBoard* board = nullptr);
// First "plan not kept: …" (kept_plans.hpp); then as execute_plan.
std::expected<executor::ExecutionResult, std::string> execute_kept_plan(KeptPlans& kept,
                                                                        KeptExecuteRequest request,
                                                                        RunBoard* board = nullptr);
std::expected<executor::RollbackResult, std::string> rollback_journal(
    const RollbackRequest& request, RunBoard* board = nullptr);
std::expected<JournalResponse, std::string> read_journal_for_display(const JournalQuery& query);

// The commands' entries of the dispatcher's table, sharing one run board
// with that pace (RunBoard); `execute_kept_plan` runs the plans of `kept`.
std::vector<Command> execution_commands(
    std::chrono::milliseconds run_pace = {},
    std::shared_ptr<KeptPlans> kept = std::make_shared<KeptPlans>());

}  // namespace zorvin::desktop::commands

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::ExecuteRequest> {
    using R = desktop::commands::ExecuteRequest;
    static constexpr std::string_view name = "ExecuteRequest";
    static constexpr auto fields =
        std::make_tuple(field("plan", &R::plan), field("approval", &R::approval),
                        field("journal_path", &R::journal_path));
    static constexpr auto unknown_keys = UnknownKeys::Skip;
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::KeptExecuteRequest> {
    using R = desktop::commands::KeptExecuteRequest;
    static constexpr std::string_view name = "KeptExecuteRequest";
    static constexpr auto fields =
        std::make_tuple(field("plan_id", &R::plan_id), field("approval", &R::approval),
                        field("journal_path", &R::journal_path));
    static constexpr auto unknown_keys = UnknownKeys::Skip;
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::RollbackRequest> {
    using R = desktop::commands::RollbackRequest;
    static constexpr std::string_view name = "RollbackRequest";
    static constexpr auto fields = std::make_tuple(field("journal_path", &R::journal_path));
    static constexpr auto unknown_keys = UnknownKeys::Skip;
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::JournalQuery> {
    using R = desktop::commands::JournalQuery;
    static constexpr std::string_view name = "JournalQuery";
    static constexpr auto fields = std::make_tuple(field("journal_path", &R::journal_path));
    static constexpr auto unknown_keys = UnknownKeys::Skip;
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::JournalResponse> {
    using R = desktop::commands::JournalResponse;
    static constexpr std::string_view name = "JournalResponse";
    static constexpr auto fields = std::make_tuple(field("entries", &R::entries));
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::RunQuery> {
    using Q = desktop::commands::RunQuery;
    static constexpr std::string_view name = "RunQuery";
    static constexpr auto fields = std::make_tuple(field("journal_path", &Q::journal_path));
    static constexpr auto unknown_keys = UnknownKeys::Skip;
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::StopResponse> {
    using S = desktop::commands::StopResponse;
    static constexpr std::string_view name = "StopResponse";
    static constexpr auto fields = std::make_tuple(field("stopping", &S::stopping));
};
