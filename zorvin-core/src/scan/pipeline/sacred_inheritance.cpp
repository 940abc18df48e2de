#include "scan/pipeline/sacred_inheritance.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zorvin/base/paths.hpp"

namespace zorvin::pipeline {
namespace {

void mark_inherited(graph::FileNode& node, const std::string& from) {
    using assessment::SacredReason;
    node.is_sacred = true;
    if (!node.sacred_provenance) {
        node.sacred_provenance =
            assessment::SacredProvenance{{SacredReason::InheritedFromAncestor}, {}, from};
        return;
    }
    auto& provenance = *node.sacred_provenance;
    if (std::find(provenance.reasons.begin(), provenance.reasons.end(),
                  SacredReason::InheritedFromAncestor) == provenance.reasons.end()) {
        provenance.reasons.push_back(SacredReason::InheritedFromAncestor);
    }
    if (!provenance.inherited_from) {
        provenance.inherited_from = from;
    }
}

// The nearest protected directory at or above a directory, up to and
// including the root, worked out once per directory: the files of a scan
// share few directories, and each test of a directory reads its whole path.
class NearestProtected {
  public:
    NearestProtected(const std::filesystem::path& root, const policy::SacredPathConfig& sacred)
        // "/scan/root/" and "/scan/root" name the same root.
        : stop_(root.has_filename() || !root.has_relative_path() ? root : root.parent_path()),
          sacred_(sacred) {}

    // The shown path of the directory found, or none.
    const std::optional<std::string>& at_or_above(const std::filesystem::path& dir) {
        if (auto found = known_.find(dir.native()); found != known_.end()) {
            return found->second;
        }
        std::optional<std::string> nearest;
        if (policy::is_sacred_path(dir, sacred_)) {
            nearest = paths::display(dir);
        } else if (paths::compare(dir, stop_) != 0 && has_parent(dir)) {
            // Directories above the root are not the scan's to judge.
            nearest = at_or_above(dir.parent_path());
        }
        return known_.emplace(dir.native(), std::move(nearest)).first->second;
    }

    static bool has_parent(const std::filesystem::path& path) {
        return path.has_relative_path() && path != path.parent_path();
    }

  private:
    std::filesystem::path stop_;
    const policy::SacredPathConfig& sacred_;
    std::unordered_map<std::string, std::optional<std::string>> known_;
};

}  // namespace

void propagate_sacred_inheritance(std::vector<graph::FileNode>& nodes,
                                  const std::filesystem::path& root,
                                  const policy::SacredPathConfig& sacred_paths) {
    static const std::optional<std::string> none;
    NearestProtected nearest(root, sacred_paths);
    auto above = [&](const graph::FileNode& node) -> const std::optional<std::string>& {
        return NearestProtected::has_parent(node.path)
                   ? nearest.at_or_above(node.path.parent_path())
                   : none;
    };
    // Nodes come in walk order, so most share the directory of the node
    // before: a path made of that directory's text, "/" and a name has the
    // same parent and so the same answer.
    std::string previous_dir;
    const std::optional<std::string>* previous = nullptr;
    for (graph::FileNode& node : nodes) {
        const std::string_view text = node.path.native();
        const std::size_t slash = text.rfind('/');
        const std::optional<std::string>* found = nullptr;
        if (slash == std::string_view::npos || slash + 1 == text.size()) {
            found = &above(node);
        } else {
            const std::string_view dir = text.substr(0, slash);
            if (!previous || dir != previous_dir) {
                previous = &above(node);
                previous_dir = dir;
            }
            found = previous;
        }
        if (*found) {
            mark_inherited(node, **found);
        }
    }
}

}  // namespace zorvin::pipeline
