// The quarantine plan: the stored Delete answers as Quarantine actions.
#include <tbb/parallel_for.h>

#include <cerrno>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/position_index.hpp"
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

// The path of the scanned file at a position.
struct PathAt {
    const std::vector<graph::FileBrief>* nodes;
    std::string_view operator()(std::size_t i) const { return (*nodes)[i].path.native(); }
};

// Every path the plan looks at, numbered, so what is known of each is kept
// by its number rather than looked up by its text again and again: first
// the scanned files' paths (a path's number is the position of the first
// node with it), then those of answers that name no scanned file, numbered
// as they are met.
class Places {
  public:
    explicit Places(const std::vector<graph::FileBrief>& nodes)
        : scanned_(nodes.size()), index_(nodes.size(), PathAt{&nodes}, &of_node_) {}

    // The number of the path of the scanned file at `position`.
    std::size_t of_node(std::size_t position) const { return of_node_[position]; }
    bool is_scanned(std::size_t place) const { return place < scanned_; }

    // The number of `path` when it is a scanned file's.
    std::optional<std::size_t> of_scanned(std::string_view path) const { return index_.find(path); }
    // The number of `path`, a new one when it has none.
    std::size_t of(std::string_view path) {
        if (const auto at = index_.find(path))
            return *at;
        return others_.emplace(path, scanned_ + others_.size()).first->second;
    }
    std::size_t count() const { return scanned_ + others_.size(); }

  private:
    std::size_t scanned_;
    std::vector<std::uint32_t> of_node_;
    PositionIndex<PathAt> index_;
    std::unordered_map<std::string_view, std::size_t> others_;
};

// Which numbered paths are marked: a flag for each, unset until set.
class Marks {
  public:
    // Room for `count` numbers; a larger one makes more.
    explicit Marks(std::size_t count) : flags_(count, 0) {}

    bool test(std::size_t place) const { return place < flags_.size() && flags_[place] != 0; }
    // Sets the mark; false when it was set already.
    bool set(std::size_t place) {
        if (place >= flags_.size())
            flags_.resize(place + 1, 0);
        return std::exchange(flags_[place], 1) == 0;
    }

  private:
    std::vector<char> flags_;
};

PlannedAction quarantine_action(const review::DecisionBrief& decision, std::size_t position,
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

// Which of the files `paths` (numbered `places`) are still there to be
// moved, looked up without following a link, each folder walked once. Only
// a definite "no such entry" counts as gone: anything else found there is
// left to the pre-flight checks and the executor, which refuse what they
// cannot move.
Marks still_there(std::span<const std::string_view> paths, std::span<const std::size_t> places,
                  std::size_t count) {
    const auto entries = fsops::entries_no_links(paths);
    Marks there(count);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // A file where a folder of the path was (ENOTDIR) leaves no entry there either.
        const auto& status = entries[i];
        if (status || (status.error().kind() != fsops::FsErrorKind::NotFound &&
                       status.error().errnum() != ENOTDIR))
            there.set(places[i]);
    }
    return there;
}

void note_gone(paths::PathView source, std::string_view review_id) {
    const std::string shown = paths::display(source);
    diag::emit(diag::Level::Info, "zorvin_core::planner",
               "nothing to quarantine: the file is no longer there",
               {{"source", shown}, {"review_id", review_id}});
}

// The text at a position of a list.
struct ViewAt {
    const std::vector<std::string_view>* views;
    std::string_view operator()(std::size_t i) const { return (*views)[i]; }
};

// The id of the scanned file at a position.
struct IdAt {
    const std::vector<graph::FileBrief>* nodes;
    std::string_view operator()(std::size_t i) const { return (*nodes)[i].id.value; }
};

// The copies of each content still outside the quarantine, by the exact
// duplicate groups: a file in one is one of several copies; any other file is
// not counted (quarantining it is what its own answer asked). A copy counts
// only while it is on disk where the scan saw it, so a copy that an earlier
// run quarantined, or that went since the scan, keeps no other copy company.
// Files are known by the numbers of their paths.
class RemainingCopies {
  public:
    // `by_id` finds the nodes by their ids.
    RemainingCopies(const std::vector<graph::ClusterBrief>& clusters,
                    const std::vector<graph::FileBrief>& nodes, const Places& places,
                    const PositionIndex<IdAt>& by_id)
        : group_of_(nodes.size(), kNone) {
        // The members' numbers are found side by side (kNone for one not
        // scanned or in the quarantine), then given their groups in order: a
        // file in two groups is a copy in the first.
        std::vector<const graph::ClusterBrief*> exact;
        std::vector<std::size_t> first{0};
        for (const graph::ClusterBrief& cluster : clusters) {
            if (cluster.cluster_type != graph::ClusterType::ExactDuplicate)
                continue;
            exact.push_back(&cluster);
            first.push_back(first.back() + cluster.members.size());
        }
        std::vector<std::size_t> found(first.back());
        tbb::parallel_for(std::size_t{0}, exact.size(), [&](std::size_t k) {
            for (std::size_t m = 0; m < exact[k]->members.size(); ++m) {
                const auto at = by_id.find(exact[k]->members[m].value);
                found[first[k] + m] =
                    !at || review::in_quarantine(nodes[*at].path) ? kNone : places.of_node(*at);
            }
        });
        groups_.reserve(exact.size());
        for (std::size_t k = 0; k < exact.size(); ++k) {
            const std::size_t group = groups_.size();
            groups_.push_back({members_.size(), 0, std::nullopt});
            for (std::size_t i = first[k]; i < first[k + 1]; ++i) {
                const std::size_t place = found[i];
                if (place != kNone && group_of_[place] == kNone) {
                    group_of_[place] = group;
                    members_.push_back(place);
                    groups_[group].count += 1;
                }
            }
        }
    }

    // The copies of the group the file `place` is in (none when it is in none).
    std::span<const std::size_t> copies_of(std::size_t place) const {
        if (!in_group(place))
            return {};
        const Group& group = groups_[group_of_[place]];
        return std::span(members_).subspan(group.first, group.count);
    }

    // True when the file `place` (on disk) may go: it is in no group, or
    // another copy of its group stays; that copy count then drops by one.
    // `there` marks every copy of the group that is on disk.
    bool take(std::size_t place, const Marks& there) {
        if (!in_group(place))
            return true;
        Group& group = groups_[group_of_[place]];
        if (!group.left) {
            group.left = 0;
            for (const std::size_t member : copies_of(place))
                *group.left += there.test(member) ? 1 : 0;
        }
        if (*group.left <= 1)
            return false;
        *group.left -= 1;
        return true;
    }

  private:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    // A group's copies lie side by side in members_, from `first` on.
    struct Group {
        std::size_t first;
        std::size_t count;
        std::optional<std::size_t> left;  // copies on disk, once counted
    };

    bool in_group(std::size_t place) const {
        return place < group_of_.size() && group_of_[place] != kNone;
    }

    std::vector<std::size_t> group_of_;  // by the number of a scanned file's path
    std::vector<Group> groups_;
    std::vector<std::size_t> members_;  // the copies' numbers, group by group
};

// What is known of the scanned files by their numbers: their paths
// numbered, the protected ones marked, and where each id stands.
struct Numbered {
    explicit Numbered(const std::vector<graph::FileBrief>& nodes)
        : places(nodes), sacred(nodes.size()), by_id(nodes.size(), IdAt{&nodes}) {
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].is_sacred && sacred.set(places.of_node(i)))
                ++sacred_paths;
    }

    Places places;
    Marks sacred;  // by the numbers of the paths
    std::size_t sacred_paths = 0;
    PositionIndex<IdAt> by_id;
};

// Runs `work` on a thread of its own, joined when the thread given back
// goes; here and now when no thread can be had.
std::jthread beside(const std::function<void()>& work) {
    try {
        return std::jthread(work);
    } catch (const std::system_error&) {
        work();
        return {};
    }
}

// Frees what the planner read on a thread of its own, so the plan is
// answered without waiting for it: the 200,000 nodes of a large scan take a
// third of a second to free. The thread leaves the pool alone, so a process
// that ends meanwhile tears down nothing it is using.
void free_later(std::vector<graph::FileBrief> nodes, std::vector<graph::ClusterBrief> clusters,
                std::vector<review::DecisionBrief> decisions) {
    auto freeing = [nodes = std::move(nodes), clusters = std::move(clusters),
                    decisions = std::move(decisions)]() mutable {
        nodes = {};
        clusters = {};
        decisions = {};
    };
    try {
        std::thread(std::move(freeing)).detach();
    } catch (const std::system_error&) {
        // No thread: the records were freed with what was to be its work.
    }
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

// A path an answer asks to quarantine: where it stands in its decision, and
// its number.
struct Candidate {
    const review::DecisionBrief* decision;
    std::size_t position;
    std::size_t place;
};

}  // namespace

std::filesystem::path quarantine_target(const std::filesystem::path& quarantine_root,
                                        const std::filesystem::path& source) {
    return quarantine_root / source.relative_path();
}

std::expected<ActionPlan, PlanError> generate_plan(const store::GraphStore& store,
                                                   const std::filesystem::path& quarantine_root) {
    std::vector<review::DecisionBrief> decisions =
        ZORVIN_TRY_MAP(store.list_decision_briefs(), PlanError::store);
    std::vector<graph::FileBrief> nodes =
        ZORVIN_TRY_MAP(store.list_file_briefs(), PlanError::store);
    // The nodes are numbered while the rest is read; what failed to be read
    // is told where it is first needed.
    std::optional<Numbered> numbered;
    std::jthread numbering = beside([&] { numbered.emplace(nodes); });
    auto clusters_read = store.list_cluster_briefs();
    auto open_read = open_review_ids(store);
    auto checkpoint_read = store.scan_checkpoint_meta();
    if (numbering.joinable())
        numbering.join();
    Places& places = numbered->places;
    const Marks& sacred = numbered->sacred;
    if (!clusters_read)
        return std::unexpected(
            PlanError::store(review::ReviewError::store(clusters_read.error()).message()));
    std::vector<graph::ClusterBrief>& clusters = *clusters_read;
    RemainingCopies copies(clusters, nodes, places, numbered->by_id);

    ActionPlan result;
    // First what the answers name, in their order: a protected file refuses
    // the plan, a file named twice is planned once (a second move of a file
    // already moved would stop the execution halfway), and what an earlier
    // run already quarantined is left out.
    // Each path is first looked up among the scanned ones, side by side.
    std::vector<const review::DecisionBrief*> deleting;
    std::vector<std::size_t> first_path{0};
    for (const review::DecisionBrief& decision : decisions) {
        if (decision.decision != review::Decision::Delete)
            continue;
        deleting.push_back(&decision);
        first_path.push_back(first_path.back() + decision.paths_affected.size());
    }
    struct Named {
        std::optional<std::size_t> scanned;  // its number, when a scanned file's
        bool quarantined = false;
    };
    std::vector<Named> answered(first_path.back());
    tbb::parallel_for(std::size_t{0}, deleting.size(), [&](std::size_t k) {
        const std::vector<TextPath>& paths = deleting[k]->paths_affected;
        for (std::size_t i = 0; i < paths.size(); ++i)
            answered[first_path[k] + i] = {places.of_scanned(paths[i].native()),
                                           review::in_quarantine(paths[i])};
    });
    std::vector<Candidate> candidates;
    Marks planned(nodes.size());
    for (std::size_t k = 0; k < deleting.size(); ++k) {
        const review::DecisionBrief& decision = *deleting[k];
        for (std::size_t i = 0; i < decision.paths_affected.size(); ++i) {
            const TextPath& source = decision.paths_affected[i];
            const Named& name = answered[first_path[k] + i];
            const std::size_t place = name.scanned ? *name.scanned : places.of(source.native());
            // The last guard: answers stored before protected files were kept
            // out of findings can still name one.
            if (sacred.test(place))
                return std::unexpected(PlanError::sacred_path(paths::display(source)));
            if (!planned.set(place))
                continue;
            if (name.quarantined) {
                result.summary.abstentions += 1;
                continue;
            }
            candidates.push_back({&decision, i, place});
        }
    }
    // Then which of them, and of their copies, are still on disk, all looked
    // up at once, so each folder is walked once.
    std::vector<std::string_view> looked_up;
    std::vector<std::size_t> looked_up_places;
    Marks asked(places.count());
    const auto ask = [&](std::string_view path, std::size_t place) {
        if (asked.set(place)) {
            looked_up.push_back(path);
            looked_up_places.push_back(place);
        }
    };
    for (const Candidate& candidate : candidates) {
        ask(candidate.decision->paths_affected[candidate.position].native(), candidate.place);
        for (const std::size_t copy : copies.copies_of(candidate.place))
            ask(nodes[copy].path.native(), copy);
    }
    const Marks there = still_there(looked_up, looked_up_places, places.count());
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
        const TextPath& source = candidate.decision->paths_affected[candidate.position];
        if (!there.test(candidate.place)) {
            note_gone(source, candidate.decision->review_id);
            result.summary.abstentions += 1;
            continue;
        }
        if (!copies.take(candidate.place, there)) {
            result.summary.abstentions += 1;
            continue;
        }
        std::optional<std::uint64_t> size;
        if (places.is_scanned(candidate.place))
            size = nodes[candidate.place].size;
        result.summary.total_space_recoverable =
            saturating::add(result.summary.total_space_recoverable, size.value_or(0));
        kept.push_back({&candidate, size});
    }
    result.actions.resize(kept.size());
    tbb::parallel_for(std::size_t{0}, kept.size(), [&](std::size_t i) {
        const Candidate& candidate = *kept[i].candidate;
        const std::filesystem::path source = candidate.decision->paths_affected[candidate.position];
        result.actions[i] =
            quarantine_action(*candidate.decision, candidate.position, source,
                              quarantine_target(quarantine_root, source), kept[i].size);
    });
    // An action that cannot be written (a path that is not UTF-8) fails the
    // sealing below with the writer's message.

    if (!open_read)
        return std::unexpected(PlanError::store(open_read.error().message()));
    const std::vector<std::string>& open = *open_read;

    // The review items: the findings answered Delete, then the open ones,
    // each listed once where it first comes.
    std::vector<std::string_view> named;
    for (const review::DecisionBrief& decision : decisions)
        if (decision.decision == review::Decision::Delete)
            named.push_back(decision.review_id);
    named.insert(named.end(), open.begin(), open.end());
    std::vector<std::uint32_t> first_named;
    const PositionIndex<ViewAt> by_name(named.size(), ViewAt{&named}, &first_named);
    std::vector<std::size_t> listed;
    for (std::size_t i = 0; i < named.size(); ++i)
        if (first_named[i] == i)
            listed.push_back(i);
    result.review_items.resize(listed.size());
    tbb::parallel_for(std::size_t{0}, listed.size(), [&](std::size_t i) {
        result.review_items[i] = graph::NodeId{std::string(named[listed[i]])};
    });

    result.plan_id = uuid::new_v4();
    result.schema_version = plan::kSchemaVersion;
    result.created_at = timefmt::now();
    result.source_run_id = kUserReviewRunId;
    result.engine_version = plan::kEngineVersion;
    result.bundle_id = kQuarantineBundleId;
    result.bundle_version = plan::kBundleVersion;
    // The plan's tree is the scanned folder: execution holds every source and
    // every quarantine target to it, so the quarantine must lie inside it.
    if (!checkpoint_read)
        return std::unexpected(PlanError::store(checkpoint_read.error()));
    const auto& checkpoint = *checkpoint_read;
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
    result.summary.sacred_nodes_protected = numbered->sacred_paths;
    result.requires_human_approval = true;
    result.risk_level = plan::RiskLevel::Low;
    ZORVIN_TRY_VOID(result.seal_checksum());
    // Nothing above is read again: the views into the records die unread.
    free_later(std::move(nodes), std::move(clusters), std::move(decisions));
    return result;
}

}  // namespace zorvin::planner
