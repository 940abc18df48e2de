/*
 * Scores how stale a file is, from 0 to 1, and sorts it into a bucket. Sacred and security-related
 * files leave early as Protected, before age is looked at. For the rest, the age in days over a
 * year gives the base score, the classification and path shift it, and the clamped sum picks the
 * bucket and weights the allocated size. The reasons gathered on the way record the age and class
 * bias used.
 */
#include "zorvin/scan/stalescore.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::stalescore {

namespace {

using assessment::DecisionSource;
using assessment::EvidenceAtom;
using assessment::EvidenceKind;
using classifier::Classification;

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr double kClassBias = 0.15;
constexpr double kRegenerableBias = 0.1;
constexpr std::array<std::string_view, 4> kRegenerableParts = {
    "/.cache/", "/node_modules/", "/target/debug/", "/target/release/"};

EvidenceAtom reason(std::string value, double weight) {
    return {EvidenceKind::PathToken, std::move(value), weight, DecisionSource::DeterministicRule};
}

// Score, age and reclaimable bytes keep their defaults here, so only the bucket, confidence and
// single reason carry meaning.
StaleAssessment protected_file(std::string_view tag, double confidence) {
    return {.reasons = {reason(std::string(tag), 1.0)},
            .bucket = StaleBucket::Protected,
            .confidence = confidence};
}

// Whole days from `from` to `to`; 0 when `from` is later.
std::int64_t whole_days(timefmt::UtcInstant from, timefmt::UtcInstant to) {
    if (to <= from)
        return 0;
    std::int64_t seconds = to.seconds - from.seconds;
    // Borrows a second when the nanoseconds run backwards: from 0 s 5 ns to 86400 s 0 ns is 86399
    // full seconds, hence 0 days. The check above keeps the result from going negative.
    if (to.nanoseconds < from.nanoseconds)
        --seconds;
    return seconds / kSecondsPerDay;
}

bool is_cold_class(Classification c) {
    return c == Classification::ArchiveProject || c == Classification::BackupSnapshot ||
           c == Classification::SnapshotMirror || c == Classification::DerivedOutput ||
           c == Classification::Cache;
}

bool is_hot_class(Classification c) {
    return c == Classification::ActiveProject || c == Classification::WorkingSet;
}

// Each bound belongs to the warmer bucket's successor: exactly 0.45 is Cold, not Warm.
StaleBucket bucket_of(double score) {
    if (score < 0.15)
        return StaleBucket::Hot;
    if (score < 0.45)
        return StaleBucket::Warm;
    if (score < 0.75)
        return StaleBucket::Cold;
    return StaleBucket::Frozen;
}

}  // namespace

std::string_view debug_text(StaleBucket bucket) {
    switch (bucket) {
        case StaleBucket::Hot:
            return "Hot";
        case StaleBucket::Warm:
            return "Warm";
        case StaleBucket::Cold:
            return "Cold";
        case StaleBucket::Frozen:
            return "Frozen";
        case StaleBucket::Protected:
            break;
    }
    return "Protected";
}

StaleAssessment assess_stale(const graph::FileNode& node, timefmt::UtcInstant now) {
    if (node.is_sacred)
        return protected_file("sacred", 1.0);
    const Classification* classification =
        node.assessment ? &node.assessment->classification : nullptr;
    if (classification && (*classification == Classification::SecuritySensitive ||
                           *classification == Classification::SensitiveSuspected))
        return protected_file("security_sensitive", 0.9);

    StaleAssessment result;
    const bool used = node.last_used_at.has_value();
    result.age_days = whole_days(used ? *node.last_used_at : node.modified_at, now);
    // Age counts in full after 365 days; older files gain nothing more.
    const double age_factor = std::min(static_cast<double>(result.age_days) / 365.0, 1.0);
    if (used) {
        result.confidence = node.last_used_source == graph::LastUsedSource::Spotlight ? 1.0 : 0.85;
        result.reasons.push_back(
            reason("last_used_age_days=" + std::to_string(result.age_days), result.confidence));
    } else {
        result.confidence = 0.65;
        result.reasons.push_back(
            reason("mtime_age_days=" + std::to_string(result.age_days), result.confidence));
    }

    double bias = 0;
    if (classification && is_cold_class(*classification)) {
        result.reasons.push_back(reason("class_cold_bias", kClassBias));
        bias = kClassBias;
    } else if (classification && is_hot_class(*classification)) {
        result.reasons.push_back(reason("class_hot_bias", kClassBias));
        bias = -kClassBias;
    }
    // Lowered to match the lowercase parts. Each part needs a slash on both sides, so a path that
    // ends in "/node_modules" does not match. Several matches still add the bias once.
    const std::string path = text::to_lower(paths::display(node.path));
    if (std::any_of(kRegenerableParts.begin(), kRegenerableParts.end(),
                    [&](std::string_view part) { return path.find(part) != std::string::npos; }))
        bias += kRegenerableBias;

    // A cache file 200 days old under "/node_modules/" scores 0.548 + 0.15 + 0.1 = 0.798, so
    // Frozen; on age alone it would be Cold. The clamp matters for new files of a hot class, whose
    // sum is below 0.
    result.score = std::clamp(age_factor + bias, 0.0, 1.0);
    result.bucket = bucket_of(result.score);
    result.reclaimable_bytes = result.score * static_cast<double>(node.allocated_size);
    return result;
}

}  // namespace zorvin::stalescore
