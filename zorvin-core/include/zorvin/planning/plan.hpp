// Action plans: the document that carries a proposed set of file operations
// from a planner to the user and, once approved, to the executor.
//
// - `PlannedAction` (with `InverseAction`, `ActionType`, `RiskLevel`): one
//   step of a plan; review items carry the same record for the actions they
//   hold back.
// - `ActionPlan` (with `PlanSummary`, `ReviewSampling`): the whole document.
// - `plan_checksum`: BLAKE3 of the compact JSON of an action list; the
//   planners, the sealing and the approval check all compute it here.
// - `ActionPlan::seal_checksum`: the last step of every planner; afterwards the
//   plan is exactly what its own pretty JSON reads back as.
//
// JSON forms: every record here is declared once in the record layer; the
// plan family writes floats with an explicit exponent sign ("1e+16"), so write
// these records with `to_json` below, never with the generic record writer.
// Two texts of equal actions are equal byte for byte: the writer restores the
// declaration order, writes each value in one fixed form and drops keys that
// name no field.
//
// Plans are plain values that own everything they hold (no reference to a
// store, planner or file); every function here is pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvin/base/json.hpp"
#include "zorvin/base/record.hpp"
#include "zorvin/base/timefmt.hpp"
#include "zorvin/graph/graph.hpp"

namespace zorvin::store {
class StoreError;
}

namespace zorvin::plan {

// Move and Quarantine are produced by the planners, Hardlink is carried out by
// the executor though no planner makes it; the rest are refused before any
// file is touched.
enum class ActionType { Move, Rename, Mkdir, Hardlink, Copy, Quarantine, MarkDelete };

// Rates one action and a whole plan.
enum class RiskLevel { Low, Medium, High, Critical };

// The precondition labels in use. The executor copies them into its journal
// without interpreting them.
inline constexpr std::string_view kSourceExists = "source_exists";
inline constexpr std::string_view kTargetParentWritable = "target_parent_writable";

// The step that would undo an action (a quarantine's is a Move back).
struct InverseAction {
    ActionType action_type = ActionType::Move;
    std::filesystem::path source;
    std::optional<std::filesystem::path> target;  // null when absent

    friend bool operator==(const InverseAction&, const InverseAction&) = default;
};

struct PlannedAction {
    std::string action_id;  // unique within its plan
    ActionType action_type = ActionType::Move;
    std::filesystem::path source_path;
    std::optional<std::filesystem::path> target_path;  // null when absent
    std::optional<InverseAction> inverse;              // null when absent
    double confidence = 0.0;                           // 0 to 1; must be finite to seal
    std::vector<graph::NodeId> evidence_refs;
    std::string rationale;
    RiskLevel risk_level = RiskLevel::Low;
    bool requires_approval = true;
    bool filesystem_compatible = true;
    std::vector<std::string> preconditions;
    std::optional<std::string> category;                  // key left out when absent
    std::optional<std::uint64_t> source_allocated_bytes;  // key left out when absent
    std::optional<double> stale_score;                    // key left out when absent

    friend bool operator==(const PlannedAction&, const PlannedAction&) = default;
};

struct PlanSummary {
    std::uint64_t total_actions = 0;
    // Members in ActionType order; readers accept any order.
    std::map<ActionType, std::uint64_t> by_type;
    std::uint64_t total_space_recoverable = 0;
    std::uint64_t review_items_count = 0;
    std::uint64_t sacred_nodes_protected = 0;
    std::uint64_t abstentions = 0;

    friend bool operator==(const PlanSummary&, const PlanSummary&) = default;
};

// Present only on a plan that holds a sample of the review items.
struct ReviewSampling {
    std::uint64_t sampled = 0;
    std::uint64_t review_total = 0;

    friend bool operator==(const ReviewSampling&, const ReviewSampling&) = default;
};

// Why planning or sealing failed. message() is the text the user sees.
class PlanError {
  public:
    enum class Kind { Store, SacredPath, Validation };

    // "store: " + the store error's message.
    static PlanError store(const store::StoreError& error);
    // "store: " + a text that already says what the store failure was.
    static PlanError store(std::string text);
    // "sacred file in action set: " + the protected path's display text.
    static PlanError sacred_path(std::string path_text);
    // "plan validation failed: " + why.
    static PlanError validation(std::string text);

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::string message() const;

    friend bool operator==(const PlanError&, const PlanError&) = default;

  private:
    PlanError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

// Planners fill these fixed values.
inline constexpr std::string_view kSchemaVersion = "1.0.0";
inline constexpr std::string_view kEngineVersion = "0.5.0";
inline constexpr std::string_view kBundleVersion = "1.0.0";
inline constexpr std::string_view kFilesystemType = "native";

struct ActionPlan {
    std::string plan_id;  // random v4 UUID
    std::string schema_version;
    timefmt::UtcInstant created_at;
    std::string source_run_id;
    std::string engine_version;
    std::string bundle_id;  // the kind of plan ("vnx.zorvin.base.v1" for quarantine)
    std::string bundle_version;
    std::optional<std::string> model_id;       // null when absent
    std::optional<std::string> model_version;  // null when absent
    std::filesystem::path volume_root;
    graph::NodeId volume_id;
    std::string filesystem_type;
    std::vector<PlannedAction> actions;  // in the order they are carried out
    std::vector<graph::NodeId> review_items;
    PlanSummary summary;
    std::optional<ReviewSampling> review_sampling;  // key left out when absent
    bool requires_human_approval = true;
    RiskLevel risk_level = RiskLevel::Low;
    std::string checksum;                        // plan_checksum(actions) once sealed
    std::optional<std::string> signature;        // null when absent
    std::optional<std::string> parent_plan_id;   // key left out when absent
    std::optional<std::string> parent_checksum;  // key left out when absent

    // Seals the plan in place: the actions go through a value tree and back,
    // the checksum is computed, the whole plan goes through its pretty text
    // and back, the checksum is computed again on what was read, and that
    // plan replaces this one. Idempotent on a sealed plan. A stale score that
    // is not finite comes back absent. Fails with Validation (a path that is
    // not UTF-8; a confidence that is not finite, "action wire roundtrip: …";
    // a plan whose pretty text does not read back, "plan pretty roundtrip:
    // …"); the plan may then be partly changed and must be discarded.
    std::expected<void, PlanError> seal_checksum();

    friend bool operator==(const ActionPlan&, const ActionPlan&) = default;
};

// The checksum of a plan's actions: BLAKE3, as 64 lower-case hex digits, of
// the compact JSON list of the actions (`[]` for none). Nothing else of a
// plan enters it: it tells that the actions arrived as written, not who
// wrote them, since anyone can compute it. That a plan is one this system
// made, root included, the command layer's plan registry tells. Fails only
// when an action cannot be written (a path that is not UTF-8). The actions
// are written in parallel on the oneTBB pool and hashed in order, a window of
// at most 16,384 actions' text held at once.
std::expected<std::string, record::Error> plan_checksum(std::span<const PlannedAction> actions);

// A plan-family value (ActionPlan, PlannedAction, a list of actions, or a
// record that holds them) as compact or pretty JSON text, floats with an
// explicit exponent sign. Fails only for a path that is not UTF-8.
template <class T>
std::expected<std::string, record::Error> to_json(const T& value,
                                                  json::Style style = json::Style::Compact) {
    return record::to_json(value, style, json::ExponentSign::Explicit);
}

// Reads a plan from JSON text (object or array form, a repeated key refused,
// only white space after it; messages end with the line and column) or from a
// parsed value (the execute command's arguments).
std::expected<ActionPlan, record::Error> read_plan_text(std::string_view text);
std::expected<ActionPlan, record::Error> read_plan_value(const json::Value& value);

}  // namespace zorvin::plan

template <>
struct zorvin::record::DescribeEnum<zorvin::plan::ActionType> {
    using A = plan::ActionType;
    static constexpr std::array<std::pair<A, std::string_view>, 7> names{{
        {A::Move, "Move"},
        {A::Rename, "Rename"},
        {A::Mkdir, "Mkdir"},
        {A::Hardlink, "Hardlink"},
        {A::Copy, "Copy"},
        {A::Quarantine, "Quarantine"},
        {A::MarkDelete, "MarkDelete"},
    }};
};

template <>
struct zorvin::record::DescribeEnum<zorvin::plan::RiskLevel> {
    using R = plan::RiskLevel;
    static constexpr std::array<std::pair<R, std::string_view>, 4> names{{
        {R::Low, "Low"},
        {R::Medium, "Medium"},
        {R::High, "High"},
        {R::Critical, "Critical"},
    }};
};

template <>
struct zorvin::record::Describe<zorvin::plan::InverseAction> {
    using I = plan::InverseAction;
    static constexpr std::string_view name = "InverseAction";
    static constexpr auto fields =
        std::make_tuple(field("action_type", &I::action_type), field("source", &I::source),
                        field("target", &I::target));
};

template <>
struct zorvin::record::Describe<zorvin::plan::PlannedAction> {
    using P = plan::PlannedAction;
    static constexpr std::string_view name = "PlannedAction";
    static constexpr auto fields = std::make_tuple(
        field("action_id", &P::action_id), field("action_type", &P::action_type),
        field("source_path", &P::source_path), field("target_path", &P::target_path),
        field("inverse", &P::inverse), field("confidence", &P::confidence),
        field("evidence_refs", &P::evidence_refs), field("rationale", &P::rationale),
        field("risk_level", &P::risk_level), field("requires_approval", &P::requires_approval),
        field("filesystem_compatible", &P::filesystem_compatible),
        field("preconditions", &P::preconditions), omit_if_absent("category", &P::category),
        omit_if_absent("source_allocated_bytes", &P::source_allocated_bytes),
        omit_if_absent("stale_score", &P::stale_score));
};

template <>
struct zorvin::record::Describe<zorvin::plan::PlanSummary> {
    using S = plan::PlanSummary;
    static constexpr std::string_view name = "PlanSummary";
    static constexpr auto fields =
        std::make_tuple(field("total_actions", &S::total_actions), field("by_type", &S::by_type),
                        field("total_space_recoverable", &S::total_space_recoverable),
                        field("review_items_count", &S::review_items_count),
                        field("sacred_nodes_protected", &S::sacred_nodes_protected),
                        field("abstentions", &S::abstentions));
};

template <>
struct zorvin::record::Describe<zorvin::plan::ReviewSampling> {
    using S = plan::ReviewSampling;
    static constexpr std::string_view name = "ReviewSampling";
    static constexpr auto fields =
        std::make_tuple(field("sampled", &S::sampled), field("review_total", &S::review_total));
};

template <>
struct zorvin::record::Describe<zorvin::plan::ActionPlan> {
    using P = plan::ActionPlan;
    static constexpr std::string_view name = "ActionPlan";
    static constexpr auto fields = std::make_tuple(
        field("plan_id", &P::plan_id), field("schema_version", &P::schema_version),
        field("created_at", &P::created_at), field("source_run_id", &P::source_run_id),
        field("engine_version", &P::engine_version), field("bundle_id", &P::bundle_id),
        field("bundle_version", &P::bundle_version), field("model_id", &P::model_id),
        field("model_version", &P::model_version), field("volume_root", &P::volume_root),
        field("volume_id", &P::volume_id), field("filesystem_type", &P::filesystem_type),
        field("actions", &P::actions), field("review_items", &P::review_items),
        field("summary", &P::summary), omit_if_absent("review_sampling", &P::review_sampling),
        field("requires_human_approval", &P::requires_human_approval),
        field("risk_level", &P::risk_level), field("checksum", &P::checksum),
        field("signature", &P::signature), omit_if_absent("parent_plan_id", &P::parent_plan_id),
        omit_if_absent("parent_checksum", &P::parent_checksum));
    // A short plan names where the first field it must hold would stand.
    static constexpr auto short_array_length = ShortArrayLength::FirstMissingPosition;
};
