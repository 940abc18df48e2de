/*
 * Marks file nodes as sacred when a folder above them is sacred under the given configuration. For
 * each node the walk climbs from the parent folder towards the scan root and stops at the nearest
 * match, which is recorded in the node's provenance. A node's own path is not tested here.
 */
#include <algorithm>

#include "zorvin/paths.hpp"
#include "zorvin/pipeline.hpp"

namespace zorvin::pipeline {
namespace {

void mark_inherited(graph::FileNode& node, const std::filesystem::path& ancestor) {
    using assessment::SacredReason;
    node.is_sacred = true;
    std::string from = paths::display(ancestor);
    if (!node.sacred_provenance) {
        node.sacred_provenance =
            assessment::SacredProvenance{{SacredReason::InheritedFromAncestor}, {}, from};
        return;
    }
    // Reasons already present are kept, and the inherited one is added at most once, so a repeated
    // run leaves the node unchanged.
    auto& provenance = *node.sacred_provenance;
    if (std::find(provenance.reasons.begin(), provenance.reasons.end(),
                  SacredReason::InheritedFromAncestor) == provenance.reasons.end()) {
        provenance.reasons.push_back(SacredReason::InheritedFromAncestor);
    }
    // An ancestor recorded earlier wins over the one just found.
    if (!provenance.inherited_from) {
        provenance.inherited_from = from;
    }
}

}  // namespace

void propagate_sacred_inheritance(std::vector<graph::FileNode>& nodes,
                                  const std::filesystem::path& root,
                                  const policy::SacredPathConfig& sacred_paths) {
    // "/scan/root/" and "/scan/root" name the same root.
    const std::filesystem::path stop =
        root.has_filename() || !root.has_relative_path() ? root : root.parent_path();
    for (graph::FileNode& node : nodes) {
        std::filesystem::path dir = node.path;
        // Ends at "/" or at an empty path, so a node outside the root still terminates.
        while (dir.has_relative_path() && dir != dir.parent_path()) {
            dir = dir.parent_path();
            if (policy::is_sacred_path(dir, sacred_paths)) {
                mark_inherited(node, dir);
                break;
            }
            // Directories above the root are not the scan's to judge.
            if (paths::compare(dir, stop) == 0) {
                break;
            }
        }
    }
}

}  // namespace zorvin::pipeline
