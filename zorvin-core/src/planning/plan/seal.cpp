// Sealing: a plan leaves its planner only as what its own JSON reads back as,
// with the checksum of exactly the bytes the approval check will write out
// again from the actions it receives.
//
// The sealing is defined by its round trips (the actions through a value tree,
// the whole plan through its pretty text), but for an action whose every text
// is UTF-8, whose floats are plain finite numbers and whose kinds have names,
// writing and reading back give the very same action. Such plans take the
// direct path: the actions are written once, compact, straight into the
// hasher, and only the rest of the plan makes the pretty round trip. Anything
// else, and every failure, goes through the round trips step by step, so the
// result and the error texts are the same on both paths.
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <cmath>
#include <functional>
#include <limits>

#include "zorvin/base/text.hpp"
#include "zorvin/planning/plan.hpp"

namespace zorvin::plan {
namespace {

PlanError writer_failure(const record::Error& error) {
    return PlanError::validation(error.message());
}

std::expected<std::string, PlanError> checksum_of(std::span<const PlannedAction> actions) {
    auto checksum = plan_checksum(actions);
    if (!checksum)
        return std::unexpected(writer_failure(checksum.error()));
    return std::move(*checksum);
}

// --- the round trips, step by step ------------------------------------------

// The actions as a value tree and back, as the execute command will receive
// them: a non-finite float becomes null there, which drops an optional score
// and refuses a confidence.
std::expected<std::vector<PlannedAction>, PlanError> through_value_tree(
    const std::vector<PlannedAction>& actions) {
    auto text = to_json(actions);
    if (!text)
        return std::unexpected(writer_failure(text.error()));
    auto tree = json::parse(*text);
    if (!tree)
        return std::unexpected(PlanError::validation(tree.error().message()));
    auto back = record::from_value<std::vector<PlannedAction>>(*tree);
    if (!back)
        return std::unexpected(
            PlanError::validation("action wire roundtrip: " + back.error().message()));
    return std::move(*back);
}

std::expected<void, PlanError> seal_step_by_step(ActionPlan& plan) {
    std::vector<PlannedAction> wired = ZORVIN_TRY(through_value_tree(plan.actions));
    plan.actions = std::move(wired);
    std::string first_checksum = ZORVIN_TRY(checksum_of(plan.actions));
    plan.checksum = std::move(first_checksum);

    auto pretty = to_json(plan, json::Style::Pretty);
    if (!pretty)
        return std::unexpected(writer_failure(pretty.error()));
    auto back = read_plan_text(*pretty);
    if (!back)
        return std::unexpected(
            PlanError::validation("plan pretty roundtrip: " + back.error().message()));
    std::string final_checksum = ZORVIN_TRY(checksum_of(back->actions));
    back->checksum = std::move(final_checksum);
    plan = std::move(*back);
    return {};
}

// --- what the round trips leave as it is ------------------------------------

bool unchanged_text(std::string_view s) {
    return text::is_valid_utf8(s);
}

bool unchanged_path(const std::filesystem::path& p) {
    return unchanged_text(p.native());
}

// Zero or a normal finite number: its shortest text reads back to the same
// bits. (Subnormals would too; they are simply not worth trusting here.)
bool unchanged_float(double v) {
    return v == 0.0 || (std::isfinite(v) && std::abs(v) >= std::numeric_limits<double>::min());
}

template <class E>
bool named(E value) {
    for (const auto& [listed, name] : record::DescribeEnum<E>::names)
        if (listed == value)
            return true;
    return false;
}

bool travels_unchanged(const PlannedAction& a) {
    if (!unchanged_text(a.action_id) || !named(a.action_type) || !unchanged_path(a.source_path) ||
        (a.target_path && !unchanged_path(*a.target_path)) || !unchanged_float(a.confidence) ||
        !unchanged_text(a.rationale) || !named(a.risk_level) ||
        (a.category && !unchanged_text(*a.category)) ||
        (a.stale_score && !unchanged_float(*a.stale_score)))
        return false;
    if (a.inverse && (!named(a.inverse->action_type) || !unchanged_path(a.inverse->source) ||
                      (a.inverse->target && !unchanged_path(*a.inverse->target))))
        return false;
    for (const graph::NodeId& id : a.evidence_refs)
        if (!unchanged_text(id.value))
            return false;
    for (const std::string& label : a.preconditions)
        if (!unchanged_text(label))
            return false;
    return true;
}

bool travels_unchanged(const graph::NodeId& id) {
    return unchanged_text(id.value);
}

// Looked at side by side: checking every text of a long plan for UTF-8 on
// one thread costs a fifth of its sealing.
template <class T>
bool all_travel_unchanged(std::span<const T> items) {
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, items.size(), 1024), true,
        [&](const tbb::blocked_range<std::size_t>& r, bool unchanged) {
            for (std::size_t i = r.begin(); unchanged && i != r.end(); ++i)
                unchanged = travels_unchanged(items[i]);
            return unchanged;
        },
        std::logical_and<>());
}

// The direct path for actions that travel unchanged: what the round trips
// would give, or nullopt when the rest of the plan does not make its pretty
// round trip (the caller then takes the step-by-step path for the exact
// error). The plan is left as it was in that case.
std::optional<ActionPlan> seal_directly(ActionPlan& plan) {
    auto checksum = plan_checksum(plan.actions);
    if (!checksum)
        return std::nullopt;
    // The actions are independent of the rest of the document: the plan
    // without them reads back as the plan with them, their list aside. So
    // are the review items, when every one is UTF-8 and so reads back as
    // itself; a long plan lists as many as it has moves.
    std::vector<PlannedAction> actions = std::move(plan.actions);
    plan.actions.clear();
    std::vector<graph::NodeId> review_items;
    if (all_travel_unchanged<graph::NodeId>(plan.review_items)) {
        review_items = std::move(plan.review_items);
        plan.review_items.clear();
    }
    std::string kept_checksum = std::move(plan.checksum);
    plan.checksum = *checksum;
    const auto pretty = to_json(plan, json::Style::Pretty);
    std::optional<ActionPlan> back;
    if (pretty) {
        if (auto read = read_plan_text(*pretty))
            back = std::move(*read);
    }
    if (!back) {
        plan.actions = std::move(actions);
        if (!review_items.empty())
            plan.review_items = std::move(review_items);
        plan.checksum = std::move(kept_checksum);
        return std::nullopt;
    }
    back->actions = std::move(actions);
    if (!review_items.empty())
        back->review_items = std::move(review_items);
    back->checksum = std::move(*checksum);
    return back;
}

}  // namespace

std::expected<void, PlanError> ActionPlan::seal_checksum() {
    if (all_travel_unchanged<PlannedAction>(actions)) {
        if (std::optional<ActionPlan> sealed = seal_directly(*this)) {
            *this = std::move(*sealed);
            return {};
        }
    }
    return seal_step_by_step(*this);
}

}  // namespace zorvin::plan
