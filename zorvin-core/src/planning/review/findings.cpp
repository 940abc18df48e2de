// Building the open findings: one pass over the clusters, one over the file
// nodes, lookups through hash maps keyed by node id and by review id.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <unordered_map>

#include "base/position_index.hpp"
#include "base/saturating.hpp"
#include "texts.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/planning/review.hpp"
#include "zorvin/structure/structure_profile.hpp"

namespace zorvin::review {
namespace {

using graph::ClusterNode;
using graph::ClusterType;
using graph::FileNode;

// The id of the file node at a position.
struct IdAt {
    const std::vector<FileNode>* nodes;
    std::string_view operator()(std::size_t i) const { return (*nodes)[i].id.value; }
};
using NodeIndex = PositionIndex<IdAt>;

// Holds references, views and pointers into the tables rather than copies, so the tables and the
// bundle text must outlive it. After construction only `claimed` changes, in the serial pass of
// open_findings; the functions that build the findings take the index as const and can read it
// from several threads.
struct Index {
    const std::vector<FileNode>& nodes;
    NodeIndex by_id;
    std::vector<bool> claimed;  // by position in `nodes`
    std::unordered_map<std::string_view, const UserDecision*> decisions;
    std::string_view bundle_id;
    timefmt::UtcInstant now;

    Index(const ReviewTables& tables, std::string_view bundle, timefmt::UtcInstant at)
        : nodes(tables.file_nodes),
          by_id(tables.file_nodes.size(), IdAt{&tables.file_nodes}),
          claimed(tables.file_nodes.size(), false),
          bundle_id(bundle),
          now(at) {
        decisions.reserve(tables.decisions.size());
        // When two decisions carry the same review id, the later one in the table wins: with d1
        // and d2 for one id, the map ends up pointing at d2.
        for (const UserDecision& decision : tables.decisions)
            decisions.insert_or_assign(decision.review_id, &decision);
    }

    // Recovers the position by pointer subtraction, so `node` must point into `nodes` itself; a
    // pointer to a copied node gives undefined behaviour.
    std::size_t position(const FileNode* node) const {
        return static_cast<std::size_t>(node - nodes.data());
    }
    bool open(std::string_view review_id) const {
        const auto found = decisions.find(review_id);
        return leaves_open(found == decisions.end() ? nullptr : found->second);
    }
};

bool path_less(const FileNode* a, const FileNode* b) {
    return paths::compare(a->path, b->path) < 0;
}

// The members as file nodes outside the quarantine, ordered by path, each
// file once (a member may be listed twice, and two listings of one file must
// not become two actions).
std::expected<std::vector<const FileNode*>, ReviewError> member_nodes(const ClusterNode& cluster,
                                                                      const Index& index) {
    std::vector<const FileNode*> members;
    members.reserve(cluster.members.size());
    for (const graph::NodeId& id : cluster.members) {
        // The lookup comes before the quarantine test because the path is known only from the
        // node. A single id without a node therefore fails the whole build instead of shrinking
        // the group unnoticed.
        const std::optional<std::size_t> at = index.by_id.find(id.value);
        if (!at)
            return std::unexpected(
                ReviewError::inconsistent_data(texts::missing_member(cluster.id.value, id.value)));
        if (!in_quarantine(index.nodes[*at].path))
            members.push_back(&index.nodes[*at]);
    }
    // std::unique drops only neighbours, so equal paths must be brought together first. The sort
    // is stable, so of two nodes with one path the one listed first stays: paths [b, a, b] become
    // [a, b, b] and then [a, b].
    std::stable_sort(members.begin(), members.end(), path_less);
    const auto same_file = [](const FileNode* a, const FileNode* b) {
        return paths::compare(a->path, b->path) == 0;
    };
    members.erase(std::unique(members.begin(), members.end(), same_file), members.end());
    return members;
}

// The member the group names as the copy to keep, if it is one of them. A
// canonical id that matches no member names no keeper: acting on such a
// group would quarantine every copy.
const FileNode* canonical_member(const ClusterNode& cluster,
                                 const std::vector<const FileNode*>& members) {
    // Searches the reduced list from member_nodes, matching by id. A canonical copy that lies in
    // quarantine, or that was dropped because an earlier member had the same path, is therefore
    // not found and the result is null.
    const FileNode* canonical = nullptr;
    if (cluster.canonical) {
        for (const FileNode* member : members)
            if (member->id == *cluster.canonical)
                canonical = member;
    }
    return canonical;
}

// A finding that is open, before it is built: what orders the findings, and
// what the finding is made from. Of a duplicate group: the group, its
// members and their canonical copy; of an artifact: the node alone.
struct OpenFinding {
    ReviewFindingKind kind = ReviewFindingKind::ExactDuplicate;
    std::uint64_t recoverable_bytes = 0;
    std::string id;
    // Null for an artifact; queued_from_tables chooses the builder by this pointer, and
    // cluster_finding dereferences it unchecked.
    const ClusterNode* cluster = nullptr;
    std::vector<const FileNode*> members;
    const FileNode* canonical = nullptr;
};

// "cluster:{word}:{cluster}" or "file:{word}:{node}".
std::string review_id(ReviewFindingKind kind, std::string_view subject_id) {
    // The prefix keeps a group and a file apart even when their ids are equal text. The same
    // string is matched against the stored decisions, so changing its form would make answered
    // findings count as open again.
    const bool group =
        kind == ReviewFindingKind::ExactDuplicate || kind == ReviewFindingKind::PerceptualDuplicate;
    return std::string(group ? "cluster:" : "file:") + std::string(identifier_word(kind)) + ":" +
           std::string(subject_id);
}

// With a null `canonical` the first test holds for every member, so each unprotected file passes.
// Callers that must not act without a keeper check for null themselves, as open_findings does
// before it sums the bytes.
bool is_actionable(const FileNode* member, const FileNode* canonical) {
    // A protected file is never offered for quarantine: an answer naming it
    // would make every later plan of this database refused.
    return member != canonical && !member->is_sacred;
}

std::optional<ReviewFindingKind> artifact_kind(const FileNode& node) {
    if (!node.assessment)
        return std::nullopt;
    switch (node.assessment->classification) {
        case classifier::Classification::MigrationArtifact:
            return ReviewFindingKind::MigrationArtifact;
        case classifier::Classification::BackupSnapshot:
            return ReviewFindingKind::BackupArtifact;
        default:
            return std::nullopt;
    }
}

// queue_rows::queue_key spells this same order as text, so the two must change together: among
// findings of one kind, 500 bytes come before 20, and equal bytes fall back to the id.
bool finding_less(const OpenFinding& a, const OpenFinding& b) {
    if (a.kind != b.kind)
        return a.kind < b.kind;
    if (a.recoverable_bytes != b.recoverable_bytes)
        return a.recoverable_bytes > b.recoverable_bytes;
    return a.id < b.id;
}

// The open findings in the order they are given: kind, recoverable bytes
// (descending), review id. Review ids are unique, so the order is total.
std::expected<std::vector<OpenFinding>, ReviewError> open_findings(const ReviewTables& tables,
                                                                   Index& index) {
    // Two passes: groups first, then single files. The order matters, because the file pass reads
    // the claims that the group pass leaves in `index`.
    std::vector<OpenFinding> open;

    // The order decides only which inconsistency is met first.
    std::vector<const ClusterNode*> clusters;
    clusters.reserve(tables.clusters.size());
    for (const ClusterNode& cluster : tables.clusters)
        clusters.push_back(&cluster);
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const auto* a, const auto* b) { return cluster_sort_key(*a, *b) < 0; });
    for (const ClusterNode* cluster : clusters) {
        if (cluster->cluster_type != ClusterType::ExactDuplicate &&
            cluster->cluster_type != ClusterType::PerceptualDuplicate)
            continue;
        if (cluster->members.empty())
            continue;
        std::vector<const FileNode*> members = ZORVIN_TRY(member_nodes(*cluster, index));
        // A group can shrink below two through quarantined or repeated members, and one file alone
        // has no duplicate. Skipping before the claim leaves that file free to appear as an
        // artifact in the second pass.
        if (members.size() < 2)
            continue;
        // Claimed before the check for an answer, so the members of an answered group do not come
        // back as artifact findings of their own.
        for (const FileNode* member : members)
            index.claimed[index.position(member)] = true;
        OpenFinding finding;
        finding.kind = cluster->cluster_type == ClusterType::ExactDuplicate
                           ? ReviewFindingKind::ExactDuplicate
                           : ReviewFindingKind::PerceptualDuplicate;
        finding.id = review_id(finding.kind, cluster->id.value);
        if (!index.open(finding.id))
            continue;
        finding.cluster = cluster;
        finding.canonical = canonical_member(*cluster, members);
        // Without a keeper nothing is counted and the bytes stay 0. With three copies of 10 bytes,
        // one canonical and one protected, only the third counts and the sum is 10.
        if (finding.canonical != nullptr) {
            for (const FileNode* member : members)
                if (is_actionable(member, finding.canonical))
                    finding.recoverable_bytes =
                        saturating::add(finding.recoverable_bytes, member->size);
        }
        finding.members = std::move(members);
        open.push_back(std::move(finding));
    }

    for (const FileNode& node : tables.file_nodes) {
        if (index.claimed[index.position(&node)] || in_quarantine(node.path))
            continue;
        const auto kind = artifact_kind(node);
        if (!kind)
            continue;
        OpenFinding finding;
        finding.kind = *kind;
        finding.id = review_id(*kind, node.id.value);
        if (!index.open(finding.id))
            continue;
        finding.recoverable_bytes = node.is_sacred ? 0 : node.size;
        finding.members = {&node};
        open.push_back(std::move(finding));
    }

    std::sort(open.begin(), open.end(), finding_less);
    return open;
}

// Fills in what is the same for each action a finding offers: a quarantine that needs approval and
// has the source's existence as its precondition. The caller must have settled the risk band,
// since the level is derived from it here.
plan::PlannedAction candidate_action(std::string action_id, std::filesystem::path source,
                                     double confidence, std::vector<graph::NodeId> evidence,
                                     std::string rationale, RiskBand band) {
    plan::PlannedAction action;
    action.action_id = std::move(action_id);
    action.action_type = plan::ActionType::Quarantine;
    action.source_path = std::move(source);
    action.confidence = confidence;
    action.evidence_refs = std::move(evidence);
    action.rationale = std::move(rationale);
    action.risk_level = risk_level_of(band);
    action.requires_approval = true;
    action.filesystem_compatible = true;
    action.preconditions = {std::string(plan::kSourceExists)};
    return action;
}

ReviewItem new_item(const OpenFinding& open, const std::string& subject_id,
                    const graph::VolumeId& volume, const Index& index) {
    ReviewItem item;
    item.id = open.id;
    item.run_id = "volume:" + volume.value();
    item.node_or_cluster_id = subject_id;
    item.associated_bundle = index.bundle_id;
    item.created_at = index.now;
    return item;
}

ReviewFinding cluster_finding(const OpenFinding& open, const Index& index) {
    const ClusterNode& cluster = *open.cluster;
    const std::vector<const FileNode*>& members = open.members;
    const FileNode* canonical = open.canonical;
    const bool exact = open.kind == ReviewFindingKind::ExactDuplicate;
    ReviewFinding finding;
    finding.kind = open.kind;
    finding.recoverable_bytes = open.recoverable_bytes;

    finding.contains_sacred =
        cluster.contains_sacred ||
        std::ranges::any_of(members, [](const FileNode* m) { return m->is_sacred; });

    // At least two members are present, so front() exists. They are ordered by path, and the item
    // gets the volume of the first even when the copies span several.
    ReviewItem item = new_item(open, cluster.id.value, members.front()->volume_id, index);
    // The first case that fits wins, so protection outranks a missing keeper: an exact group with
    // a protected file and no canonical copy is MixedSacredCluster and High, not
    // AmbiguousCanonical and Low.
    if (finding.contains_sacred) {
        item.reason = ReviewReason::MixedSacredCluster;
        item.risk_band = RiskBand::High;
    } else if (canonical == nullptr) {
        item.reason = ReviewReason::AmbiguousCanonical;
        item.risk_band = exact ? RiskBand::Low : RiskBand::Medium;
    } else if (exact) {
        item.reason = ReviewReason::PolicyEscalation;
        item.risk_band = RiskBand::Low;
    } else {
        item.reason = ReviewReason::LowConfidence;
        item.risk_band = RiskBand::Medium;
    }
    item.recommended_human_question = exact ? texts::kExactQuestion : texts::kPerceptualQuestion;

    // Numbers the offered actions, not the members. If the second of three is the keeper and none
    // is protected, the first and third get the suffixes 0 and 1.
    std::size_t n = 0;
    finding.member_paths.reserve(members.size());
    for (const FileNode* member : members) {
        // Built once from the node's text; the other lists take copies.
        std::filesystem::path path = member->path;
        if (member == canonical)
            finding.canonical_path = path;
        // In a group without a keeper, the unprotected members still become blocked candidate
        // actions, but actionable_paths stays empty. When no folder is given, bulk_answer leaves
        // such a finding open.
        if (is_actionable(member, canonical)) {
            if (canonical != nullptr)
                finding.actionable_paths.push_back(path);
            item.candidate_actions_blocked.push_back(candidate_action(
                "planned:" + cluster.id.value + ":" + std::to_string(n++), path, cluster.confidence,
                {cluster.id, member->id}, cluster.rationale, item.risk_band));
        }
        finding.member_paths.push_back(std::move(path));
    }
    finding.item = std::move(item);
    return finding;
}

ReviewFinding artifact_finding(const OpenFinding& open, const Index& index) {
    // open_findings gives an artifact exactly one member and admits it only when artifact_kind
    // found an assessment, so both dereferences hold.
    const FileNode& node = *open.members.front();
    const ReviewFindingKind kind = open.kind;
    const assessment::NodeAssessment& assessed = *node.assessment;
    ReviewFinding finding;
    finding.kind = kind;
    finding.recoverable_bytes = open.recoverable_bytes;
    std::filesystem::path path = node.path;
    finding.contains_sacred = node.is_sacred;

    ReviewItem item = new_item(open, node.id.value, node.volume_id, index);
    item.reason = ReviewReason::PolicyEscalation;
    item.risk_band = node.is_sacred ? RiskBand::High : RiskBand::Medium;
    item.competing_hypotheses = {CompetingHypothesis{
        assessed.classification, assessed.classification_confidence, assessed.evidence}};
    item.recommended_human_question = kind == ReviewFindingKind::MigrationArtifact
                                          ? texts::kMigrationQuestion
                                          : texts::kBackupQuestion;
    // A protected file is shown, but nothing is offered to be done with it.
    if (!node.is_sacred) {
        finding.actionable_paths = {path};
        std::string rationale = assessed.rationale ? *assessed.rationale
                                                   : std::string(display_text(kind)) +
                                                         std::string(texts::kNeedsReviewSuffix);
        item.candidate_actions_blocked.push_back(candidate_action(
            "planned:" + std::string(identifier_word(kind)) + ":" + node.id.value, path,
            assessed.classification_confidence, {node.id}, std::move(rationale), item.risk_band));
    }
    finding.member_paths.push_back(std::move(path));
    finding.item = std::move(item);
    return finding;
}

}  // namespace

// With a folder named Q, "Q", "a/Q" and "a/Q/b" match, while "a/Qx/b" and "a/xQ" do not. Only the
// text is examined; the file system is not consulted.
bool in_quarantine(paths::PathView path) {
    // A component is the text between separators: the name counts where it
    // is bounded by a separator or an end on both sides.
    constexpr std::string_view name = structure_profile::kQuarantineFolder;
    const std::string_view text = path.native();
    // The search goes on after a rejected hit, since a longer component may hold the name first:
    // in "xQ/Q" the hit at 1 fails on the x and the one at 3 counts.
    for (std::size_t at = text.find(name); at != std::string_view::npos;
         at = text.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if ((at == 0 || text[at - 1] == '/') && (end == text.size() || text[end] == '/'))
            return true;
    }
    return false;
}

std::expected<ReviewTables, store::StoreError> read_review_tables(const store::GraphStore& store) {
    ReviewTables tables;
    std::vector<graph::FileNode> nodes = ZORVIN_TRY(store.list_file_nodes());
    tables.file_nodes = std::move(nodes);
    std::vector<UserDecision> decisions = ZORVIN_TRY(store.list_user_decisions());
    tables.decisions = std::move(decisions);
    std::vector<graph::ClusterNode> clusters = ZORVIN_TRY(store.list_clusters());
    tables.clusters = std::move(clusters);
    return tables;
}

std::expected<std::vector<ReviewFinding>, ReviewError> build_review_findings(
    const store::GraphStore& store, std::string_view bundle_id) {
    const ReviewTables tables = ZORVIN_TRY_MAP(read_review_tables(store), ReviewError::store);
    return findings_from_tables(tables, bundle_id, timefmt::now());
}

std::expected<std::vector<ReviewFinding>, ReviewError> findings_from_tables(
    const ReviewTables& tables, std::string_view bundle_id, timefmt::UtcInstant now) {
    std::vector<QueuedFinding> queued = ZORVIN_TRY(queued_from_tables(tables, bundle_id, now));
    std::vector<ReviewFinding> findings;
    findings.reserve(queued.size());
    for (QueuedFinding& entry : queued)
        findings.push_back(std::move(entry.finding));
    return findings;
}

std::expected<std::vector<QueuedFinding>, ReviewError> queued_from_tables(
    const ReviewTables& tables, std::string_view bundle_id, timefmt::UtcInstant now) {
    Index index(tables, bundle_id, now);
    // Has to finish before the pool starts: it is the step that writes `index.claimed`. The open
    // findings point at nodes and groups inside `tables`, which must outlive the loop.
    const std::vector<OpenFinding> open = ZORVIN_TRY(open_findings(tables, index));
    // Each finding is made from the tables alone, so they are made on the pool.
    std::vector<QueuedFinding> queued(open.size());
    // `queued` already has its full size, so each task writes only its own slots without a lock,
    // and the result keeps the order of `open` whichever task ends first.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, open.size()), [&](const auto& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            const OpenFinding& finding = open[i];
            QueuedFinding& entry = queued[i];
            entry.finding = finding.cluster != nullptr ? cluster_finding(finding, index)
                                                       : artifact_finding(finding, index);
            // The members are in the order of member_paths.
            for (const FileNode* member : finding.members) {
                // bulk_answer later pairs these sizes with member_paths by position, so one must
                // be pushed for every member.
                entry.member_sizes.push_back(member->size);
                if (member->is_sacred)
                    entry.protected_paths.push_back(member->path);
            }
        }
    });
    return queued;
}

std::expected<std::vector<std::string>, ReviewError> open_review_ids(const ReviewTables& tables) {
    // Only the ids are used, so the bundle and the time stay empty. Going through open_findings
    // gives the same set and order as the full build without making the findings.
    Index index(tables, {}, {});
    const std::vector<OpenFinding> open = ZORVIN_TRY(open_findings(tables, index));
    std::vector<std::string> ids;
    ids.reserve(open.size());
    for (const OpenFinding& finding : open)
        ids.push_back(finding.id);
    return ids;
}

}  // namespace zorvin::review
