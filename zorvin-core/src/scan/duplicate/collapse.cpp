// Hard-link and clone siblings share their data with the keeper or with each
// other: removing one frees nothing, so they leave the group.
#include <algorithm>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/saturating.hpp"
#include "scan/duplicate/member_status.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/scan/duplicate.hpp"

namespace zorvin::duplicate {

CollapseResult collapse_hardlink_siblings(std::span<const graph::FileNode* const> members,
                                          const graph::NodeId& keeper_id,
                                          const apfs_clone::CloneProbe& clones) {
    detail::MemberStatus status;
    return detail::collapse_siblings(members, keeper_id, clones, status);
}

CollapseResult detail::collapse_siblings(std::span<const graph::FileNode* const> members,
                                         const graph::NodeId& keeper_id,
                                         const apfs_clone::CloneProbe& clones,
                                         MemberStatus& status) {
    // The keeper first, then the others by path; each side keeps its order
    // where the rule sees no difference.
    std::vector<const graph::FileNode*> order(members.begin(), members.end());
    const auto others =
        std::stable_partition(order.begin(), order.end(),
                              [&](const graph::FileNode* node) { return node->id == keeper_id; });
    std::stable_sort(others, order.end(), [](const graph::FileNode* a, const graph::FileNode* b) {
        return paths::compare(a->path, b->path) < 0;
    });

    CollapseResult out;
    std::set<std::pair<std::uint64_t, std::uint64_t>> inodes;
    std::set<apfs_clone::CloneIdentity> families;
    for (const graph::FileNode* member : order) {
        if (auto facts = status.of(member->path.native())) {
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
