// What the plan commands share: the answer that carries a plan, and writing a
// plan file (its indented JSON, crash-safe, folders above it created).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "zorvin/plan.hpp"

namespace zorvin::desktop::commands {

// {"plan":…,"output_path":…}: the plan in its own compact form, the request's
// output path unchanged or null.
std::expected<std::string, std::string> plan_response_json(
    const plan::ActionPlan& plan, const std::optional<std::filesystem::path>& output_path);

// Writes the plan's indented JSON to `path` through atomic replacement, so an
// earlier plan file is never left half-written.
std::expected<void, std::string> write_plan_file(const plan::ActionPlan& plan,
                                                 const std::filesystem::path& path);

}  // namespace zorvin::desktop::commands
