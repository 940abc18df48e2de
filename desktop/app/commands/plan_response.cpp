/*
 * Turns a finished plan into a command's answer: the optional plan file is written, the plan is
 * recorded in the registry, and only then is the response built. A failure at either step ends the
 * call with that step's message.
 */
#include "commands/plan_response.hpp"

#include "commands/output_files.hpp"
#include "commands/plan_registry.hpp"
#include "commands/runtime_assets.hpp"

namespace zorvin::desktop::commands {

std::expected<void, std::string> write_plan_file(const plan::ActionPlan& plan,
                                                 const std::filesystem::path& output_path) {
    ZORVIN_TRY_VOID(ensure_parent(output_path));
    auto text = plan::to_json(plan, json::Style::Pretty);
    if (!text)
        return std::unexpected("failed to serialize plan: " + text.error().message());
    return write_output_file(output_path, OutputKind::Plan, *text, "plan");
}

std::expected<void, std::string> check_plan_output(
    const std::optional<std::filesystem::path>& output_path) {
    if (output_path)
        ZORVIN_TRY_VOID(judge_output_path(*output_path, OutputKind::Plan));
    return {};
}

std::expected<PlanResponse, std::string> plan_response(
    plan::ActionPlan plan, const std::optional<std::filesystem::path>& output_path) {
    // The file comes before the record, so a plan whose file could not be written is not recorded
    // by this call and no response carries it.
    if (output_path)
        ZORVIN_TRY_VOID(write_plan_file(plan, *output_path));
    ZORVIN_TRY_VOID(remember_plan(plan));
    return PlanResponse{std::move(plan), output_path};
}

}  // namespace zorvin::desktop::commands
