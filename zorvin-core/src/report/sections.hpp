// The sections of a generated report, each built from the scan's nodes in
// their fixed order. Internal to the report module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zorvin/graph/graph.hpp"
#include "zorvin/report/report_records.hpp"
#include "zorvin/scan/pipeline.hpp"

namespace zorvin::report::detail {

// The most clusters a report lists as its largest.
inline constexpr std::size_t kMaxTopClusters = 10;

// Every node of the scan once, in the orders the report lists them: files
// and directories by path component by component, then id; clusters by id.
// The pointers point into the listings the generator holds.
struct ScanNodes {
    std::filesystem::path root;
    std::vector<const graph::FileNode*> files;
    std::vector<const graph::DirectoryNode*> dirs;
    std::vector<const graph::ClusterNode*> clusters;
    std::unordered_map<std::string_view, const graph::FileNode*> file_by_id;

    const graph::FileNode* file(const graph::NodeId& id) const;
};

ReportDuplicates duplicate_tallies(const pipeline::PipelineResult& result);
ReportCandidates candidate_section(const pipeline::PipelineResult& result);
std::vector<ReportTopCluster> top_clusters(const ScanNodes& nodes);
// Reads the finished sections of `report`.
std::vector<ReportFinding> findings(const pipeline::PipelineResult& result,
                                    const ZorvinReportV1& report);
ReportAudioMetadata audio_section(const ScanNodes& nodes);

// Values from tags and stored nodes that the report's schema bounds: a tempo
// that is not finite is no tempo, a negative one 0; a confidence is held to
// 0..1, one that is not a number is 0.
std::optional<float> report_tempo(std::optional<float> bpm);
double report_confidence(double confidence);

}  // namespace zorvin::report::detail
