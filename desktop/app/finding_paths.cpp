/*
 * Gathers the paths of findings into one set under a mutex and answers whether a given path was
 * among them.
 */
#include "finding_paths.hpp"

namespace zorvin::desktop {

void FindingPaths::add(const std::vector<review::ReviewFinding>& findings) {
    std::lock_guard lock(mutex_);
    for (const review::ReviewFinding& finding : findings) {
        // A finding may have no canonical path; its member and actionable paths are still added.
        if (finding.canonical_path)
            paths_.insert(finding.canonical_path->native());
        for (const auto& path : finding.member_paths)
            paths_.insert(path.native());
        for (const auto& path : finding.actionable_paths)
            paths_.insert(path.native());
    }
}

bool FindingPaths::contains(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return paths_.contains(std::string(path));
}

}  // namespace zorvin::desktop
