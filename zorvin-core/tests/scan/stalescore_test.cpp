/*
 * Checks how assess_stale turns a file's age, last use, classification and sacred flag into a
 * score, bucket, confidence and list of reasons. Nodes are dated relative to the fixed kNow, which
 * is also passed in as the current time, so results do not depend on the day of the run. A table
 * covers the main combinations, and smaller tests cover reason weights, part days and empty files.
 */
#include "zorvin/scan/stalescore.hpp"

#include <gtest/gtest.h>

namespace zorvin::stalescore {
namespace {

using classifier::Classification;

constexpr std::int64_t kDay = 86'400;
const timefmt::UtcInstant kNow = timefmt::from_civil({2025, 6, 1}, 12, 0, 0);

// A negative count gives a time after kNow, which the "modified in the future" row uses.
timefmt::UtcInstant days_ago(std::int64_t days) {
    return {kNow.seconds - days * kDay, 0};
}

// The size is always 1000, so expected reclaimable bytes are the score times 1000. Without a
// classification the assessment stays unset, which is a different input from one that has a class.
graph::FileNode node(std::string path, timefmt::UtcInstant modified,
                     std::optional<Classification> classification = std::nullopt) {
    graph::FileNode n;
    n.path = std::move(path);
    n.modified_at = modified;
    n.allocated_size = 1000;
    if (classification) {
        n.assessment.emplace();
        n.assessment->classification = *classification;
    }
    return n;
}

// The modification time is 5000 days back, so a result based on it would be Frozen. The Warm and
// Cold rows therefore show that last use takes precedence.
graph::FileNode used(std::int64_t days, graph::LastUsedSource source) {
    graph::FileNode n = node("/home/a/f", days_ago(5000));
    n.last_used_at = days_ago(days);
    n.last_used_source = source;
    return n;
}

graph::FileNode sacred(graph::FileNode n) {
    n.is_sacred = true;
    return n;
}

TEST(AssessStale, ExampleTable) {
    using graph::LastUsedSource;
    struct Row {
        const char* name;
        graph::FileNode node;
        double score;
        StaleBucket bucket;
        double confidence;
        std::int64_t age_days;
        std::vector<std::string> reasons;
    };
    // The score is age in days over 365, held between 0 and 1, with a shift for some classes. 73
    // days gives 0.2, and ten years still gives 1. An active project at 400 days is capped first
    // and then lowered, 1 - 0.15 = 0.85. A cache gains 0.15, or 0.25 under node_modules or .cache.
    // Confidence is 0.65 from modification time, 0.85 from a last use of unknown source and 1.0
    // from Spotlight. Protected rows skip all this: score and age are 0 despite 900 days, and
    // sacred is reported ahead of sensitive.
    const Row rows[] = {
        {"changed today",
         node("/home/a/f.txt", kNow),
         0,
         StaleBucket::Hot,
         0.65,
         0,
         {"mtime_age_days=0"}},
        {"used 100 days ago, spotlight",
         used(100, LastUsedSource::Spotlight),
         100 / 365.0,
         StaleBucket::Warm,
         1.0,
         100,
         {"last_used_age_days=100"}},
        {"used 200 days ago, unknown source",
         used(200, LastUsedSource::Unknown),
         200 / 365.0,
         StaleBucket::Cold,
         0.85,
         200,
         {"last_used_age_days=200"}},
        {"a year old",
         node("/a/f", days_ago(365)),
         1,
         StaleBucket::Frozen,
         0.65,
         365,
         {"mtime_age_days=365"}},
        {"ten years old",
         node("/a/f", days_ago(3653)),
         1,
         StaleBucket::Frozen,
         0.65,
         3653,
         {"mtime_age_days=3653"}},
        {"active project, 400 days",
         node("/a/f", days_ago(400), Classification::ActiveProject),
         0.85,
         StaleBucket::Frozen,
         0.65,
         400,
         {"mtime_age_days=400", "class_hot_bias"}},
        {"cache under node_modules, 20 days",
         node("/w/node_modules/x.js", days_ago(20), Classification::Cache),
         20 / 365.0 + 0.25,
         StaleBucket::Warm,
         0.65,
         20,
         {"mtime_age_days=20", "class_cold_bias"}},
        {"active project in target/debug, today",
         node("/w/Target/Debug/x", kNow, Classification::ActiveProject),
         0,
         StaleBucket::Hot,
         0.65,
         0,
         {"mtime_age_days=0", "class_hot_bias"}},
        {"modified in the future",
         node("/a/f", days_ago(-30)),
         0,
         StaleBucket::Hot,
         0.65,
         0,
         {"mtime_age_days=0"}},
        {"migration artifact has no bias",
         node("/a/f", days_ago(73), Classification::MigrationArtifact),
         0.2,
         StaleBucket::Warm,
         0.65,
         73,
         {"mtime_age_days=73"}},
        {"cache today sits on the boundary",
         node("/a/f", kNow, Classification::Cache),
         0.15,
         StaleBucket::Warm,
         0.65,
         0,
         {"mtime_age_days=0", "class_cold_bias"}},
        {"cache today under .cache",
         node("/h/.cache/f", kNow, Classification::Cache),
         0.25,
         StaleBucket::Warm,
         0.65,
         0,
         {"mtime_age_days=0", "class_cold_bias"}},
        {"sacred and sensitive",
         sacred(node("/a/f", days_ago(900), Classification::SecuritySensitive)),
         0,
         StaleBucket::Protected,
         1.0,
         0,
         {"sacred"}},
        {"sensitive suspected",
         node("/a/f", days_ago(900), Classification::SensitiveSuspected),
         0,
         StaleBucket::Protected,
         0.9,
         0,
         {"security_sensitive"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const StaleAssessment a = assess_stale(row.node, kNow);
        // Scores come from division and addition, so a few units of rounding are allowed; the
        // confidences below are compared exactly.
        EXPECT_DOUBLE_EQ(a.score, row.score);
        EXPECT_EQ(a.bucket, row.bucket);
        EXPECT_EQ(a.confidence, row.confidence);
        EXPECT_EQ(a.age_days, row.age_days);
        // The factor 1000 is the allocated size set by node(), so 100 / 365 gives about 274 bytes.
        EXPECT_DOUBLE_EQ(a.reclaimable_bytes, row.score * 1000);
        std::vector<std::string> reasons;
        for (const assessment::EvidenceAtom& atom : a.reasons) {
            // Reasons about age and class carry this same kind and source, so only the value text
            // tells them apart.
            EXPECT_EQ(atom.kind, assessment::EvidenceKind::PathToken);
            EXPECT_EQ(atom.source, assessment::DecisionSource::DeterministicRule);
            reasons.push_back(atom.value);
        }
        EXPECT_EQ(reasons, row.reasons);
    }
}

TEST(AssessStale, ReasonWeightsAndPartialDays) {
    const StaleAssessment a =
        assess_stale(node("/a/f", days_ago(400), Classification::ArchiveProject), kNow);
    ASSERT_EQ(a.reasons.size(), 2u);
    // The age reason weighs 0.65, the same as the confidence from modification time. The class
    // reason weighs 0.15, the size of the class shift in the table.
    EXPECT_EQ(a.reasons[0].weight, 0.65);
    EXPECT_EQ(a.reasons[1].weight, 0.15);
    // One nanosecond short of a whole day is still the day before.
    graph::FileNode n = node("/a/f", {kNow.seconds - kDay, 1});
    // The gap is 86,399.999999999 seconds, so age must be cut down to whole days using the
    // nanoseconds too; seconds alone would give 1.
    EXPECT_EQ(assess_stale(n, kNow).age_days, 0);
}

TEST(AssessStale, EmptyFileReclaimsNothing) {
    graph::FileNode n = node("/a/f", days_ago(1000));
    n.allocated_size = 0;
    const StaleAssessment a = assess_stale(n, kNow);
    // At 1000 days the score is capped at 1, so the bucket is Frozen whatever the size, and the
    // reclaimable amount is 1 * 0 = 0.
    EXPECT_EQ(a.bucket, StaleBucket::Frozen);
    EXPECT_EQ(a.reclaimable_bytes, 0.0);
}

TEST(StaleBucketText, IsTheNameAsWritten) {
    EXPECT_EQ(debug_text(StaleBucket::Hot), "Hot");
    EXPECT_EQ(debug_text(StaleBucket::Protected), "Protected");
}

}  // namespace
}  // namespace zorvin::stalescore
