#include "commands/plan_response.hpp"

#include "commands/plan_registry.hpp"
#include "commands/runtime_assets.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/paths.hpp"

namespace zorvin::desktop::commands {

std::expected<void, std::string> write_plan_file(const plan::ActionPlan& plan,
                                                 const std::filesystem::path& output_path) {
    ZORVIN_TRY_VOID(ensure_parent(output_path));
    auto text = plan::to_json(plan, json::Style::Pretty);
    if (!text)
        return std::unexpected("failed to serialize plan: " + text.error().message());
    if (auto written = fsops::atomic_replace(output_path, *text); !written)
        return std::unexpected("failed to write plan " + paths::display(output_path) + ": " +
                               written.error().os_text());
    return {};
}

std::expected<PlanResponse, std::string> plan_response(
    plan::ActionPlan plan, const std::optional<std::filesystem::path>& output_path) {
    if (output_path)
        ZORVIN_TRY_VOID(write_plan_file(plan, *output_path));
    ZORVIN_TRY_VOID(remember_plan(plan));
    return PlanResponse{std::move(plan), output_path};
}

}  // namespace zorvin::desktop::commands
