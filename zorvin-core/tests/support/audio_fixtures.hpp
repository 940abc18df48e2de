// Small audio files made in the test: silent MP3 and FLAC from sox, a
// hand-built M4A and ADTS AAC, and tags written through TagLib.
#pragma once

#include <gtest/gtest.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xiphcomment.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.hpp"
#include "zorvin/base/process.hpp"

namespace zorvin::testing {

using Items = std::vector<std::pair<std::string, std::string>>;

// `seconds` of stereo silence at 44.1 kHz, the format taken from the
// extension (mp3 or flac).
inline void make_with_sox(const std::filesystem::path& path, int seconds) {
    auto result = process::run({.program = "sox",
                                .args = {"-n", "-r", "44100", "-c", "2", path.string(), "trim", "0",
                                         std::to_string(seconds)}});
    ASSERT_TRUE(result && result->success()) << (result ? result->stderr_text : "sox not run");
}

namespace detail {

inline std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

inline std::string atom(std::string_view type, std::string_view body) {
    return be32(static_cast<std::uint32_t>(body.size() + 8)) + std::string(type) +
           std::string(body);
}

}  // namespace detail

// A minimal M4A: one AAC sound track of `duration_ms` at 44.1 kHz and
// 128 kb/s in its headers, no media data, no tags.
inline void make_m4a(const std::filesystem::path& path, std::uint32_t duration_ms) {
    using detail::atom;
    using detail::be32;
    const std::string zeros4(4, '\0');
    std::string mdhd = zeros4 + zeros4 + zeros4 + be32(1000) + be32(duration_ms) + zeros4;
    std::string hdlr = zeros4 + zeros4 + "soun" + std::string(12, '\0') + std::string(1, '\0');
    std::string decoder = std::string("\x04\x11\x40\x15", 4) + std::string(3, '\0') + be32(128000) +
                          be32(128000) + std::string("\x05\x02\x12\x10", 4);
    std::string es = std::string("\x03", 1) + static_cast<char>(3 + decoder.size()) +
                     std::string("\x00\x01\x00", 3) + decoder;
    std::string mp4a = std::string(6, '\0') + std::string("\x00\x01", 2) + std::string(8, '\0') +
                       std::string("\x00\x02\x00\x10", 4) + zeros4 + be32(44100u << 16) +
                       atom("esds", zeros4 + es);
    std::string stsd = zeros4 + be32(1) + atom("mp4a", mp4a);
    std::string moov = atom(
        "moov", atom("trak", atom("mdia", atom("mdhd", mdhd) + atom("hdlr", hdlr) +
                                              atom("minf", atom("stbl", atom("stsd", stsd))))));
    write_file(path, atom("ftyp", "M4A " + zeros4 + "M4A mp42isom") + moov);
}

// `frames` ADTS frames (AAC LC, 44.1 kHz, stereo) of silence-sized payloads,
// behind `prefix` (an ID3v2 tag, or nothing).
inline void make_adts(const std::filesystem::path& path, int frames, std::string prefix = {}) {
    constexpr std::uint32_t frame_length = 64;
    std::string frame = {'\xFF',
                         '\xF1',
                         '\x50',
                         static_cast<char>(0x80 | (frame_length >> 11)),
                         static_cast<char>((frame_length >> 3) & 0xFF),
                         static_cast<char>(((frame_length & 7) << 5) | 0x1F),
                         '\xFC'};
    frame.resize(frame_length, '\0');
    for (int i = 0; i < frames; ++i)
        prefix += frame;
    write_file(path, prefix);
}

inline TagLib::String utf8(const std::string& s) {
    return TagLib::String(s, TagLib::String::UTF8);
}

inline void add_id3_frames(TagLib::ID3v2::Tag& tag, const Items& frames) {
    for (const auto& [id, value] : frames) {
        auto* frame = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(id.c_str()),
                                                                 TagLib::String::UTF8);
        frame->setText(utf8(value));
        tag.addFrame(frame);
    }
}

// An ID3v2.4 tag with these text frames, as bytes to put before audio.
inline std::string id3v2_bytes(const Items& frames) {
    TagLib::ID3v2::Tag tag;
    add_id3_frames(tag, frames);
    TagLib::ByteVector bytes = tag.render();
    return {bytes.data(), bytes.size()};
}

inline void tag_mp3(const std::filesystem::path& path, const Items& frames) {
    TagLib::MPEG::File file(path.c_str());
    ASSERT_TRUE(file.isValid());
    add_id3_frames(*file.ID3v2Tag(true), frames);
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers));
}

inline void tag_flac(const std::filesystem::path& path, const Items& fields) {
    TagLib::FLAC::File file(path.c_str());
    ASSERT_TRUE(file.isValid());
    for (const auto& [key, value] : fields)
        file.xiphComment(true)->addField(utf8(key), utf8(value), false);
    ASSERT_TRUE(file.save());
}

// Text items by their atom names (Latin-1, as "\251nam" for the title);
// "tmpo" is written as the integer item.
inline void tag_m4a(const std::filesystem::path& path, const Items& items) {
    TagLib::MP4::File file(path.c_str());
    ASSERT_TRUE(file.isValid());
    for (const auto& [key, value] : items) {
        if (key == "tmpo")
            file.tag()->setItem("tmpo", TagLib::MP4::Item(std::stoi(value)));
        else
            file.tag()->setItem(TagLib::String(key, TagLib::String::Latin1),
                                TagLib::MP4::Item(TagLib::StringList(utf8(value))));
    }
    ASSERT_TRUE(file.save());
}

}  // namespace zorvin::testing
