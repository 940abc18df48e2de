#include "scan/duplicate/perceptual_links.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "zorvin/scan/duplicate.hpp"

namespace zorvin::duplicate::detail {
namespace {

using fingerprint::ImageLook;

int bits_between(std::uint64_t a, std::uint64_t b) {
    return std::popcount(a ^ b);
}

float colourfulness(const ImageLook& look) {
    return std::abs(look.chroma_blue) + std::abs(look.chroma_red);
}

// A grey copy of a colour picture is still a copy of it, so only two
// colourful pictures are held to their colours.
bool colours_agree(const ImageLook& a, const ImageLook& b) {
    if (std::min(colourfulness(a), colourfulness(b)) < kColourfulChroma)
        return true;
    return std::abs(a.chroma_blue - b.chroma_blue) + std::abs(a.chroma_red - b.chroma_red) <=
           kChromaMaxShift;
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
    for (const ImageLook::CropBand& band : cropped.bands) {
        if (band.aspect < 0 ||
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
        if (bits <= max_distance && bits_between(x.cosine_hash, y.cosine_hash) <= kLookMaxDistance)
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

int edge_bits(const ComparedImage& keeper, const ComparedImage& member, int max_distance) {
    return match_bits(keeper, member, max_distance)
        .value_or(bits_between(keeper.compared_hash(), member.compared_hash()));
}

}  // namespace zorvin::duplicate::detail
