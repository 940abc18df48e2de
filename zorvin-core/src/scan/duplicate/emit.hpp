// Turns groups of equal-content nodes into clusters with their edges: the
// step every exact detector shares after it has its hash groups. A group is
// held as a few numbers and its kept members' places, so a stage can make
// its cluster and edges a few at a time instead of holding a record of each.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scan/duplicate/hash_groups.hpp"
#include "scan/duplicate/member_status.hpp"
#include "zorvin/scan/duplicate.hpp"

namespace zorvin::duplicate::detail {

// Which detector made the group: fixes the texts of the cluster and edges.
enum class GroupOrigin {
    Hashed,            // the scan's whole-content hash
    ConfirmedSampled,  // whole-content hashes computed because the scan's was sampled
    Candidate,         // targeted hashing of a size candidate group
};

// One group that kept two members after its collapse.
struct ExactGroup {
    std::string hash;
    GroupOrigin origin = GroupOrigin::Hashed;
    std::uint32_t first = 0;  // its keeper's place in ExactGroups::kept, the others follow
    std::uint32_t count = 0;  // kept members
    std::uint64_t hardlink_siblings = 0;
    std::uint64_t clone_siblings = 0;
    bool contains_sacred = false;
};

struct ExactGroups : DuplicateCounters {
    std::vector<ExactGroup> groups;
    std::vector<const graph::FileNode*> kept;  // group by group, keeper first, then by path
    // The warnings of the search, in the order met, for the caller to give
    // (give_warnings) when it reports the search.
    std::vector<HeldWarning> warnings;
};

// Chooses the keeper, collapses siblings (their status read through
// `status`) and, when two members remain, appends the group to `found` and
// counts it.
void add_group(ExactGroups& found, std::span<const graph::FileNode* const> members,
               const std::string& hash, GroupOrigin origin, const apfs_clone::CloneProbe& clones,
               MemberStatus& status);

// Group g's cluster, with a fresh id and its members left out.
graph::ClusterNode cluster_without_members(const ExactGroups& found, std::size_t g);

// The id of member k of group g (the keeper is member 0).
inline std::string_view member_id(const ExactGroups& found, std::size_t g, std::size_t k) {
    return found.kept[found.groups[g].first + k]->id.value;
}

// Fills in the members of `cluster`, group g's.
void add_members(const ExactGroups& found, std::size_t g, graph::ClusterNode& cluster);

// Makes `edge` (whose strings keep their storage) the edge from the kept
// member at `place` in ExactGroups::kept, not a keeper, to its group g's keeper.
void assign_edge(graph::Edge& edge, const ExactGroups& found, std::size_t g, std::size_t place);

// Every cluster with its members, and its edges after it.
DuplicateDetectionResult to_result(const ExactGroups& found);

// The exact groups of a full scan's nodes (see detect_exact_duplicates), its
// warnings held.
ExactGroups find_exact_groups(std::span<const graph::FileNode> nodes,
                              const apfs_clone::CloneProbe& clones = apfs_clone::clone_identity);

// Counts a cluster of the collapse's kept members (its protection given).
void count_cluster(DuplicateCounters& counters, const CollapseResult& collapse,
                   bool contains_sacred);

// Warning events of the detectors.
void warn(std::string message, const std::filesystem::path& path);

// Gives the warnings held in `found`, in their order.
void give_warnings(const ExactGroups& found);

}  // namespace zorvin::duplicate::detail
