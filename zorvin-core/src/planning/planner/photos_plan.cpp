// The photos pack: the census of photos and videos, and its Move plan.
#include <algorithm>
#include <array>

#include "base/saturating.hpp"
#include "move_plan.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/planning/photos_pack.hpp"
#include "zorvin/planning/plan_targets.hpp"
#include "zorvin/planning/review.hpp"
#include "zorvin/scan/stalescore.hpp"

namespace zorvin::photos_pack {
namespace {

using plan::PlanError;

// Sorts photos and videos into folders by kind and staleness, in two steps. The census walks the
// scanned nodes, drops what must not be moved, and gives each remaining media file a kind from its
// extension and a bucket from its stale score. The plan step reads that census, not the nodes, and
// turns each item into a Move to photos/kind/bucket below the destination, unless it is already
// filed or no target can be chosen. One target chooser serves the whole plan, and the checksum is
// sealed last.
constexpr std::array<std::string_view, 7> kRawExtensions{"raw", "cr2", "nef", "arw",
                                                         "dng", "orf", "rw2"};
constexpr std::array<std::string_view, 10> kImageExtensions{"jpg", "jpeg", "png",  "tif",  "tiff",
                                                            "gif", "bmp",  "heic", "heif", "webp"};
constexpr std::array<std::string_view, 8> kVideoExtensions{"mp4", "mov", "m4v",  "mkv",
                                                           "avi", "mts", "m2ts", "webm"};

constexpr std::string_view kLibraryMarker = ".photoslibrary";
constexpr std::string_view kRenamedNote = " (target renamed — collision avoid)";
constexpr double kMoveConfidence = 0.7;

// The sets hold lowercase names without a dot, so the extension is lowered first and compared
// whole: "JPG" matches "jpg". A path without an extension is in no set.
template <std::size_t N>
bool extension_in(const std::filesystem::path& path, const std::array<std::string_view, N>& set) {
    const auto ext = paths::extension(path);
    if (!ext)
        return false;
    const std::string lowered = text::ascii_lower(*ext);
    return std::ranges::find(set, lowered) != set.end();
}

std::string_view bucket_for(stalescore::StaleBucket bucket) {
    using enum stalescore::StaleBucket;
    // Five staleness levels become three folders: Hot and Warm share "active", Cold and Frozen
    // share "cold", and Protected falls out of the switch to "review".
    switch (bucket) {
        case Hot:
        case Warm:
            return "active";
        case Cold:
        case Frozen:
            return "cold";
        case Protected:
            break;
    }
    return "review";
}

std::optional<std::string_view> kind_for(const std::filesystem::path& path) {
    // Raw files count as images too, so the raw test has to sit inside this branch to keep them
    // out of "images".
    if (is_image_ext(path))
        return is_raw_ext(path) ? "raw" : "images";
    if (is_video_ext(path))
        return "video";
    return std::nullopt;
}

}  // namespace

bool is_raw_ext(const std::filesystem::path& path) {
    return extension_in(path, kRawExtensions);
}

bool is_image_ext(const std::filesystem::path& path) {
    return extension_in(path, kImageExtensions) || is_raw_ext(path);
}

bool is_video_ext(const std::filesystem::path& path) {
    return extension_in(path, kVideoExtensions);
}

bool is_photos_library_internal(const std::filesystem::path& path) {
    const std::string lowered = text::ascii_lower(paths::display(path));
    // The slash matters: "A.photoslibrary/b.jpg" is inside a library, while
    // "A.photoslibrary.bak/b.jpg" is not. The second test catches the library folder itself.
    return lowered.find(std::string(kLibraryMarker) + "/") != std::string::npos ||
           lowered.ends_with(kLibraryMarker);
}

PhotosCensus photos_census_from_nodes(std::span<const graph::FileNode> file_nodes,
                                      timefmt::UtcInstant now) {
    PhotosCensus census;
    for (const graph::FileNode& node : file_nodes) {
        // Dropped without being counted, unlike the library contents below. The plan step has no
        // sacred or quarantine check of its own and relies on this one.
        if (node.is_sacred || review::in_quarantine(node.path))
            continue;
        if (is_photos_library_internal(node.path)) {
            census.photos_library_skipped += 1;
            continue;
        }
        const auto kind = kind_for(node.path);
        if (!kind)
            continue;
        const stalescore::StaleAssessment stale = stalescore::assess_stale(node, now);
        PhotoInventoryItem item;
        item.path = node.path;
        item.kind = *kind;
        item.bucket = bucket_for(stale.bucket);
        // Keeps the assessed level, which the folder name loses: Hot and Warm files both go to
        // "active". The note later opens the action's rationale.
        item.note = "photos pack kind=" + item.kind +
                    " bucket=" + std::string(stalescore::debug_text(stale.bucket));
        item.allocated_bytes = node.allocated_size;
        item.stale_score = stale.score;
        census.by_kind[item.kind] += 1;
        census.total_bytes = saturating::add(census.total_bytes, item.allocated_bytes);
        // The item is moved from here, so the totals above must read it first.
        census.items.push_back(std::move(item));
    }
    census.total_items = census.items.size();
    return census;
}

std::expected<plan::ActionPlan, PlanError> generate_photos_structure_plan(
    const PhotosCensus& census, const std::filesystem::path& destination_root,
    const std::filesystem::path& volume_root, std::string_view volume_id,
    std::optional<std::uint64_t> max_actions) {
    const std::filesystem::path given_photos_root = destination_root / "photos";
    plan_targets::PlanTargets targets(destination_root);
    const std::filesystem::path photos_root = targets.root() / "photos";
    std::vector<plan::PlannedAction> actions;
    std::uint64_t abstentions = 0;
    for (std::size_t i = 0; i < census.items.size(); ++i) {
        // The limit counts moves made, not items looked at. With a limit of 0 the loop stops at
        // once and the call ends in the "no Move actions" error.
        if (max_actions && actions.size() >= *max_actions)
            break;
        const PhotoInventoryItem& item = census.items[i];
        const auto name = paths::file_name(item.path);
        // One item without a file name fails the whole plan, whereas an item without a target is
        // merely left out and counted.
        if (!name)
            return std::unexpected(PlanError::validation("no name: " + paths::display(item.path)));
        // Already filed, also when the destination is reached through a link.
        if (paths::starts_with(item.path, given_photos_root) ||
            paths::starts_with(targets.resolved(item.path), photos_root))
            continue;
        // A Frozen "a.nef" asks for photos/raw/cold/a.nef. The position i also goes into the
        // action id, so ids have gaps where items were passed over.
        const auto chosen = targets.choose(photos_root / item.kind / item.bucket, *name, i);
        if (!chosen) {
            planner::detail::note_abstention(item.path, chosen.error());
            abstentions += 1;
            continue;
        }
        const std::filesystem::path& target = *chosen;
        if (paths::equal(target, item.path))
            continue;
        std::string rationale = item.note;
        if (paths::file_name(target) != name)
            rationale += kRenamedNote;
        actions.push_back(planner::detail::move_action({
            .action_id = "photos-move:" + std::to_string(i) + ":" + paths::display(item.path),
            .source = item.path,
            .target = target,
            .confidence = kMoveConfidence,
            .rationale = std::move(rationale),
            .category = "photos",
            .allocated_bytes = item.allocated_bytes,
            .stale_score = item.stale_score,
        }));
    }
    // A census whose files are all filed already ends here as an error, not as an empty plan.
    if (actions.empty())
        return std::unexpected(PlanError::validation("photos-plan: no Move actions"));

    plan::ActionPlan result = planner::detail::assemble_move_plan(
        {std::string(kPhotosRunId), std::string(kPhotosBundleId), volume_root,
         std::string(volume_id)},
        std::move(actions));
    // Assembly is not given this count, so it is filled in afterwards, before the seal.
    result.summary.abstentions = abstentions;
    ZORVIN_TRY_VOID(result.seal_checksum());
    return result;
}

}  // namespace zorvin::photos_pack
