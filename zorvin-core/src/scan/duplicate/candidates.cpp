// Size candidates for scans that did not hash, and their targeted confirmation.
#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>

#include "base/saturating.hpp"
#include "scan/duplicate/emit.hpp"
#include "scan/duplicate/hash_groups.hpp"

namespace zorvin::duplicate {
namespace {

// The extension stays empty when grouping by size alone, so files of equal size then share one key
// whatever their extensions.
struct SizeKey {
    std::uint64_t size;
    std::string extension;
    friend auto operator<=>(const SizeKey&, const SizeKey&) = default;
};

// Groups of equal potential bytes keep the order in which their key was first
// seen, so a scan of the same tree gives the same order.
std::vector<CandidateDuplicateGroup> group_by_size(
    std::span<const graph::FileNode> nodes, const std::unordered_set<std::string>& exclude,
    std::string_view method, bool (*takes_part)(const graph::FileNode&, std::uint64_t),
    std::uint64_t min_bytes, bool by_extension, std::uint64_t max_group) {
    // Holds positions in `groups` rather than references, which would dangle when the vector
    // grows.
    std::map<SizeKey, std::size_t> index;
    std::vector<CandidateDuplicateGroup> groups;
    for (const graph::FileNode& node : nodes) {
        // The extension is dereferenced below without a check, so with `by_extension` set,
        // `takes_part` must turn away nodes that have none, as `sized_with_extension` does.
        if (exclude.contains(node.id.value) || !takes_part(node, min_bytes)) {
            continue;
        }
        SizeKey key{node.size, by_extension ? std::string(*node.extension) : std::string()};
        // The current size is the position a new group will take; for a known key the stored
        // position is kept.
        auto [it, inserted] = index.try_emplace(key, groups.size());
        if (inserted) {
            groups.push_back({std::string(method), key.extension, {}, node.size, 0, false});
        }
        CandidateDuplicateGroup& group = groups[it->second];
        group.member_paths.push_back(node.relative_path);
        ++group.file_count;
        group.contains_sacred = group.contains_sacred || node.is_sacred;
    }
    // Oversized groups are dropped whole, not cut down to `max_group`. Erasing shifts the
    // positions, so `index` must not be used after this.
    std::erase_if(groups, [&](const CandidateDuplicateGroup& group) {
        return group.file_count < 2 || group.file_count > max_group;
    });
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return a.potential_bytes() > b.potential_bytes();
    });
    return groups;
}

bool sized_with_extension(const graph::FileNode& node, std::uint64_t min_bytes) {
    return node.size >= min_bytes && node.extension && !node.extension->empty();
}

bool every_node(const graph::FileNode&, std::uint64_t) {
    return true;
}

}  // namespace

std::uint64_t CandidateDuplicateGroup::potential_bytes() const {
    // One copy has to stay, so three files of 10 bytes give 20. The zero check keeps the
    // subtraction from going below zero.
    return file_count == 0 ? 0 : zorvin::saturating::mul(size_bytes, file_count - 1);
}

// Gives the ids in the form the detectors take as `exclude`; an id found in several clusters
// appears once.
std::unordered_set<std::string> clustered_ids(std::span<const graph::ClusterNode> clusters) {
    std::unordered_set<std::string> ids;
    for (const graph::ClusterNode& cluster : clusters) {
        for (const graph::NodeId& member : cluster.members) {
            ids.insert(member.value);
        }
    }
    return ids;
}

SizeCandidates detect_size_candidates(std::span<const graph::FileNode> nodes,
                                      std::uint64_t min_bytes, std::uint64_t max_group,
                                      const std::unordered_set<std::string>& exclude) {
    SizeCandidates out;
    out.groups = group_by_size(nodes, exclude, "size_extension", sized_with_extension, min_bytes,
                               true, max_group);
    // The totals cover only the groups that passed the limits, and the byte sum stops at its
    // maximum instead of wrapping.
    for (const CandidateDuplicateGroup& group : out.groups) {
        ++out.stats.groups;
        out.stats.total_files += group.file_count;
        out.stats.potential_bytes =
            zorvin::saturating::add(out.stats.potential_bytes, group.potential_bytes());
    }
    return out;
}

std::vector<CandidateDuplicateGroup> detect_size_candidates_exhaustive(
    std::span<const graph::FileNode> nodes, const std::unordered_set<std::string>& exclude) {
    // With no size floor, empty files form a group too, with 0 potential bytes, and the largest
    // possible limit means no group is dropped for its size.
    return group_by_size(nodes, exclude, "size_exhaustive", every_node, 0, false,
                         std::numeric_limits<std::uint64_t>::max());
}

ConfirmedCandidateResult confirm_candidates_with_hash(
    std::span<const CandidateDuplicateGroup> groups, std::span<const graph::FileNode> nodes,
    const apfs_clone::CloneProbe& clones) {
    // The keys are views of the nodes' own paths, so `nodes` must outlive the map. If two nodes
    // share a path, the later one is used.
    std::unordered_map<std::string_view, const graph::FileNode*> by_path;
    for (const graph::FileNode& node : nodes) {
        by_path.insert_or_assign(node.relative_path, &node);
    }
    ConfirmedCandidateResult out;
    // Counts the groups handed in, including those skipped below for having too few members.
    out.hashed_candidate_groups = groups.size();
    detail::ExactGroups found;
    detail::MemberStatus status;
    for (const CandidateDuplicateGroup& group : groups) {
        // Uses the group's own count, so paths that find no node are still counted as considered.
        found.nodes_considered += group.file_count;
        std::vector<const graph::FileNode*> members;
        for (const std::string& path : group.member_paths) {
            if (auto it = by_path.find(path); it != by_path.end()) {
                members.push_back(it->second);
            }
        }
        if (members.size() < 2) {
            continue;
        }
        // Equal size is only a hint, so each group is split again by hash: four members hashing to
        // A, A, B and C confirm one group of two, and the other two drop out.
        for (const auto& bucket : detail::rehash_in_full(members, "candidate hash failed for ")) {
            if (bucket.members.size() >= 2) {
                detail::add_group(found, bucket.members, bucket.hash,
                                  detail::GroupOrigin::Candidate, clones, status);
            }
        }
    }
    out.result = detail::to_result(found);
    // These repeat the totals of the finished result, so they can only be filled in after the
    // conversion above.
    out.confirmed_groups = out.result.groups;
    out.confirmed_files = out.result.total_files;
    out.confirmed_bytes = out.result.space_recoverable_bytes;
    return out;
}

}  // namespace zorvin::duplicate
