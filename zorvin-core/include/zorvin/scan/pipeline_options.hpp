// What the scan pipeline shares with its callers and stages: the stage
// profile of a scan, the per-scan options and the error of a run. Plain
// values; the functions are pure.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "zorvin/base/record.hpp"
#include "zorvin/policy/policy.hpp"

namespace zorvin::pipeline {

// Which analysis stages run after the file nodes are stored: Full runs them
// all, Project only project detection and migration assessment, Scan and
// Report none (they differ only in the text stored with the results).
enum class StageProfile { Full, Scan, Report, Project };

// "full", "scan", "report" or "project".
std::string_view stage_profile_text(StageProfile profile);

struct PipelineOptions {
    double perceptual_threshold = 0.95;
    std::uint64_t size_candidate_min_bytes = 1024;
    std::uint64_t size_candidate_max_group = 50;
    // 0: every candidate group is hashed.
    std::uint64_t max_groups_to_hash = 200;
    // Validated by the audio stage when it starts, not here.
    std::uint32_t audio_bpm_bucket_width = 5;
    StageProfile stage_profile = StageProfile::Full;
    // When true the run does not read the previous checkpoint.
    bool skip_checkpoint = false;
};

// The options a bundle gives, with the request's fields at their defaults
// (bucket width 5, profile Full, checkpoint read): the perceptual threshold
// (confidence.perceptual_duplicate_threshold), and the [candidates] values, 1024, 50 and 200 where
// the table (or, for max_groups_to_hash, the key) is absent.
PipelineOptions options_from_bundle(const policy::BundleConfig& bundle);

class PipelineError {
  public:
    enum class Kind { Cancelled, Store, InvalidConfig };

    static PipelineError cancelled() { return PipelineError(Kind::Cancelled, {}); }
    // `store_message`: the message of the store error.
    static PipelineError store(std::string store_message) {
        return PipelineError(Kind::Store, std::move(store_message));
    }
    static PipelineError invalid_config(std::string detail) {
        return PipelineError(Kind::InvalidConfig, std::move(detail));
    }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    // "pipeline cancelled", "store error: {}" or "invalid config: {}".
    std::string message() const;

  private:
    PipelineError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

}  // namespace zorvin::pipeline

template <>
struct zorvin::record::DescribeEnum<zorvin::pipeline::StageProfile> {
    using E = zorvin::pipeline::StageProfile;
    static constexpr std::array names{std::pair{E::Full, "full"}, std::pair{E::Scan, "scan"},
                                      std::pair{E::Report, "report"},
                                      std::pair{E::Project, "project"}};
};
