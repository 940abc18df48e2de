// The suggested folder tree: every suggestion counts at each folder along its
// location, so a folder's totals cover everything placed in or below it.
#include <algorithm>

#include "base/saturating.hpp"
#include "zorvin/structure/organization_plan.hpp"

namespace zorvin::organize {
namespace {

// Grows a tree of accumulators one suggestion at a time, then copies it into plan nodes.
// add_suggestion updates its own node before handing the remaining location segments to the
// matching child, which it creates on first use. into_plan walks the same tree afterwards, turning
// the confidence sum into an average and taking the purpose text from the folder's path or,
// failing that, from its classifications.
constexpr std::string_view kAdvisorySuggestionsCaveat =
    "Contains review-required advisory suggestions.";
constexpr std::size_t kMaxEvidence = 8;
// With 3 lines per suggestion and 8 per folder, suggestions that bring three or more lines fill a
// folder as 3, 3 and 2, so the first one cannot use up the room.
constexpr std::size_t kEvidencePerSuggestion = 3;
constexpr std::size_t kMaxRepresentatives = 5;

struct FixedPurpose {
    std::string_view path;
    std::string_view purpose;
};

// Matched on the whole path, so a folder below one of these, such as "/code/active/app", does not
// inherit its text.
constexpr std::array<FixedPurpose, 8> kFixedPurposes{{
    {"/code", "Code projects grouped by activity state."},
    {"/code/active", "Active project workspaces eligible for reviewed organization."},
    {"/code/archive", "Inactive project workspaces eligible for reviewed archive placement."},
    {"/media", "Media files grouped by type and year."},
    {"/backups", "Backup snapshots and mirrors grouped by source."},
    {"/migration-review", "Migration artifacts held for human review before any action."},
    {"/inbox", "Staging intake and unknown material requiring review."},
    {"/inbox/review", "Staging intake and unknown material requiring review."},
}};

constexpr std::string_view kInferredPurpose =
    "Advisory folder inferred from deterministic structure signals.";

// Blocked absorbs everything; then review, then approve, then none.
ActionEligibility combine(ActionEligibility folder, ActionEligibility item) {
    using enum ActionEligibility;
    // The order of the tests is the rule: Approve with Review gives Review, whichever side holds
    // which, so a folder's result does not depend on the order in which suggestions arrive.
    if (folder == Blocked || item == Blocked)
        return Blocked;
    if (folder == Review || item == Review)
        return Review;
    if (folder == Approve || item == Approve)
        return Approve;
    return None;
}

}  // namespace

// The root is handled apart so that "/" and "code" give "/code", not "//code". Trailing slashes
// are dropped first: "/media/" and "2021" give "/media/2021".
std::string child_folder_path(std::string_view parent, std::string_view segment) {
    if (parent == "/")
        return "/" + std::string(segment);
    while (!parent.empty() && parent.back() == '/')
        parent.remove_suffix(1);
    return std::string(parent) + "/" + std::string(segment);
}

void push_unique(std::vector<std::string>& list, std::string_view text) {
    if (std::ranges::find(list, text) == list.end())
        list.emplace_back(text);
}

std::vector<std::string> location_segments(std::string_view location) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= location.size()) {
        std::size_t end = location.find('/', start);
        if (end == std::string_view::npos)
            end = location.size();
        // Empty pieces are skipped, so "/code//active/" gives "code" and "active", and "" or "/"
        // gives no segments at all.
        if (end > start)
            segments.emplace_back(location.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

void FolderAccumulator::add_suggestion(std::span<const std::string> segments,
                                       const Suggestion& suggestion, std::uint64_t bytes) {
    item_count += 1;
    byte_count = saturating::add(byte_count, bytes);
    confidence_sum += suggestion.confidence;
    push_unique(classification_scope, suggestion.classification);
    for (std::size_t i = 0; i < suggestion.evidence.size() && i < kEvidencePerSuggestion; ++i) {
        if (evidence.size() < kMaxEvidence)
            evidence.push_back(suggestion.evidence[i]);
    }
    // The first distinct paths are kept in arrival order; once the list is full, later ones are
    // dropped.
    if (representative_paths.size() < kMaxRepresentatives)
        push_unique(representative_paths, suggestion.path);
    eligibility = combine(eligibility, suggestion.action_eligibility);
    if (suggestion.action_eligibility == ActionEligibility::Review)
        push_unique(caveats, kAdvisorySuggestionsCaveat);
    // The recursion ends here, at the folder the suggestion is placed in, after that folder has
    // been counted.
    if (segments.empty())
        return;
    const std::string& segment = segments.front();
    auto [it, inserted] = children.try_emplace(segment);
    // Path and name are set only on creation, and before the recursive call, because the child
    // builds its own children's paths from its path.
    if (inserted) {
        it->second.path = child_folder_path(path, segment);
        it->second.display_name = segment;
    }
    it->second.add_suggestion(segments.subspan(1), suggestion, bytes);
}

StructureFolderPlan FolderAccumulator::into_plan() const {
    StructureFolderPlan plan;
    plan.path = path;
    plan.display_name = display_name;
    plan.purpose = folder_purpose(path, classification_scope);
    plan.classification_scope = classification_scope;
    plan.item_count = item_count;
    plan.byte_count = byte_count;
    // A plain mean over the items in or below the folder: confidences 0.9 and 0.5 give 0.7. The
    // zero test avoids dividing by zero for a tree that received nothing.
    plan.confidence = item_count == 0 ? 0.0 : confidence_sum / static_cast<double>(item_count);
    plan.evidence = evidence;
    for (const auto& [name, child] : children)
        plan.children.push_back(child.into_plan());
    plan.representative_paths = representative_paths;
    plan.action_eligibility = eligibility;
    plan.caveats = caveats;
    return plan;
}

// The fixed table wins over the classifications; a scope of "a" and "b" elsewhere gives "Advisory
// folder for a, b item(s).".
std::string folder_purpose(std::string_view path, std::span<const std::string> scope) {
    for (const FixedPurpose& fixed : kFixedPurposes) {
        if (fixed.path == path)
            return std::string(fixed.purpose);
    }
    if (scope.empty())
        return std::string(kInferredPurpose);
    std::string joined;
    for (const std::string& entry : scope) {
        if (!joined.empty())
            joined += ", ";
        joined += entry;
    }
    return "Advisory folder for " + joined + " item(s).";
}

}  // namespace zorvin::organize
