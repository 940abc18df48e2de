// Exact duplicates among the nodes of a full scan, by content hash.
#include <algorithm>

#include "scan/duplicate/emit.hpp"
#include "scan/duplicate/hash_groups.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::duplicate {

// The grouper stores only indices into `members` and looks each hash up in `hashes`, so both must
// stay unchanged until the groups are made.
std::vector<detail::NodeGroup> detail::rehash_in_full(
    const std::vector<const graph::FileNode*>& members, std::string_view failure,
    std::vector<HeldWarning>* held) {
    // By place in `members`: a member that cannot be read keeps no hash.
    std::vector<OptionalHashText> hashes(members.size());
    HashGrouper grouper(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const graph::FileNode& node = *members[i];
        auto hash = fingerprint::full_blake3(node.path);
        if (!hash) {
            std::string message =
                std::string(failure) + paths::display(node.path) + ": " + hash.error().message();
            if (held)
                held->push_back({std::move(message), node.path});
            else
                warn(std::move(message), node.path);
            // The hash stays empty and the index is never added, as the grouper requires a present
            // hash.
            continue;
        }
        hashes[i] = *hash;
        grouper.add(hashes[i], std::uint32_t(i));
    }
    std::vector<NodeGroup> out;
    // A minimum of 1 also returns members that match no other, so callers must check group sizes
    // themselves. The temporary result lives until the loop ends, which makes moving out of its
    // groups valid.
    for (HashGroup& group :
         grouper.groups(1, [&](std::uint32_t i) -> const OptionalHashText& { return hashes[i]; })
             .groups) {
        NodeGroup& nodes = out.emplace_back(std::move(group.hash));
        for (std::uint32_t i : group.items) {
            nodes.members.push_back(members[i]);
        }
    }
    return out;
}

detail::ExactGroups detail::find_exact_groups(std::span<const graph::FileNode> nodes,
                                              const apfs_clone::CloneProbe& clones) {
    ExactGroups found;
    found.nodes_considered = nodes.size();
    std::vector<HashGroup> groups;
    {
        HashGrouper grouper(nodes.size());
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            // Nodes without a hash cannot be grouped, though they still count in
            // `nodes_considered`.
            if (nodes[i].blake3_hash) {
                grouper.add(nodes[i].blake3_hash, std::uint32_t(i));
            }
        }
        // A minimum of 2 drops hashes seen once, but `distinct` still counts them: hashes A, A, B
        // give one group and 2 distinct.
        HashGrouper::Grouped grouped = grouper.groups(
            2, [&](std::uint32_t i) -> const OptionalHashText& { return nodes[i].blake3_hash; });
        found.distinct_hashes = grouped.distinct;
        groups = std::move(grouped.groups);
    }
    // An upper bound for the kept list, since confirmation and collapse can only remove members.
    std::size_t grouped_nodes = 0;
    for (const HashGroup& group : groups) {
        grouped_nodes += group.items.size();
    }
    found.kept.reserve(grouped_nodes);
    MemberStatus status;
    std::vector<const graph::FileNode*> members;
    for (HashGroup& group : groups) {
        members.clear();
        for (std::uint32_t i : group.items) {
            // Points into `nodes`, so the returned groups are usable only while the caller's nodes
            // stay in place.
            members.push_back(&nodes[i]);
        }
        group.items = {};
        // One sampled hash is enough to send the whole group to full hashing.
        bool sampled = std::any_of(members.begin(), members.end(),
                                   [](const auto* node) { return node->blake3_hash_is_sampled; });
        if (!sampled) {
            add_group(found, members, group.hash, GroupOrigin::Hashed, clones, status);
            continue;
        }
        // Equal sampled hashes only suggest equal contents: compare whole contents.
        for (const NodeGroup& confirmed :
             rehash_in_full(members, "full-hash confirmation failed for ", &found.warnings)) {
            // Confirmation can split a group: three sampled matches with contents X, X, Y come
            // back as a pair and a single, and only the pair is added, under its full hash.
            if (confirmed.members.size() >= 2) {
                add_group(found, confirmed.members, confirmed.hash, GroupOrigin::ConfirmedSampled,
                          clones, status);
            }
        }
    }
    return found;
}

DuplicateDetectionResult detect_exact_duplicates(std::span<const graph::FileNode> nodes,
                                                 const apfs_clone::CloneProbe& clones) {
    const detail::ExactGroups found = detail::find_exact_groups(nodes, clones);
    // The search only holds its warnings, so they must be given here, before `found` goes away.
    detail::give_warnings(found);
    return detail::to_result(found);
}

}  // namespace zorvin::duplicate
