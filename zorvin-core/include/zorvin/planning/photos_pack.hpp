// The photos pack: files the scanned photos and videos into one tree under a
// destination folder, <destination>/photos/<kind>/<bucket>/<name>, sorted by
// kind ("raw", "images", "video") and by how recently they were used
// ("active", "cold", "review").
//
// Two steps: the census picks the photo and video files out of the scan's
// file nodes and classifies each; the planner turns the census into a sealed
// plan of Move actions with collision-free targets (plan_targets.hpp).
// Nothing is moved here; the plan goes to the user for approval and then to
// the executor.
//
// Plain values; the census is pure, the planner reads only whether candidate
// targets exist (and reports each refused target as a diagnostic event).
// Both run on the caller's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvin/base/timefmt.hpp"
#include "zorvin/graph/graph.hpp"
#include "zorvin/planning/plan.hpp"

namespace zorvin::photos_pack {

inline constexpr std::string_view kPhotosBundleId = "vnx.zorvin.photos.v1";
inline constexpr std::string_view kPhotosRunId = "photos-pack";

// The extension classes, by the extension after the name's last "."
// (ASCII lower-cased; ".jpg" alone has none). Every raw extension is also an
// image one.
bool is_raw_ext(const std::filesystem::path& path);
bool is_image_ext(const std::filesystem::path& path);
bool is_video_ext(const std::filesystem::path& path);

// True when the path lies inside a photo-library bundle: its text, lower-
// cased, contains ".photoslibrary/" or ends with ".photoslibrary".
bool is_photos_library_internal(const std::filesystem::path& path);

struct PhotoInventoryItem {
    std::filesystem::path path;
    std::string kind;    // "raw", "images" or "video"
    std::string bucket;  // "active", "cold" or "review"
    std::string note;    // "photos pack kind=<kind> bucket=<stale bucket name>"
    std::uint64_t allocated_bytes = 0;
    double stale_score = 0.0;
};

struct PhotosCensus {
    std::vector<PhotoInventoryItem> items;  // in the order of the nodes given
    std::map<std::string, std::uint64_t> by_kind;
    std::uint64_t total_items = 0;
    std::uint64_t total_bytes = 0;  // saturating
    std::uint64_t photos_library_skipped = 0;
};

// The photos and videos among `file_nodes`, staleness rated as of `now`
// (stalescore: Hot and Warm are "active", Cold and Frozen "cold", Protected
// "review"); a raw file is "raw" before it is "images".
// Protected nodes and nodes under a quarantine folder are left out uncounted;
// anything inside a photo library is left out and counted. Never fails.
PhotosCensus photos_census_from_nodes(std::span<const graph::FileNode> file_nodes,
                                      timefmt::UtcInstant now);

// The sealed Move plan of `census` into <destination_root>/photos/...,
// actions "photos-move:{census position}:{path}", confidence 0.7, category
// "photos", rationale the item's note plus " (target renamed — collision
// avoid)" when the name had to change:
// at most `max_actions` actions (none: no limit), items already under
// <destination_root>/photos or already at their target skipped (folders
// compared resolved, so a destination reached through a link still finds its
// filed items). Targets lie under the resolved destination root; an item
// whose target folder has a link on the way (or lies in a quarantine folder)
// is not moved and is counted in summary.abstentions. `volume_root`
// and `volume_id` are recorded as given; the executor refuses any target
// outside `volume_root`, so it must contain `destination_root`. Fails with
// Validation: "no name: <path>" for a path without a file name, "photos-plan:
// no Move actions" when nothing is to move, or a path that is not UTF-8.
std::expected<plan::ActionPlan, plan::PlanError> generate_photos_structure_plan(
    const PhotosCensus& census, const std::filesystem::path& destination_root,
    const std::filesystem::path& volume_root, std::string_view volume_id,
    std::optional<std::uint64_t> max_actions);

}  // namespace zorvin::photos_pack
