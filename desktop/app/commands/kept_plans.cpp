/*
 * Keeps built plans in memory, at most one for each database path, and serves them to the page in
 * pieces. The first answer comes from kept_plan_response: totals by folder, the opening actions
 * and the plan's record without its long lists. Later pages come from plan_page, which looks the
 * plan up by id. The kept list is shared under a mutex, while the plans are handed out as shared
 * pointers to const and read without it.
 */
#include "commands/kept_plans.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

namespace zorvin::desktop::commands {
namespace {

// Adds without wrapping: the room left above `a` is compared first, so a sum past the maximum
// stays at the maximum instead of becoming a small number.
std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// The top folder of `source` under `root` (see FolderMoves): a part of
// one of them, so none is made for each of a plan's moves.
std::string_view top_folder(std::string_view source, std::string_view root) {
    const bool slashed = root.ends_with('/');
    // Index of the first character after the root and its slash: 5 for "/vol", 1 for "/".
    const std::size_t base = root.size() + (slashed ? 0 : 1);
    // The slash after the root is checked too, so "/volume/x" is not taken to lie under "/vol".
    if (!root.empty() && source.starts_with(root) &&
        (slashed || (source.size() > root.size() && source[root.size()] == '/'))) {
        const std::string_view rest = source.substr(base);
        const std::size_t cut = rest.find('/');
        // With root "/vol", "/vol/a/b.txt" leaves "a/b.txt", cut is 1 and the first 6 characters
        // give "/vol/a". A file directly in the root is counted under the root itself.
        return cut == std::string_view::npos ? root : source.substr(0, base + cut);
    }
    // "/a/b" gives "/a"; a source of fewer than three parts stands for itself.
    const std::size_t first = source.find('/');
    const std::size_t second =
        first == std::string_view::npos ? first : source.find('/', first + 1);
    return second == std::string_view::npos ? source : source.substr(0, second);
}

}  // namespace

// `plan` must not be null, since find and release read the id of every kept plan.
void KeptPlans::keep(const std::filesystem::path& db_path,
                     std::shared_ptr<const plan::ActionPlan> plan) {
    const std::scoped_lock lock(mutex_);
    // The database's earlier plan goes first, so replacing it never pushes out another database's
    // plan. Paths are compared as text: another spelling counts as another database.
    std::erase_if(kept_, [&](const Kept& k) { return k.db_path == db_path.native(); });
    // New entries go to the back, so the front one was kept longest ago; find does not renew an
    // entry's place.
    if (kept_.size() >= kKeptDatabases)
        kept_.erase(kept_.begin());
    kept_.push_back({db_path.native(), std::move(plan)});
}

// The caller shares ownership, so the plan it got stays valid even if it is released or replaced
// meanwhile.
std::shared_ptr<const plan::ActionPlan> KeptPlans::find(std::string_view plan_id) const {
    const std::scoped_lock lock(mutex_);
    const auto found =
        std::ranges::find_if(kept_, [&](const Kept& k) { return k.plan->plan_id == plan_id; });
    return found == kept_.end() ? nullptr : found->plan;
}

void KeptPlans::release(std::string_view plan_id) {
    const std::scoped_lock lock(mutex_);
    std::erase_if(kept_, [&](const Kept& k) { return k.plan->plan_id == plan_id; });
}

std::pair<std::vector<FolderMoves>, OtherFolders> moves_by_folder(const plan::ActionPlan& plan) {
    // The keys are views into the plan's own paths, so the plan must stay unchanged while this map
    // is in use; a folder's name is copied once, when it is first met.
    std::unordered_map<std::string_view, FolderMoves> by_folder;
    const std::string& root = plan.volume_root.native();
    for (const plan::PlannedAction& action : plan.actions) {
        const std::string_view folder = top_folder(action.source_path.native(), root);
        auto [slot, added] = by_folder.try_emplace(folder);
        if (added)
            slot->second.folder = std::string(folder);
        slot->second.count += 1;
        // An action without an allocated size still counts as a move but adds 0 bytes.
        slot->second.bytes =
            add_bytes(slot->second.bytes, action.source_allocated_bytes.value_or(0));
    }
    std::vector<FolderMoves> folders;
    folders.reserve(by_folder.size());
    for (auto& [_, moves] : by_folder)
        folders.push_back(std::move(moves));
    // The map has no fixed order; sorting by count, then by name, gives one plan the same answer
    // each time. Counts b 5, a 5, c 9 come out as c, a, b.
    std::ranges::sort(folders, [](const FolderMoves& a, const FolderMoves& b) {
        return a.count != b.count ? a.count > b.count : a.folder < b.folder;
    });
    OtherFolders others;
    // Sums up the folders past the named ones before the resize below discards them, so both parts
    // together still count every action.
    for (std::size_t i = kNamedFolders; i < folders.size(); ++i) {
        others.folders += 1;
        others.count += folders[i].count;
        others.bytes = add_bytes(others.bytes, folders[i].bytes);
    }
    if (folders.size() > kNamedFolders)
        folders.resize(kNamedFolders);
    return {std::move(folders), others};
}

// Changes `plan` while it runs and puts it back before returning, so no one else may be reading it
// meanwhile. The folder totals and first page are taken before the lists are set aside.
KeptPlanResponse kept_plan_response(plan::ActionPlan& plan,
                                    std::optional<std::filesystem::path> output_path) {
    KeptPlanResponse response;
    auto [folders, others] = moves_by_folder(plan);
    response.folders = std::move(folders);
    response.other_folders = others;
    response.total_actions = plan.actions.size();
    const std::size_t first = std::min<std::size_t>(plan.actions.size(), kFirstPlanPage);
    response.actions.assign(plan.actions.begin(), plan.actions.begin() + first);
    // The record without its long lists, which the page reads a page at a
    // time or not at all: set aside while the rest is copied.
    std::vector<plan::PlannedAction> actions = std::exchange(plan.actions, {});
    std::vector<graph::NodeId> review_items = std::exchange(plan.review_items, {});
    response.plan = plan;
    plan.actions = std::move(actions);
    plan.review_items = std::move(review_items);
    response.output_path = std::move(output_path);
    return response;
}

std::string plan_not_kept(std::string_view plan_id) {
    return "plan not kept: " + std::string(plan_id) + " (build the plan again)";
}

std::expected<PlanPage, std::string> plan_page(const KeptPlans& kept,
                                               const PlanPageRequest& request) {
    if (request.limit == 0 || request.limit > kPlanPageMost)
        return std::unexpected("limit must be from 1 to " + std::to_string(kPlanPageMost) + ": " +
                               std::to_string(request.limit));
    // This pointer keeps the plan alive while its page is copied, with no lock held.
    const auto plan = kept.find(request.plan_id);
    if (!plan)
        return std::unexpected(plan_not_kept(request.plan_id));
    PlanPage page;
    page.total = plan->actions.size();
    page.offset = request.offset.value_or(0);
    // Both ends are clamped to the total: of 25 actions, offset 20 with limit 10 gives the last 5,
    // and offset 30 gives an empty page that still reports offset 30.
    const std::uint64_t first = std::min(page.offset, page.total);
    const std::uint64_t last = std::min(page.total, first + request.limit);
    page.actions.assign(plan->actions.begin() + static_cast<std::ptrdiff_t>(first),
                        plan->actions.begin() + static_cast<std::ptrdiff_t>(last));
    return page;
}

}  // namespace zorvin::desktop::commands
