#include "scan/duplicate/perceptual_links.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "scan/duplicate/near_index.hpp"
#include "zorvin/scan/duplicate.hpp"

namespace zorvin::duplicate::detail {
namespace {

using fingerprint::ImageLook;

int bits_between(std::uint64_t a, std::uint64_t b) {
    return std::popcount(a ^ b);
}

// A picture of little shape (a ramp, a vignette) is told apart by its
// colours alone. Brightness, contrast and saturation move its mean colour
// along one hue, another picture's lies at another: so when both are of
// little shape and their mean colours have a hue, the hues must agree.
bool hues_agree(const ImageLook& a, const ImageLook& b) {
    if (std::min(std::popcount(a.cosine_hash), std::popcount(b.cosine_hash)) >=
            kLeastCropShapeBits ||
        std::min(std::hypot(a.chroma_blue, a.chroma_red), std::hypot(b.chroma_blue, b.chroma_red)) <
            kColourfulChroma)
        return true;
    const float turn = std::abs(std::remainder(
        std::atan2(a.chroma_red, a.chroma_blue) - std::atan2(b.chroma_red, b.chroma_blue),
        2 * std::numbers::pi_v<float>));
    return turn <= kShapelessHueMaxTurn;
}

// A grey copy of a colour picture is still a copy of it, so only two
// colourful pictures are held to their colours: their mean colour and how
// it is laid out (a recolour moves every colour, whatever they add up to).
bool colours_agree(const ImageLook& a, const ImageLook& b) {
    if (std::min(a.strongest_colour, b.strongest_colour) < kColourfulChroma)
        return true;
    if (std::abs(a.chroma_blue - b.chroma_blue) + std::abs(a.chroma_red - b.chroma_red) >
        kChromaMaxShift)
        return false;
    if (!hues_agree(a, b))
        return false;
    int shift = 0;
    for (std::size_t i = 0; i < a.chroma_layout.size(); ++i)
        shift += std::abs(int{a.chroma_layout[i]} - int{b.chroma_layout[i]});
    const float per_cell =
        float(shift) / float(fingerprint::kLayoutSide * fingerprint::kLayoutSide);
    return per_cell <= kLayoutMaxShift &&
           per_cell <= kLayoutMaxShare * (a.colourfulness + b.colourfulness) / 2;
}

// The mean difference of the cells of the two grey layouts, in 32nds of a
// standard deviation.
float grey_layout_shift(const ImageLook& a, const ImageLook& b) {
    int shift = 0;
    for (std::size_t i = 0; i < a.grey_layout.size(); ++i)
        shift += std::abs(int{a.grey_layout[i]} - int{b.grey_layout[i]});
    return float(shift) / float(a.grey_layout.size());
}

// The wider of the two aspects over the narrower; 0 when one is unknown.
float aspect_ratio(float a, float b) {
    const float wide = std::max(a, b);
    const float narrow = std::min(a, b);
    return narrow > 0 ? wide / narrow : 0.0f;
}

// The differing bits of `whole`'s view hash and the band of `cropped` that
// has whole's aspect, when that band's cosine hash is near whole's too; none
// when `cropped` has no such band or it does not match.
std::optional<int> band_bits(const ImageLook& cropped, const ImageLook& whole, int max_distance) {
    if (std::popcount(whole.cosine_hash) < kLeastCropShapeBits)
        return std::nullopt;
    for (const ImageLook::CropBand& band : cropped.bands) {
        if (band.aspect < 0 || std::popcount(band.cosine_hash) < kLeastCropShapeBits ||
            aspect_ratio(fingerprint::kCropAspects[std::size_t(band.aspect)], whole.aspect) >
                kBandAspectMaxRatio)
            continue;
        const int bits = bits_between(band.view_hash, whole.view_hash);
        if (bits <= max_distance &&
            bits_between(band.cosine_hash, whole.cosine_hash) <= kLookMaxDistance)
            return bits;
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> match_bits(const ComparedImage& a, const ComparedImage& b, int max_distance) {
    if (a.look.has_value() != b.look.has_value())
        return std::nullopt;
    if (!a.look) {
        const int bits = bits_between(a.fingerprint, b.fingerprint);
        return bits <= max_distance ? std::optional(bits) : std::nullopt;
    }
    const ImageLook& x = *a.look;
    const ImageLook& y = *b.look;
    const float ratio = aspect_ratio(x.aspect, y.aspect);
    if (ratio == 0 || ratio > fingerprint::kBandMostRatio * kBandAspectMaxRatio ||
        !colours_agree(x, y))
        return std::nullopt;
    if (ratio <= kAspectMaxRatio) {
        const int bits = bits_between(x.view_hash, y.view_hash);
        if (bits <= max_distance &&
            bits_between(x.cosine_hash, y.cosine_hash) <= kLookMaxDistance &&
            bits_between(x.column_hash, y.column_hash) <= kLookMaxDistance &&
            grey_layout_shift(x, y) <= kGreyLayoutMaxShift)
            return bits;
        return std::nullopt;
    }
    // One may be a crop of the other to a common aspect.
    const auto one = band_bits(x, y, max_distance);
    const auto other = band_bits(y, x, max_distance);
    if (one && other)
        return std::min(*one, *other);
    return one ? one : other;
}

bool near_enough_to_join(const ComparedImage& keeper, const ComparedImage& member,
                         int max_distance) {
    // No further than the index looks, for images compared by fingerprint.
    const int most = std::min(kJoinDistanceFactor * max_distance, NearKeyIndex::kMostDistance);
    if (keeper.look.has_value() != member.look.has_value())
        return false;
    if (!keeper.look)
        return bits_between(keeper.fingerprint, member.fingerprint) <= most;
    const ImageLook& x = *keeper.look;
    const ImageLook& y = *member.look;
    const float ratio = aspect_ratio(x.aspect, y.aspect);
    return ratio > 0 && ratio <= kAspectMaxRatio && colours_agree(x, y) &&
           bits_between(x.view_hash, y.view_hash) <= most &&
           bits_between(x.cosine_hash, y.cosine_hash) <= kMergeLookDistance &&
           bits_between(x.column_hash, y.column_hash) <= kMergeLookDistance &&
           grey_layout_shift(x, y) <= kGreyLayoutMaxShift;
}

int edge_bits(const ComparedImage& keeper, const ComparedImage& member, int max_distance) {
    return match_bits(keeper, member, max_distance)
        .value_or(bits_between(keeper.compared_hash(), member.compared_hash()));
}

}  // namespace zorvin::duplicate::detail
