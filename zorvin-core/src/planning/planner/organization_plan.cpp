// The organiser: one outcome per file and directory node, the soft type pack
// of loose files, the counters, caveats and suggested folder tree.
#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "base/saturating.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/base/uuid.hpp"
#include "zorvin/planning/organizer.hpp"
#include "zorvin/planning/review.hpp"
#include "zorvin/scan/sidecar_name.hpp"
#include "zorvin/structure/structure_rule.hpp"

namespace zorvin::organize {
namespace {

using classifier::Classification;
using enum ActionEligibility;

// Subtracted from the time the Organizer is built to get its cutoff: 30 × 86,400 seconds.
// kRecentReason and the working-set caveat spell out "30 days" as plain text, so a new value here
// means editing both of them too.
constexpr std::int64_t kWorkingSetSeconds = 2'592'000;  // 30 days
// Given to each soft-pack suggestion and repeated in its evidence entry. It is fixed because the
// pack goes by rules and path and never reads the node's own assessment.
constexpr double kSoftPackConfidence = 0.75;

constexpr std::string_view kSacredFileReason = "Sacred path — policy overrides all classifications";
constexpr std::string_view kSacredDirReason =
    "Sacred directory — policy overrides all classifications";
constexpr std::string_view kTaxonomyFileReason =
    "Operator taxonomy path (NN-Name or archive bucket) — do not re-slice";
constexpr std::string_view kTaxonomyDirReason = "Operator taxonomy directory — do not re-slice";
constexpr std::string_view kLintReason =
    "OS metadata lint (.DS_Store / AppleDouble ._* / Thumbs.db) — regenerable, safe to review "
    "for deletion";
constexpr std::string_view kRecentReason = "Active file — modified within 30 days";
constexpr std::string_view kDerivedReason =
    "Build artifact / generated file — safe to review for deletion";
constexpr std::string_view kCacheReason = "Cache directory — safe to review for deletion";
constexpr std::string_view kSecurityFileReason =
    "Security-sensitive — never suggested for any action";
constexpr std::string_view kSecurityDirReason =
    "Security-sensitive directory — never suggested for any action";
constexpr std::string_view kSuspectedFileReason = "Suspected sensitive — must be manually reviewed";
constexpr std::string_view kSuspectedDirReason =
    "Suspected sensitive directory — must be manually reviewed";
constexpr std::string_view kSystemReason =
    "System artifact (.DS_Store, thumbs.db etc.) — safe to remove";
constexpr std::string_view kUnknownFileNotes = "Unable to classify — requires human review";
constexpr std::string_view kUnknownDirNotes =
    "Unable to classify directory — requires human review";
constexpr std::string_view kDeterministicCaveat =
    "Deterministic recommendations only. Model classification not enabled. Run with --model "
    "<name> for AI-assisted organization suggestions.";
constexpr std::string_view kHumanReviewFirstCaveat =
    "All suggestions require human review before any file operation. No files are moved or "
    "deleted by this plan.";

// Compared with the whole file name, case included, so "thumbs.db" is not a match. AppleDouble
// files have no fixed name and are found by their "._" prefix in is_os_lint.
constexpr std::array<std::string_view, 4> kLintNames{".DS_Store", "Thumbs.db", ".localized",
                                                     "desktop.ini"};

// The array size is that of the longest list, the 13 image extensions. A longer list needs a
// larger size. The kind becomes a folder name in media_location, so renaming one changes the
// suggested paths.
struct MediaKind {
    std::string_view kind;
    std::array<std::string_view, 13> extensions;
};

constexpr std::array<MediaKind, 3> kMediaKinds{{
    {"audio", {"mp3", "wav", "aac", "ogg", "m4a", "wma", "flac", "aiff", "alac", "opus"}},
    {"video", {"mp4", "mov", "avi", "mkv", "m4v", "wmv", "flv", "mts", "webm", "m2ts"}},
    {"images",
     {"jpg", "png", "gif", "svg", "raw", "tif", "bmp", "ico", "jpeg", "webp", "heic", "tiff",
      "icns"}},
}};

// Returns a view into the caller's text, so that text must outlive the result. "/data//" becomes
// "/data", and "/" becomes an empty view, which lies_directly_in has to cope with.
std::string_view trim_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

std::string label(Classification classification) {
    return std::string(classifier::display_text(classification));
}

// A std::optional (directories) or an OptionalBox (files) of an assessment.
template <class Assessment>
Classification classification_of(const Assessment& assessment) {
    // A node without an assessment counts as Unknown, so it ends up among the unknown items unless
    // a path-based check claims it first.
    return assessment ? assessment->classification : Classification::Unknown;
}

bool is_project(Classification c) {
    return c == Classification::ActiveProject || c == Classification::ArchiveProject;
}

std::string_view media_kind(const std::filesystem::path& path) {
    const auto ext = paths::extension(path);
    if (!ext)
        return "other";
    // The table holds lower-case extensions only, so "JPG" has to be lowered before the search or
    // it would fall through to "other".
    const std::string lowered = text::ascii_lower(*ext);
    for (const MediaKind& media : kMediaKinds) {
        if (std::ranges::find(media.extensions, lowered) != media.extensions.end())
            return media.kind;
    }
    return "other";
}

// The year as "%Y" writes it: at least four digits, zero-padded.
std::string year_text(timefmt::UtcInstant instant) {
    // Integer division rounds toward zero, but days before 1970 need rounding down. For -1 second
    // the quotient is 0 and the remainder -1, so the day becomes -1, which is 31 December 1969 and
    // not 1 January 1970.
    std::int64_t days = instant.seconds / 86'400;
    if (instant.seconds % 86'400 < 0)
        days -= 1;
    const std::int64_t year = timefmt::civil_from_days(days).year;
    std::string digits = std::to_string(year < 0 ? -year : year);
    if (digits.size() < 4)
        digits.insert(0, 4 - digits.size(), '0');
    // The sign goes on after the padding, so it does not use up one of the four digits: year -5
    // gives "-0005".
    return year < 0 ? "-" + digits : digits;
}

// Built from the extension and the modification year alone: "trips/a.JPG" last changed in 2021
// goes to "/media/images/2021". The source folder is dropped, so files from different folders can
// share a destination.
std::string media_location(const graph::FileNode& node) {
    return "/media/" + std::string(media_kind(node.path)) + "/" + year_text(node.modified_at);
}

std::string migration_location(const std::filesystem::path& path, std::string_view root) {
    // The parent is empty for a file directly in the root, which then gets the fixed folder.
    // Otherwise the source layout is kept: "old/db/x.sql" below the root goes to
    // "/migration-review/old/db".
    const std::string parent = relative_parent_path(path, root);
    return parent.empty() ? "/migration-review/migration-artifacts" : "/migration-review/" + parent;
}

bool is_os_lint(const std::filesystem::path& path) {
    const auto name = paths::file_name(path);
    // A name that is not valid UTF-8 is never treated as lint, even when it starts with "._".
    if (!name || !text::is_valid_utf8(*name))
        return false;
    // The length test asks for at least one character after the prefix, so a file named just "._"
    // is not lint.
    return std::ranges::find(kLintNames, *name) != kLintNames.end() ||
           (name->size() >= 3 && name->starts_with("._"));
}

// The outermost Active or Archive Project folders. Taken shallowest first, so
// a folder is nested exactly when one of its ancestors was kept before it.
std::unordered_set<std::string> project_roots(std::span<const graph::DirectoryNode> dirs) {
    struct Candidate {
        const graph::DirectoryNode* node;
        std::size_t depth;
    };
    std::vector<Candidate> candidates;
    for (const graph::DirectoryNode& dir : dirs) {
        if (is_project(classification_of(dir.assessment)))
            candidates.push_back({&dir, paths::components(dir.path).size()});
    }
    // An ancestor has fewer components than its descendants, so sorting by depth puts it first.
    // Folders of equal depth cannot contain one another; comparing their paths only makes the
    // order repeatable.
    std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
        if (a.depth != b.depth)
            return a.depth < b.depth;
        return paths::compare(a.node->path, b.node->path) < 0;
    });
    std::unordered_set<std::string> kept;
    for (const Candidate& candidate : candidates) {
        std::string key = paths::key(candidate.node->path.native());
        bool nested = false;
        // Cuts the key at each slash to test every ancestor: "/a/b/c" is checked as "/", "/a" and
        // "/a/b". It is enough to find the outermost project, since a nested one in between was
        // never kept.
        for (std::size_t slash = key.find('/'); slash != std::string::npos && !nested;
             slash = key.find('/', slash + 1)) {
            const std::size_t length = slash == 0 ? 1 : slash;  // "/" is the root's key
            // The length test stops a key from being its own ancestor, which would otherwise arise
            // for "/", whose only prefix is itself.
            nested = length < key.size() && kept.contains(key.substr(0, length));
        }
        if (!nested)
            kept.insert(std::move(key));
    }
    return kept;
}

// Sorts nodes into the lists of one OrganizationPlan and keeps the counters in step. Call file and
// directory for the nodes first, then soft_pack once, because it fills in what they left and
// corrects the unknown count. Only then is the plan ready for its caveats and tree.
class Organizer {
  public:
    // The cutoff is worked out once, so every file in a run is measured against the same instant,
    // however long the run takes.
    Organizer(std::string_view root, timefmt::UtcInstant now)
        : root_(root), cutoff_{now.seconds - kWorkingSetSeconds, now.nanoseconds} {}

    // The order of the checks is the precedence: sacred beats operator taxonomy, which beats lint,
    // which beats the recency override, and the classification comes last. A .DS_Store in a
    // taxonomy folder is therefore preserved, not offered for cleanup. Each branch files the node
    // once, and the deterministic count rises whichever branch is taken.
    void file(const graph::FileNode& node) {
        DecisionSources& counts = plan_.decision_sources;
        counts.deterministic += 1;
        const Classification c = classification_of(node.assessment);
        const std::string path = paths::display(node.path);
        const std::uint64_t bytes = node.size;
        if (node.is_sacred) {
            counts.sacred_override += 1;
            blocked(path, bytes, label(c), kSacredFileReason);
        } else if (structure_profile::path_under_operator_taxonomy(node.path)) {
            preserve(path, bytes, label(c), kTaxonomyFileReason);
        } else if (is_os_lint(node.path)) {
            // The label is SystemArtifact whatever the assessment said, because the name alone
            // decides here.
            cleanup(path, bytes, kLintReason, label(Classification::SystemArtifact));
        } else if (c == Classification::ArchiveProject && node.modified_at >= cutoff_) {
            // Only files classed as ArchiveProject get this override, and one modified exactly at
            // the cutoff still counts as recent. Without it they would be suggested for
            // "/code/archive".
            counts.working_set_override += 1;
            preserve(path, bytes, label(Classification::WorkingSet), kRecentReason);
        } else {
            by_classification(node, c, path, bytes);
        }
    }

    // Unlike file, this may leave a node without an entry: a class with no branch here, such as
    // MediaArchive, adds nothing to the lists or the counters, and the files inside are judged on
    // their own. The roots must come from project_roots over the same directories, as a project
    // missing from them is taken to be nested.
    void directory(const graph::DirectoryNode& node, const std::unordered_set<std::string>& roots) {
        DecisionSources& counts = plan_.decision_sources;
        const Classification c = classification_of(node.assessment);
        const std::string path = paths::display(node.path);
        const std::uint64_t bytes = node.total_size;
        if (node.is_sacred) {
            counts.sacred_override += 1;
            counts.deterministic += 1;
            blocked(path, bytes, label(c), kSacredDirReason);
        } else if (structure_profile::path_under_operator_taxonomy(node.path)) {
            counts.deterministic += 1;
            preserve(path, bytes, label(c), kTaxonomyDirReason);
        } else if (is_project(c)) {
            // A nested project folder is only counted as rolled up. It gets no suggestion and does
            // not raise the deterministic count, since the suggestion for its outermost project
            // folder covers it.
            if (!roots.contains(paths::key(node.path.native()))) {
                counts.project_root_rollup += 1;
                return;
            }
            counts.deterministic += 1;
            const bool active = c == Classification::ActiveProject;
            // An active project may be approved directly, while an archived one is marked Review.
            // The files inside follow the same split in by_classification.
            plan_.suggested_tree.push_back(suggestion_for_directory(
                node, c, suggest_project_dir_location(node.path, active ? "active" : "archive"),
                active ? Approve : Review));
        } else if (c == Classification::SecuritySensitive) {
            counts.deterministic += 1;
            blocked(path, bytes, label(c), kSecurityDirReason);
        } else if (c == Classification::SensitiveSuspected) {
            counts.deterministic += 1;
            // The assessment can be read without a check: without one the class would be Unknown,
            // and this branch would not be reached.
            plan_.review_required.push_back({path, bytes, label(c),
                                             std::string(kSuspectedDirReason),
                                             node.assessment->evidence});
        } else if (c == Classification::Unknown) {
            counts.unknown_fallback += 1;
            counts.deterministic += 1;
            plan_.unknown_items.push_back({path, bytes, std::string(kUnknownDirNotes)});
        }
    }

    // The soft type pack for what nothing else claimed; returns how many
    // files it placed.
    std::uint64_t soft_pack(std::span<const graph::FileNode> files,
                            const structure_profile::StructureProfile& profile) {
        // The set holds views into the plan's own strings, so the lists must not change while it
        // is in use. Its last use comes before new suggestions are appended, which may move those
        // strings. Unknown items are left out on purpose, because those are the files the pack may
        // take over.
        std::unordered_set<std::string_view> claimed;
        for (const Suggestion& s : plan_.suggested_tree)
            claimed.insert(s.path);
        for (const PreserveItem& item : plan_.preserve_in_place)
            claimed.insert(item.path);
        for (const CleanupItem& item : plan_.cleanup_candidates)
            claimed.insert(item.path);
        for (const BlockedItem& item : plan_.blocked_sacred)
            claimed.insert(item.path);
        for (const ReviewItem& item : plan_.review_required)
            claimed.insert(item.path);

        std::vector<Suggestion> packed = soft_pack_suggestions_from_nodes(files, root_, profile);
        // soft_pack_suggestions_from_nodes knows nothing of earlier outcomes, so a path that
        // already has one is dropped here. Otherwise a blocked or preserved file could also be
        // given a destination.
        std::erase_if(packed, [&](const Suggestion& s) { return claimed.contains(s.path); });
        if (packed.empty())
            return 0;
        // These views point into packed, so the unknown items have to be pruned before its
        // elements are moved into the plan.
        std::unordered_set<std::string_view> packed_paths;
        for (const Suggestion& s : packed)
            packed_paths.insert(s.path);
        const std::size_t removed = std::erase_if(plan_.unknown_items, [&](const UnknownItem& u) {
            return packed_paths.contains(u.path);
        });
        DecisionSources& counts = plan_.decision_sources;
        // A file that gets a place is no longer unknown: with 5 unknown items and 3 removed, 2
        // remain. The minimum keeps the unsigned counter from wrapping below zero.
        counts.unknown_fallback -= std::min<std::uint64_t>(counts.unknown_fallback, removed);
        counts.deterministic += packed.size();
        const std::uint64_t placed = packed.size();
        std::ranges::move(packed, std::back_inserter(plan_.suggested_tree));
        return placed;
    }

    OrganizationPlan& plan() { return plan_; }

  private:
    // Reached only when no path-based or recency check claimed the file, so an ArchiveProject
    // arriving here was last modified before the cutoff.
    void by_classification(const graph::FileNode& node, Classification c, const std::string& path,
                           std::uint64_t bytes) {
        const auto suggest = [&](std::string location, ActionEligibility eligibility) {
            plan_.suggested_tree.push_back(
                suggestion_for(node, c, std::move(location), eligibility));
        };
        switch (c) {
            case Classification::ActiveProject:
                return suggest(suggest_project_location(node.path, "active", root_), Approve);
            case Classification::ArchiveProject:
                return suggest(suggest_project_location(node.path, "archive", root_), Review);
            case Classification::MigrationArtifact:
                return suggest(migration_location(node.path, root_), Review);
            case Classification::BackupSnapshot:
                return suggest(suggest_backup_location(node.path, "snapshot", root_), Review);
            case Classification::SnapshotMirror:
                return suggest(suggest_backup_location(node.path, "mirror", root_), Review);
            case Classification::MediaArchive:
                return suggest(media_location(node), Approve);
            case Classification::DerivedOutput:
                return cleanup(path, bytes, kDerivedReason, label(c));
            case Classification::StagingIntake:
                // Intake files all share one folder, and their source path is not carried over.
                return suggest("/inbox/review", Review);
            case Classification::ReferenceExport:
                return preserve(
                    path, bytes, label(c),
                    "Classification '" + label(c) + "' has no move action — preserving in place");
            case Classification::WorkingSet:
                return preserve(path, bytes, label(c), kRecentReason);
            case Classification::Cache:
                return cleanup(path, bytes, kCacheReason, label(c));
            case Classification::SecuritySensitive:
                return blocked(path, bytes, label(c), kSecurityFileReason);
            case Classification::SensitiveSuspected:
                plan_.review_required.push_back({path, bytes, label(c),
                                                 std::string(kSuspectedFileReason),
                                                 node.assessment->evidence});
                return;
            case Classification::SystemArtifact:
                return cleanup(path, bytes, kSystemReason, label(c));
            case Classification::Unknown:
                // This entry may be temporary: soft_pack removes it and lowers the count again if
                // a profile rule finds the file a destination.
                plan_.decision_sources.unknown_fallback += 1;
                plan_.unknown_items.push_back({path, bytes, std::string(kUnknownFileNotes)});
                return;
        }
    }

    void blocked(const std::string& path, std::uint64_t bytes, std::string classification,
                 std::string_view reason) {
        plan_.blocked_sacred.push_back(
            {path, bytes, std::move(classification), std::string(reason)});
    }
    void preserve(const std::string& path, std::uint64_t bytes, std::string classification,
                  std::string_view reason) {
        plan_.preserve_in_place.push_back(
            {path, bytes, std::move(classification), std::string(reason)});
    }
    // The reason comes before the classification here, the reverse of blocked and preserve, and
    // the braces fill CleanupItem in that same order. Keep the two in step when adding a call.
    void cleanup(const std::string& path, std::uint64_t bytes, std::string_view reason,
                 std::string classification) {
        plan_.cleanup_candidates.push_back(
            {path, bytes, std::string(reason), std::move(classification)});
    }

    // A view of the trimmed target root, not a copy, so the caller's string must live as long as
    // the Organizer.
    std::string_view root_;
    timefmt::UtcInstant cutoff_;
    OrganizationPlan plan_;
};

// Must be called after soft_pack, which lowers unknown_fallback; earlier, the text would report
// files that have since been given a place. Counters at zero add no line, while the two general
// caveats are appended to every plan.
std::vector<std::string> caveats_for(const DecisionSources& counts, std::uint64_t soft_packed,
                                     std::string_view profile_id) {
    std::vector<std::string> caveats;
    const auto count_caveat = [&](std::uint64_t count, std::string_view text) {
        if (count > 0)
            caveats.push_back(std::to_string(count) + std::string(text));
    };
    count_caveat(counts.unknown_fallback,
                 " file(s) could not be classified — marked for human review.");
    // The joined text is a temporary string passed as a view. That works because the lambda copies
    // it into the caveat before the call ends.
    count_caveat(soft_packed, " file(s) assigned by soft type pack (profile `" +
                                  std::string(profile_id) + "` folders by extension/category).");
    count_caveat(counts.working_set_override,
                 " ArchiveProject file(s) overridden to WorkingSet — modified within 30 days.");
    count_caveat(counts.sacred_override, " sacred path(s) blocked from all actions.");
    // Only the noun's ending depends on the count: 1 gives "1 nested project directory", 2 gives
    // "2 nested project directories".
    count_caveat(counts.project_root_rollup, std::string(" nested project director") +
                                                 (counts.project_root_rollup == 1 ? "y" : "ies") +
                                                 " rolled up to nearest project root.");
    caveats.emplace_back(kDeterministicCaveat);
    caveats.emplace_back(kHumanReviewFirstCaveat);
    return caveats;
}

// Counts the folders at this level and then all those below: one folder with two childless
// children gives 1 + 2 = 3.
std::uint64_t count_folders(const std::vector<StructureFolderPlan>& folders) {
    std::uint64_t total = folders.size();
    for (const StructureFolderPlan& folder : folders)
        total += count_folders(folder.children);
    return total;
}

// The folder tree and its summary.
void build_tree(OrganizationPlan& plan, std::span<const graph::FileNode> files,
                std::span<const graph::DirectoryNode> dirs) {
    // Sizes are looked up by displayed path, the same text that make_suggestion and the soft pack
    // store in a suggestion. A change to how one side writes paths would make lookups miss, and a
    // miss counts as 0 bytes.
    std::unordered_map<std::string, std::uint64_t> bytes_by_path;
    bytes_by_path.reserve(files.size() + dirs.size());
    for (const graph::FileNode& node : files)
        bytes_by_path[paths::display(node.path)] = node.size;
    for (const graph::DirectoryNode& node : dirs)
        bytes_by_path[paths::display(node.path)] = node.total_size;

    FolderAccumulator root;
    root.path = "/";
    root.display_name = plan.target_root;
    StructurePlanSummary& summary = plan.structure_summary;
    for (const Suggestion& suggestion : plan.suggested_tree) {
        const std::vector<std::string> segments = location_segments(suggestion.suggested_location);
        // A location without segments has no folder to go into. It adds nothing to the tree or the
        // byte total, but is still counted in total_suggested_items.
        if (segments.empty())
            continue;
        const auto found = bytes_by_path.find(suggestion.path);
        const std::uint64_t bytes = found == bytes_by_path.end() ? 0 : found->second;
        summary.total_bytes = saturating::add(summary.total_bytes, bytes);
        root.add_suggestion(segments, suggestion, bytes);
    }
    for (const auto& [name, child] : root.children)
        plan.structure_plan.push_back(child.into_plan());

    summary.root_path = plan.target_root;
    summary.total_folders = count_folders(plan.structure_plan);
    summary.total_suggested_items = plan.suggested_tree.size();
    const auto review_suggestions = std::ranges::count_if(
        plan.suggested_tree, [](const Suggestion& s) { return s.action_eligibility == Review; });
    // Everything a person has to look at: 2 review items, 3 unknown items and 4 suggestions marked
    // Review give 9.
    summary.review_required_count = plan.review_required.size() + plan.unknown_items.size() +
                                    static_cast<std::uint64_t>(review_suggestions);
    summary.blocked_count = plan.blocked_sacred.size();
}

// A template because the two node types hold their assessment in different wrappers, which are
// tested and dereferenced alike. Without an assessment, confidence and evidence keep the defaults
// of Suggestion.
template <class Node>
Suggestion make_suggestion(const Node& node, Classification classification, std::string location,
                           ActionEligibility eligibility) {
    Suggestion s;
    s.path = paths::display(node.path);
    s.suggested_location = std::move(location);
    s.classification = label(classification);
    if (node.assessment) {
        s.confidence = node.assessment->classification_confidence;
        s.evidence = node.assessment->evidence;
    }
    s.action_eligibility = eligibility;
    return s;
}

}  // namespace

Suggestion suggestion_for(const graph::FileNode& node, Classification classification,
                          std::string location, ActionEligibility eligibility) {
    return make_suggestion(node, classification, std::move(location), eligibility);
}

Suggestion suggestion_for_directory(const graph::DirectoryNode& node, Classification classification,
                                    std::string location, ActionEligibility eligibility) {
    return make_suggestion(node, classification, std::move(location), eligibility);
}

// Turns a name into one path segment of ASCII letters, digits, "_", "-" and ".". "My App!" first
// becomes "My-App-" and, once the ends are trimmed, "My-App". The result is empty when nothing
// usable is left, so callers must expect that.
std::string safe_dir_name(std::string_view name) {
    std::string safe;
    safe.reserve(name.size());
    for (const char ch : name) {
        const auto byte = static_cast<unsigned char>(ch);
        // One "-" per character: the continuation bytes of a UTF-8 sequence
        // add nothing.
        if ((byte & 0xC0) == 0x80)
            continue;
        const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                          (byte >= '0' && byte <= '9') || ch == '_' || ch == '-' || ch == '.';
        safe += kept ? ch : '-';
    }
    const std::size_t first = safe.find_first_not_of('-');
    if (first == std::string::npos)
        return {};
    safe = safe.substr(first, safe.find_last_not_of('-') - first + 1);
    // These two would act as path steps instead of folder names. The test comes after trimming
    // because "-..-" only turns into ".." at that point.
    if (safe == "." || safe == "..")
        return {};
    return safe;
}

// Gives the file's folder below the root with each name cleaned: for root "/data/" and "/data/a
// b/c/f.txt" the result is "a-b/c". A path outside the root keeps its whole parent, so
// "/other/x/f.txt" gives "other/x".
std::string relative_parent_path(const std::filesystem::path& path, std::string_view root) {
    const std::filesystem::path parent = paths::parent(path).value_or(path);
    const std::filesystem::path base{std::string(trim_trailing_slashes(root))};
    const std::filesystem::path below = paths::strip_prefix(parent, base).value_or(parent);
    std::string joined;
    bool first = true;
    for (const paths::Component& component : paths::components(below)) {
        // Drops the root and any other special component, so the result has no leading slash and
        // can be appended to a base folder.
        if (component.kind != paths::ComponentKind::Normal)
            continue;
        // The flag decides on the separator, not whether joined is empty, since safe_dir_name may
        // return nothing for a component.
        if (!first)
            joined += '/';
        first = false;
        joined += safe_dir_name(paths::display(std::filesystem::path(component.name)));
    }
    return joined;
}

std::string suggest_project_location(const std::filesystem::path& path, std::string_view kind,
                                     std::string_view root) {
    const std::string parent = relative_parent_path(path, root);
    std::string location = "/code/" + std::string(kind);
    return parent.empty() ? location : location + "/" + parent;
}

// Only "mirror" has a folder of its own; any other kind, such as the "snapshot" that
// by_classification passes, goes straight under "/backups".
std::string suggest_backup_location(const std::filesystem::path& path, std::string_view kind,
                                    std::string_view root) {
    const std::string base = kind == "mirror" ? "/backups/mirrors" : "/backups";
    const std::string parent = relative_parent_path(path, root);
    return parent.empty() ? base : base + "/" + parent;
}

// Uses only the folder's own name, unlike suggest_project_location, which keeps the path below the
// root. "/data/work/app" becomes "/code/active/app".
std::string suggest_project_dir_location(const std::filesystem::path& dir, std::string_view kind) {
    const auto name = paths::file_name(dir);
    const std::string shown =
        name ? paths::display(std::filesystem::path(*name)) : std::string("unknown-project");
    return "/code/" + std::string(kind) + "/" + safe_dir_name(shown);
}

// Tries path components first and then the raw text. The second test also covers a root of "/"
// that was trimmed to nothing: "/f.txt" then has its slash at index 0 and no other, so it matches.
bool lies_directly_in(const std::filesystem::path& path, std::string_view root) {
    if (const auto below = paths::strip_prefix(path, std::filesystem::path(std::string(root)))) {
        std::size_t names = 0;
        bool rooted = false;
        for (const paths::Component& component : paths::components(*below)) {
            names += component.kind == paths::ComponentKind::Normal;
            rooted = rooted || component.kind == paths::ComponentKind::Root;
        }
        if (names == 1 && !rooted)
            return true;
    }
    const std::string_view text = path.native();
    // The character right after the root must be a slash, or "/database" would pass as lying in
    // "/data". The length test asks for at least one character after that slash and also keeps the
    // index in range.
    if (text.size() <= root.size() + 1 || !text.starts_with(root) || text[root.size()] != '/')
        return false;
    return text.find('/', root.size() + 1) == std::string_view::npos;
}

// Proposes destinations from the profile alone, without regard to what the rest of the plan has
// decided, so Organizer::soft_pack has to filter the result.
std::vector<Suggestion> soft_pack_suggestions_from_nodes(
    std::span<const graph::FileNode> file_nodes, std::string_view target_root,
    const structure_profile::StructureProfile& profile) {
    const std::string_view root = trim_trailing_slashes(target_root);
    const auto any_rule_matches = [](const std::vector<structure_profile::PathRule>& rules,
                                     const std::filesystem::path& path) {
        return std::ranges::any_of(rules, [&](const structure_profile::PathRule& rule) {
            return structure_profile::path_matches_rule(rule.pattern, path);
        });
    };
    std::vector<Suggestion> suggestions;
    for (const graph::FileNode& node : file_nodes) {
        if (node.is_sacred || review::in_quarantine(node.path) ||
            structure_profile::path_already_profiled(node.path))
            continue;
        // A file deeper in the tree is left alone unless a glob or date rule names it; files
        // directly in the root need no rule. This keeps the pack from pulling apart folders that
        // nobody asked to sort.
        if (!any_rule_matches(profile.glob_rules, node.path) &&
            !any_rule_matches(profile.date_bucket_rules, node.path) &&
            !lies_directly_in(node.path, root))
            continue;
        // The sidecar test goes first, so a transcript sidecar gets its own category whatever the
        // general path classification would say.
        const std::string category = sidecar_name::is_transcript_sidecar_path(node.path)
                                         ? std::string("transcript")
                                         : census::classify_path_for_structure(node.path, false);
        const auto destination =
            structure_profile::destination_for_path(profile, node.path, category);
        if (!destination)
            continue;
        Suggestion s;
        s.path = paths::display(node.path);
        s.suggested_location = "/" + *destination;
        // Holds the category that chose the destination, not a Classification label as in the
        // other suggestions, so code reading this field must accept both sets of words.
        s.classification = category;
        s.confidence = kSoftPackConfidence;
        s.evidence.push_back({assessment::EvidenceKind::PathToken,
                              "soft-pack:" + category + "→" + *destination, kSoftPackConfidence,
                              assessment::DecisionSource::DeterministicRule});
        s.action_eligibility = Approve;
        suggestions.push_back(std::move(s));
    }
    return suggestions;
}

OrganizationPlan generate_organization_plan_with_profile(
    std::span<const graph::FileNode> file_nodes, std::span<const graph::DirectoryNode> dir_nodes,
    const census::CensusReport& /*census*/, std::string_view target_root,
    const structure_profile::StructureProfile& profile) {
    Organizer organizer(trim_trailing_slashes(target_root), timefmt::now());
    // What lies in a quarantine folder is left where it is: it is neither
    // suggested, preserved, cleaned nor reviewed.
    for (const graph::FileNode& node : file_nodes)
        if (!review::in_quarantine(node.path))
            organizer.file(node);
    // Needs the full directory list before the first call to directory, because whether a project
    // folder is nested depends on folders that may come later in the input.
    const std::unordered_set<std::string> roots = project_roots(dir_nodes);
    for (const graph::DirectoryNode& node : dir_nodes)
        if (!review::in_quarantine(node.path))
            organizer.directory(node, roots);
    // Has to follow both loops: it relies on their entries to know which paths are taken and which
    // unknown items it may replace.
    const std::uint64_t soft_packed = organizer.soft_pack(file_nodes, profile);

    OrganizationPlan& plan = organizer.plan();
    plan.caveats = caveats_for(plan.decision_sources, soft_packed, profile.id);
    // Keeps the root as the caller wrote it, trailing slashes included. It must be set before
    // build_tree, which copies it into the summary and the display name.
    plan.target_root = std::string(target_root);
    build_tree(plan, file_nodes, dir_nodes);
    plan.run_id = uuid::new_v4();
    plan.created_at = timefmt::now();
    // The plan is a reference to a member of the local organizer, so a plain return would copy it.
    // Moving is fine because the organizer is not used again.
    return std::move(plan);
}

}  // namespace zorvin::organize
