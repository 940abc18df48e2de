// Audio tags: an MP3 with an ID3v2 tag before a few frames, and a FLAC with
// a stream-info block and Vorbis comments, both built here.
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>

#include "driver.hpp"
#include "zorvin/scan/audio_tags.hpp"

namespace zorvin::fuzz {
namespace {

// Writes the low `bytes` bytes of v, highest first: be(44100, 4) gives 00 00 ac 44. Higher bytes
// are dropped, and `bytes` must not exceed 4, the width of v.
std::string be(std::uint32_t v, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

std::string le32(std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

std::string mp3_seed() {
    TagLib::ID3v2::Tag tag;
    tag.setTitle("Title");
    tag.setArtist("Artist");
    // The tag takes ownership in addFrame and deletes the frame itself, so it must come from new
    // and is not freed here.
    auto* bpm = new TagLib::ID3v2::TextIdentificationFrame("TBPM", TagLib::String::UTF8);
    bpm->setText("128");
    tag.addFrame(bpm);
    const TagLib::ByteVector bytes = tag.render();
    // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417-byte frames.
    std::string frames;
    // 144 * 128000 / 44100 rounds down to 417: 4 header bytes and 413 zeros.
    for (int i = 0; i < 4; ++i)
        frames += std::string("\xff\xfb\x90\x64", 4) + std::string(413, '\0');
    return std::string(bytes.data(), bytes.size()) + frames;
}

std::string flac_seed() {
    // 44.1 kHz, 2 channels, 16 bits, 44100 samples.
    const std::string info = be(4096, 2) + be(4096, 2) + be(0, 3) + be(0, 3) +
                             be((44100u << 12) | (1u << 9) | (15u << 4), 4) + be(44100, 4) +
                             std::string(16, '\0');
    const std::string vendor = "fuzz";
    // The 2 must match the number of fields in the loop below. Lengths here are little-endian,
    // unlike those in the FLAC block headers.
    std::string comments = le32(static_cast<std::uint32_t>(vendor.size())) + vendor + le32(2);
    for (const std::string field : {"TITLE=Song", "BPM=120"})
        comments += le32(static_cast<std::uint32_t>(field.size())) + field;
    // Type byte 0 is stream info with more blocks to follow; 0x84 is the last-block flag 0x80 plus
    // type 4, Vorbis comments. No audio frames follow.
    return "fLaC" + be(0, 1) + be(static_cast<std::uint32_t>(info.size()), 3) + info + be(0x84, 1) +
           be(static_cast<std::uint32_t>(comments.size()), 3) + comments;
}

}  // namespace

std::vector<std::string> seeds() {
    return {mp3_seed(), flac_seed()};
}

void feed(std::string_view input) {
    for (const char* extension : {"mp3", "flac", "m4a"})
        (void)audio_metadata::read_id3(input_file(input, extension));
}

}  // namespace zorvin::fuzz
