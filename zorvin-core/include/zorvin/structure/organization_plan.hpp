// The advisory organisation plan of one scan: where each classified file or
// project folder would belong, what stays, what is blocked and what is
// unknown, summarised as a tree of suggested folders. The plan moves nothing.
//
// These are the plan's records and their compact JSON form (the structure
// document hashes that form, so it is binding), and the tree builder
// `FolderAccumulator` that turns the flat suggestions into the folder tree.
// The organisation planner fills the records; this module only defines them.
//
// Plain values owned by whoever holds them; every function is pure and
// thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvin/base/record.hpp"
#include "zorvin/base/timefmt.hpp"
#include "zorvin/graph/assessment.hpp"

namespace zorvin::organize {

enum class ActionEligibility { None, Review, Approve, Blocked };

struct StructureFolderPlan {
    std::string path;  // absolute within the suggested tree: "/code/active"
    std::string display_name;
    std::string purpose;
    std::vector<std::string> classification_scope;  // distinct, first seen first
    std::uint64_t item_count = 0;
    std::uint64_t byte_count = 0;
    double confidence = 0.0;
    std::vector<assessment::EvidenceAtom> evidence;  // at most 8
    std::vector<StructureFolderPlan> children;       // by segment name
    std::vector<std::string> representative_paths;   // at most 5, distinct
    ActionEligibility action_eligibility = ActionEligibility::None;
    std::vector<std::string> caveats;
};

struct StructurePlanSummary {
    std::string root_path;
    std::uint64_t total_folders = 0;
    std::uint64_t total_suggested_items = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t review_required_count = 0;
    std::uint64_t blocked_count = 0;
};

struct Suggestion {
    std::string path;
    std::string suggested_location;  // a folder of the suggested tree, "/"-separated
    std::string classification;
    double confidence = 0.0;  // a fraction of 1
    std::vector<assessment::EvidenceAtom> evidence;
    ActionEligibility action_eligibility = ActionEligibility::None;
    std::optional<std::string> blocked_reason;
};

struct CleanupItem {
    std::string path;
    std::uint64_t bytes = 0;
    std::string reason;
    std::string classification;
};

struct ReviewItem {
    std::string path;
    std::uint64_t bytes = 0;
    std::string classification;
    std::string reason;
    std::vector<assessment::EvidenceAtom> evidence;
};

struct PreserveItem {
    std::string path;
    std::uint64_t bytes = 0;
    std::string classification;
    std::string reason;
};

struct BlockedItem {
    std::string path;
    std::uint64_t bytes = 0;
    std::string classification;
    std::string blocked_reason;
};

struct UnknownItem {
    std::string path;
    std::uint64_t bytes = 0;
    std::string notes;
};

struct DecisionSources {
    std::uint64_t deterministic = 0;
    std::uint64_t model = 0;  // always 0: no decision here comes from a model
    std::uint64_t sacred_override = 0;
    std::uint64_t working_set_override = 0;
    std::uint64_t unknown_fallback = 0;
    std::uint64_t project_root_rollup = 0;
};

struct OrganizationPlan {
    std::string run_id;  // a fresh version 4 UUID per run
    timefmt::UtcInstant created_at;
    std::string target_root;
    std::vector<StructureFolderPlan> structure_plan;  // top-level folders with sub-trees
    StructurePlanSummary structure_summary;
    std::vector<Suggestion> suggested_tree;  // in the order made
    std::vector<CleanupItem> cleanup_candidates;
    std::vector<ReviewItem> review_required;
    std::vector<PreserveItem> preserve_in_place;
    std::vector<BlockedItem> blocked_sacred;
    std::vector<UnknownItem> unknown_items;
    DecisionSources decision_sources;
    std::vector<std::string> caveats;
};

// Appends `text` unless an equal text is already in `list`.
void push_unique(std::vector<std::string>& list, std::string_view text);

// The segments of a suggested location: leading and trailing "/" removed,
// split at "/", empty pieces dropped ("/a//b/" gives a, b).
std::vector<std::string> location_segments(std::string_view location);

// The path of folder `segment` below `parent`: "/" + segment under the root
// "/", else the parent without trailing "/", "/" and the segment.
std::string child_folder_path(std::string_view parent, std::string_view segment);

// Working node of the folder tree while suggestions are added to it. The root
// has the path "/"; its children become the plan's `structure_plan`.
struct FolderAccumulator {
    std::string path;
    std::string display_name;
    std::vector<std::string> classification_scope;
    std::vector<assessment::EvidenceAtom> evidence;
    std::vector<std::string> representative_paths;
    std::vector<std::string> caveats;
    std::uint64_t item_count = 0;
    std::uint64_t byte_count = 0;
    double confidence_sum = 0.0;
    ActionEligibility eligibility = ActionEligibility::None;
    std::map<std::string, FolderAccumulator> children;  // by byte-wise name

    // Records `suggestion` (of `bytes` bytes) here and at every folder that
    // `segments` names below, creating them as needed: byte counts saturate,
    // each suggestion gives at most 3 evidence atoms, the eligibility is the
    // strongest seen (blocked > review > approve > none) and a review
    // suggestion adds the review caveat once.
    void add_suggestion(std::span<const std::string> segments, const Suggestion& suggestion,
                        std::uint64_t bytes);

    // This folder as a plan record, children in name order, confidence the
    // mean over its suggestions, purpose from folder_purpose.
    StructureFolderPlan into_plan() const;
};

// The fixed purpose text of the suggested folder at `path` with `scope`.
std::string folder_purpose(std::string_view path, std::span<const std::string> scope);

}  // namespace zorvin::organize

template <>
struct zorvin::record::DescribeEnum<zorvin::organize::ActionEligibility> {
    using E = organize::ActionEligibility;
    static constexpr std::array<std::pair<E, std::string_view>, 4> names{{
        {E::None, "none"},
        {E::Review, "review"},
        {E::Approve, "approve"},
        {E::Blocked, "blocked"},
    }};
};

template <>
struct zorvin::record::Describe<zorvin::organize::StructureFolderPlan> {
    using F = organize::StructureFolderPlan;
    static constexpr std::string_view name = "StructureFolderPlan";
    static constexpr auto fields = std::make_tuple(
        field("path", &F::path), field("display_name", &F::display_name),
        field("purpose", &F::purpose), field("classification_scope", &F::classification_scope),
        field("item_count", &F::item_count), field("byte_count", &F::byte_count),
        field("confidence", &F::confidence), field("evidence", &F::evidence),
        field("children", &F::children), field("representative_paths", &F::representative_paths),
        field("action_eligibility", &F::action_eligibility), field("caveats", &F::caveats));
};

template <>
struct zorvin::record::Describe<zorvin::organize::StructurePlanSummary> {
    using S = organize::StructurePlanSummary;
    static constexpr std::string_view name = "StructurePlanSummary";
    static constexpr auto fields = std::make_tuple(
        field("root_path", &S::root_path), field("total_folders", &S::total_folders),
        field("total_suggested_items", &S::total_suggested_items),
        field("total_bytes", &S::total_bytes),
        field("review_required_count", &S::review_required_count),
        field("blocked_count", &S::blocked_count));
};

template <>
struct zorvin::record::Describe<zorvin::organize::Suggestion> {
    using S = organize::Suggestion;
    static constexpr std::string_view name = "Suggestion";
    static constexpr auto fields = std::make_tuple(
        field("path", &S::path), field("suggested_location", &S::suggested_location),
        field("classification", &S::classification), field("confidence", &S::confidence),
        field("evidence", &S::evidence), field("action_eligibility", &S::action_eligibility),
        field("blocked_reason", &S::blocked_reason));
};

template <>
struct zorvin::record::Describe<zorvin::organize::CleanupItem> {
    using C = organize::CleanupItem;
    static constexpr std::string_view name = "CleanupItem";
    static constexpr auto fields =
        std::make_tuple(field("path", &C::path), field("bytes", &C::bytes),
                        field("reason", &C::reason), field("classification", &C::classification));
};

template <>
struct zorvin::record::Describe<zorvin::organize::ReviewItem> {
    using R = organize::ReviewItem;
    static constexpr std::string_view name = "ReviewItem";
    static constexpr auto fields =
        std::make_tuple(field("path", &R::path), field("bytes", &R::bytes),
                        field("classification", &R::classification), field("reason", &R::reason),
                        field("evidence", &R::evidence));
};

template <>
struct zorvin::record::Describe<zorvin::organize::PreserveItem> {
    using P = organize::PreserveItem;
    static constexpr std::string_view name = "PreserveItem";
    static constexpr auto fields =
        std::make_tuple(field("path", &P::path), field("bytes", &P::bytes),
                        field("classification", &P::classification), field("reason", &P::reason));
};

template <>
struct zorvin::record::Describe<zorvin::organize::BlockedItem> {
    using B = organize::BlockedItem;
    static constexpr std::string_view name = "BlockedItem";
    static constexpr auto fields = std::make_tuple(
        field("path", &B::path), field("bytes", &B::bytes),
        field("classification", &B::classification), field("blocked_reason", &B::blocked_reason));
};

template <>
struct zorvin::record::Describe<zorvin::organize::UnknownItem> {
    using U = organize::UnknownItem;
    static constexpr std::string_view name = "UnknownItem";
    static constexpr auto fields = std::make_tuple(
        field("path", &U::path), field("bytes", &U::bytes), field("notes", &U::notes));
};

template <>
struct zorvin::record::Describe<zorvin::organize::DecisionSources> {
    using D = organize::DecisionSources;
    static constexpr std::string_view name = "DecisionSources";
    static constexpr auto fields =
        std::make_tuple(field("deterministic", &D::deterministic), field("model", &D::model),
                        field("sacred_override", &D::sacred_override),
                        field("working_set_override", &D::working_set_override),
                        field("unknown_fallback", &D::unknown_fallback),
                        field("project_root_rollup", &D::project_root_rollup));
};

template <>
struct zorvin::record::Describe<zorvin::organize::OrganizationPlan> {
    using P = organize::OrganizationPlan;
    static constexpr std::string_view name = "OrganizationPlan";
    static constexpr auto fields = std::make_tuple(
        field("run_id", &P::run_id), field("created_at", &P::created_at),
        field("target_root", &P::target_root), field("structure_plan", &P::structure_plan),
        field("structure_summary", &P::structure_summary),
        field("suggested_tree", &P::suggested_tree),
        field("cleanup_candidates", &P::cleanup_candidates),
        field("review_required", &P::review_required),
        field("preserve_in_place", &P::preserve_in_place),
        field("blocked_sacred", &P::blocked_sacred), field("unknown_items", &P::unknown_items),
        field("decision_sources", &P::decision_sources), field("caveats", &P::caveats));
};
