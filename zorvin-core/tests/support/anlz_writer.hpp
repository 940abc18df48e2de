// Writes synthetic Rekordbox ANLZ files: a PMAI header and the tagged
// sections the tests need, every length big-endian and consistent unless a
// test breaks one on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvin::testing::anlz {

inline std::string be(std::uint64_t v, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>(v >> (8 * i));
    return out;
}

// A tagged record: tag, header length, total length, the rest of the header,
// then the body.
inline std::string tagged(std::string_view tag, std::string_view header_rest,
                          std::string_view body) {
    const std::size_t header_len = 12 + header_rest.size();
    return std::string(tag) + be(header_len, 4) + be(header_len + body.size(), 4) +
           std::string(header_rest) + std::string(body);
}

struct Beat {
    std::uint16_t tempo;  // hundredths of a beat per minute
    std::uint32_t time_ms;
};

inline std::string beat_grid(const std::vector<Beat>& beats) {
    std::string body;
    std::uint16_t number = 1;
    for (const Beat& b : beats)
        body += be(number++ % 4 + 1, 2) + be(b.tempo, 2) + be(b.time_ms, 4);
    return tagged("PQTZ", be(0, 4) + be(0x80000, 4) + be(beats.size(), 4), body);
}

inline std::string cue_list(const std::vector<std::uint32_t>& hot_cues) {
    std::string body;
    for (std::uint32_t n : hot_cues)
        body +=
            tagged("PCPT", be(n, 4) + be(0, 4) + be(0x10000, 4) + be(0, 4), std::string(28, '\0'));
    return tagged("PCOB", be(1, 4) + be(0, 2) + be(hot_cues.size(), 2) + be(0xFFFFFFFF, 4), body);
}

inline std::string extended_cue_list(const std::vector<std::uint32_t>& hot_cues) {
    std::string body;
    for (std::uint32_t n : hot_cues)
        body += tagged("PCP2", be(n, 4), std::string(20, '\0'));
    return tagged("PCO2", be(1, 4) + be(hot_cues.size(), 2) + be(0, 2), body);
}

// `units` as UTF-16BE with the closing null.
inline std::string path_units(const std::vector<std::uint16_t>& units) {
    std::string text;
    for (std::uint16_t u : units)
        text += be(u, 2);
    text += be(0, 2);
    return tagged("PPTH", be(text.size(), 4), text);
}

inline std::string path(std::string_view ascii) {
    return path_units(std::vector<std::uint16_t>(ascii.begin(), ascii.end()));
}

// A section of a kind the reader steps over.
inline std::string other(std::string_view tag, std::size_t body_bytes) {
    return tagged(tag, be(0, 4), std::string(body_bytes, '\x7f'));
}

inline std::string file(const std::vector<std::string>& sections) {
    std::string body;
    for (const auto& s : sections)
        body += s;
    const std::size_t header_len = 28;
    return "PMAI" + be(header_len, 4) + be(header_len + body.size(), 4) + std::string(16, '\0') +
           body;
}

}  // namespace zorvin::testing::anlz
