/*
 * Records each group of equal-content nodes compactly, then expands those records into clusters
 * and edges on demand. `add_group` picks the keeper, collapses siblings and appends the survivors
 * to one shared list; the group's record holds only where its run starts and how long it is. The
 * keeper opens that run, so the cluster and edge builders find it by index without searching. They
 * only read the groups, so they can work through them one at a time once the groups are added. The
 * list borrows its node pointers, so the nodes must outlive it.
 */
#include "scan/duplicate/emit.hpp"

#include <algorithm>

#include "base/saturating.hpp"
#include "zorvin/base/diag.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/graph/assessment.hpp"

namespace zorvin::duplicate::detail {
namespace {

using assessment::DecisionSource;
using assessment::EvidenceKind;

// Starts with a space and closes its own bracket, so callers append it directly. Two hard links
// and one clone give " (2 hardlink + 1 APFS clone sibling(s) excluded: 0 bytes reclaimable)"; with
// neither, the text is empty.
std::string sibling_note(const ExactGroup& group) {
    std::uint64_t h = group.hardlink_siblings;
    std::uint64_t c = group.clone_siblings;
    constexpr std::string_view kTail = " sibling(s) excluded: 0 bytes reclaimable)";
    if (h > 0 && c > 0) {
        return " (" + std::to_string(h) + " hardlink + " + std::to_string(c) + " APFS clone" +
               std::string(kTail);
    }
    if (h > 0) {
        return " (" + std::to_string(h) + " hardlink" + std::string(kTail);
    }
    if (c > 0) {
        return " (" + std::to_string(c) + " APFS clone" + std::string(kTail);
    }
    return {};
}

// What each edge's one piece of evidence starts with; the hash follows.
std::string_view edge_evidence_head(GroupOrigin origin) {
    return origin == GroupOrigin::Hashed ? "blake3:" : "confirmed_blake3:";
}

struct GroupTexts {
    std::string rationale;
    std::string evidence_value;
    std::string assessment_rationale;
};

// The rationale carries the full hash for every origin, while the assessment rationale shortens it
// to eight characters. The evidence value is full only for `Hashed`.
GroupTexts texts_for(const ExactGroup& group) {
    const std::string& hash = group.hash;
    const std::string note = sibling_note(group);
    std::string hash8 = hash.substr(0, 8);
    std::string count = std::to_string(group.count);
    switch (group.origin) {
        case GroupOrigin::Hashed:
            return {"blake3 exact match: " + hash + note, "blake3:" + hash,
                    "Exact duplicate cluster: " + count + " files, blake3 " + hash8 + note};
        case GroupOrigin::ConfirmedSampled:
            return {"confirmed full-hash exact match: " + hash + note,
                    "confirmed full hash: " + hash8,
                    "Exact duplicate cluster: " + count + " files, confirmed full hash " + hash8 +
                        note};
        case GroupOrigin::Candidate:
            return {"candidate confirmed via blake3: " + hash + note,
                    "candidate confirmed via blake3: " + hash8,
                    "Confirmed duplicate: " + count + " files, blake3 " + hash8 + note};
    }
    // Reached only by a value outside the enumerators.
    return {};
}

}  // namespace

void add_group(ExactGroups& found, std::span<const graph::FileNode* const> members,
               const std::string& hash, GroupOrigin origin, const apfs_clone::CloneProbe& clones,
               MemberStatus& status) {
    // Reads the first member unconditionally, so `members` must not be empty.
    const graph::FileNode& keeper = choose_keeper(members);
    CollapseResult collapse = collapse_siblings(members, keeper.id, clones, status);
    // Removing a copy would free nothing here, so the group leaves no trace: its sibling counts
    // are dropped too.
    if (collapse.kept.size() < 2) {
        return;
    }
    // Looks at the members before the collapse, so a sacred one that was left out as a sibling
    // still marks the group.
    bool contains_sacred = std::any_of(members.begin(), members.end(),
                                       [](const graph::FileNode* node) { return node->is_sacred; });
    // Must come before the insert below, because `first` is the list's size at this moment. With 5
    // nodes already kept and 3 new ones, the group gets first 5 and count 3, and the next group
    // starts at 8.
    found.groups.push_back({hash, origin, std::uint32_t(found.kept.size()),
                            std::uint32_t(collapse.kept.size()), collapse.hardlink_siblings,
                            collapse.clone_siblings, contains_sacred});
    found.kept.insert(found.kept.end(), collapse.kept.begin(), collapse.kept.end());
    count_cluster(found, collapse, contains_sacred);
}

graph::ClusterNode cluster_without_members(const ExactGroups& found, std::size_t g) {
    const ExactGroup& group = found.groups[g];
    GroupTexts texts = texts_for(group);
    graph::ClusterNode cluster =
        graph::make_cluster(graph::ClusterType::ExactDuplicate, {}, 1.0, texts.rationale);
    cluster.canonical = found.kept[group.first]->id;
    cluster.contains_sacred = group.contains_sacred;
    // A sacred group keeps full classification confidence but has no action confidence at all.
    cluster.assessment = assessment::NodeAssessment{
        .classification = classifier::Classification::Unknown,
        .classification_confidence = 1.0,
        .action_confidence = group.contains_sacred ? std::nullopt : std::optional<double>(1.0),
        .source = DecisionSource::DeterministicGraph,
        .evidence = {{EvidenceKind::DuplicateSignal, texts.evidence_value, 1.0,
                      DecisionSource::DeterministicGraph}},
        .rationale = texts.assessment_rationale,
    };
    return cluster;
}

// Appends without clearing, so `cluster` must arrive with no members. The keeper is listed first.
void add_members(const ExactGroups& found, std::size_t g, graph::ClusterNode& cluster) {
    const ExactGroup& group = found.groups[g];
    cluster.members.reserve(group.count);
    for (std::size_t k = 0; k < group.count; ++k) {
        cluster.members.push_back(found.kept[group.first + k]->id);
    }
}

// `place` indexes the whole kept list, not the group; passing the keeper's own place would link it
// to itself.
void assign_edge(graph::Edge& edge, const ExactGroups& found, std::size_t g, std::size_t place) {
    const ExactGroup& group = found.groups[g];
    edge.source = found.kept[place]->id;
    edge.target = found.kept[group.first]->id;
    edge.edge_type = graph::EdgeType::ExactDuplicateOf;
    edge.weight = assessment::clamp_unit(1.0);
    // Keeps an existing first string, so an edge reused for many places writes into the same
    // buffer.
    edge.evidence.resize(1);
    edge.evidence.front().assign(edge_evidence_head(group.origin));
    edge.evidence.front().append(group.hash);
}

DuplicateDetectionResult to_result(const ExactGroups& found) {
    DuplicateDetectionResult result;
    // Copies just the counters, the base that both types share.
    static_cast<DuplicateCounters&>(result) = found;
    result.clusters.reserve(found.groups.size());
    // One edge from each copy to the keeper: a group of n copies says all it
    // has to say in n - 1 edges, where an edge per pair would grow with the
    // square of the group (thousands of empty files are common).
    result.edges.reserve(found.kept.size() - found.groups.size());
    for (std::size_t g = 0; g < found.groups.size(); ++g) {
        const ExactGroup& group = found.groups[g];
        // Skips the keeper: first 5 and count 3 give edges from places 6 and 7. Each group thus
        // adds count - 1 edges, which sums to the reserved size.
        for (std::size_t place = group.first + 1; place < group.first + group.count; ++place) {
            assign_edge(result.edges.emplace_back(), found, g, place);
        }
        add_members(found, g, result.clusters.emplace_back(cluster_without_members(found, g)));
    }
    return result;
}

// The file total includes the keeper but the bytes do not: a keeper with two independent 10-byte
// copies adds 3 files and 20 bytes.
void count_cluster(DuplicateCounters& counters, const CollapseResult& collapse,
                   bool contains_sacred) {
    ++counters.groups;
    counters.total_files += collapse.kept.size();
    counters.space_recoverable_bytes =
        zorvin::saturating::add(counters.space_recoverable_bytes, collapse.reclaimable_bytes);
    if (contains_sacred) {
        ++counters.sacred_clusters;
    }
}

void warn(std::string message, const std::filesystem::path& path) {
    diag::emit(diag::Level::Warn, "zorvin_core::duplicate", message,
               {{"path", paths::display(path)}});
}

// Leaves the held warnings in place, so a second call would emit them again.
void give_warnings(const ExactGroups& found) {
    for (const HeldWarning& warning : found.warnings)
        warn(warning.message, warning.path);
}

}  // namespace zorvin::duplicate::detail
