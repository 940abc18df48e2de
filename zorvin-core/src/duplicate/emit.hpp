// Turns one group of equal-content nodes into a cluster with its edges: the
// step every exact detector shares after it has its hash groups.
#pragma once

#include <span>
#include <string>

#include "duplicate/member_status.hpp"
#include "zorvin/duplicate.hpp"

namespace zorvin::duplicate::detail {

// Which detector made the group: fixes the texts of the cluster and edges.
enum class GroupOrigin {
    Hashed,            // the scan's whole-content hash
    ConfirmedSampled,  // whole-content hashes computed because the scan's was sampled
    Candidate,         // targeted hashing of a size candidate group
};

// Chooses the keeper, collapses siblings (their status read through
// `status`) and, when two members remain, appends the cluster and its edges
// to `result` and counts them.
void emit_group(DuplicateDetectionResult& result, std::span<const graph::FileNode* const> members,
                const std::string& hash, GroupOrigin origin, const apfs_clone::CloneProbe& clones,
                MemberStatus& status);

// Counts the cluster just appended to `result` (its members, protection and
// the bytes its collapse found reclaimable).
void count_cluster(DuplicateDetectionResult& result, const CollapseResult& collapse);

// Warning events of the detectors.
void warn(std::string message, const std::filesystem::path& path);

}  // namespace zorvin::duplicate::detail
