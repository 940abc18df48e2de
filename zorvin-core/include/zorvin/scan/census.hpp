// The census: a deterministic inventory of one scan's file nodes by content
// category, extension, size, age and staleness, with the bytes shared through
// hard links or missing because files are sparse. No model is consulted:
// categories come from fixed path patterns and an extension table.
//
// Computed on demand (nothing is stored) from the nodes, the current time
// (age groups, staleness by zorvin/scan/stalescore.hpp) and the file system
// at the moment of the call (location classes by
// zorvin/scan/worktree_class.hpp, and each file's status for the hard-link
// accounting); it never fails. Runs on the caller's thread and shares
// nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zorvin/base/record.hpp"
#include "zorvin/graph/graph.hpp"

namespace zorvin::census {

enum class CensusCategory {
    SourceCode,
    Documents,
    Spreadsheets,
    Images,
    Audio,
    Video,
    Archives,
    Config,
    Scripts,
    CacheBuild,
    System,
    Sensitive,
    Application,
    Models,
    GitWorktree,
    CargoTarget,
    OllamaModels,
    Unknown,
};

// The lower-case label shown wherever a category is ("source_code", "config").
std::string_view label(CensusCategory category);

// By the extension table; `extension` is compared as given (callers pass it
// lower-cased, without the dot). Anything else, "" included, is Unknown.
CensusCategory categorize_by_extension(std::string_view extension);

// The structure class of one path for the structure planners: "sensitive",
// "transcript", "cache_build", "system", "models" or a category label
// (possibly "unknown"); never empty.
std::string classify_path_for_structure(const std::filesystem::path& path, bool is_sacred);

struct CensusBucket {
    std::string label = {};
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    double percent_total = 0;
};

struct ExtensionStat {
    std::string ext = {};  // lower-cased, "<none>" without one
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
};

struct FileStat {
    std::string path = {};
    std::uint64_t bytes = 0;
    std::uint64_t allocated_bytes = 0;
    std::string classification = {};
};

struct TimeGroup {
    std::string label = {};
    std::uint64_t count = 0;
};

struct CensusReport {
    std::uint64_t total_files = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t total_allocated_bytes = 0;
    std::uint64_t sparse_bytes = 0;
    std::uint64_t sparse_file_count = 0;
    std::uint64_t dir_count = 0;
    std::vector<CensusBucket> buckets = {};
    std::vector<ExtensionStat> top_extensions = {};
    std::vector<FileStat> largest_files = {};
    std::vector<FileStat> largest_by_allocated = {};
    std::vector<TimeGroup> newest_groups = {};
    std::vector<TimeGroup> oldest_groups = {};
    std::uint64_t active_count = 0;
    std::uint64_t stale_count = 0;
    std::uint64_t sacred_count = 0;
    std::uint64_t review_required_count = 0;
    std::uint64_t unknown_count = 0;
    std::uint64_t recoverable_bytes_estimate = 0;  // always 0: no duplicate analysis
    std::uint64_t freeable_bytes_claim = 0;
    std::uint64_t hardlink_shared_bytes = 0;
    std::uint64_t hardlink_file_count = 0;
    std::map<std::string, std::uint64_t> stale_buckets = {};
    std::vector<FileStat> highest_stale_reclaim = {};
    std::vector<std::string> caveats = {};
};

// A file's category is the first that applies: Sensitive when protected,
// then its location class (GitWorktree, CargoTarget, OllamaModels), then
// cache/build path patterns, system file names and the extension table.
// Hard links: each file is credited its share of the allocated bytes, the
// status's allocated size over its link count (its stored allocated size
// when the status cannot be read).
CensusReport generate_census(const std::vector<graph::FileNode>& nodes);

}  // namespace zorvin::census

template <>
struct zorvin::record::Describe<zorvin::census::CensusBucket> {
    using B = zorvin::census::CensusBucket;
    static constexpr std::string_view name = "CensusBucket";
    static constexpr auto fields =
        std::make_tuple(field("label", &B::label), field("count", &B::count),
                        field("bytes", &B::bytes), field("percent_total", &B::percent_total));
};

template <>
struct zorvin::record::Describe<zorvin::census::ExtensionStat> {
    using E = zorvin::census::ExtensionStat;
    static constexpr std::string_view name = "ExtensionStat";
    static constexpr auto fields = std::make_tuple(field("ext", &E::ext), field("count", &E::count),
                                                   field("bytes", &E::bytes));
};

template <>
struct zorvin::record::Describe<zorvin::census::FileStat> {
    using F = zorvin::census::FileStat;
    static constexpr std::string_view name = "FileStat";
    static constexpr auto fields = std::make_tuple(
        field("path", &F::path), field("bytes", &F::bytes),
        field("allocated_bytes", &F::allocated_bytes), field("classification", &F::classification));
};

template <>
struct zorvin::record::Describe<zorvin::census::TimeGroup> {
    using T = zorvin::census::TimeGroup;
    static constexpr std::string_view name = "TimeGroup";
    static constexpr auto fields =
        std::make_tuple(field("label", &T::label), field("count", &T::count));
};

template <>
struct zorvin::record::Describe<zorvin::census::CensusReport> {
    using R = zorvin::census::CensusReport;
    static constexpr std::string_view name = "CensusReport";
    static constexpr auto fields = std::make_tuple(
        field("total_files", &R::total_files), field("total_bytes", &R::total_bytes),
        field("total_allocated_bytes", &R::total_allocated_bytes),
        field("sparse_bytes", &R::sparse_bytes), field("sparse_file_count", &R::sparse_file_count),
        field("dir_count", &R::dir_count), field("buckets", &R::buckets),
        field("top_extensions", &R::top_extensions), field("largest_files", &R::largest_files),
        field("largest_by_allocated", &R::largest_by_allocated),
        field("newest_groups", &R::newest_groups), field("oldest_groups", &R::oldest_groups),
        field("active_count", &R::active_count), field("stale_count", &R::stale_count),
        field("sacred_count", &R::sacred_count),
        field("review_required_count", &R::review_required_count),
        field("unknown_count", &R::unknown_count),
        field("recoverable_bytes_estimate", &R::recoverable_bytes_estimate),
        field("freeable_bytes_claim", &R::freeable_bytes_claim),
        field("hardlink_shared_bytes", &R::hardlink_shared_bytes),
        field("hardlink_file_count", &R::hardlink_file_count),
        field("stale_buckets", &R::stale_buckets),
        field("highest_stale_reclaim", &R::highest_stale_reclaim), field("caveats", &R::caveats));
};
