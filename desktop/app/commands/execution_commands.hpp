// The execution commands: `execute_plan` checks the page's approval against
// the plan, loads the signing key and runs the plan with its journal and
// receipts; `rollback_journal` undoes a journal, continuing its receipt
// chain; `get_journal` reads a journal back for display.
//
// The signing key is found as the receipts module says (QZ_SIGNING_KEY_FILE,
// else the user's configuration folder). Two runs on one journal never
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

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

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

struct RollbackRequest {
    std::filesystem::path journal_path;
};

struct JournalQuery {
    std::filesystem::path journal_path;
};

struct JournalResponse {
    std::vector<executor::JournalEntry> entries;  // in the journal's order
};

std::expected<executor::ExecutionResult, std::string> execute_plan(ExecuteRequest request);
std::expected<executor::RollbackResult, std::string> rollback_journal(
    const RollbackRequest& request);
std::expected<JournalResponse, std::string> read_journal_for_display(const JournalQuery& query);

// The three commands' entries of the dispatcher's table.
std::vector<Command> execution_commands();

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
