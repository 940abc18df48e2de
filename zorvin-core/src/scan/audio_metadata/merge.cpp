/*
 * Joins the facts from a track's analysis with those from its file tags. The tags form the base
 * record; tempo, key and duration come from the analysis where it has them, with the tag value as
 * fallback. A tempo or duration on which the two sides differ too far is also listed as a
 * conflict, though the analysis value still wins.
 */
#include <cmath>
#include <cstdlib>
#include <vector>

#include "zorvin/scan/audio_tags.hpp"

namespace zorvin::audio_metadata {
namespace {

constexpr float bpm_conflict_threshold = 1.0f;
constexpr std::uint64_t duration_conflict_threshold_ms = 500;

std::vector<AudioTruthConflict> conflicts(const AudioMetadata& analysis,
                                          const AudioMetadata& tags) {
    std::vector<AudioTruthConflict> found;
    // A difference that is not a number compares false: no conflict.
    if (analysis.bpm && tags.bpm && std::fabs(*analysis.bpm - *tags.bpm) > bpm_conflict_threshold)
        found.push_back(AudioTruthConflict::Bpm);
    if (analysis.duration_ms && tags.duration_ms) {
        const std::uint64_t a = *analysis.duration_ms;
        const std::uint64_t t = *tags.duration_ms;
        // The smaller is taken from the larger because unsigned subtraction would wrap: 200000
        // against 200500 is no conflict, 200501 is one.
        if ((a > t ? a - t : t - a) > duration_conflict_threshold_ms)
            found.push_back(AudioTruthConflict::DurationMs);
    }
    return found;
}

// O: a std::optional or an OptionalBox.
template <class O>
O prefer(O first, O second) {
    return first ? std::move(first) : std::move(second);
}

}  // namespace

AudioMetadata merge(std::optional<AudioMetadata> analysis, AudioMetadata tags) {
    if (!analysis)
        return tags;
    AudioMetadata& a = *analysis;
    // Must run before `tags` is moved from and its tempo and duration are replaced.
    std::vector<AudioTruthConflict> found = conflicts(a, tags);
    AudioMetadata out = std::move(tags);
    if (a.source == AudioSource::Rekordbox)
        out.source = AudioSource::Rekordbox;
    out.bpm = prefer(a.bpm, out.bpm);
    out.initial_key = prefer(std::move(a.initial_key), std::move(out.initial_key));
    out.duration_ms = prefer(a.duration_ms, out.duration_ms);
    // No fallback here: the analysis value replaces the tag side's.
    out.beat_grid_present = a.beat_grid_present;
    out.hot_cue_count = a.hot_cue_count;
    out.truth_conflict = found.empty() ? std::nullopt : std::optional(std::move(found));
    return out;
}

}  // namespace zorvin::audio_metadata
