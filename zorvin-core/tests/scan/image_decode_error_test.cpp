// The texts an image's decode error gives, as the scan records them and the
// review shows them: each failure of the shared limits and of our own BMP
// reader, from a file of a few bytes (or a sparse one) that makes it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/image_files.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::fingerprint::decode_error_test {
namespace {

using zorvin::testing::put_le;

// A BMP of the file header and a header of `info_size` bytes whose first
// fields are given (the rest zero), with `tail` after it.
std::string bmp_with(std::uint32_t info_size, std::int32_t width, std::int32_t height,
                     std::uint32_t bits, std::uint32_t compression, const std::string& tail = "") {
    std::string out = "BM";
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    put_le(out, 14 + info_size, 4);
    put_le(out, info_size, 4);
    put_le(out, static_cast<std::uint32_t>(width), 4);
    put_le(out, static_cast<std::uint32_t>(height), 4);
    put_le(out, 1, 2);
    put_le(out, bits, 2);
    put_le(out, compression, 4);
    out.resize(14 + 40, '\0');
    return out + tail;
}

std::string png_chunk_of(const std::string& type, const std::string& data) {
    std::string length;
    for (int shift = 24; shift >= 0; shift -= 8)
        length.push_back(static_cast<char>(data.size() >> shift));
    const std::uint32_t crc = zorvin::testing::png_crc(type + data);
    std::string sum;
    for (int shift = 24; shift >= 0; shift -= 8)
        sum.push_back(static_cast<char>(crc >> shift));
    return length + type + data + sum;
}

// An interlaced 8-bit RGB PNG of 5000 x 5000 with no image data: a frame
// that must be held whole, over the memory limit.
std::string interlaced_png() {
    const std::string ihdr("\x00\x00\x13\x88\x00\x00\x13\x88\x08\x02\x00\x00\x01", 13);
    return "\x89PNG\r\n\x1a\n" + png_chunk_of("IHDR", ihdr) + png_chunk_of("IDAT", "") +
           png_chunk_of("IEND", "");
}

TEST(ImageDecodeError, EachFailureGivesItsText) {
    zorvin::testing::TempDir dir;
    // A WebP read whole must fit the memory limit: one byte more, sparse.
    zorvin::testing::write_file(dir / "large.webp", "RIFF");
    std::filesystem::resize_file(dir / "large.webp", (std::uint64_t{256} << 20) + 1);
    const struct {
        const char* name;
        std::string bytes;  // none: the file is made above
        std::string text;
    } cases[] = {
        {"photo.heic", "whatever", "the image format could not be determined"},
        {"large.webp", "", "file of 268435457 bytes exceeds the memory limit"},
        {"frame.png", interlaced_png(), "image of 5000x5000 pixels exceeds the memory limit"},
        {"empty.bmp", bmp_with(40, 1, 0, 24, 0), "image has no pixels (1x0)"},
        {"huge.bmp", bmp_with(40, 100'000, 100'000, 24, 0),
         "image of 100000x100000 pixels exceeds the pixel limit"},
        {"wide.bmp", bmp_with(40, 1 << 27, 1, 24, 0),
         "a row of the 134217728x1 image exceeds the memory limit"},
        {"other.bmp", "BA" + bmp_with(40, 1, 1, 24, 0).substr(2), "not a BMP file"},
        {"short.bmp", "BM\1\2\3", "BMP header ends early"},
        {"v2.bmp", bmp_with(20, 1, 1, 24, 0), "unsupported BMP header size 20"},
        {"zero.bmp", bmp_with(40, 0, 1, 24, 0), "invalid BMP dimensions"},
        {"rle.bmp", bmp_with(40, 1, 1, 8, 1), "unsupported BMP compression 1"},
        {"depth.bmp", bmp_with(40, 1, 1, 7, 0), "unsupported BMP bit depth 7"},
        {"palette.bmp", bmp_with(40, 1, 1, 8, 0, std::string(10, '\0')), "BMP palette ends early"},
        {"pixels.bmp", bmp_with(40, 2, 2, 24, 0, std::string(8, '\0')),
         "BMP pixel data ends early"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = dir / c.name;
        if (!c.bytes.empty())
            zorvin::testing::write_file(path, c.bytes);
        const auto hash = perceptual_hash_image(path);
        ASSERT_FALSE(hash);
        EXPECT_EQ(hash.error().kind(), FingerprintError::Kind::ImageDecode);
        EXPECT_EQ(hash.error().message(),
                  "image decode error reading " + path.string() + ": " + c.text);
    }
}

}  // namespace
}  // namespace zorvin::fingerprint::decode_error_test
