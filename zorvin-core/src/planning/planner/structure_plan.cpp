// The structure plan: move seeds from the organisation plan (or the type pack
// of loose files, or a review sample), then one Move per seed.
#include "zorvin/planning/structure_plan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>

#include "base/saturating.hpp"
#include "move_plan.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/planning/organizer.hpp"
#include "zorvin/planning/plan_targets.hpp"
#include "zorvin/planning/review.hpp"
#include "zorvin/scan/census.hpp"
#include "zorvin/scan/stalescore.hpp"
#include "zorvin/structure/structure_rule.hpp"

namespace zorvin::planner {
namespace {

using organize::ActionEligibility;
using organize::Suggestion;
using plan::PlanError;

constexpr std::string_view kApplyKind = "Structure apply";
constexpr std::string_view kSoftPackKind = "Soft type pack";
constexpr std::string_view kReviewSampleKind = "Review sample";
constexpr double kSoftPackConfidence = 0.75;

// One candidate move before its target is fixed; its position is its tag.
struct StructureMoveSeed {
    std::string source;
    std::string location;
    std::string classification;
    std::string_view kind;
    double confidence = 0.0;
};

StructureMoveSeed seed_from(const Suggestion& s, std::string_view kind) {
    return {s.path, s.suggested_location, s.classification, kind, s.confidence};
}

struct Seeds {
    std::vector<StructureMoveSeed> seeds;
    std::uint64_t abstentions = 0;
    bool soft_pack_ran = false;
    std::optional<plan::ReviewSampling> sampling;
};

std::string_view trim_slashes(std::string_view text) {
    while (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

void soft_pack_seeds(Seeds& out, std::span<const graph::FileNode> files,
                     const std::filesystem::path& target_root, const SacredPaths* sacred,
                     const structure_profile::StructureProfile* profile) {
    out.soft_pack_ran = true;
    // Node paths and the root compared as the same bytes.
    std::string_view root = target_root.native();
    while (!root.empty() && root.back() == '/')
        root.remove_suffix(1);
    const structure_profile::StructureProfile fallback =
        profile ? structure_profile::StructureProfile{}
                : structure_profile::StructureProfile::media_archive_default();
    for (const graph::FileNode& node : files) {
        if (node.is_sacred || (sacred && sacred->contains(node.path)) ||
            review::in_quarantine(node.path) ||
            structure_profile::path_already_profiled(node.path) ||
            !organize::lies_directly_in(node.path, root))
            continue;
        const std::string category = census::classify_path_for_structure(node.path, false);
        const auto destination =
            profile ? structure_profile::destination_for_path(*profile, node.path, category)
                    : structure_profile::soft_pack_folder_for_profile(fallback, category);
        if (!destination)
            continue;
        out.seeds.push_back({paths::display(node.path), "/" + *destination, category, kSoftPackKind,
                             kSoftPackConfidence});
    }
}

// The key of a review candidate's bucket: its first name below the root
// ("." outside the root or without one).
std::string bucket_key(std::string_view path, std::string_view root) {
    if (!path.starts_with(root))
        return ".";
    std::string_view rest = path.substr(root.size());
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    rest = rest.substr(0, rest.find('/'));
    return rest.empty() ? std::string(".") : std::string(rest);
}

// Passes over the top-level folders in key order, one seed from each per
// pass, never more than kReviewSamplePerLocation into one location.
void review_sample_seeds(Seeds& out, const organize::OrganizationPlan& organization,
                         const std::filesystem::path& target_root) {
    std::vector<const Suggestion*> candidates;
    for (const Suggestion& s : organization.suggested_tree) {
        if (s.action_eligibility == ActionEligibility::Review)
            candidates.push_back(&s);
    }
    if (candidates.empty())
        return;
    std::ranges::stable_sort(
        candidates, [](const Suggestion* a, const Suggestion* b) { return a->path < b->path; });
    const std::string root = paths::display(target_root);
    std::map<std::string, std::deque<const Suggestion*>> buckets;
    for (const Suggestion* s : candidates)
        buckets[bucket_key(s->path, root)].push_back(s);

    std::unordered_map<std::string_view, std::size_t> per_location;
    std::uint64_t sampled = 0;
    bool took_any = true;
    while (took_any) {
        took_any = false;
        for (auto& [key, bucket] : buckets) {
            if (sampled >= kReviewSampleLimit) {
                took_any = false;
                break;
            }
            while (!bucket.empty()) {
                const Suggestion* s = bucket.front();
                bucket.pop_front();
                std::size_t& used = per_location[s->suggested_location];
                if (used >= kReviewSamplePerLocation)
                    continue;
                used += 1;
                out.seeds.push_back(seed_from(*s, kReviewSampleKind));
                sampled += 1;
                took_any = true;
                break;
            }
        }
    }
    out.sampling = plan::ReviewSampling{sampled, candidates.size()};
}

Seeds choose_seeds(const organize::OrganizationPlan& organization,
                   std::span<const graph::FileNode> files, const std::filesystem::path& target_root,
                   bool include_review, const SacredPaths* sacred,
                   const structure_profile::StructureProfile* profile) {
    Seeds out;
    for (const Suggestion& s : organization.suggested_tree) {
        const bool taken = s.action_eligibility == ActionEligibility::Approve ||
                           (include_review && s.action_eligibility == ActionEligibility::Review);
        if (taken)
            out.seeds.push_back(seed_from(s, kApplyKind));
        else
            out.abstentions += 1;
    }
    if (out.seeds.empty() && !files.empty())
        soft_pack_seeds(out, files, target_root, sacred, profile);
    if (out.seeds.empty() && !include_review)
        review_sample_seeds(out, organization, target_root);
    return out;
}

// What the disk says of a source now: whether it is a folder, and the bytes
// allocated to it (none when its status cannot be read).
struct SourceStatus {
    bool is_directory = false;
    std::optional<std::uint64_t> allocated_bytes;
};

SourceStatus source_status(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return {S_ISDIR(info.st_mode),
            saturating::mul(static_cast<std::uint64_t>(info.st_blocks), 512)};
}

std::string_view bundle_for(const Seeds& seeds, bool any_action) {
    if (!any_action)
        return kEmptyStructureBundleId;
    if (seeds.sampling)
        return kReviewSampleBundleId;
    if (seeds.soft_pack_ran)
        return kSoftPackBundleId;
    return kStructureBundleId;
}

}  // namespace

std::expected<plan::ActionPlan, PlanError> generate_structure_plan_with_nodes(
    const organize::OrganizationPlan& organization, std::span<const graph::FileNode> file_nodes,
    const std::filesystem::path& destination_root, const std::filesystem::path& target_root,
    std::string_view volume_id, bool include_review, const SacredPaths* sacred_paths,
    const structure_profile::StructureProfile* profile) {
    Seeds seeds =
        choose_seeds(organization, file_nodes, target_root, include_review, sacred_paths, profile);

    // The staleness of a source comes from the first node at its path.
    std::unordered_map<std::string, const graph::FileNode*> nodes_by_path;
    if (!seeds.seeds.empty()) {
        nodes_by_path.reserve(file_nodes.size());
        for (const graph::FileNode& node : file_nodes)
            nodes_by_path.try_emplace(paths::key(node.path.native()), &node);
    }
    const timefmt::UtcInstant now = timefmt::now();
    plan_targets::PlanTargets targets(destination_root);
    std::vector<plan::PlannedAction> actions;
    for (std::size_t i = 0; i < seeds.seeds.size(); ++i) {
        StructureMoveSeed& seed = seeds.seeds[i];
        const std::filesystem::path source(seed.source);
        if (sacred_paths && sacred_paths->contains(source))
            return std::unexpected(PlanError::sacred_path(seed.source));
        const auto name = paths::file_name(source);
        if (!name)
            return std::unexpected(
                PlanError::validation("suggestion path has no file name: " + seed.source));
        // A project folder suggested as a whole: the executor moves files
        // only (it hashes each before and after), so such a Move could only
        // fail. It is declined like a file already in place, and so is a
        // file in a quarantine folder.
        const SourceStatus status = source_status(source);
        if (status.is_directory || review::in_quarantine(source)) {
            seeds.abstentions += 1;
            continue;
        }
        const std::string_view folder = trim_slashes(seed.location);
        const std::filesystem::path destination =
            folder.empty() ? targets.root() : targets.root() / std::string(folder);
        // A file already where it belongs would otherwise be renamed beside
        // itself, since its own name is taken on disk; the folders are
        // compared resolved, as the destination may be reached by a link.
        if (paths::equal(targets.resolved(source), destination / *name) ||
            paths::equal(source, destination_root / std::string(folder) / *name)) {
            seeds.abstentions += 1;
            continue;
        }
        const auto chosen = targets.choose(destination, *name, i);
        if (!chosen)
            detail::note_abstention(source, chosen.error());
        if (!chosen || paths::equal(*chosen, source)) {
            seeds.abstentions += 1;
            continue;
        }
        const std::filesystem::path& target = *chosen;
        std::optional<double> stale;
        if (const auto found = nodes_by_path.find(paths::key(seed.source));
            found != nodes_by_path.end())
            stale = stalescore::assess_stale(*found->second, now).score;
        std::string rationale = std::string(seed.kind) + ": " + seed.source + " → " +
                                seed.location + " (" + seed.classification + ")";
        actions.push_back(detail::move_action({
            .action_id = "structure-move:" + std::to_string(i) + ":" + seed.source,
            .source = source,
            .target = target,
            .confidence = seed.confidence,
            .rationale = std::move(rationale),
            .category = std::move(seed.classification),
            .allocated_bytes = status.allocated_bytes,
            .stale_score = stale,
        }));
    }

    const std::string_view bundle = bundle_for(seeds, !actions.empty());
    plan::ActionPlan result = detail::assemble_move_plan(
        {organization.run_id, std::string(bundle), target_root, std::string(volume_id)},
        std::move(actions));
    result.review_sampling = seeds.sampling;
    result.summary.sacred_nodes_protected = organization.blocked_sacred.size();
    result.summary.abstentions = seeds.abstentions;
    ZORVIN_TRY_VOID(result.seal_checksum());
    return result;
}

}  // namespace zorvin::planner
