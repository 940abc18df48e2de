// The organiser: the deterministic, advisory organisation plan of a finished
// scan (records in organization_plan.hpp). Every classified file and project
// folder gets one outcome: a placement suggestion in the suggested folder
// tree, or an entry among the things to clean up, review, preserve, block or
// leave as unknown. Loose files the classifier left alone get a soft type
// pack from the folder-layout profile. Nothing is moved: the structure plan
// (structure_plan.hpp) turns approved suggestions into moves.
//
// Pure functions of their inputs and the clock (plus a fresh run id); no file
// is read. Safe from any thread.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvin/graph/classifier.hpp"
#include "zorvin/graph/graph.hpp"
#include "zorvin/scan/census.hpp"
#include "zorvin/structure/organization_plan.hpp"
#include "zorvin/structure/structure_profile.hpp"

namespace zorvin::organize {

// The whole plan. Nodes are taken in the order given; `census` is accepted
// for the callers' sake and not read; `target_root` is the folder organised
// (as text, a trailing "/" allowed). Nodes under a quarantine folder are
// left out of every list. Never fails.
//
// A file gets the first outcome that applies: protected -> blocked; under an
// operator taxonomy (structure_rule.hpp) -> preserved; an OS lint name
// (.DS_Store, Thumbs.db, .localized, desktop.ini, "._*") -> cleanup; an
// Archive Project modified within 30 days -> preserved as Working Set; else
// by its classification. A directory: protected, operator taxonomy, then
// only the outermost project folders, suggested whole under
// /code/{active,archive}/<name> (nested ones are rolled up and counted),
// security-sensitive blocked, suspected sent to review, unknown. Then the
// soft type pack places files nothing else claimed (a packed file leaves the
// unknown list), and the caveats, the folder tree and its summary follow.
OrganizationPlan generate_organization_plan_with_profile(
    std::span<const graph::FileNode> file_nodes, std::span<const graph::DirectoryNode> dir_nodes,
    const census::CensusReport& census, std::string_view target_root,
    const structure_profile::StructureProfile& profile);

// A suggestion for the node: its path text, the classification's label, the
// assessment's confidence and a copy of its evidence (0.0 and none without
// an assessment), no blocked reason.
Suggestion suggestion_for(const graph::FileNode& node, classifier::Classification classification,
                          std::string location, ActionEligibility eligibility);
Suggestion suggestion_for_directory(const graph::DirectoryNode& node,
                                    classifier::Classification classification, std::string location,
                                    ActionEligibility eligibility);

// ASCII letters, digits, "_", "-" and "." kept, every other character (a
// UTF-8 sequence counts once; non-ASCII letters included) becomes "-", then
// "-" trimmed at both ends. A result of
// "." or ".." would name the folder itself or its parent once joined into a
// target, so it becomes empty too. May be empty.
std::string safe_dir_name(std::string_view name);

// The node's parent folder below `root` as safe names joined by "/": ""
// directly in the root; the whole parent when the node is not under it.
std::string relative_parent_path(const std::filesystem::path& path, std::string_view root);

// "/code/<kind>/<relative parent>" ("/code/<kind>" directly in the root).
std::string suggest_project_location(const std::filesystem::path& path, std::string_view kind,
                                     std::string_view root);
// "/backups/<relative parent>", or "/backups/mirrors/..." for kind "mirror".
std::string suggest_backup_location(const std::filesystem::path& path, std::string_view kind,
                                    std::string_view root);
// "/code/<kind>/<safe final name>" ("unknown-project" without a name).
std::string suggest_project_dir_location(const std::filesystem::path& dir, std::string_view kind);

// True when the path lies directly in the root: relative to it a single name
// ("." and ".." ignored), or as text the root, "/" and a name without "/".
// `root` has no trailing "/".
bool lies_directly_in(const std::filesystem::path& path, std::string_view root);

// Approve suggestions from the profile for files that a glob or date-bucket
// rule matches or that lie directly in `target_root`; protected files and
// files already in a known layout are skipped. Confidence 0.75, one
// "soft-pack:<category>→<folder>" evidence atom each.
std::vector<Suggestion> soft_pack_suggestions_from_nodes(
    std::span<const graph::FileNode> file_nodes, std::string_view target_root,
    const structure_profile::StructureProfile& profile);

}  // namespace zorvin::organize
