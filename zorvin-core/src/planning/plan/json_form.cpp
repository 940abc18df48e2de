// The plan checksum and the plan readers.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <vector>

#include "zorvin/base/blake3.hpp"
#include "zorvin/base/hex.hpp"
#include "zorvin/planning/plan.hpp"

namespace zorvin::plan {

namespace {

// Actions are written on the pool in slices of this many, a window of
// slices at a time, and hashed in order: the text held at once is that of
// one window, however long the plan.
constexpr std::size_t kSliceActions = 256;
constexpr std::size_t kWindowSlices = 64;

// The actions of a slice as the inside of their compact list: a compact
// list is "[" + its elements joined by "," + "]", so the insides of the
// slices joined by "," are the inside of the whole list.
std::expected<std::string, record::Error> slice_text(std::span<const PlannedAction> slice) {
    json::Writer w(json::Style::Compact, json::ExponentSign::Explicit);
    w.begin_array();
    for (const PlannedAction& action : slice)
        ZORVIN_TRY_VOID(record::write(w, action));
    w.end_array();
    std::string text = std::move(w).take();
    return text.substr(1, text.size() - 2);
}

}  // namespace

std::expected<std::string, record::Error> plan_checksum(std::span<const PlannedAction> actions) {
    blake3::Hasher hasher;
    hasher.update("[");
    std::vector<std::expected<std::string, record::Error>> texts;
    for (std::size_t begin = 0; begin < actions.size(); begin += kSliceActions * kWindowSlices) {
        const std::span<const PlannedAction> window =
            actions.subspan(begin, std::min(kSliceActions * kWindowSlices, actions.size() - begin));
        texts.assign((window.size() + kSliceActions - 1) / kSliceActions, std::string());
        tbb::parallel_for(std::size_t{0}, texts.size(), [&](std::size_t i) {
            const std::size_t first = i * kSliceActions;
            texts[i] =
                slice_text(window.subspan(first, std::min(kSliceActions, window.size() - first)));
        });
        // The first action that cannot be written fails the checksum, as it
        // would a writer going through the list in order.
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (!texts[i])
                return std::unexpected(texts[i].error());
            if (begin + i > 0)
                hasher.update(",");
            hasher.update(*texts[i]);
        }
    }
    hasher.update("]");
    return hex::encode(hasher.finalize());
}

std::expected<ActionPlan, record::Error> read_plan_text(std::string_view text) {
    return record::from_json<ActionPlan>(text);
}

std::expected<ActionPlan, record::Error> read_plan_value(const json::Value& value) {
    return record::from_value<ActionPlan>(value);
}

}  // namespace zorvin::plan
