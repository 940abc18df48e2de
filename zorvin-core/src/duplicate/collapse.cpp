// Hard-link and clone siblings share their data with the keeper or with each
// other: removing one frees nothing, so they leave the group.
#include <algorithm>
#include <set>
#include <utility>

#include "platform/file_facts.hpp"
#include "saturating.hpp"
#include "zorvin/duplicate.hpp"
#include "zorvin/paths.hpp"

namespace zorvin::duplicate {

CollapseResult collapse_hardlink_siblings(std::span<const graph::FileNode* const> members,
                                          const graph::NodeId& keeper_id,
                                          const apfs_clone::CloneProbe& clones) {
    std::vector<const graph::FileNode*> order(members.begin(), members.end());
    std::stable_sort(order.begin(), order.end(), [&](const auto* a, const auto* b) {
        bool a_keeper = a->id == keeper_id;
        bool b_keeper = b->id == keeper_id;
        if (a_keeper != b_keeper) {
            return a_keeper;
        }
        return !a_keeper && paths::compare(a->path, b->path) < 0;
    });

    CollapseResult out;
    std::set<std::pair<std::uint64_t, std::uint64_t>> inodes;
    std::set<apfs_clone::CloneIdentity> families;
    for (const graph::FileNode* member : order) {
        if (auto facts = platform::file_facts(member->path)) {
            if (!inodes.insert({facts->device, facts->inode}).second) {
                ++out.hardlink_siblings;
                continue;
            }
        }
        if (auto family = clones(member->path)) {
            if (!families.insert(*family).second) {
                ++out.clone_siblings;
                continue;
            }
        }
        if (member->id != keeper_id) {
            out.reclaimable_bytes = zorvin::saturating::add(out.reclaimable_bytes, member->size);
        }
        out.kept.push_back(member);
    }
    return out;
}

}  // namespace zorvin::duplicate
