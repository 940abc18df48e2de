// The approval check: a plan runs only with an approval bound to its id, its
// checksum, its kind and exactly the actions that need consent.
#include <algorithm>
#include <set>

#include "zorvin/base/text.hpp"
#include "zorvin/execution/executor.hpp"

namespace zorvin::executor {
namespace {

constexpr std::string_view kApprovalSchemaVersion = "1.0.0";
// Counted in bytes, not characters, which is why the cut has to be checked for a split character.
constexpr std::size_t kBoundChecksumBytes = 16;

// True for a plan without actions as well, so callers test for an empty plan first.
bool all_of_type(const plan::ActionPlan& plan, plan::ActionType type) {
    return std::all_of(plan.actions.begin(), plan.actions.end(),
                       [&](const plan::PlannedAction& a) { return a.action_type == type; });
}

// Continuation bytes have the form 10xxxxxx: 0xa9 & 0xc0 is 0x80, while 'a' (0x61) gives 0x40.
bool is_utf8_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

}  // namespace

std::expected<std::string, ExecutionError> required_acknowledgement_for_plan(
    const plan::ActionPlan& plan) {
    std::string_view phrase;
    if (!plan.actions.empty() && all_of_type(plan, plan::ActionType::Quarantine)) {
        phrase = "I understand this moves files to quarantine";
    } else if (!plan.actions.empty() && all_of_type(plan, plan::ActionType::Move)) {
        phrase = "I understand this applies a structure plan by moving files";
    } else if (!plan.actions.empty() && all_of_type(plan, plan::ActionType::Hardlink)) {
        phrase = "I understand this replaces duplicate files with hardlinks to the canonical copy";
    } else {
        return std::unexpected(ExecutionError::approval_invalid(
            "plan must be pure Quarantine, pure Move (structure-apply), or pure Hardlink; mixed "
            "plans are rejected"));
    }
    const std::string& checksum = plan.checksum;
    // A continuation byte at index 16 means the cut would split a character and leave invalid
    // UTF-8 in the phrase. A checksum of exactly 16 bytes has no byte there to test and passes.
    if (checksum.size() < kBoundChecksumBytes ||
        (checksum.size() > kBoundChecksumBytes &&
         is_utf8_continuation(checksum[kBoundChecksumBytes]))) {
        return std::unexpected(ExecutionError::approval_invalid(
            "plan checksum too short/malformed to bind acknowledgement"));
    }
    return std::string(phrase) + " [plan:" + checksum.substr(0, kBoundChecksumBytes) + "]";
}

// The checksum is worked out from the actions before anything is compared with plan.checksum, so
// the later matches against that field speak for the actions really in the plan. The first failed
// check decides the error.
std::expected<void, ExecutionError> validate_approved_plan(const ApprovedActionPlan& approved) {
    const plan::ActionPlan& plan = approved.plan;
    const ExecutionApproval& approval = approved.approval;

    const std::string checksum =
        ZORVIN_TRY_MAP(plan::plan_checksum(plan.actions),
                       [](const auto& error) { return ExecutionError::journal(error.message()); });
    if (checksum != plan.checksum) {
        return std::unexpected(ExecutionError::checksum_mismatch(plan.checksum, checksum));
    }
    if (approval.schema_version != kApprovalSchemaVersion) {
        return std::unexpected(ExecutionError::approval_invalid(
            "schema_version must be " + std::string(kApprovalSchemaVersion)));
    }
    // An id of white space alone counts as missing.
    if (text::trim_white_space(approval.approval_id).empty()) {
        return std::unexpected(ExecutionError::approval_invalid("approval_id is required"));
    }
    if (text::trim_white_space(approval.approved_by).empty()) {
        return std::unexpected(ExecutionError::approval_invalid("approved_by is required"));
    }
    if (approval.plan_id != plan.plan_id) {
        return std::unexpected(ExecutionError::approval_invalid(
            "plan_id mismatch: approval=" + approval.plan_id + " plan=" + plan.plan_id));
    }
    if (approval.plan_checksum != plan.checksum) {
        return std::unexpected(ExecutionError::approval_invalid(
            "plan_checksum mismatch: approval=" + approval.plan_checksum +
            " plan=" + plan.checksum));
    }
    // Equal times pass; only an approval earlier than the plan is refused.
    if (approval.approved_at < plan.created_at) {
        return std::unexpected(
            ExecutionError::approval_invalid("approved_at cannot precede plan created_at"));
    }
    // Also refuses an empty or mixed plan here, however well the rest of its approval matches.
    const std::string required = ZORVIN_TRY(required_acknowledgement_for_plan(plan));
    if (approval.acknowledgement != required) {
        return std::unexpected(ExecutionError::approval_invalid(
            "acknowledgement is not the plan-bound value for this plan"));
    }
    // Compared as sets, so order and repeats do not matter: a, b, a matches a plan that needs b
    // and a. An extra id is refused just like a missing one, and a plan with no action that needs
    // consent takes an empty list only.
    std::set<std::string> needed;
    for (const auto& action : plan.actions) {
        if (action.requires_approval) {
            needed.insert(action.action_id);
        }
    }
    const std::set<std::string> given(approval.approved_action_ids.begin(),
                                      approval.approved_action_ids.end());
    if (given != needed) {
        return std::unexpected(ExecutionError::approval_invalid(
            "approved_action_ids must exactly match approval-required actions"));
    }
    return {};
}

std::expected<ApprovedActionPlan, ExecutionError> ApprovedActionPlan::make(
    plan::ActionPlan plan, ExecutionApproval approval) {
    // The pair is built first because the check takes it whole; when the check fails, the pair is
    // dropped and only the error leaves.
    ApprovedActionPlan approved(std::move(plan), std::move(approval));
    ZORVIN_TRY_VOID(validate_approved_plan(approved));
    return approved;
}

}  // namespace zorvin::executor
