// The rules by which two images are near copies of one picture.
#pragma once

#include <cstdint>
#include <optional>

#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::duplicate::detail {

// What the rules compare of one image: its stored fingerprint and, where the
// scan looked at it, its look.
struct ComparedImage {
    std::uint64_t fingerprint = 0;
    std::optional<fingerprint::ImageLook> look;

    // The hash compared at one aspect: the look's view hash, else the
    // stored fingerprint.
    std::uint64_t compared_hash() const { return look ? look->view_hash : fingerprint; }
};

// The differing bits by which the two match as near copies (those of their
// compared hashes, or of a crop band and the other's view hash), or none
// when they are not near copies, by the rules of
// detect_perceptual_duplicates with fingerprints `max_distance` bits apart
// at most.
std::optional<int> match_bits(const ComparedImage& a, const ComparedImage& b, int max_distance);

// The differing bits an edge between a keeper and a member of its group
// records: match_bits when they are near copies, else those of their
// compared hashes.
int edge_bits(const ComparedImage& keeper, const ComparedImage& member, int max_distance);

}  // namespace zorvin::duplicate::detail
