// The plan checksum and the plan readers.
#include "zorvin/blake3.hpp"
#include "zorvin/hex.hpp"
#include "zorvin/plan.hpp"

namespace zorvin::plan {

namespace {
// Hashed in pieces of about this size: large enough for the hasher's wide
// path, small enough to stay in cache instead of holding a plan's whole text.
constexpr std::size_t kHashPiece = 64 * 1024;
}  // namespace

std::expected<std::string, record::Error> plan_checksum(std::span<const PlannedAction> actions) {
    json::Writer w(json::Style::Compact, json::ExponentSign::Explicit);
    blake3::Hasher hasher;
    w.begin_array();
    for (const PlannedAction& action : actions) {
        ZORVIN_TRY_VOID(record::write(w, action));
        if (w.text().size() >= kHashPiece) {
            hasher.update(w.text());
            w.discard_text();
        }
    }
    w.end_array();
    hasher.update(w.text());
    return hex::encode(hasher.finalize());
}

std::expected<ActionPlan, record::Error> read_plan_text(std::string_view text) {
    return record::from_json<ActionPlan>(text);
}

std::expected<ActionPlan, record::Error> read_plan_value(const json::Value& value) {
    return record::from_value<ActionPlan>(value);
}

}  // namespace zorvin::plan
