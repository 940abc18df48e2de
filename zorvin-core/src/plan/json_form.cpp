// The plan checksum and the plan readers.
#include "zorvin/blake3.hpp"
#include "zorvin/plan.hpp"

namespace zorvin::plan {

std::expected<std::string, record::Error> plan_checksum(std::span<const PlannedAction> actions) {
    json::Writer w(json::Style::Compact, json::ExponentSign::Explicit);
    w.begin_array();
    for (const PlannedAction& action : actions)
        ZORVIN_TRY_VOID(record::write(w, action));
    w.end_array();
    return blake3::hex_digest(w.text());
}

std::expected<ActionPlan, record::Error> read_plan_text(std::string_view text) {
    return record::from_json<ActionPlan>(text);
}

std::expected<ActionPlan, record::Error> read_plan_value(const json::Value& value) {
    return record::from_value<ActionPlan>(value);
}

}  // namespace zorvin::plan
