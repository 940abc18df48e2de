/*
 * Turns a finished pipeline result into the statistics document and its JSON text. The document is
 * first filled from the result's counters, with the candidate basis worked out from the groups; it
 * is then converted to a JSON value, its keys are sorted and it is printed. Nothing is measured
 * again here.
 */
#include "zorvin/base/json.hpp"
#include "zorvin/scan/summary.hpp"

namespace zorvin::summary {

// Judged by the first group's method alone, which stands for the whole list. Both the group count
// and the list must be non-empty, else the basis is "none".
std::string_view candidate_basis(const pipeline::PipelineResult& result) {
    if (result.candidate_stats.groups == 0 || result.candidate_groups.empty()) {
        return "none";
    }
    return result.candidate_groups.front().method == "size_exhaustive" ? "size" : "size_extension";
}

StatsDocument stats_document(const pipeline::PipelineResult& result) {
    const pipeline::ScanStats& s = result.stats;
    StatsDocument doc;
    // Filled by position: the order must follow the member declarations, as two swapped counts of
    // one type would still compile.
    doc.scan = {s.scan_mode,
                s.stage_profile,
                s.is_partial,
                s.file_count,
                s.dir_count,
                s.total_size_bytes,
                s.total_allocated_bytes,
                s.sparse_bytes,
                s.sparse_file_count,
                s.sacred_count,
                s.error_count};
    doc.duplicates = {result.exact.groups, result.exact.total_files,
                      result.exact.space_recoverable_bytes, result.exact.sacred_clusters,
                      result.duplicates_verified};
    doc.perceptual_duplicates = {result.perceptual.groups, result.perceptual.total_files,
                                 result.perceptual.sacred_clusters};
    doc.candidate_duplicates = {std::string(candidate_basis(result)), result.candidate_stats.groups,
                                result.candidate_stats.total_files,
                                result.candidate_stats.potential_bytes};
    // Without a confirmation result the field keeps its default.
    if (const auto& confirmed = result.confirmed_candidates) {
        doc.confirmed_candidates = {confirmed->hashed_candidate_groups, confirmed->confirmed_groups,
                                    confirmed->confirmed_files, confirmed->confirmed_bytes};
    }
    doc.temporal_clusters = result.temporal_clusters;
    doc.project_dirs = result.project_dirs;
    doc.migration_artifacts = result.migration_artifacts;
    doc.backup_artifacts = result.backup_artifacts;
    doc.audio_metadata = result.audio;
    doc.graph = {result.total_edges, result.total_clusters};
    return doc;
}

std::string generate_stats_json(const pipeline::PipelineResult& result) {
    auto value = record::to_value(stats_document(result));
    if (!value) {
        // A failed conversion yields an empty object, so callers still get valid JSON but no
        // error.
        return "{}";
    }
    json::sort_keys(*value);
    return json::to_string(*value, json::Style::Pretty);
}

}  // namespace zorvin::summary
