// The label and evidence texts of the audio clusters, in one place: the
// volume report parses the tempo bounds back out of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvin::pipeline::detail {

inline std::string bpm_bucket_label(std::int32_t low, std::int32_t high) {
    return "BPM bucket [" + std::to_string(low) + ", " + std::to_string(high) + "]";
}

inline std::string bpm_bucket_evidence(std::int32_t low, std::int32_t high) {
    return "bpm_bucket_" + std::to_string(low) + "_" + std::to_string(high);
}

inline std::string harmonic_key_label(std::string_view joined_keys) {
    return "initial_key harmonic=" + std::string(joined_keys);
}

inline std::string field_label(std::string_view field, std::string_view value) {
    return std::string(field) + "=" + std::string(value);
}

inline constexpr std::string_view initial_key_field = "initial_key";
inline constexpr std::string_view genre_field = "genre";
inline constexpr double audio_cluster_confidence = 0.95;
inline constexpr double bpm_edge_weight = 0.9;

}  // namespace zorvin::pipeline::detail
