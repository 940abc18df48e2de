// Sealing: a plan leaves its planner only as what its own JSON reads back as,
// with the checksum of exactly the bytes the approval check will write out
// again from the actions it receives.
#include "zorvin/plan.hpp"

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

}  // namespace

std::expected<void, PlanError> ActionPlan::seal_checksum() {
    std::vector<PlannedAction> wired = ZORVIN_TRY(through_value_tree(actions));
    actions = std::move(wired);
    std::string first_checksum = ZORVIN_TRY(checksum_of(actions));
    checksum = std::move(first_checksum);

    auto pretty = to_json(*this, json::Style::Pretty);
    if (!pretty)
        return std::unexpected(writer_failure(pretty.error()));
    auto back = read_plan_text(*pretty);
    if (!back)
        return std::unexpected(
            PlanError::validation("plan pretty roundtrip: " + back.error().message()));
    std::string final_checksum = ZORVIN_TRY(checksum_of(back->actions));
    back->checksum = std::move(final_checksum);
    *this = std::move(*back);
    return {};
}

}  // namespace zorvin::plan
