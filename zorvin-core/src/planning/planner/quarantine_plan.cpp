// The quarantine plan: the stored Delete answers as Quarantine actions.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cerrno>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "base/saturating.hpp"
#include "zorvin/base/diag.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/uuid.hpp"
#include "zorvin/planning/planner.hpp"
#include "zorvin/planning/review.hpp"

namespace zorvin::planner {
namespace {

using plan::ActionPlan;
using plan::PlanError;
using plan::PlannedAction;

struct ScannedFiles {
    std::unordered_set<std::string_view> sacred;                // paths of nodes marked protected
    std::unordered_map<std::string_view, std::uint64_t> sizes;  // logical size by path
};

ScannedFiles scanned_files(const std::vector<graph::FileBrief>& nodes) {
    ScannedFiles files;
    files.sizes.reserve(nodes.size());
    for (const graph::FileBrief& node : nodes) {
        files.sizes.emplace(node.path.native(), node.size);
        if (node.is_sacred)
            files.sacred.insert(node.path.native());
    }
    return files;
}

PlannedAction quarantine_action(const review::UserDecision& decision, std::size_t position,
                                const std::filesystem::path& source, std::filesystem::path target,
                                std::optional<std::uint64_t> size) {
    PlannedAction action;
    action.action_id = "quarantine:" + decision.review_id + ":" + std::to_string(position);
    action.action_type = plan::ActionType::Quarantine;
    action.source_path = source;
    action.inverse = plan::InverseAction{plan::ActionType::Move, target, source};
    action.target_path = std::move(target);
    action.confidence = 1.0;
    action.rationale = "User decided to quarantine (review " + decision.review_id + ")";
    action.risk_level = plan::RiskLevel::Low;
    action.requires_approval = true;
    action.filesystem_compatible = true;
    action.preconditions = {std::string(plan::kSourceExists)};
    action.source_allocated_bytes = size;
    return action;
}

// Whether each file of `paths` is still there to be moved, looked up without
// following a link, each folder walked once. Only a definite "no such entry"
// counts as gone: anything else found there is left to the pre-flight checks
// and the executor, which refuse what they cannot move.
std::unordered_set<std::string_view> still_there(std::span<const std::string_view> paths) {
    const auto statuses = fsops::statuses_no_links(paths);
    std::unordered_set<std::string_view> there;
    there.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // A file where a folder of the path was (ENOTDIR) leaves no entry there either.
        const auto& status = statuses[i];
        if (status || (status.error().kind() != fsops::FsErrorKind::NotFound &&
                       status.error().errnum() != ENOTDIR))
            there.insert(paths[i]);
    }
    return there;
}

void note_gone(const std::filesystem::path& source, std::string_view review_id) {
    const std::string shown = paths::display(source);
    diag::emit(diag::Level::Info, "zorvin_core::planner",
               "nothing to quarantine: the file is no longer there",
               {{"source", shown}, {"review_id", review_id}});
}

// The copies of each content still outside the quarantine, by the exact
// duplicate groups: a file in one is one of several copies; any other file is
// not counted (quarantining it is what its own answer asked). A copy counts
// only while it is on disk where the scan saw it, so a copy that an earlier
// run quarantined, or that went since the scan, keeps no other copy company.
class RemainingCopies {
  public:
    RemainingCopies(const std::vector<graph::ClusterNode>& clusters,
                    const std::vector<graph::FileBrief>& nodes) {
        std::unordered_map<std::string_view, std::string_view> path_by_id;
        path_by_id.reserve(nodes.size());
        group_of_.reserve(nodes.size());
        for (const graph::FileBrief& node : nodes)
            path_by_id.emplace(node.id.value, node.path.native());
        for (const graph::ClusterNode& cluster : clusters) {
            if (cluster.cluster_type != graph::ClusterType::ExactDuplicate)
                continue;
            const std::size_t group = groups_.size();
            groups_.emplace_back();
            for (const graph::NodeId& member : cluster.members) {
                const auto found = path_by_id.find(member.value);
                if (found == path_by_id.end() || review::in_quarantine(found->second))
                    continue;
                if (group_of_.emplace(found->second, group).second)
                    groups_[group].members.push_back(found->second);
            }
        }
    }

    // The copies of the group `path` is in (none when it is in none).
    std::span<const std::string_view> copies_of(std::string_view path) const {
        const auto found = group_of_.find(path);
        if (found == group_of_.end())
            return {};
        return groups_[found->second].members;
    }

    // True when `path` (on disk) may go: it is in no group, or another copy
    // of its group stays; that copy count then drops by one. `there` holds
    // every copy of the group that is on disk.
    bool take(std::string_view path, const std::unordered_set<std::string_view>& there) {
        const auto found = group_of_.find(path);
        if (found == group_of_.end())
            return true;
        Group& group = groups_[found->second];
        if (!group.left) {
            group.left = 0;
            for (const std::string_view member : group.members)
                *group.left += there.contains(member) ? 1 : 0;
        }
        if (*group.left <= 1)
            return false;
        *group.left -= 1;
        return true;
    }

  private:
    struct Group {
        std::vector<std::string_view> members;  // the copies' paths
        std::optional<std::size_t> left;        // copies on disk, once counted
    };
    std::unordered_map<std::string_view, std::size_t> group_of_;
    std::vector<Group> groups_;
};

// Empties `records` freeing them side by side: the 200,000 nodes of a large
// scan take a third of a second to free on one thread.
template <class T>
void free_side_by_side(std::vector<T>& records) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records.size(), 1024),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i)
                              records[i] = T{};
                      });
    records.clear();
}

// The review ids of the open findings: from the review queue when the
// database holds it (it is dropped by every write that could change them),
// else worked out from the whole review tables.
std::expected<std::vector<std::string>, review::ReviewError> open_review_ids(
    const store::GraphStore& store) {
    if (auto queued = ZORVIN_TRY(review::queued_open_ids(store)))
        return std::move(*queued);
    const review::ReviewTables tables =
        ZORVIN_TRY_MAP(review::read_review_tables(store), review::ReviewError::store);
    return review::open_review_ids(tables);
}

// A path an answer asks to quarantine: where it stands in its decision.
struct Candidate {
    const review::UserDecision* decision;
    std::size_t position;
};

}  // namespace

std::filesystem::path quarantine_target(const std::filesystem::path& quarantine_root,
                                        const std::filesystem::path& source) {
    return quarantine_root / source.relative_path();
}

std::expected<ActionPlan, PlanError> generate_plan(const store::GraphStore& store,
                                                   const std::filesystem::path& quarantine_root) {
    std::vector<review::UserDecision> decisions =
        ZORVIN_TRY_MAP(store.list_user_decisions(), PlanError::store);
    std::vector<graph::FileBrief> nodes =
        ZORVIN_TRY_MAP(store.list_file_briefs(), PlanError::store);
    const ScannedFiles files = scanned_files(nodes);
    std::vector<graph::ClusterNode> clusters =
        ZORVIN_TRY_MAP(store.list_clusters(), [](const store::StoreError& e) {
            return PlanError::store(review::ReviewError::store(e).message());
        });
    RemainingCopies copies(clusters, nodes);

    ActionPlan result;
    // First what the answers name, in their order: a protected file refuses
    // the plan, a file named twice is planned once (a second move of a file
    // already moved would stop the execution halfway), and what an earlier
    // run already quarantined is left out.
    std::vector<Candidate> candidates;
    std::unordered_set<std::string_view> planned;
    planned.reserve(decisions.size());
    for (const review::UserDecision& decision : decisions) {
        if (decision.decision != review::Decision::Delete)
            continue;
        for (std::size_t i = 0; i < decision.paths_affected.size(); ++i) {
            const std::filesystem::path& source = decision.paths_affected[i];
            // The last guard: answers stored before protected files were kept
            // out of findings can still name one.
            if (files.sacred.contains(source.native()))
                return std::unexpected(PlanError::sacred_path(paths::display(source)));
            if (!planned.insert(source.native()).second)
                continue;
            if (review::in_quarantine(source)) {
                result.summary.abstentions += 1;
                continue;
            }
            candidates.push_back({&decision, i});
        }
    }
    // Then which of them, and of their copies, are still on disk, all looked
    // up at once, so each folder is walked once.
    std::vector<std::string_view> looked_up;
    std::unordered_set<std::string_view> asked;
    asked.reserve(2 * candidates.size());
    const auto ask = [&](std::string_view path) {
        if (asked.insert(path).second)
            looked_up.push_back(path);
    };
    for (const Candidate& candidate : candidates) {
        const std::string& source = candidate.decision->paths_affected[candidate.position].native();
        ask(source);
        for (const std::string_view copy : copies.copies_of(source))
            ask(copy);
    }
    const std::unordered_set<std::string_view> there = still_there(looked_up);
    // What went since the scan is left out, so a later round plans only what
    // is left to do. Which candidates stay is settled in their order (a copy
    // counts against its group's others); their actions, each on its own,
    // are then made side by side.
    struct Kept {
        const Candidate* candidate;
        std::optional<std::uint64_t> size;
    };
    std::vector<Kept> kept;
    kept.reserve(candidates.size());
    for (const Candidate& candidate : candidates) {
        const std::filesystem::path& source =
            candidate.decision->paths_affected[candidate.position];
        if (!there.contains(source.native())) {
            note_gone(source, candidate.decision->review_id);
            result.summary.abstentions += 1;
            continue;
        }
        if (!copies.take(source.native(), there)) {
            result.summary.abstentions += 1;
            continue;
        }
        std::optional<std::uint64_t> size;
        if (const auto found = files.sizes.find(source.native()); found != files.sizes.end())
            size = found->second;
        result.summary.total_space_recoverable =
            saturating::add(result.summary.total_space_recoverable, size.value_or(0));
        kept.push_back({&candidate, size});
    }
    result.actions.resize(kept.size());
    tbb::parallel_for(std::size_t{0}, kept.size(), [&](std::size_t i) {
        const Candidate& candidate = *kept[i].candidate;
        const std::filesystem::path& source =
            candidate.decision->paths_affected[candidate.position];
        result.actions[i] =
            quarantine_action(*candidate.decision, candidate.position, source,
                              quarantine_target(quarantine_root, source), kept[i].size);
    });
    // An action that cannot be written (a path that is not UTF-8) fails the
    // sealing below with the writer's message.

    const std::vector<std::string> open =
        ZORVIN_TRY_MAP(open_review_ids(store),
                       [](const review::ReviewError& e) { return PlanError::store(e.message()); });

    std::unordered_set<std::string_view> listed;
    const auto list_once = [&](const std::string& review_id) {
        if (listed.insert(review_id).second)
            result.review_items.push_back(graph::NodeId{review_id});
    };
    for (const review::UserDecision& decision : decisions)
        if (decision.decision == review::Decision::Delete)
            list_once(decision.review_id);
    for (const std::string& review_id : open)
        list_once(review_id);

    result.plan_id = uuid::new_v4();
    result.schema_version = plan::kSchemaVersion;
    result.created_at = timefmt::now();
    result.source_run_id = kUserReviewRunId;
    result.engine_version = plan::kEngineVersion;
    result.bundle_id = kQuarantineBundleId;
    result.bundle_version = plan::kBundleVersion;
    // The plan's tree is the scanned folder: execution holds every source and
    // every quarantine target to it, so the quarantine must lie inside it.
    const auto checkpoint = ZORVIN_TRY_MAP(store.scan_checkpoint_meta(), PlanError::store);
    if (nodes.empty()) {
        result.volume_root = quarantine_root;
        result.volume_id = graph::NodeId{"unknown"};
    } else {
        const graph::FileBrief& first = nodes.front();
        result.volume_root = paths::parent(first.path).value_or(first.path);
        result.volume_id = graph::NodeId{first.volume_id.value()};
    }
    if (checkpoint)
        result.volume_root = checkpoint->root;
    result.filesystem_type = plan::kFilesystemType;
    result.summary.total_actions = result.actions.size();
    if (!result.actions.empty())
        result.summary.by_type[plan::ActionType::Quarantine] = result.actions.size();
    result.summary.review_items_count = result.review_items.size();
    result.summary.sacred_nodes_protected = files.sacred.size();
    result.requires_human_approval = true;
    result.risk_level = plan::RiskLevel::Low;
    ZORVIN_TRY_VOID(result.seal_checksum());
    // Nothing above is read again: the views into the records die unread.
    free_side_by_side(nodes);
    free_side_by_side(clusters);
    free_side_by_side(decisions);
    return result;
}

}  // namespace zorvin::planner
