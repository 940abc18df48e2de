/*
 * Connects the plan commands to the dispatcher: each entry decodes its "request" argument, runs
 * the work and wraps the result or error as a reply. The kept-plan entries share one KeptPlans, so
 * a plan made by `create_kept_plan` can then be paged through with `get_plan_actions`.
 */
#include "commands/plan_commands.hpp"

#include "args.hpp"
#include "commands/reply.hpp"
#include "commands/runtime_assets.hpp"
#include "zorvin/planning/planner.hpp"

namespace zorvin::desktop::commands {

std::expected<PlanResponse, std::string> create_quarantine_plan(const PlanRequest& request) {
    // Checked before the database is opened, so a refused output path costs no planning.
    ZORVIN_TRY_VOID(check_plan_output(request.output_path));
    const store::GraphStore store = ZORVIN_TRY(open_existing_store(request.db_path));
    auto plan = planner::generate_plan(store, request.quarantine_root);
    if (!plan)
        return std::unexpected("plan generation failed: " + plan.error().message());
    return plan_response(std::move(*plan), request.output_path);
}

// The entries capture `kept` by value, so the store of plans lives at least as long as they do.
std::vector<Command> plan_commands(std::shared_ptr<KeptPlans> kept) {
    return {
        {"create_plan", Runs::task,
         [](const json::Value& args) -> Reply {
             const auto request =
                 ZORVIN_TRY(required_arg<PlanRequest>(args, "create_plan", "request"));
             return plan_family_reply(create_quarantine_plan(request));
         }},
        {"create_photos_plan", Runs::task,
         [](const json::Value& args) -> Reply {
             const auto request =
                 ZORVIN_TRY(required_arg<PhotosPlanRequest>(args, "create_photos_plan", "request"));
             return plan_family_reply(create_photos_plan(request));
         }},
        {"create_kept_plan", Runs::task,
         [kept](const json::Value& args) -> Reply {
             const auto request =
                 ZORVIN_TRY(required_arg<PlanRequest>(args, "create_kept_plan", "request"));
             // A failure returns here, before keep is called, so the database's earlier plan stays
             // kept.
             auto made = ZORVIN_TRY(create_quarantine_plan(request));
             // Must come before the move below: the response takes its counts and first page from
             // the whole plan, which kept_plan_response leaves as it was for keeping.
             auto response = kept_plan_response(made.plan, made.output_path);
             kept->keep(request.db_path,
                        std::make_shared<const plan::ActionPlan>(std::move(made.plan)));
             return plan_family_reply(std::expected<KeptPlanResponse, std::string>(response));
         }},
        {"get_plan_actions", Runs::task,
         [kept](const json::Value& args) -> Reply {
             const auto request =
                 ZORVIN_TRY(required_arg<PlanPageRequest>(args, "get_plan_actions", "request"));
             return plan_family_reply(plan_page(*kept, request));
         }},
    };
}

}  // namespace zorvin::desktop::commands
