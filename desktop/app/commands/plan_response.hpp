// What every plan command answers, and the plan file it writes when asked:
// the plan's indented JSON (two spaces a level, no newline at the end),
// written through a temporary file and renamed into place, so a crash or a
// full disk leaves the earlier file whole or the new one complete, never a
// torn one. Only a plan this application wrote is replaced (output_files.hpp).
// The folders above the file are created first.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "zorvin/base/record.hpp"
#include "zorvin/planning/plan.hpp"

namespace zorvin::desktop::commands {

struct PlanResponse {
    plan::ActionPlan plan;
    // The request's output path, unchanged, when the file was written.
    std::optional<std::filesystem::path> output_path;
};

// Before a plan command does any work: the output path, when given, takes
// no file or a plan this application wrote (judge_output_path's refusals).
std::expected<void, std::string> check_plan_output(
    const std::optional<std::filesystem::path>& output_path);

// Failures: "failed to create {parent}: {cause}", "failed to serialize plan:
// {cause}", "failed to write plan {path}: {cause}", and the refusals above.
std::expected<void, std::string> write_plan_file(const plan::ActionPlan& plan,
                                                 const std::filesystem::path& output_path);

// The response for `plan`, its file written first when `output_path` is
// given, and the plan recorded as this application's (plan_registry.hpp).
std::expected<PlanResponse, std::string> plan_response(
    plan::ActionPlan plan, const std::optional<std::filesystem::path>& output_path);

}  // namespace zorvin::desktop::commands

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::PlanResponse> {
    using R = desktop::commands::PlanResponse;
    static constexpr std::string_view name = "PlanResponse";
    static constexpr auto fields =
        std::make_tuple(field("plan", &R::plan), field("output_path", &R::output_path));
};
