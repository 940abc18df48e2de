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

// Two colourful pictures (neither grey: the strongest colour of a cell of
// its layout below kColourfulChroma) are near copies only when their colour
// layouts differ by at most kLayoutMaxShift levels per cell, on average,
// and by at most kLayoutMaxShare of their mean colourfulness: a recolour
// moves every colour.
inline constexpr float kLayoutMaxShift = 24.0f;
inline constexpr float kLayoutMaxShare = 0.6f;

// Two pictures at one aspect are near copies only when their grey layouts
// differ by at most kGreyLayoutMaxShift 32nds of a standard deviation per
// cell, on average: a ramp and the same ramp turned have hashes of few bits
// alike, but not their layouts.
inline constexpr float kGreyLayoutMaxShift = 12.0f;

// A picture of little shape (a vignette, a soft ramp: a cosine hash of
// fewer than kLeastCropShapeBits set bits) looks like any crop of another
// such picture, so neither it nor its bands link across aspects.
inline constexpr int kLeastCropShapeBits = 12;

// Two colourful pictures both of such little shape are near copies only when
// the hues of their mean colours lie within kShapelessHueMaxTurn radians
// (5 degrees): a ramp told from another ramp by its colours alone.
inline constexpr float kShapelessHueMaxTurn = 0.0873f;

// A vertex joins the group of a keeper it is no near copy of only within
// twice the linked distance of the keeper's view hash (kJoinDistanceFactor;
// at most the 11 bits the index finds) and kMergeLookDistance of its cosine
// and column hashes, at an aspect and in colours
// that agree: so a group never holds an image further from its keeper.
inline constexpr int kJoinDistanceFactor = 2;
inline constexpr int kMergeLookDistance = 11;

// Whether `member` may share a group with `keeper` it is no near copy of.
bool near_enough_to_join(const ComparedImage& keeper, const ComparedImage& member,
                         int max_distance);

// The differing bits an edge between a keeper and a member of its group
// records: match_bits when they are near copies, else those of their
// compared hashes.
int edge_bits(const ComparedImage& keeper, const ComparedImage& member, int max_distance);

}  // namespace zorvin::duplicate::detail
