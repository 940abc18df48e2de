// The structure plan: the advisory organisation plan (organizer.hpp) turned
// into a sealed plan of Move actions, each file into its suggested folder
// under a destination folder, with collision-free targets
// (plan_targets.hpp). When the organisation plan offers nothing to move, the
// loose files of the target root are packed by type instead, and failing that
// a small sample of the review suggestions is offered; the plan's bundle_id
// says which of these produced it.
//
// Nothing is moved here. Reads only the status of sources and candidate
// targets (each refused target is also reported as a diagnostic event); runs
// on the caller's thread.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <unordered_set>

#include "zorvin/graph/graph.hpp"
#include "zorvin/planning/plan.hpp"
#include "zorvin/structure/organization_plan.hpp"
#include "zorvin/structure/structure_profile.hpp"

namespace zorvin::planner {

inline constexpr std::string_view kStructureBundleId = "vnx.zorvin.structure.v1";
inline constexpr std::string_view kSoftPackBundleId = "vnx.zorvin.structure.soft-pack.v1";
inline constexpr std::string_view kReviewSampleBundleId = "vnx.zorvin.structure.review-sample.v1";
inline constexpr std::string_view kEmptyStructureBundleId = "vnx.zorvin.structure.empty.v1";

// The review sample takes at most this many moves, at most
// kReviewSamplePerLocation into any one suggested folder.
inline constexpr std::size_t kReviewSampleLimit = 30;
inline constexpr std::size_t kReviewSamplePerLocation = 3;

// Protected paths, compared as paths.
using SacredPaths = std::unordered_set<std::filesystem::path>;

// The sealed plan. Seeds come from the first source that yields any: the
// suggestions (approve ones, and review ones too with `include_review`), the
// type pack of the files directly in `target_root` (by `profile`, or the
// built-in media-archive folders without one), or, with `include_review`
// off, a sample of the review suggestions spread over the root's top-level
// folders. Every suggestion the first source leaves out counts as an
// abstention. Seeds are tagged 0, 1, 2 ... in order; a seed whose file
// already sits in its folder (folders compared resolved), whose source is a
// folder (the executor moves files only) or lies in a quarantine folder, or
// whose target folder has a link or another move's target on the way, is
// declined and counted among the abstentions. Targets lie under the
// resolved destination root. Each action: "structure-move:{tag}:{source}",
// the seed's confidence, its classification as category, the rationale
// "{Structure apply|Soft type pack|Review sample}: {source} → {location}
// ({classification})", the bytes the disk allocates to the source. The
// plan's source_run_id is the organisation plan's run id and
// sacred_nodes_protected its blocked count.
// `volume_root` of the plan is `target_root`; the executor refuses targets
// outside it, so it must contain `destination_root`.
// Fails with SacredPath when a source is in `sacred_paths` (the whole plan is
// refused), Validation for a source without a file name, a path that is not
// UTF-8 or a failed sealing.
std::expected<plan::ActionPlan, plan::PlanError> generate_structure_plan_with_nodes(
    const organize::OrganizationPlan& organization, std::span<const graph::FileNode> file_nodes,
    const std::filesystem::path& destination_root, const std::filesystem::path& target_root,
    std::string_view volume_id, bool include_review, const SacredPaths* sacred_paths,
    const structure_profile::StructureProfile* profile);

}  // namespace zorvin::planner
