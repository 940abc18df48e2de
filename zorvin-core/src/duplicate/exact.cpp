// Exact duplicates among the nodes of a full scan, by content hash.
#include <algorithm>

#include "duplicate/emit.hpp"
#include "duplicate/hash_groups.hpp"
#include "zorvin/fingerprint.hpp"
#include "zorvin/paths.hpp"

namespace zorvin::duplicate {

// Groups of one are returned too, so the caller must filter by size. Members whose whole contents
// hash to A, A and B give a group of two and a group of one.
std::vector<detail::HashGroup> detail::rehash_in_full(
    const std::vector<const graph::FileNode*>& members, std::string_view failure) {
    // Reserved, so the hashes the grouper points at never move.
    std::vector<OptionalHashText> hashes;
    hashes.reserve(members.size());
    HashGrouper grouper(members.size());
    for (const graph::FileNode* node : members) {
        auto hash = fingerprint::full_blake3(node->path);
        if (!hash) {
            warn(std::string(failure) + paths::display(node->path) + ": " + hash.error().message(),
                 node->path);
            // An unreadable member belongs to no group, so it is never reported as a duplicate on
            // the strength of its sampled hash.
            continue;
        }
        hashes.emplace_back(*hash);
        grouper.add(hashes.back(), node);
    }
    return grouper.groups(1).groups;
}

// The grouper and the groups hold pointers into `nodes`, which must stay in place until this
// returns.
DuplicateDetectionResult detect_exact_duplicates(std::span<const graph::FileNode> nodes,
                                                 const apfs_clone::CloneProbe& clones) {
    DuplicateDetectionResult result;
    result.nodes_considered = nodes.size();
    detail::HashGrouper grouper(nodes.size());
    for (const graph::FileNode& node : nodes) {
        if (node.blake3_hash) {
            grouper.add(node.blake3_hash, &node);
        }
    }
    // Asking for two members leaves single files out of the groups, but `distinct` still counts
    // their hashes.
    const detail::HashGrouper::Grouped grouped = grouper.groups(2);
    result.distinct_hashes = grouped.distinct;
    // At most one edge per member but its group's keeper.
    std::size_t edges = 0;
    for (const detail::HashGroup& group : grouped.groups) {
        // Each group has at least two members, so this cannot wrap. Groups of 3 and 2 reserve 2 +
        // 1 = 3 edges.
        edges += group.members.size() - 1;
    }
    result.edges.reserve(edges);
    result.clusters.reserve(grouped.groups.size());
    detail::MemberStatus status;
    for (const detail::HashGroup& group : grouped.groups) {
        // One sampled member is enough to send the whole group through full hashing.
        bool sampled = std::any_of(group.members.begin(), group.members.end(),
                                   [](const auto* node) { return node->blake3_hash_is_sampled; });
        if (!sampled) {
            detail::emit_group(result, group.members, group.hash, detail::GroupOrigin::Hashed,
                               clones, status);
            continue;
        }
        // Equal sampled hashes only suggest equal contents: compare whole contents.
        for (const auto& confirmed :
             detail::rehash_in_full(group.members, "full-hash confirmation failed for ")) {
            // One sampled group can split into several clusters or none: full hashes A, A, B, B
            // give two, and A, B give none.
            if (confirmed.members.size() >= 2) {
                detail::emit_group(result, confirmed.members, confirmed.hash,
                                   detail::GroupOrigin::ConfirmedSampled, clones, status);
            }
        }
    }
    return result;
}

}  // namespace zorvin::duplicate
