// Building the open findings: one pass over the clusters, one over the file
// nodes, lookups through hash maps keyed by node id and by review id.
#include <algorithm>
#include <limits>
#include <unordered_map>

#include "saturating.hpp"
#include "texts.hpp"
#include "zorvin/paths.hpp"
#include "zorvin/review.hpp"
#include "zorvin/structure_profile.hpp"

namespace zorvin::review {
namespace {

using graph::ClusterNode;
using graph::ClusterType;
using graph::FileNode;

// File nodes by id: an open-addressing table of positions, so a lookup reads
// one small slot array and, to confirm, the one node it lands on (a scan's
// nodes are far too many to chase pointers through for every member).
class NodeIndex {
  public:
    // Inserts with linear probing. The slot count is a power of two at least twice the node count,
    // so a free slot is left over and every probe comes to an end.
    explicit NodeIndex(const std::vector<FileNode>& nodes) : nodes_(nodes) {
        std::size_t size = 16;
        // With 20 nodes the size goes 16, 32, 64, because 32 is still below 40; the mask is then
        // 63. With no nodes the 16 slots stay empty and a lookup ends at its first slot.
        while (size < 2 * nodes.size())
            size *= 2;
        mask_ = size - 1;
        slots_.assign(size, kEmpty);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            std::size_t slot = start(nodes[i].id.value);
            // Moves on past slots held by other ids and stops at a free slot or at the same id.
            // When an id occurs twice, the slot is already taken and the first node's position
            // stays.
            while (slots_[slot] != kEmpty && nodes_[slots_[slot]].id != nodes[i].id)
                slot = (slot + 1) & mask_;
            if (slots_[slot] == kEmpty)
                slots_[slot] = static_cast<std::uint32_t>(i);
        }
    }

    // The position of the node with `id`, or none.
    std::optional<std::size_t> find(std::string_view id) const {
        // The first free slot proves the id absent, because entries are never removed and
        // insertion walks the same sequence of slots.
        for (std::size_t slot = start(id); slots_[slot] != kEmpty; slot = (slot + 1) & mask_) {
            if (nodes_[slots_[slot]].id.value == id)
                return slots_[slot];
        }
        return std::nullopt;
    }

  private:
    // Marks a free slot, so this value cannot also serve as a node position.
    static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

    // Masking the hash works as a remainder only because the slot count is a power of two.
    std::size_t start(std::string_view id) const { return std::hash<std::string_view>{}(id)&mask_; }

    // Borrowed, and slots hold positions into it: the vector must outlive the index and keep its
    // order and size.
    const std::vector<FileNode>& nodes_;
    std::vector<std::uint32_t> slots_;
    std::size_t mask_ = 0;
};

// What both passes share. The nodes, the decisions and the text behind the views are borrowed from
// the caller's tables and bundle id, so those must stay unchanged while this lives; only `claimed`
// is written after construction.
struct Index {
    const std::vector<FileNode>& nodes;
    NodeIndex by_id;
    std::vector<bool> claimed;  // by position in `nodes`
    std::unordered_map<std::string_view, const UserDecision*> decisions;
    std::string_view bundle_id;
    timefmt::UtcInstant now;

    Index(const ReviewTables& tables, std::string_view bundle, timefmt::UtcInstant at)
        : nodes(tables.file_nodes),
          by_id(tables.file_nodes),
          claimed(tables.file_nodes.size(), false),
          bundle_id(bundle),
          now(at) {
        // Where several decisions carry one review id, the last in table order is the one kept.
        decisions.reserve(tables.decisions.size());
        for (const UserDecision& decision : tables.decisions)
            decisions.insert_or_assign(decision.review_id, &decision);
    }

    // Pointer subtraction gives the position, so `node` must point into `nodes` itself; a pointer
    // to a copy of a node would be undefined here.
    std::size_t position(const FileNode* node) const {
        return static_cast<std::size_t>(node - nodes.data());
    }
    // Looks the finding up by its item id and leaves the verdict to leaves_open, which gets null
    // when no decision is stored for it.
    bool open(const ReviewFinding& finding) const {
        const auto found = decisions.find(finding.item.id);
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
        // An id without a file node fails the whole call, and through the caller the whole list of
        // findings. This comes before the quarantine test, since the path is known only from the
        // node.
        const std::optional<std::size_t> at = index.by_id.find(id.value);
        if (!at)
            return std::unexpected(
                ReviewError::inconsistent_data(texts::missing_member(cluster.id.value, id.value)));
        if (!in_quarantine(index.nodes[*at].path))
            members.push_back(&index.nodes[*at]);
    }
    // Sorting brings equal paths together, which std::unique needs as it drops only neighbours.
    // Being stable, it keeps the listing order among equal paths, so the node listed first is the
    // one that stays.
    std::stable_sort(members.begin(), members.end(), path_less);
    const auto same_file = [](const FileNode* a, const FileNode* b) {
        return paths::compare(a->path, b->path) == 0;
    };
    members.erase(std::unique(members.begin(), members.end(), same_file), members.end());
    return members;
}

// Fills in a quarantine action that requires approval and has the source's existence as its one
// precondition. The callers store it among the item's blocked actions; nothing is carried out
// here.
plan::PlannedAction candidate_action(std::string action_id, const FileNode& node, double confidence,
                                     std::vector<graph::NodeId> evidence, std::string rationale,
                                     RiskBand band) {
    plan::PlannedAction action;
    action.action_id = std::move(action_id);
    action.action_type = plan::ActionType::Quarantine;
    action.source_path = node.path;
    action.confidence = confidence;
    action.evidence_refs = std::move(evidence);
    action.rationale = std::move(rationale);
    action.risk_level = risk_level_of(band);
    action.requires_approval = true;
    action.filesystem_compatible = true;
    action.preconditions = {std::string(plan::kSourceExists)};
    return action;
}

// The id is built from the kind and the subject alone, so a later run over the same cluster or
// file gives the same id. Stored decisions are matched by this text: changing its form would
// detach them from their findings.
ReviewItem new_item(ReviewFindingKind kind, const std::string& subject_id,
                    const graph::VolumeId& volume, const Index& index) {
    ReviewItem item;
    item.id = std::string(kind == ReviewFindingKind::ExactDuplicate ||
                                  kind == ReviewFindingKind::PerceptualDuplicate
                              ? "cluster:"
                              : "file:") +
              std::string(identifier_word(kind)) + ":" + subject_id;
    item.run_id = "volume:" + volume.value();
    item.node_or_cluster_id = subject_id;
    item.associated_bundle = index.bundle_id;
    item.created_at = index.now;
    return item;
}

// Needs at least one member, since the volume is taken from the first; the caller passes two or
// more. Members come ordered by path and without quarantined files.
ReviewFinding cluster_finding(const ClusterNode& cluster,
                              const std::vector<const FileNode*>& members, const Index& index) {
    const bool exact = cluster.cluster_type == ClusterType::ExactDuplicate;
    ReviewFinding finding;
    finding.kind =
        exact ? ReviewFindingKind::ExactDuplicate : ReviewFindingKind::PerceptualDuplicate;

    // A canonical id that matches no member names no keeper: acting on such a
    // group would quarantine every copy.
    const FileNode* canonical = nullptr;
    // Only the remaining members are searched, so a canonical file that already lies in quarantine
    // leaves the group without a keeper.
    if (cluster.canonical) {
        for (const FileNode* member : members)
            if (member->id == *cluster.canonical)
                canonical = member;
    }
    // Either the cluster's own flag or one protected member is enough. The flag can hold even when
    // no remaining member is protected.
    finding.contains_sacred =
        cluster.contains_sacred ||
        std::ranges::any_of(members, [](const FileNode* m) { return m->is_sacred; });

    ReviewItem item = new_item(finding.kind, cluster.id.value, members.front()->volume_id, index);
    // The order of the tests matters: a protected member outranks a missing keeper, and a missing
    // keeper outranks the kind of match. The band has to be settled here because the actions built
    // below copy their risk level from it.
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

    // Counts only the actions offered. With members A, B and C and A canonical, B's action id ends
    // in 0 and C's in 1.
    std::size_t n = 0;
    for (const FileNode* member : members) {
        finding.member_paths.push_back(member->path);
        // A protected file is never offered for quarantine: an answer naming
        // it would make every later plan of this database refused.
        if (member == canonical || member->is_sacred)
            continue;
        // Without a keeper nothing counts as actionable or recoverable, yet the blocked actions
        // below are still listed. Three unprotected copies of 5 MB give 10 MB and two actions with
        // a keeper, but 0 bytes and three actions without one.
        if (canonical != nullptr) {
            finding.actionable_paths.push_back(member->path);
            finding.recoverable_bytes = saturating::add(finding.recoverable_bytes, member->size);
        }
        item.candidate_actions_blocked.push_back(candidate_action(
            "planned:" + cluster.id.value + ":" + std::to_string(n++), *member, cluster.confidence,
            {cluster.id, member->id}, cluster.rationale, item.risk_band));
    }
    if (canonical != nullptr)
        finding.canonical_path = canonical->path;
    finding.item = std::move(item);
    return finding;
}

// Picks the file nodes that become findings on their own; a node without an assessment or with
// another classification gives none.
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

// Reads the assessment without a test, so it may be called only for a node for which artifact_kind
// returned a kind.
ReviewFinding artifact_finding(const FileNode& node, ReviewFindingKind kind, const Index& index) {
    const assessment::NodeAssessment& assessed = *node.assessment;
    ReviewFinding finding;
    finding.kind = kind;
    finding.member_paths = {node.path};
    finding.contains_sacred = node.is_sacred;

    ReviewItem item = new_item(kind, node.id.value, node.volume_id, index);
    item.reason = ReviewReason::PolicyEscalation;
    item.risk_band = node.is_sacred ? RiskBand::High : RiskBand::Medium;
    item.competing_hypotheses = {CompetingHypothesis{
        assessed.classification, assessed.classification_confidence, assessed.evidence}};
    item.recommended_human_question = kind == ReviewFindingKind::MigrationArtifact
                                          ? texts::kMigrationQuestion
                                          : texts::kBackupQuestion;
    // A protected file is shown, but nothing is offered to be done with it.
    if (!node.is_sacred) {
        finding.actionable_paths = {node.path};
        // The whole size counts, as no copy is kept back here, unlike in a duplicate group.
        finding.recoverable_bytes = node.size;
        std::string rationale = assessed.rationale ? *assessed.rationale
                                                   : std::string(display_text(kind)) +
                                                         std::string(texts::kNeedsReviewSuffix);
        item.candidate_actions_blocked.push_back(candidate_action(
            "planned:" + std::string(identifier_word(kind)) + ":" + node.id.value, node,
            assessed.classification_confidence, {node.id}, std::move(rationale), item.risk_band));
    }
    finding.item = std::move(item);
    return finding;
}

// Groups by kind in the enumeration's order, then puts the largest gain first. The id settles
// ties, since std::sort keeps no order among equals.
bool finding_less(const ReviewFinding& a, const ReviewFinding& b) {
    if (a.kind != b.kind)
        return a.kind < b.kind;
    if (a.recoverable_bytes != b.recoverable_bytes)
        return a.recoverable_bytes > b.recoverable_bytes;
    return a.item.id < b.item.id;
}

}  // namespace

bool in_quarantine(const std::filesystem::path& path) {
    // Nearly every path lacks the name: one text search settles those.
    if (path.native().find(structure_profile::kQuarantineFolder) == std::string::npos)
        return false;
    // The text search also hits names that merely contain the folder's name; only a path component
    // equal to it counts.
    return std::ranges::any_of(path, [](const std::filesystem::path& component) {
        return component.native() == structure_profile::kQuarantineFolder;
    });
}

// The first read that fails ends the call with its error, so partly filled tables are never
// returned.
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
    // The time is taken once, after the read, so all items of one call carry the same creation
    // time.
    const ReviewTables tables = ZORVIN_TRY_MAP(read_review_tables(store), ReviewError::store);
    return findings_from_tables(tables, bundle_id, timefmt::now());
}

// Clusters go first because the file pass relies on their claims: a file shown in a duplicate
// group is not listed again as an artifact. The time is passed in rather than read here, so the
// caller fixes the stamp.
std::expected<std::vector<ReviewFinding>, ReviewError> findings_from_tables(
    const ReviewTables& tables, std::string_view bundle_id, timefmt::UtcInstant now) {
    Index index(tables, bundle_id, now);
    std::vector<ReviewFinding> findings;

    std::vector<const ClusterNode*> clusters;
    clusters.reserve(tables.clusters.size());
    for (const ClusterNode& cluster : tables.clusters)
        clusters.push_back(&cluster);
    // Sorts pointers, as the tables are const. Since the final sort reorders the findings, this
    // order mainly settles which cluster's missing member is reported when several have one.
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const auto* a, const auto* b) { return cluster_sort_key(*a, *b) < 0; });
    for (const ClusterNode* cluster : clusters) {
        if (cluster->cluster_type != ClusterType::ExactDuplicate &&
            cluster->cluster_type != ClusterType::PerceptualDuplicate)
            continue;
        if (cluster->members.empty())
            continue;
        const std::vector<const FileNode*> members = ZORVIN_TRY(member_nodes(*cluster, index));
        // Two copies of which one is quarantined leave a single member and no finding. As this
        // comes before the claim, the remaining file can still appear as an artifact.
        if (members.size() < 2)
            continue;
        // Claimed before the decision is looked at, so settling a duplicate group does not bring
        // its files back as artifacts.
        for (const FileNode* member : members)
            index.claimed[index.position(member)] = true;
        ReviewFinding finding = cluster_finding(*cluster, members, index);
        if (index.open(finding))
            findings.push_back(std::move(finding));
    }

    std::vector<std::pair<const FileNode*, ReviewFindingKind>> artifacts;
    for (const FileNode& node : tables.file_nodes) {
        if (index.claimed[index.position(&node)] || in_quarantine(node.path))
            continue;
        if (const auto kind = artifact_kind(node))
            artifacts.emplace_back(&node, *kind);
    }
    // Largest first, then by path, then by id, so that files of equal size have a fixed order too.
    std::sort(artifacts.begin(), artifacts.end(), [](const auto& a, const auto& b) {
        if (a.first->size != b.first->size)
            return a.first->size > b.first->size;
        if (const auto c = paths::compare(a.first->path, b.first->path); c != 0)
            return c < 0;
        return a.first->id.value < b.first->id.value;
    });
    for (const auto& [node, kind] : artifacts) {
        ReviewFinding finding = artifact_finding(*node, kind, index);
        if (index.open(finding))
            findings.push_back(std::move(finding));
    }

    // Merges both passes into one order; until here the clusters' findings stand before all the
    // artifacts'.
    std::sort(findings.begin(), findings.end(), finding_less);
    return findings;
}

}  // namespace zorvin::review
