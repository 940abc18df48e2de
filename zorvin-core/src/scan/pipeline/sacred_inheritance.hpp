// Sacred inheritance: the nodes below a protected directory are protected
// too. Run by the driver over the new file nodes, before any stage.
#pragma once

#include <filesystem>
#include <vector>

#include "zorvin/graph/graph.hpp"
#include "zorvin/policy/policy.hpp"

namespace zorvin::pipeline {

// Marks every node below a protected directory (its parents tested up to
// and including `root`, a trailing "/" on it ignored, the nearest match
// winning) sacred, with the reason InheritedFromAncestor and that directory
// as `inherited_from` unless one is recorded already.
void propagate_sacred_inheritance(std::vector<graph::FileNode>& nodes,
                                  const std::filesystem::path& root,
                                  const policy::SacredPathConfig& sacred_paths);

}  // namespace zorvin::pipeline
