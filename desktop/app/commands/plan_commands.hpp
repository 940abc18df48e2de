// The plan commands that read a scan database: `create_plan` makes the
// quarantine plan of the stored Delete decisions, `create_photos_plan` files
// the scan's photos and videos under a destination folder. Both answer a
// PlanResponse and write the plan file when the request names one. They only
// read the database, holding its lock until they answer. Failures: "plan
// generation failed: …", "photos-plan generation failed: …", "No file nodes
// in database. Run scan first.", "No photos or videos found in this scan.
// Nothing to organize.", and the store's own ("graph db does not exist: …").
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "commands/kept_plans.hpp"
#include "commands/plan_response.hpp"
#include "dispatcher.hpp"
#include "zorvin/base/record.hpp"
#include "zorvin/graph/graph.hpp"
#include "zorvin/graph/store.hpp"

namespace zorvin::desktop::commands {

struct PlanRequest {
    std::filesystem::path db_path;
    std::filesystem::path quarantine_root;
    std::optional<std::filesystem::path> output_path = {};
};

struct PhotosPlanRequest {
    std::filesystem::path db_path;
    std::filesystem::path destination_root;
    std::optional<std::uint64_t> max_actions = {};  // none: no limit
    std::optional<std::filesystem::path> output_path = {};
};

std::expected<PlanResponse, std::string> create_quarantine_plan(const PlanRequest& request);
std::expected<PlanResponse, std::string> create_photos_plan(const PhotosPlanRequest& request);

// The root of the scan that wrote the database: the root its checkpoint was
// saved for; without a checkpoint, the first node's path less its path
// relative to the root; "/" when neither tells. The same for every call on
// one scan, whatever order the nodes are listed in: the photos plan's volume
// root, so one scan always gives the same photos plan.
std::expected<std::filesystem::path, std::string> scan_root_of(
    const store::GraphStore& store, const std::vector<graph::FileNode>& nodes);

// The commands' entries of the dispatcher's table: the two above, and
// `create_kept_plan` and `get_plan_actions`, which keep their plans in `kept`
// (kept_plans.hpp).
std::vector<Command> plan_commands(std::shared_ptr<KeptPlans> kept = std::make_shared<KeptPlans>());

}  // namespace zorvin::desktop::commands

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::PlanRequest> {
    using R = desktop::commands::PlanRequest;
    static constexpr std::string_view name = "PlanRequest";
    static constexpr auto fields = std::make_tuple(field("db_path", &R::db_path),
                                                   field("quarantine_root", &R::quarantine_root),
                                                   field("output_path", &R::output_path));
    static constexpr auto unknown_keys = UnknownKeys::Skip;
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::PhotosPlanRequest> {
    using R = desktop::commands::PhotosPlanRequest;
    static constexpr std::string_view name = "PhotosPlanRequest";
    static constexpr auto fields = std::make_tuple(
        field("db_path", &R::db_path), field("destination_root", &R::destination_root),
        field("max_actions", &R::max_actions), field("output_path", &R::output_path));
    static constexpr auto unknown_keys = UnknownKeys::Skip;
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
};
