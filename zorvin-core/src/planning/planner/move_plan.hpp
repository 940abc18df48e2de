// What the move planners (photos, structure) share: the Move action with its
// Move back, and the plan around a list of them, checksummed and sealed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zorvin/planning/plan.hpp"
#include "zorvin/planning/plan_targets.hpp"

namespace zorvin::planner::detail {

struct MoveSpec {
    std::string action_id;
    std::filesystem::path source;
    std::filesystem::path target;
    double confidence = 0.0;
    std::string rationale;
    std::string category;
    std::optional<std::uint64_t> allocated_bytes;
    std::optional<double> stale_score;
};

// A Move of Medium risk that needs approval, with its inverse and the two
// preconditions of a move.
plan::PlannedAction move_action(MoveSpec spec);

// Reports, as a diagnostic event, a move not proposed for `refusal`'s reason;
// the plan counts it among its abstentions.
void note_abstention(const std::filesystem::path& source,
                     const plan_targets::TargetRefusal& refusal);

// The fixed fields of a Move plan.
struct MovePlanFrame {
    std::string source_run_id;
    std::string bundle_id;
    std::filesystem::path volume_root;
    std::string volume_id;
};

// A fresh Move plan around `actions` (Medium risk, human approval required;
// summary: the Move count, by_type empty without actions; callers fill the
// rest of the summary), still to be sealed.
// The sealing computes the checksum; a path that is not UTF-8 fails there as
// Validation with the writer's message, before anything else is done.
plan::ActionPlan assemble_move_plan(MovePlanFrame frame, std::vector<plan::PlannedAction> actions);

}  // namespace zorvin::planner::detail
