/*
 * Sorts a scan's file nodes into categories and sums them into one CensusReport. generate_census
 * walks the nodes once for counts, bytes and parent directories, ranks its tables from those sums,
 * and then makes separate passes for file age, hard links and staleness. A category comes from the
 * sacred flag, the location, the path text and the extension, in that order.
 * classify_path_for_structure is a second classifier over a bare path; it shares the tables but
 * tests fewer cache directories and system names. The byte totals saturate instead of wrapping.
 */
#include "zorvin/scan/census.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "base/saturating.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/graph/classifier.hpp"
#include "zorvin/scan/sidecar_name.hpp"
#include "zorvin/scan/stalescore.hpp"
#include "zorvin/scan/worktree_class.hpp"

namespace zorvin::census {

namespace fs = std::filesystem;

namespace {

using classifier::Classification;

// Rows with fewer than 20 extensions end in empty views, which categorize_by_extension has to
// skip.
struct ExtensionRow {
    CensusCategory category;
    std::array<std::string_view, 20> extensions;
};

// Entries are lower case because the lookup compares exact bytes after its callers have
// lower-cased the text. The source code row already fills all 20 places, so another entry there
// needs a larger array in ExtensionRow.
constexpr std::array<ExtensionRow, 11> kExtensionTable = {{
    {CensusCategory::SourceCode,
     {"c",  "h",   "r",   "rs",  "py",  "ts",  "js",   "go",   "kt",    "rb",
      "hs", "cpp", "zig", "elm", "php", "lua", "java", "dart", "swift", "scala"}},
    {CensusCategory::Documents,
     {"md", "pdf", "txt", "doc", "odt", "rtf", "tex", "rst", "org", "docx", "adoc"}},
    {CensusCategory::Spreadsheets, {"csv", "xls", "ods", "tsv", "xlsx", "numbers"}},
    {CensusCategory::Images,
     {"jpg", "png", "gif", "svg", "raw", "tif", "bmp", "ico", "jpeg", "webp", "heic", "tiff",
      "icns"}},
    {CensusCategory::Audio,
     {"mp3", "wav", "aac", "ogg", "m4a", "wma", "flac", "aiff", "alac", "opus"}},
    {CensusCategory::Video,
     {"mp4", "mov", "avi", "mkv", "m4v", "wmv", "flv", "mts", "webm", "m2ts"}},
    {CensusCategory::Archives, {"gz", "7z", "xz", "zip", "tar", "bz2", "rar", "dmg", "iso", "zst"}},
    {CensusCategory::Config,
     {"yml", "ini", "cfg", "env", "xml", "json", "yaml", "toml", "plist", "properties"}},
    {CensusCategory::Scripts, {"sh", "zsh", "ps1", "bat", "bash", "fish"}},
    {CensusCategory::Application, {"so", "app", "exe", "dll", "wasm", "dylib"}},
    {CensusCategory::Models, {"pt", "pth", "gguf", "onnx", "safetensors"}},
}};

// The census tests all nine; the structure class only the first four.
constexpr std::array<std::string_view, 9> kCacheBuildParts = {
    "/node_modules/", "/target/", "/__pycache__/", "/.cache/",  "/dist/",
    "/build/",        "/.next/",  "/out/",         "/coverage/"};
// Counts from the front of kCacheBuildParts, so reordering that list, or inserting among its first
// entries, changes what classify_path_for_structure calls cache_build.
constexpr std::size_t kStructureCacheParts = 4;
constexpr std::array<std::string_view, 4> kCensusSystemNames = {".ds_store", "thumbs.db",
                                                                ".localized", "desktop.ini"};
// Lacks ".localized", so such a name can be system in the census while the structure class goes on
// to its later tests.
constexpr std::array<std::string_view, 3> kStructureSystemNames = {".ds_store", "thumbs.db",
                                                                   "desktop.ini"};

constexpr std::size_t kTopExtensions = 20;
// Limits each of the two size rankings on its own; a file may appear in both.
constexpr std::size_t kLargest = 10;
constexpr std::size_t kStaleReclaim = 15;
// 7 x 86,400 seconds here and 365 x 86,400 below; kNewLabel and kOldLabel state the same spans in
// words and must change with them.
constexpr std::int64_t kNewSeconds = 604'800;
constexpr std::int64_t kOldSeconds = 31'536'000;

constexpr std::string_view kNoExtension = "<none>";
constexpr std::string_view kNewLabel = "modified within 7 days";
constexpr std::string_view kOldLabel = "modified >1 year ago";
constexpr std::string_view kCaveatNoExtension =
    "Some files have no extension and were classified by path pattern only.";
constexpr std::string_view kCaveatRecoverable =
    "Recoverable bytes estimate is 0 — run full scan pipeline for duplicate analysis.";
constexpr std::string_view kCaveatDeterministic =
    "Census is deterministic (extension + path pattern). No model classifications included.";

std::string caveat_unknown(std::uint64_t unknown) {
    return std::to_string(unknown) +
           " file(s) could not be classified into any known category. Review required.";
}

std::string caveat_sparse(std::uint64_t files, std::uint64_t bytes) {
    return std::to_string(files) + " sparse file(s) contribute " + std::to_string(bytes) +
           " logical bytes beyond allocated on-disk size. Use total_allocated_bytes / "
           "largest_by_allocated for reclaim estimates.";
}

std::string caveat_hardlinks(std::uint64_t files, std::uint64_t freeable, std::uint64_t shared) {
    return std::to_string(files) +
           " hardlinked file(s): freeable_bytes_claim=" + std::to_string(freeable) +
           " (allocated reduced by hardlink_shared_bytes=" + std::to_string(shared) +
           "). Deleting one link reclaims freeable only.";
}

std::string lower_path(const fs::path& path) {
    return text::to_lower(paths::display(path));
}

// The lower-cased final component; empty without one or when it is not UTF-8.
std::string lower_name(const fs::path& path) {
    const std::optional<std::string> name = paths::file_name(path);
    return name && text::is_valid_utf8(*name) ? text::to_lower(*name) : std::string();
}

// Tests only the first `count` parts, so `count` must not exceed N. The cache parts have a slash
// on both sides and so match whole directory names: "/target/" is found in "/p/target/x" but not
// in "/p/retarget/x", nor in a path that ends in "/target".
template <std::size_t N>
bool contains_any(const std::string& text, const std::array<std::string_view, N>& parts,
                  std::size_t count = N) {
    return std::any_of(parts.begin(), parts.begin() + count,
                       [&](std::string_view part) { return text.find(part) != std::string::npos; });
}

template <std::size_t N>
bool is_one_of(const std::string& name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The first test that answers decides, so their order is the rule. A sacred file is Sensitive
// wherever it lies, and a location class beats the path text. If neither applies, "/p/dist/app.js"
// is CacheBuild, not SourceCode, because directories are tested before the extension. RepoRoot and
// Unclassified settle nothing and fall through. An extension outside the table ends as Unknown,
// just like a missing one.
CensusCategory category_of(const graph::FileNode& node) {
    using Kind = worktree_class::LocationClass::Kind;
    if (node.is_sacred)
        return CensusCategory::Sensitive;
    switch (worktree_class::classify_location(node.path).kind) {
        case Kind::GitWorktree:
            return CensusCategory::GitWorktree;
        case Kind::CargoTarget:
            return CensusCategory::CargoTarget;
        case Kind::OllamaModels:
            return CensusCategory::OllamaModels;
        case Kind::RepoRoot:
        case Kind::Unclassified:
            break;
    }
    if (contains_any(lower_path(node.path), kCacheBuildParts))
        return CensusCategory::CacheBuild;
    if (is_one_of(lower_name(node.path), kCensusSystemNames))
        return CensusCategory::System;
    if (node.extension)
        return categorize_by_extension(text::to_lower(*node.extension));
    return CensusCategory::Unknown;
}

// Sorted by `key`, largest first, stable, cut to `limit`.
template <class T, class Key>
std::vector<T> top(std::vector<T> rows, std::size_t limit, Key key) {
    // Stable, so rows with equal keys keep the order they came in; rows built from a map therefore
    // tie in key order.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const T& a, const T& b) { return key(a) > key(b); });
    if (rows.size() > limit)
        rows.resize(limit);
    return rows;
}

std::string lower_bucket(stalescore::StaleBucket bucket) {
    return text::ascii_lower(stalescore::debug_text(bucket));
}

// A score of 0.734 gives "stale=0.73/" followed by the lower-cased bucket name. snprintf cuts a
// text too long for the buffer instead of overrunning it.
std::string stale_label(double score, stalescore::StaleBucket bucket) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.2f", score);
    return "stale=" + std::string(digits) + "/" + lower_bucket(bucket);
}

// Asks the file system again for each node, since the link count is read here and not from the
// node. With 16 blocks (8,192 bytes) and 2 links, the share is 4,096; if the node recorded 8,192
// allocated bytes, 4,096 go to the freeable claim, 4,096 to the shared bytes, and the file is
// counted once.
void count_hard_links(const std::vector<graph::FileNode>& nodes, CensusReport& report) {
    for (const graph::FileNode& node : nodes) {
        struct stat info {};
        if (::stat(node.path.c_str(), &info) != 0) {
            // A path that can no longer be read still counts, with the whole allocation the node
            // recorded, as if it had a single link.
            report.freeable_bytes_claim =
                saturating::add(report.freeable_bytes_claim, node.allocated_size);
            continue;
        }
        const std::uint64_t allocated =
            saturating::mul(static_cast<std::uint64_t>(info.st_blocks), 512);
        // A link count of 0 becomes 1, which keeps the division below defined.
        const std::uint64_t links = info.st_nlink < 2 ? 1 : info.st_nlink;
        const std::uint64_t share = allocated / links;
        report.freeable_bytes_claim = saturating::add(report.freeable_bytes_claim, share);
        // Also keeps the unsigned subtraction below from wrapping when the share is as large as
        // the recorded allocation or larger.
        if (share < node.allocated_size) {
            report.hardlink_shared_bytes =
                saturating::add(report.hardlink_shared_bytes, node.allocated_size - share);
            ++report.hardlink_file_count;
        }
    }
}

void rate_staleness(const std::vector<graph::FileNode>& nodes, CensusReport& report) {
    // Taken once, so that every node is rated against the same moment.
    const timefmt::UtcInstant now = timefmt::now();
    std::vector<std::pair<double, FileStat>> candidates;
    for (const graph::FileNode& node : nodes) {
        const stalescore::StaleAssessment stale = stalescore::assess_stale(node, now);
        ++report.stale_buckets[lower_bucket(stale.bucket)];
        // Each node is counted in its bucket above, but protected files and those with nothing to
        // reclaim stay out of the ranking.
        if (stale.bucket != stalescore::StaleBucket::Protected && stale.reclaimable_bytes > 0)
            candidates.emplace_back(
                stale.reclaimable_bytes,
                FileStat{paths::display(node.path), node.size, node.allocated_size,
                         stale_label(stale.score, stale.bucket)});
    }
    // Ranked by reclaimable bytes, not by file size. The number serves only for sorting and is
    // dropped; what the report shows is the FileStat.
    for (auto& [reclaim, stat] :
         top(std::move(candidates), kStaleReclaim, [](const auto& c) { return c.first; }))
        report.highest_stale_reclaim.push_back(std::move(stat));
}

}  // namespace

// These words appear in the report and in classify_path_for_structure's answers. Unknown leaves
// the switch to share the last return with any value outside the enum.
std::string_view label(CensusCategory category) {
    switch (category) {
        case CensusCategory::SourceCode:
            return "source_code";
        case CensusCategory::Documents:
            return "documents";
        case CensusCategory::Spreadsheets:
            return "spreadsheets";
        case CensusCategory::Images:
            return "images";
        case CensusCategory::Audio:
            return "audio";
        case CensusCategory::Video:
            return "video";
        case CensusCategory::Archives:
            return "archives";
        case CensusCategory::Config:
            return "config";
        case CensusCategory::Scripts:
            return "scripts";
        case CensusCategory::CacheBuild:
            return "cache_build";
        case CensusCategory::System:
            return "system";
        case CensusCategory::Sensitive:
            return "sensitive";
        case CensusCategory::Application:
            return "application";
        case CensusCategory::Models:
            return "models";
        case CensusCategory::GitWorktree:
            return "git_worktree";
        case CensusCategory::CargoTarget:
            return "cargo_target";
        case CensusCategory::OllamaModels:
            return "ollama_models";
        case CensusCategory::Unknown:
            break;
    }
    return "unknown";
}

// Expects lower-case text: "JPG" passed as it stands would be Unknown, while "jpg" is Images. The
// emptiness test keeps an empty extension from matching the unused places at the end of a row.
CensusCategory categorize_by_extension(std::string_view extension) {
    for (const ExtensionRow& row : kExtensionTable)
        for (std::string_view candidate : row.extensions)
            if (!candidate.empty() && candidate == extension)
                return row.category;
    return CensusCategory::Unknown;
}

// As in category_of, the first match decides, but location classes are not consulted and
// "transcript" exists only here. Unless an earlier test takes it, "/p/dist/app.js" is source_code
// here, because "/dist/" lies beyond the first four cache parts.
std::string classify_path_for_structure(const fs::path& path, bool is_sacred) {
    if (is_sacred)
        return "sensitive";
    if (sidecar_name::is_transcript_sidecar_path(path))
        return "transcript";
    if (contains_any(lower_path(path), kCacheBuildParts, kStructureCacheParts))
        return "cache_build";
    if (is_one_of(lower_name(path), kStructureSystemNames))
        return "system";
    const std::optional<std::string> name = paths::file_name(path);
    // Tested before the extension, so "sha256-ab.json" is models and not config. The name is not
    // lower-cased, so the prefix must match exactly; it is seven bytes long itself, and a name of
    // nothing else passes too.
    if (name && name->size() >= 7 && name->starts_with("sha256-"))
        return "models";
    const std::optional<std::string> extension = paths::extension(path);
    // An extension that is not valid UTF-8 is never looked up and ends as unknown.
    if (extension && text::is_valid_utf8(*extension))
        return std::string(label(categorize_by_extension(text::to_lower(*extension))));
    return "unknown";
}

CensusReport generate_census(const std::vector<graph::FileNode>& nodes) {
    CensusReport report;
    report.total_files = nodes.size();
    std::map<CensusCategory, std::pair<std::uint64_t, std::uint64_t>> categories;
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> extensions;
    std::vector<FileStat> stats;
    std::vector<fs::path> parents;
    bool any_without_extension = false;

    for (const graph::FileNode& node : nodes) {
        const CensusCategory category = category_of(node);
        // A category seen for the first time starts at zero for both numbers, as map lookup
        // value-initializes the pair.
        auto& [count, bytes] = categories[category];
        ++count;
        bytes = saturating::add(bytes, node.size);
        any_without_extension = any_without_extension || !node.extension;
        auto& ext = extensions[node.extension ? text::to_lower(*node.extension)
                                              : std::string(kNoExtension)];
        ++ext.first;
        ext.second = saturating::add(ext.second, node.size);

        // An assessment, where there is one, decides these counters alone; the category is asked
        // only without one. So unknown_count can differ from the count in the "unknown" bucket: a
        // file with an unlisted extension but assessed as WorkingSet adds to active_count instead.
        if (node.assessment) {
            switch (node.assessment->classification) {
                case Classification::ArchiveProject:
                    ++report.stale_count;
                    break;
                case Classification::WorkingSet:
                    ++report.active_count;
                    break;
                case Classification::SensitiveSuspected:
                    ++report.review_required_count;
                    break;
                case Classification::Unknown:
                    ++report.unknown_count;
                    break;
                default:
                    break;
            }
        } else if (category == CensusCategory::Unknown) {
            ++report.unknown_count;
        }
        report.sacred_count += node.is_sacred ? 1 : 0;
        // The last field prefers the assessment's classification and falls back to the category
        // label.
        stats.push_back({paths::display(node.path), node.size, node.allocated_size,
                         node.assessment ? std::string(classifier::display_text(
                                               node.assessment->classification))
                                         : std::string(label(category))});

        report.total_bytes = saturating::add(report.total_bytes, node.size);
        report.total_allocated_bytes =
            saturating::add(report.total_allocated_bytes, node.allocated_size);
        // A file of 1,000,000 bytes with 4,096 allocated adds 995,904 here. Files that occupy as
        // much as their size or more add nothing, so the subtraction cannot wrap.
        if (node.allocated_size < node.size) {
            report.sparse_bytes =
                saturating::add(report.sparse_bytes, node.size - node.allocated_size);
            ++report.sparse_file_count;
        }
        if (std::optional<fs::path> parent = paths::parent(node.path))
            parents.push_back(std::move(*parent));
    }

    // std::unique drops only neighbouring duplicates, so the paths must be sorted first, by an
    // order that puts equal paths side by side. Only direct parents count: files /a/b/x, /a/b/y
    // and /a/c/z give 2, without /a.
    std::sort(parents.begin(), parents.end(),
              [](const fs::path& a, const fs::path& b) { return paths::compare(a, b) < 0; });
    report.dir_count = static_cast<std::uint64_t>(
        std::unique(parents.begin(), parents.end(),
                    [](const fs::path& a, const fs::path& b) { return paths::equal(a, b); }) -
        parents.begin());

    // The share is a percentage of all files: 3 of 8 gives 37.5. Without nodes there are no
    // categories, so the division by zero files is never reached.
    for (const auto& [category, totals] : categories)
        report.buckets.push_back(
            {std::string(label(category)), totals.first, totals.second,
             static_cast<double>(totals.first) / static_cast<double>(report.total_files) * 100.0});
    report.buckets = top(std::move(report.buckets), report.buckets.size(),
                         [](const CensusBucket& b) { return b.count; });
    std::vector<ExtensionStat> ext_rows;
    for (const auto& [ext, totals] : extensions)
        ext_rows.push_back({ext, totals.first, totals.second});
    // Extensions with equal counts come in text order, the order in which the map was walked.
    report.top_extensions =
        top(std::move(ext_rows), kTopExtensions, [](const ExtensionStat& e) { return e.count; });
    // Copies the rows, because the ranking by allocated size below needs them all again; that one
    // is the last use and may take them.
    report.largest_files = top(stats, kLargest, [](const FileStat& f) { return f.bytes; });
    report.largest_by_allocated =
        top(std::move(stats), kLargest, [](const FileStat& f) { return f.allocated_bytes; });

    const timefmt::UtcInstant now = timefmt::now();
    // A file modified exactly 7 days ago is still new, and so is one dated in the future. The old
    // group needs a time strictly before its limit, and files between the two limits belong to
    // neither group.
    const timefmt::UtcInstant new_since{now.seconds - kNewSeconds, now.nanoseconds};
    const timefmt::UtcInstant old_before{now.seconds - kOldSeconds, now.nanoseconds};
    const auto newer = std::count_if(nodes.begin(), nodes.end(),
                                     [&](const auto& n) { return n.modified_at >= new_since; });
    const auto older = std::count_if(nodes.begin(), nodes.end(),
                                     [&](const auto& n) { return n.modified_at < old_before; });
    // An age group without files is left out instead of being listed with 0.
    if (newer > 0)
        report.newest_groups.push_back({std::string(kNewLabel), static_cast<std::uint64_t>(newer)});
    if (older > 0)
        report.oldest_groups.push_back({std::string(kOldLabel), static_cast<std::uint64_t>(older)});

    if (any_without_extension)
        report.caveats.emplace_back(kCaveatNoExtension);
    if (report.unknown_count > 0)
        report.caveats.push_back(caveat_unknown(report.unknown_count));
    // This caveat and the next are added to every report, even an empty one; the others depend on
    // what was counted.
    report.caveats.emplace_back(kCaveatRecoverable);
    report.caveats.emplace_back(kCaveatDeterministic);
    if (report.sparse_file_count > 0)
        report.caveats.push_back(caveat_sparse(report.sparse_file_count, report.sparse_bytes));
    // Has to run before the test below, since it fills the three numbers that the hard link caveat
    // reads.
    count_hard_links(nodes, report);
    if (report.hardlink_file_count > 0)
        report.caveats.push_back(caveat_hardlinks(
            report.hardlink_file_count, report.freeable_bytes_claim, report.hardlink_shared_bytes));
    rate_staleness(nodes, report);
    return report;
}

}  // namespace zorvin::census
