/*
 * Checks that a policy bundle becomes the options a scan runs with, that stage profiles convert to
 * and from their text and JSON forms, and that pipeline errors word their messages as expected.
 * The options test strips one bundle step by step, so its later assertions depend on the resets
 * before them. The other two tests stand alone and touch no files or stores.
 */
#include "zorvin/scan/pipeline_options.hpp"

#include <gtest/gtest.h>

#include "support/builtin_bundle.hpp"
#include "zorvin/base/resources.hpp"

namespace zorvin::pipeline {
namespace {

TEST(PipelineOptions, TakeTheBundleValuesAndTheirDefaults) {
    policy::BundleConfig bundle = testing::builtin_bundle();
    bundle.confidence.perceptual_duplicate_threshold = 0.9;
    bundle.candidates = policy::CandidateConfig{2048, 10, 0};
    PipelineOptions options = options_from_bundle(bundle);
    // Comparing doubles exactly works because the same 0.9 must pass through without arithmetic.
    EXPECT_EQ(options.perceptual_threshold, 0.9);
    EXPECT_EQ(options.size_candidate_min_bytes, 2048u);
    EXPECT_EQ(options.size_candidate_max_group, 10u);
    EXPECT_EQ(options.max_groups_to_hash, 0u);  // 0 reaches the options: hash every group
    EXPECT_EQ(options.audio_bpm_bucket_width, 5u);
    EXPECT_EQ(options.stage_profile, StageProfile::Full);
    EXPECT_FALSE(options.skip_checkpoint);

    // Only this field is unset while the section stays, so 200 is the field's own fallback; the
    // explicit 0 above must not be mistaken for unset.
    bundle.candidates->max_groups_to_hash.reset();
    EXPECT_EQ(options_from_bundle(bundle).max_groups_to_hash, 200u);

    // With the whole section gone, 2048 and 10 give way to 1024 and 50.
    bundle.candidates.reset();
    options = options_from_bundle(bundle);
    EXPECT_EQ(options.size_candidate_min_bytes, 1024u);
    EXPECT_EQ(options.size_candidate_max_group, 50u);
    EXPECT_EQ(options.max_groups_to_hash, 200u);
}

TEST(StageProfile, TextsAndJsonForm) {
    const std::pair<StageProfile, const char*> rows[] = {{StageProfile::Full, "full"},
                                                         {StageProfile::Scan, "scan"},
                                                         {StageProfile::Report, "report"},
                                                         {StageProfile::Project, "project"}};
    for (const auto& [profile, text] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(stage_profile_text(profile), text);
        EXPECT_EQ(record::to_json(profile).value(), "\"" + std::string(text) + "\"");
        EXPECT_EQ(record::from_json<StageProfile>("\"" + std::string(text) + "\"").value(),
                  profile);
    }
}

TEST(PipelineError, Messages) {
    EXPECT_EQ(PipelineError::cancelled().message(), "pipeline cancelled");
    EXPECT_EQ(PipelineError::store("database busy").message(), "store error: database busy");
    EXPECT_EQ(PipelineError::invalid_config("audio_bpm_bucket_width must be > 0").message(),
              "invalid config: audio_bpm_bucket_width must be > 0");
}

}  // namespace
}  // namespace zorvin::pipeline
