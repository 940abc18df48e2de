// The paths of the findings the command layer has handed to the page in this
// session: the only files whose thumbnails the shell shows. `get_findings`
// adds every path of each finding it answers with; nothing is ever taken out
// before the process ends. Paths are kept and compared byte for byte, so a
// second spelling of a path is not in the set. Safe from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "zorvin/planning/review.hpp"

namespace zorvin::desktop {

class FindingPaths {
  public:
    /// Adds the canonical, member and actionable paths of every finding.
    void add(const std::vector<review::ReviewFinding>& findings);
    bool contains(std::string_view path) const;

  private:
    mutable std::mutex mutex_;
    std::unordered_set<std::string> paths_;
};

}  // namespace zorvin::desktop
