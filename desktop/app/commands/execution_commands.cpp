#include "commands/execution_commands.hpp"

#include <sys/stat.h>

#include "app_context.hpp"
#include "app_context_values.hpp"
#include "args.hpp"
#include "commands/plan_registry.hpp"
#include "commands/reply.hpp"
#include "commands/runtime_assets.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/execution/receipts.hpp"

namespace zorvin::desktop::commands {

namespace {

// A NUL byte would end the path the system calls see early, so they would act
// on another file than the one named.
std::expected<void, std::string> usable_journal_path(const std::filesystem::path& journal) {
    if (journal.native().find('\0') != std::string::npos)
        return std::unexpected("invalid journal path " + paths::display(journal) +
                               ": it holds a NUL byte");
    return {};
}

std::expected<void, std::string> journal_exists(const std::filesystem::path& journal) {
    ZORVIN_TRY_VOID(usable_journal_path(journal));
    struct stat info {};
    if (::stat(journal.c_str(), &info) != 0)
        return std::unexpected("journal does not exist: " + paths::display(journal));
    return {};
}

// The journal among its real folders. The data folder may lie behind a link
// (/home is one on image-based systems, ~/.local/share can link to another
// disk), and the journal's folders are made and opened without following any
// link; so the folders above the journal are resolved here, once. The
// journal's own name is not: a link put in its place is still refused.
std::filesystem::path journal_in_real_folder(const std::filesystem::path& journal) {
    if (!journal.is_absolute() || !journal.has_filename())
        return journal;
    std::error_code ec;
    const std::filesystem::path folder =
        std::filesystem::weakly_canonical(journal.parent_path(), ec);
    return ec ? journal : folder / journal.filename();
}

// Where the application keeps the public keys it has signed with, so runs
// signed with a key file since replaced can still be undone; the data folder
// may sit behind a link, resolved once as for a journal.
std::filesystem::path known_signing_keys() {
    return journal_in_real_folder(app_data_dir(context_values::identifier) /
                                  "known-signing-keys.jsonl");
}

std::string receipt_signer_unavailable(const receipts::ReceiptError& error) {
    return "receipt signer unavailable: " + error.message();
}

}  // namespace

std::expected<executor::ExecutionResult, std::string> execute_plan(ExecuteRequest request,
                                                                   RunBoard* board) {
    ZORVIN_TRY_VOID(usable_journal_path(request.journal_path));
    request.journal_path = journal_in_real_folder(request.journal_path);
    // Only a plan this application made runs, and only as it was made: its
    // actions and the root they are held to.
    ZORVIN_TRY_VOID(check_known_plan(request.plan));
    const policy::BundleConfig bundle = ZORVIN_TRY(load_runtime_bundle());
    auto approved =
        executor::ApprovedActionPlan::make(std::move(request.plan), std::move(request.approval));
    if (!approved)
        return std::unexpected("approval failed: " + approved.error().message());
    auto context = executor::ReceiptContext::from_env_for(
        request.journal_path, receipts::KeyEnvironment::from_process(), executor::FileOps::system(),
        known_signing_keys());
    if (!context)
        return std::unexpected(receipt_signer_unavailable(context.error()));
    // The journals and receipts the application keeps live in its data folder.
    const executor::OwnFiles own{app_data_dir(context_values::identifier)};
    const auto on_board = board ? board->enter(request.journal_path) : nullptr;
    auto result = executor::execute_approved_plan(
        *approved, request.journal_path, bundle.sacred_paths, *context, std::nullopt,
        executor::FileOps::system(), own, on_board ? on_board->watch() : executor::RunWatch{});
    if (!result)
        return std::unexpected("execution failed: " + result.error().message());
    return std::move(*result);
}

std::expected<executor::ExecutionResult, std::string> execute_kept_plan(KeptPlans& kept,
                                                                        KeptExecuteRequest request,
                                                                        RunBoard* board) {
    const auto plan = kept.find(request.plan_id);
    if (!plan)
        return std::unexpected(plan_not_kept(request.plan_id));
    std::vector<std::string>& approved = request.approval.approved_action_ids;
    approved.clear();
    for (const plan::PlannedAction& action : plan->actions)
        if (action.requires_approval)
            approved.push_back(action.action_id);
    auto result = execute_plan(
        ExecuteRequest{*plan, std::move(request.approval), std::move(request.journal_path)}, board);
    if (result)
        kept.release(request.plan_id);
    return result;
}

std::expected<executor::RollbackResult, std::string> rollback_journal(
    const RollbackRequest& request, RunBoard* board) {
    ZORVIN_TRY_VOID(journal_exists(request.journal_path));
    const std::filesystem::path journal = journal_in_real_folder(request.journal_path);
    auto context = executor::ReceiptContext::resume_from_env_for(
        journal, receipts::KeyEnvironment::from_process(), executor::FileOps::system(),
        known_signing_keys());
    if (!context)
        return std::unexpected(receipt_signer_unavailable(context.error()));
    const auto on_board = board ? board->enter(journal) : nullptr;
    auto result = executor::rollback_journal(journal, *context, executor::FileOps::system(),
                                             on_board ? on_board->watch() : executor::RunWatch{});
    if (!result)
        return std::unexpected("rollback failed: " + result.error().message());
    return *result;
}

std::expected<JournalResponse, std::string> read_journal_for_display(const JournalQuery& query) {
    ZORVIN_TRY_VOID(journal_exists(query.journal_path));
    const std::filesystem::path journal = journal_in_real_folder(query.journal_path);
    auto entries = executor::read_journal(journal);
    if (entries)
        return JournalResponse{std::move(*entries)};
    // The command frames the reader's cause its own way.
    const executor::JournalError& error = entries.error();
    return std::unexpected(
        (error.unreadable() ? "failed to read journal: " : "failed to parse journal: ") +
        error.cause());
}

std::vector<Command> execution_commands(std::chrono::milliseconds run_pace,
                                        std::shared_ptr<KeptPlans> kept) {
    const auto board = std::make_shared<RunBoard>(run_pace);
    return {
        {"execute_plan", Runs::task,
         [board](const json::Value& args) -> Reply {
             auto request =
                 ZORVIN_TRY(required_arg<ExecuteRequest>(args, "execute_plan", "request"));
             return record_reply(execute_plan(std::move(request), board.get()));
         }},
        {"execute_kept_plan", Runs::task,
         [board, kept](const json::Value& args) -> Reply {
             auto request =
                 ZORVIN_TRY(required_arg<KeptExecuteRequest>(args, "execute_kept_plan", "request"));
             return record_reply(execute_kept_plan(*kept, std::move(request), board.get()));
         }},
        {"rollback_journal", Runs::task,
         [board](const json::Value& args) -> Reply {
             const auto request =
                 ZORVIN_TRY(required_arg<RollbackRequest>(args, "rollback_journal", "request"));
             return record_reply(rollback_journal(request, board.get()));
         }},
        {"get_journal", Runs::task,
         [](const json::Value& args) -> Reply {
             const auto query =
                 ZORVIN_TRY(required_arg<JournalQuery>(args, "get_journal", "query"));
             return record_reply(read_journal_for_display(query));
         }},
        {"get_run_progress", Runs::task,
         [board](const json::Value& args) -> Reply {
             const auto query =
                 ZORVIN_TRY(required_arg<RunQuery>(args, "get_run_progress", "query"));
             return record_reply(std::expected<RunStatus, std::string>(
                 board->status(journal_in_real_folder(query.journal_path))));
         }},
        {"stop_execution", Runs::task,
         [board](const json::Value& args) -> Reply {
             const auto query = ZORVIN_TRY(required_arg<RunQuery>(args, "stop_execution", "query"));
             return record_reply(std::expected<StopResponse, std::string>(
                 StopResponse{board->stop(journal_in_real_folder(query.journal_path))}));
         }},
    };
}

}  // namespace zorvin::desktop::commands
