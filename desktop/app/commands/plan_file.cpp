/*
 * Turns a plan into text in two ways: as the JSON answer with its output path, and as the plan
 * file on disk. Both return an error message instead of partial output when the plan cannot be
 * serialised.
 */
#include "commands/plan_file.hpp"

#include "commands/runtime_assets.hpp"
#include "zorvin/fsops.hpp"
#include "zorvin/json.hpp"
#include "zorvin/paths.hpp"

namespace zorvin::desktop::commands {

std::expected<std::string, std::string> plan_response_json(
    const plan::ActionPlan& plan, const std::optional<std::filesystem::path>& output_path) {
    auto plan_text = plan::to_json(plan);
    if (!plan_text)
        return std::unexpected(plan_text.error().message());
    std::string path_text = "null";
    if (output_path) {
        auto utf8 = paths::to_utf8(*output_path);
        if (!utf8)
            return std::unexpected(std::string("path contains invalid UTF-8 characters"));
        // Goes through json::Value so that quotes and backslashes in the path are escaped before
        // the text is joined into the object.
        path_text = json::to_string(json::Value(*utf8));
    }
    return "{\"plan\":" + *plan_text + ",\"output_path\":" + path_text + "}";
}

std::expected<void, std::string> write_plan_file(const plan::ActionPlan& plan,
                                                 const std::filesystem::path& path) {
    ZORVIN_TRY_VOID(ensure_parent(path));
    // Serialised in full before the file is touched, so a failure here leaves an earlier plan in
    // place. is_plan compares against this same Pretty form.
    auto text = plan::to_json(plan, json::Style::Pretty);
    if (!text)
        return std::unexpected("failed to serialize plan: " + text.error().message());
    if (auto written = fsops::atomic_replace(path, *text); !written)
        return std::unexpected("failed to write plan " + paths::display(path) + ": " +
                               written.error().os_text());
    return {};
}

}  // namespace zorvin::desktop::commands
