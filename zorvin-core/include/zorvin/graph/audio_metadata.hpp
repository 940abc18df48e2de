// What the system knows about one audio file: where the facts come from, its
// descriptive tags, tempo and key, stream properties, DJ-library beat and cue
// facts, and the facts on which two sources disagree. Carried by a file node
// (zorvin/graph/graph.hpp) and stored with it.
//
// Plain values; thread-safe to copy and read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvin/base/optional_box.hpp"
#include "zorvin/base/record.hpp"

namespace zorvin::audio_metadata {

enum class AudioSource { Rekordbox, Id3, Filename, None };

enum class AudioTruthConflict { Bpm, DurationMs };

// Most tracks carry none of the texts, so each is boxed (one pointer when
// absent); the members are ordered for packing, which leaves the stored key
// order (the field list below) alone.
struct AudioMetadata {
    OptionalBox<std::string> title;
    OptionalBox<std::string> artist;
    OptionalBox<std::string> album;
    OptionalBox<std::string> genre;
    OptionalBox<std::string> initial_key;
    OptionalBox<std::vector<AudioTruthConflict>> truth_conflict;  // key left out when absent
    std::optional<std::uint64_t> duration_ms;
    AudioSource source = AudioSource::None;
    std::optional<std::uint32_t> year;
    // Any float as read, also zero, negative or not finite. Written as the
    // shortest text that reads back as the same 32-bit float ("128.1", not
    // the digits of its double); one that is not finite is written as null
    // and so reads back absent.
    std::optional<float> bpm;
    std::optional<std::uint32_t> bitrate_kbps;
    std::optional<std::uint32_t> sample_rate_hz;
    std::optional<std::uint32_t> hot_cue_count;
    std::optional<bool> beat_grid_present;

    friend bool operator==(const AudioMetadata&, const AudioMetadata&) = default;
};

}  // namespace zorvin::audio_metadata

template <>
struct zorvin::record::DescribeEnum<zorvin::audio_metadata::AudioSource> {
    using S = audio_metadata::AudioSource;
    static constexpr std::array<std::pair<S, std::string_view>, 4> names{{
        {S::Rekordbox, "rekordbox"},
        {S::Id3, "id3"},
        {S::Filename, "filename"},
        {S::None, "none"},
    }};
};

template <>
struct zorvin::record::DescribeEnum<zorvin::audio_metadata::AudioTruthConflict> {
    using C = audio_metadata::AudioTruthConflict;
    static constexpr std::array<std::pair<C, std::string_view>, 2> names{{
        {C::Bpm, "bpm"},
        {C::DurationMs, "duration_ms"},
    }};
};

template <>
struct zorvin::record::Describe<zorvin::audio_metadata::AudioMetadata> {
    using A = audio_metadata::AudioMetadata;
    static constexpr std::string_view name = "AudioMetadata";
    static constexpr auto fields = std::make_tuple(
        field("source", &A::source), field("title", &A::title), field("artist", &A::artist),
        field("album", &A::album), field("year", &A::year), field("genre", &A::genre),
        field("bpm", &A::bpm), field("initial_key", &A::initial_key),
        field("duration_ms", &A::duration_ms), field("bitrate_kbps", &A::bitrate_kbps),
        field("sample_rate_hz", &A::sample_rate_hz),
        field("beat_grid_present", &A::beat_grid_present),
        field("hot_cue_count", &A::hot_cue_count),
        omit_if_absent("truth_conflict", &A::truth_conflict));
};
