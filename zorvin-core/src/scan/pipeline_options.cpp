/*
 * Translates the pipeline's settings and failures between their forms: a stage profile to its
 * text, a policy bundle to options, an error to a message.
 */
#include "zorvin/scan/pipeline_options.hpp"

namespace zorvin::pipeline {

std::string_view stage_profile_text(StageProfile profile) {
    for (const auto& [value, text] : record::DescribeEnum<StageProfile>::names)
        if (value == profile)
            return text;
    return {};
}

PipelineOptions options_from_bundle(const policy::BundleConfig& bundle) {
    PipelineOptions options;
    options.perceptual_threshold = bundle.confidence.perceptual_duplicate_threshold;
    // A bundle without candidates leaves the defaults of PipelineOptions in place;
    // max_groups_to_hash can also be absent inside candidates, and then keeps its own default.
    if (const auto& candidates = bundle.candidates) {
        options.size_candidate_min_bytes = candidates->size_candidate_min_bytes;
        options.size_candidate_max_group = candidates->size_candidate_max_group;
        options.max_groups_to_hash =
            candidates->max_groups_to_hash.value_or(options.max_groups_to_hash);
    }
    return options;
}

std::string PipelineError::message() const {
    switch (kind_) {
        case Kind::Cancelled:
            return "pipeline cancelled";
        case Kind::Store:
            return "store error: " + detail_;
        case Kind::InvalidConfig:
            break;
    }
    return "invalid config: " + detail_;
}

}  // namespace zorvin::pipeline
