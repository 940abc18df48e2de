// How cold one file is: its age since last use (or change), nudged by its
// classification and by regenerable locations, as a score from 0 (hot) to 1
// (frozen), a bucket, a confidence and reason tags. Protected and sensitive
// files are never rated: they get the bucket Protected.
//
// Computed on demand from the node and the reference time alone, so equal
// inputs give equal results; nothing is stored. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "zorvin/base/timefmt.hpp"
#include "zorvin/graph/assessment.hpp"
#include "zorvin/graph/graph.hpp"

namespace zorvin::stalescore {

enum class StaleBucket { Hot, Warm, Cold, Frozen, Protected };

// "Hot", "Warm", "Cold", "Frozen", "Protected".
std::string_view debug_text(StaleBucket bucket);

struct StaleAssessment {
    // PathToken / DeterministicRule atoms: the age tag, then the class tag.
    std::vector<assessment::EvidenceAtom> reasons = {};
    StaleBucket bucket = StaleBucket::Hot;
    double score = 0;              // 0 to 1; 0 when protected
    double confidence = 0;         // 1.0, 0.9, 0.85 or 0.65
    std::int64_t age_days = 0;     // whole days, never negative; 0 when protected
    double reclaimable_bytes = 0;  // score times the allocated size

    friend bool operator==(const StaleAssessment&, const StaleAssessment&) = default;
};

// Rates `node` as of `now` (callers pass the current UTC time). Protected:
// sacred nodes, and nodes assessed SecuritySensitive or SensitiveSuspected.
// Otherwise the score is the age in whole days since last use (else since
// modification) over 365, capped at 1, plus 0.15 for a cold class (archive,
// backup, snapshot mirror, derived output, cache) or minus 0.15 for a hot one
// (active project, working set), plus 0.1 under ".cache", "node_modules" or
// "target/debug|release", clamped to [0, 1]. Buckets: Hot below 0.15, Warm
// below 0.45, Cold below 0.75, else Frozen. Confidence 1.0 for a Spotlight
// last-used date, 0.85 for another, 0.65 for the modification time.
StaleAssessment assess_stale(const graph::FileNode& node, timefmt::UtcInstant now);

}  // namespace zorvin::stalescore
