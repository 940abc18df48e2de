// The Move action and Move plan shared by the photos and structure planners.
#include "move_plan.hpp"

#include "zorvin/base/diag.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/uuid.hpp"

namespace zorvin::planner::detail {

// Takes the spec by value and moves its texts and paths into the action, so a caller that passes
// an rvalue avoids copying them.
plan::PlannedAction move_action(MoveSpec spec) {
    plan::PlannedAction action;
    action.action_id = std::move(spec.action_id);
    action.action_type = plan::ActionType::Move;
    // Must come before the two moves below, since it copies both paths while spec still holds
    // them. The ends are swapped: a move from /a/x to /b/x gets an inverse from /b/x to /a/x.
    action.inverse = plan::InverseAction{plan::ActionType::Move, spec.target, spec.source};
    action.source_path = std::move(spec.source);
    action.target_path = std::move(spec.target);
    action.confidence = spec.confidence;
    action.rationale = std::move(spec.rationale);
    action.risk_level = plan::RiskLevel::Medium;
    action.requires_approval = true;
    action.filesystem_compatible = true;
    action.preconditions = {std::string(plan::kSourceExists),
                            std::string(plan::kTargetParentWritable)};
    action.category = std::move(spec.category);
    action.source_allocated_bytes = spec.allocated_bytes;
    action.stale_score = spec.stale_score;
    return action;
}

void note_abstention(const std::filesystem::path& source,
                     const plan_targets::TargetRefusal& refusal) {
    const std::string reason = refusal.message();
    const std::string shown = paths::display(source);
    diag::emit(diag::Level::Info, "zorvin_core::planner", "no move proposed",
               {{"source", shown}, {"reason", reason}});
}

// Each call draws a new plan id and reads the clock, so two plans built from the same frame and
// actions still differ in those fields.
plan::ActionPlan assemble_move_plan(MovePlanFrame frame, std::vector<plan::PlannedAction> actions) {
    plan::ActionPlan result;
    result.plan_id = uuid::new_v4();
    result.schema_version = plan::kSchemaVersion;
    result.created_at = timefmt::now();
    result.source_run_id = std::move(frame.source_run_id);
    result.engine_version = plan::kEngineVersion;
    result.bundle_id = std::move(frame.bundle_id);
    result.bundle_version = plan::kBundleVersion;
    result.volume_root = std::move(frame.volume_root);
    result.volume_id = graph::NodeId{std::move(frame.volume_id)};
    result.filesystem_type = plan::kFilesystemType;
    // Counted before the list is moved into the result further down; a moved-from vector would no
    // longer give a dependable size.
    result.summary.total_actions = actions.size();
    // Indexing by_type creates the entry, so without this test an empty plan would carry a Move
    // count of 0 instead of an empty map.
    if (!actions.empty())
        result.summary.by_type[plan::ActionType::Move] = actions.size();
    result.actions = std::move(actions);
    result.requires_human_approval = true;
    result.risk_level = plan::RiskLevel::Medium;
    return result;
}

}  // namespace zorvin::planner::detail
