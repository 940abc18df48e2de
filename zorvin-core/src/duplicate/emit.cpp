/*
 * Records one group of equal-content nodes in the detection result. emit_group picks a keeper, has
 * the siblings collapsed, and stops without touching the result if fewer than two members remain.
 * Otherwise it builds the wording for the group's origin, appends the edges and the cluster, and
 * ends with count_cluster. That last step reads the newest cluster back from the result, so it has
 * to run after the append.
 */
#include "duplicate/emit.hpp"

#include <algorithm>

#include "saturating.hpp"
#include "zorvin/assessment.hpp"
#include "zorvin/diag.hpp"
#include "zorvin/paths.hpp"

namespace zorvin::duplicate::detail {
namespace {

using assessment::DecisionSource;
using assessment::EvidenceKind;

// The result is glued onto the end of another text, hence the leading space and the empty string
// when nothing was excluded. With 2 hard links and 1 clone it reads " (2 hardlink + 1 APFS clone
// sibling(s) excluded: 0 bytes reclaimable)".
std::string sibling_note(const CollapseResult& collapse) {
    std::uint64_t h = collapse.hardlink_siblings;
    std::uint64_t c = collapse.clone_siblings;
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

struct GroupTexts {
    std::string edge_evidence;
    std::string rationale;
    std::string evidence_value;
    std::string assessment_rationale;
};

// `n` is the number of members left after collapsing, so the excluded siblings appear in `note`
// and not in the file count. The short hash is for reading only; the edge evidence carries the
// full one.
GroupTexts texts_for(GroupOrigin origin, const std::string& hash, std::size_t n,
                     const std::string& note) {
    std::string hash8 = hash.substr(0, 8);
    std::string count = std::to_string(n);
    switch (origin) {
        case GroupOrigin::Hashed:
            return {"blake3:" + hash, "blake3 exact match: " + hash + note, "blake3:" + hash,
                    "Exact duplicate cluster: " + count + " files, blake3 " + hash8 + note};
        case GroupOrigin::ConfirmedSampled:
            return {"confirmed_blake3:" + hash, "confirmed full-hash exact match: " + hash + note,
                    "confirmed full hash: " + hash8,
                    "Exact duplicate cluster: " + count + " files, confirmed full hash " + hash8 +
                        note};
        case GroupOrigin::Candidate:
            return {"confirmed_blake3:" + hash, "candidate confirmed via blake3: " + hash + note,
                    "candidate confirmed via blake3: " + hash8,
                    "Confirmed duplicate: " + count + " files, blake3 " + hash8 + note};
    }
    // Reached only by a value that is none of the enumerators, since each case above returns.
    return {};
}

}  // namespace

void emit_group(DuplicateDetectionResult& result, std::span<const graph::FileNode* const> members,
                const std::string& hash, GroupOrigin origin, const apfs_clone::CloneProbe& clones,
                MemberStatus& status) {
    const graph::FileNode& keeper = choose_keeper(members);
    CollapseResult collapse = collapse_siblings(members, keeper.id, clones, status);
    if (collapse.kept.size() < 2) {
        return;
    }
    // Looks at `members`, not at the collapsed list, so a sacred sibling that was dropped still
    // marks the cluster.
    bool contains_sacred = std::any_of(members.begin(), members.end(),
                                       [](const graph::FileNode* node) { return node->is_sacred; });
    GroupTexts texts = texts_for(origin, hash, collapse.kept.size(), sibling_note(collapse));

    // One edge from each copy to the keeper: a group of n copies says all it
    // has to say in n - 1 edges, where an edge per pair would grow with the
    // square of the group (thousands of empty files are common).
    const auto& kept = collapse.kept;
    // Starting at 1 relies on the collapse putting the keeper first; in any other position it
    // would get an edge to itself.
    for (std::size_t i = 1; i < kept.size(); ++i) {
        result.edges.push_back(graph::make_edge(
            kept[i]->id, keeper.id, graph::EdgeType::ExactDuplicateOf, 1.0, {texts.edge_evidence}));
    }
    std::vector<graph::NodeId> ids;
    ids.reserve(kept.size());
    for (const graph::FileNode* node : kept) {
        ids.push_back(node->id);
    }
    graph::ClusterNode cluster = graph::make_cluster(graph::ClusterType::ExactDuplicate,
                                                     std::move(ids), 1.0, texts.rationale);
    cluster.canonical = keeper.id;
    cluster.contains_sacred = contains_sacred;
    // A group with a sacred member gets no action confidence at all, while the classification
    // confidence stays 1.0 because the contents are equal either way.
    cluster.assessment = assessment::NodeAssessment{
        .classification = classifier::Classification::Unknown,
        .classification_confidence = 1.0,
        .action_confidence = contains_sacred ? std::nullopt : std::optional<double>(1.0),
        .source = DecisionSource::DeterministicGraph,
        .evidence = {{EvidenceKind::DuplicateSignal, texts.evidence_value, 1.0,
                      DecisionSource::DeterministicGraph}},
        .rationale = texts.assessment_rationale,
    };
    result.clusters.push_back(std::move(cluster));
    count_cluster(result, collapse);
}

// `result.clusters` must not be empty, and its last entry must be the one `collapse` belongs to.
// Only kept members are added to the file total.
void count_cluster(DuplicateDetectionResult& result, const CollapseResult& collapse) {
    const graph::ClusterNode& cluster = result.clusters.back();
    ++result.groups;
    result.total_files += cluster.members.size();
    result.space_recoverable_bytes =
        zorvin::saturating::add(result.space_recoverable_bytes, collapse.reclaimable_bytes);
    if (cluster.contains_sacred) {
        ++result.sacred_clusters;
    }
}

void warn(std::string message, const std::filesystem::path& path) {
    diag::emit(diag::Level::Warn, "zorvin_core::duplicate", message,
               {{"path", paths::display(path)}});
}

}  // namespace zorvin::duplicate::detail
