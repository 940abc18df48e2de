// The quarantine plans the Plan and Run screens read a page at a time: a plan
// of 100,000 moves is some 100 MB of JSON, too much to hand to the page and
// back whole. `create_kept_plan` makes the plan as `create_plan` does,
// records it the same way (plan_registry.hpp), keeps it here and answers its
// record without the actions, how many there are, its moves by top folder
// and its first page of actions; `get_plan_actions` answers the actions of
// a kept plan a page at a time; `execute_kept_plan` runs a kept plan
// (execution_commands.hpp).
//
// What is kept is bounded: one plan for each scan database, replaced by that
// database's next plan, and the plans of at most kKeptDatabases databases, the
// oldest let go first; a plan is let go once it ran. Nothing is kept across
// launches, so after one the page builds the plan again ("plan not kept: …").
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zorvin/base/record.hpp"
#include "zorvin/planning/plan.hpp"

namespace zorvin::desktop::commands {

inline constexpr std::size_t kKeptDatabases = 4;
inline constexpr std::uint64_t kPlanPageMost = 1000;
// The actions the answer of `create_kept_plan` brings, enough for a screenful.
inline constexpr std::uint64_t kFirstPlanPage = 50;
// The top folders named one by one; the others are counted together.
inline constexpr std::size_t kNamedFolders = 8;

class KeptPlans {
  public:
    // Keeps `plan` as the plan of `db_path`, in place of that database's last.
    void keep(const std::filesystem::path& db_path, std::shared_ptr<const plan::ActionPlan> plan);
    // The kept plan of that id; null when none is kept.
    std::shared_ptr<const plan::ActionPlan> find(std::string_view plan_id) const;
    // Lets the plan of that id go, when it is kept.
    void release(std::string_view plan_id);

  private:
    struct Kept {
        std::string db_path;
        std::shared_ptr<const plan::ActionPlan> plan;
    };
    mutable std::mutex mutex_;
    std::vector<Kept> kept_;  // oldest first
};

// The moves of one top folder: the volume root joined with the first
// component below it (the root itself for a file right in it), or, for a
// source outside the root, the first component of the source's own path.
struct FolderMoves {
    std::string folder;
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;  // the sources' allocated bytes, where the plan tells them
};

// The folders after the named ones, together.
struct OtherFolders {
    std::uint64_t folders = 0;
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
};

struct KeptPlanResponse {
    // With no actions and no review items; its checksum and summary are the
    // whole plan's.
    plan::ActionPlan plan;
    std::uint64_t total_actions = 0;
    std::vector<FolderMoves>
        folders;  // most moves first, then by folder text; at most kNamedFolders
    OtherFolders other_folders;
    std::vector<plan::PlannedAction> actions;  // the first kFirstPlanPage
    std::optional<std::filesystem::path> output_path;
};

struct PlanPageRequest {
    std::string plan_id;
    std::uint64_t limit = 0;
    std::optional<std::uint64_t> offset = {};
};

struct PlanPage {
    std::vector<plan::PlannedAction> actions;  // from `offset` on, at most `limit`, in plan order
    std::uint64_t offset = 0;
    std::uint64_t total = 0;
};

// The moves of `plan` by top folder under its volume root.
std::pair<std::vector<FolderMoves>, OtherFolders> moves_by_folder(const plan::ActionPlan& plan);

// The answer for a plan just kept; `plan` is as it was when this returns.
KeptPlanResponse kept_plan_response(plan::ActionPlan& plan,
                                    std::optional<std::filesystem::path> output_path);

// "plan not kept: {id} (build the plan again)" for an id no plan is kept under.
std::string plan_not_kept(std::string_view plan_id);

// Failures: "limit must be from 1 to 1000: {limit}", plan_not_kept. An offset
// past the end answers no actions.
std::expected<PlanPage, std::string> plan_page(const KeptPlans& kept,
                                               const PlanPageRequest& request);

}  // namespace zorvin::desktop::commands

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::FolderMoves> {
    using R = desktop::commands::FolderMoves;
    static constexpr std::string_view name = "FolderMoves";
    static constexpr auto fields = std::make_tuple(
        field("folder", &R::folder), field("count", &R::count), field("bytes", &R::bytes));
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::OtherFolders> {
    using R = desktop::commands::OtherFolders;
    static constexpr std::string_view name = "OtherFolders";
    static constexpr auto fields = std::make_tuple(
        field("folders", &R::folders), field("count", &R::count), field("bytes", &R::bytes));
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::KeptPlanResponse> {
    using R = desktop::commands::KeptPlanResponse;
    static constexpr std::string_view name = "KeptPlanResponse";
    static constexpr auto fields =
        std::make_tuple(field("plan", &R::plan), field("total_actions", &R::total_actions),
                        field("folders", &R::folders), field("other_folders", &R::other_folders),
                        field("actions", &R::actions), field("output_path", &R::output_path));
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::PlanPageRequest> {
    using R = desktop::commands::PlanPageRequest;
    static constexpr std::string_view name = "PlanPageRequest";
    static constexpr auto fields = std::make_tuple(
        field("plan_id", &R::plan_id), field("limit", &R::limit), field("offset", &R::offset));
    static constexpr auto unknown_keys = UnknownKeys::Skip;
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::PlanPage> {
    using R = desktop::commands::PlanPage;
    static constexpr std::string_view name = "PlanPage";
    static constexpr auto fields = std::make_tuple(
        field("actions", &R::actions), field("offset", &R::offset), field("total", &R::total));
};
