/*
 * Decides whether a buffer holds MPEG audio: an ID3 marker settles it at once, otherwise two
 * matching frame headers must stand one frame length apart. The scan jumps between 0xFF bytes,
 * decodes a header at each and uses the computed frame length to find where the next one must be.
 */
#include "scan/audio_metadata/mpeg_frame.hpp"

#include <array>
#include <cstring>
#include <optional>

#include "scan/audio_metadata/byte_search.hpp"

namespace zorvin::audio_metadata::detail {
namespace {

struct Header {
    unsigned version;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    unsigned layer;    // 3 layer I, 2 layer II, 1 layer III
    unsigned sample_rate;
    std::size_t frame_length;
};

// kbit/s by [MPEG-1?][layer I, II, III][index 1..14].
constexpr std::array<std::array<std::array<unsigned, 15>, 3>, 2> kBitrates{{
    {{{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}},
    {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}},
}};

// Reads three bytes, so the caller must have checked that they lie inside the buffer.
std::optional<Header> parse(const unsigned char* b) {
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const unsigned version = (b[1] >> 3) & 3;
    const unsigned layer = (b[1] >> 1) & 3;
    const unsigned bitrate_index = b[2] >> 4;
    const unsigned rate_index = (b[2] >> 2) & 3;
    // Besides refusing reserved values, this keeps the table lookup in range: layer 0 would index
    // row 3 of 3.
    if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
        return std::nullopt;
    constexpr unsigned kRates[3] = {44100, 48000, 32000};
    // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: 44100 gives 22050 or 11025.
    const unsigned rate = kRates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const bool mpeg1 = version == 3;
    const unsigned kbps = kBitrates[mpeg1][3 - layer][bitrate_index];
    const unsigned padding = (b[2] >> 1) & 1;
    std::size_t length = 0;
    // The division drops the fraction: MPEG-1 layer III at 128 kbit/s and 44100 Hz gives 417
    // bytes, or 418 with padding.
    if (layer == 3)
        length = (12 * kbps * 1000 / rate + padding) * 4;
    else if (layer == 1 && !mpeg1)
        length = 72 * kbps * 1000 / rate + padding;
    else
        length = 144 * kbps * 1000 / rate + padding;
    return Header{version, layer, rate, length};
}

}  // namespace

bool holds_mpeg_audio(std::span<const unsigned char> bytes) {
    const unsigned char* data = bytes.data();
    const std::size_t size = bytes.size();
    if (contains_bytes(bytes, "ID3"))
        return true;
    // The condition only turns away buffers too short for one header; the loop ends from inside.
    for (const unsigned char* p = data; size >= 4;) {
        const std::size_t left = size - static_cast<std::size_t>(p - data);
        p = static_cast<const unsigned char*>(std::memchr(p, 0xFF, left));
        if (p == nullptr || static_cast<std::size_t>(p - data) + 4 > size)
            return false;
        if (auto first = parse(p)) {
            const std::size_t next = static_cast<std::size_t>(p - data) + first->frame_length;
            // A header with no second one after it is no frame: the tag
            // reader rejects it too.
            auto second = next + 4 <= size ? parse(data + next) : std::nullopt;
            // The bit rate is not compared, since it may change from frame to frame within one
            // stream.
            if (second && second->version == first->version && second->layer == first->layer &&
                second->sample_rate == first->sample_rate)
                return true;
        }
        ++p;
    }
    return false;
}

}  // namespace zorvin::audio_metadata::detail
