/*
 * Builds the photos plan from a stored scan: the file nodes are read from the database, counted
 * into a census of photos and videos, and turned into moves under the destination folder. The
 * volume root for those moves comes from scan_root_of. Each stage returns its own message on
 * failure, and the plan reaches plan_response only when all have passed.
 */
#include "commands/plan_commands.hpp"
#include "commands/runtime_assets.hpp"
#include "zorvin/base/timefmt.hpp"
#include "zorvin/planning/photos_pack.hpp"

namespace zorvin::desktop::commands {

std::expected<std::filesystem::path, std::string> scan_root_of(
    const store::GraphStore& store, const std::vector<graph::FileNode>& nodes) {
    auto meta = store.scan_checkpoint_meta();
    if (!meta)
        return std::unexpected("failed to read scan root: " + meta.error().message());
    // `meta` holds an optional: a failed read was answered above, and an empty one means no
    // checkpoint was saved.
    if (*meta)
        return std::filesystem::path((*meta)->root);
    if (!nodes.empty()) {
        const graph::FileNode& node = nodes.front();
        const std::string path = node.path.string();
        const std::string tail = "/" + node.relative_path;
        // "/Volumes/A/pics/x.jpg" with "pics/x.jpg" gives "/Volumes/A". The path must be longer
        // than the tail: for "/pics/x.jpg" both have 11 characters, and cutting would leave an
        // empty path where "/" is the root.
        if (!node.relative_path.empty() && path.size() > tail.size() && path.ends_with(tail))
            return std::filesystem::path(path.substr(0, path.size() - tail.size()));
    }
    return std::filesystem::path("/");
}

std::expected<PlanResponse, std::string> create_photos_plan(const PhotosPlanRequest& request) {
    ZORVIN_TRY_VOID(check_plan_output(request.output_path));
    const store::GraphStore store = ZORVIN_TRY(open_existing_store(request.db_path));
    auto nodes = store.list_file_nodes();
    if (!nodes)
        return std::unexpected("list file nodes: " + nodes.error().message());
    // Also guards the front() call below, which needs at least one node.
    if (nodes->empty())
        return std::unexpected(std::string("No file nodes in database. Run scan first."));
    const photos_pack::PhotosCensus census =
        photos_pack::photos_census_from_nodes(*nodes, timefmt::now());
    if (census.total_items == 0)
        return std::unexpected(
            std::string("No photos or videos found in this scan. Nothing to organize."));
    const std::filesystem::path volume_root = ZORVIN_TRY(scan_root_of(store, *nodes));
    // The first node's volume id stands for the whole plan.
    auto plan = photos_pack::generate_photos_structure_plan(
        census, request.destination_root, volume_root, nodes->front().volume_id.value(),
        request.max_actions);
    if (!plan)
        return std::unexpected("photos-plan generation failed: " + plan.error().message());
    return plan_response(std::move(*plan), request.output_path);
}

}  // namespace zorvin::desktop::commands
