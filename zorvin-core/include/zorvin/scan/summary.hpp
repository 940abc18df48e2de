// The two texts a finished scan yields from its PipelineResult: the Markdown
// volume summary ("summary.txt") and the statistics document ("stats.json",
// indented JSON with the keys sorted at every level). Neither fails; both are
// pure apart from the summary's one read of the store's counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zorvin/base/record.hpp"
#include "zorvin/graph/store.hpp"
#include "zorvin/scan/pipeline.hpp"

namespace zorvin::summary {

// The Markdown summary, ending in one newline. The "Graph" section's counts
// come from store.stats() and are left out when that fails. No scan calls a
// model, so the "Method" section says so.
std::string generate_summary(const pipeline::PipelineResult& result,
                             const store::GraphStore& store);

// The statistics document, no final newline; "{}" if it cannot be written.
std::string generate_stats_json(const pipeline::PipelineResult& result);

// How the unverified candidate groups were formed: "size_extension" (size
// and extension), "size" (size alone, for small scans) or "none".
std::string_view candidate_basis(const pipeline::PipelineResult& result);

// The statistics document's records. Fields are declared in the order of
// the document's description; the writer sorts keys at every level.
struct ScanSection {
    std::string scan_mode;
    std::string stage_profile;
    bool is_partial = false;
    std::uint64_t file_count = 0;
    std::uint64_t dir_count = 0;
    std::uint64_t total_size_bytes = 0;
    std::uint64_t total_allocated_bytes = 0;
    std::uint64_t sparse_bytes = 0;
    std::uint64_t sparse_file_count = 0;
    std::uint64_t sacred_count = 0;
    std::uint64_t error_count = 0;
};

struct DuplicatesSection {
    std::uint64_t exact_groups = 0;
    std::uint64_t total_files = 0;
    std::uint64_t space_recoverable_bytes = 0;
    std::uint64_t sacred_clusters = 0;
    bool verified = false;
};

struct PerceptualSection {
    std::uint64_t groups = 0;
    std::uint64_t total_files = 0;
    std::uint64_t sacred_clusters = 0;
};

struct CandidateSection {
    std::string basis;
    std::uint64_t groups = 0;
    std::uint64_t total_files = 0;
    std::uint64_t potential_bytes = 0;
};

struct ConfirmedSection {
    std::uint64_t hashed_candidate_groups = 0;
    std::uint64_t confirmed_groups = 0;
    std::uint64_t confirmed_files = 0;
    std::uint64_t confirmed_bytes = 0;
};

struct GraphSection {
    std::uint64_t total_edges = 0;
    std::uint64_t total_clusters = 0;
};

struct StatsDocument {
    ScanSection scan;
    DuplicatesSection duplicates;
    PerceptualSection perceptual_duplicates;
    CandidateSection candidate_duplicates;
    ConfirmedSection confirmed_candidates;
    std::uint64_t temporal_clusters = 0;
    std::uint64_t project_dirs = 0;
    std::uint64_t migration_artifacts = 0;
    std::uint64_t backup_artifacts = 0;
    pipeline::AudioCounters audio_metadata;
    GraphSection graph;
};

StatsDocument stats_document(const pipeline::PipelineResult& result);

}  // namespace zorvin::summary

template <>
struct zorvin::record::Describe<zorvin::summary::ScanSection> {
    using S = summary::ScanSection;
    static constexpr std::string_view name = "ScanSection";
    static constexpr auto fields = std::make_tuple(
        field("scan_mode", &S::scan_mode), field("stage_profile", &S::stage_profile),
        field("is_partial", &S::is_partial), field("file_count", &S::file_count),
        field("dir_count", &S::dir_count), field("total_size_bytes", &S::total_size_bytes),
        field("total_allocated_bytes", &S::total_allocated_bytes),
        field("sparse_bytes", &S::sparse_bytes), field("sparse_file_count", &S::sparse_file_count),
        field("sacred_count", &S::sacred_count), field("error_count", &S::error_count));
};

template <>
struct zorvin::record::Describe<zorvin::summary::DuplicatesSection> {
    using S = summary::DuplicatesSection;
    static constexpr std::string_view name = "DuplicatesSection";
    static constexpr auto fields = std::make_tuple(
        field("exact_groups", &S::exact_groups), field("total_files", &S::total_files),
        field("space_recoverable_bytes", &S::space_recoverable_bytes),
        field("sacred_clusters", &S::sacred_clusters), field("verified", &S::verified));
};

template <>
struct zorvin::record::Describe<zorvin::summary::PerceptualSection> {
    using S = summary::PerceptualSection;
    static constexpr std::string_view name = "PerceptualSection";
    static constexpr auto fields =
        std::make_tuple(field("groups", &S::groups), field("total_files", &S::total_files),
                        field("sacred_clusters", &S::sacred_clusters));
};

template <>
struct zorvin::record::Describe<zorvin::summary::CandidateSection> {
    using S = summary::CandidateSection;
    static constexpr std::string_view name = "CandidateSection";
    static constexpr auto fields = std::make_tuple(
        field("basis", &S::basis), field("groups", &S::groups),
        field("total_files", &S::total_files), field("potential_bytes", &S::potential_bytes));
};

template <>
struct zorvin::record::Describe<zorvin::summary::ConfirmedSection> {
    using S = summary::ConfirmedSection;
    static constexpr std::string_view name = "ConfirmedSection";
    static constexpr auto fields =
        std::make_tuple(field("hashed_candidate_groups", &S::hashed_candidate_groups),
                        field("confirmed_groups", &S::confirmed_groups),
                        field("confirmed_files", &S::confirmed_files),
                        field("confirmed_bytes", &S::confirmed_bytes));
};

template <>
struct zorvin::record::Describe<zorvin::summary::GraphSection> {
    using S = summary::GraphSection;
    static constexpr std::string_view name = "GraphSection";
    static constexpr auto fields = std::make_tuple(field("total_edges", &S::total_edges),
                                                   field("total_clusters", &S::total_clusters));
};

template <>
struct zorvin::record::Describe<zorvin::summary::StatsDocument> {
    using S = summary::StatsDocument;
    static constexpr std::string_view name = "StatsDocument";
    static constexpr auto fields = std::make_tuple(
        field("scan", &S::scan), field("duplicates", &S::duplicates),
        field("perceptual_duplicates", &S::perceptual_duplicates),
        field("candidate_duplicates", &S::candidate_duplicates),
        field("confirmed_candidates", &S::confirmed_candidates),
        field("temporal_clusters", &S::temporal_clusters), field("project_dirs", &S::project_dirs),
        field("migration_artifacts", &S::migration_artifacts),
        field("backup_artifacts", &S::backup_artifacts),
        field("audio_metadata", &S::audio_metadata), field("graph", &S::graph));
};
