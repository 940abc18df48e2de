// Thumbnails for people to look at: every decoder's image fitted to the box,
// a phone photo turned upright by its EXIF orientation, and a hostile image
// that stays that image's error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>

#include "base/unique_fd.hpp"
#include "scan/fingerprint/exif_orientation.hpp"
#include "support/image_files.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::fingerprint {
namespace {

namespace fs = std::filesystem;
using testing::RgbImage;
using testing::TempDir;

// Pixels lie row by row, three bytes each with no padding between rows; the index arithmetic in
// colour_at relies on that.
struct Decoded {
    ImageDimensions size;
    std::vector<std::uint8_t> rgb;
};

// Uses libpng's simplified reader, which needs the version set before the read begins and the
// format set before PNG_IMAGE_SIZE is evaluated, since the size depends on it. The checks are
// EXPECT because ASSERT cannot be used in a function that returns a value.
Decoded decode_png_bytes(const std::string& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
    image.format = PNG_FORMAT_RGB;
    Decoded out{{image.width, image.height}, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    // With no background given, any transparency left in the PNG is blended onto the buffer, which
    // starts zeroed. A thumbnail that kept its alpha would therefore show up black here, not
    // white.
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr));
    return out;
}

std::expected<ImageThumbnail, FingerprintError> thumbnail_of(const fs::path& path) {
    const zorvin::detail::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return image_thumbnail(path, fd.get());
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed when this statement ends and the file
    // can be read straight afterwards. Opening it also truncates, which lets tests reuse one file
    // name.
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The iterator takes the raw bytes, white space included. A file that cannot be opened yields
    // an empty string instead of an error.
    return {std::istreambuf_iterator<char>(in), {}};
}

// Works on its own copy, so one good file can serve as the start of many damaged ones. The length
// stays the same as long as the position lies inside the string.
std::string with_byte(std::string bytes, std::size_t at, char value) {
    bytes.replace(at, 1, 1, value);
    return bytes;
}

// Four flat quarters: red top left, green top right, blue bottom left, white
// bottom right.
RgbImage quarters(std::uint32_t width, std::uint32_t height) {
    RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // With an odd size the spare column or row goes to the right or bottom half: of 3
            // rows, row 0 is top and rows 1 and 2 are bottom.
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            const std::array<std::uint8_t, 3> colour =
                !bottom ? (right ? std::array<std::uint8_t, 3>{0, 255, 0}
                                 : std::array<std::uint8_t, 3>{255, 0, 0})
                        : (right ? std::array<std::uint8_t, 3>{255, 255, 255}
                                 : std::array<std::uint8_t, 3>{0, 0, 255});
            std::copy(colour.begin(), colour.end(),
                      image.rgb.begin() + (std::size_t{y} * width + x) * 3);
        }
    return image;
}

enum class Colour { red, green, blue, white, other };

// The coordinates are not checked, so callers must keep x and y inside the image. They count from
// zero, which makes the last column width - 1.
Colour colour_at(const Decoded& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &image.rgb[(std::size_t{y} * image.size.width + x) * 3];
    // JPEG and scaling shift the values a little, so each channel may be off by up to 39. The
    // subtraction is done in int and can go below zero without wrapping.
    auto near = [p](int r, int g, int b) {
        return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
    };
    if (near(255, 0, 0))
        return Colour::red;
    if (near(0, 255, 0))
        return Colour::green;
    if (near(0, 0, 255))
        return Colour::blue;
    if (near(255, 255, 255))
        return Colour::white;
    return Colour::other;
}

TEST(ImageThumbnail, EveryFormatFitsTheBoxWithItsAspectKept) {
    TempDir dir;
    struct Case {
        std::string name;
        // Each case brings its own encoder, so one loop can drive all the formats. The file name
        // matters too, as its extension goes to the thumbnailer with the path.
        std::function<void(const fs::path&, const RgbImage&)> write;
        std::uint32_t width, height;
        ImageDimensions expected;
    };
    // The box is 320 by 320 and the longer side decides the scale: 200 x 1000 shrinks by 320 /
    // 1000 to 64 x 320. An image that already fits keeps its size, so 100 x 50 is not enlarged.
    // For 2000 x 3 the height would be 0.48, but a side never drops below one pixel.
    const std::vector<Case> cases = {
        {"wide.jpg", [](auto& p, auto& i) { testing::write_jpeg(p, i); }, 1600, 1200, {320, 240}},
        {"scaled.jpeg", [](auto& p, auto& i) { testing::write_jpeg(p, i); }, 4000, 1000, {320, 80}},
        {"tall.png", [](auto& p, auto& i) { testing::write_png(p, i); }, 200, 1000, {64, 320}},
        {"small.png", [](auto& p, auto& i) { testing::write_png(p, i); }, 100, 50, {100, 50}},
        {"exact.PNG", [](auto& p, auto& i) { testing::write_png(p, i); }, 320, 320, {320, 320}},
        {"strip.bmp", [](auto& p, auto& i) { testing::write_bmp(p, i); }, 2000, 3, {320, 1}},
        {"photo.tif", [](auto& p, auto& i) { testing::write_tiff(p, i); }, 640, 480, {320, 240}},
        {"photo.webp", [](auto& p, auto& i) { testing::write_webp(p, i); }, 480, 640, {240, 320}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / c.name;
        c.write(path, quarters(c.width, c.height));
        auto thumbnail = thumbnail_of(path);
        ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().message();
        EXPECT_EQ(thumbnail->source_size, (ImageDimensions{c.width, c.height}));
        EXPECT_EQ(thumbnail->size, c.expected);
        const Decoded png = decode_png_bytes(thumbnail->png);
        EXPECT_EQ(png.size, c.expected);
        // The strip ends up one pixel high, where the top and bottom quarters fall into the same
        // row and no corner has a colour of its own.
        if (c.expected.height > 4) {
            EXPECT_EQ(colour_at(png, 0, 0), Colour::red);
            EXPECT_EQ(colour_at(png, png.size.width - 1, png.size.height - 1), Colour::white);
        }
    }
}

TEST(ImageThumbnail, TransparentPixelsAreLaidOverWhite) {
    TempDir dir;
    // The source pixels are fully transparent, so whatever colour shows in the thumbnail comes
    // from the backing.
    const fs::path path = dir.path() / "glyph.png";
    testing::write_png_alpha(
        path, testing::tinted_image(8, 8, 0, [](auto, auto) { return std::uint8_t{0}; }));
    auto thumbnail = thumbnail_of(path);
    ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().message();
    EXPECT_EQ(colour_at(decode_png_bytes(thumbnail->png), 3, 3), Colour::white);
}

TEST(ImageThumbnail, ExifOrientationTurnsThePhotoUpright) {
    TempDir dir;
    const fs::path plain = dir.path() / "plain.jpg";
    testing::write_jpeg(plain, quarters(64, 32));
    // Every case splices its tag into these same bytes, so the files differ in nothing but
    // orientation value and byte order.
    const std::string jpeg = read_bytes(plain);
    struct Case {
        std::uint16_t orientation;
        Colour top_left;
        Colour bottom_right;
    };
    // What is seen at the top left once the stored picture is turned.
    const std::vector<Case> cases = {
        {1, Colour::red, Colour::white}, {2, Colour::green, Colour::blue},
        {3, Colour::white, Colour::red}, {4, Colour::blue, Colour::green},
        {5, Colour::red, Colour::white}, {6, Colour::blue, Colour::green},
        {7, Colour::white, Colour::red}, {8, Colour::green, Colour::blue},
        {9, Colour::red, Colour::white},  // out of range: as stored
    };
    // TIFF metadata may be stored in either byte order, II with the low byte first or MM with the
    // high byte first, and both must give the same picture.
    for (const bool big_endian : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.orientation) + (big_endian ? " MM" : " II"));
            const fs::path path = dir.path() / "turned.jpg";
            write_bytes(path, testing::with_exif_orientation(jpeg, c.orientation, big_endian));
            auto thumbnail = thumbnail_of(path);
            ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().message();
            // Values 5 to 8 include a quarter turn, so 64 x 32 is seen as 32 x 64. For 5 only this
            // shows that anything was done, because its corner colours equal those of an unturned
            // picture.
            const bool swapped = c.orientation >= 5 && c.orientation <= 8;
            const ImageDimensions seen =
                swapped ? ImageDimensions{32, 64} : ImageDimensions{64, 32};
            EXPECT_EQ(thumbnail->size, seen);
            // The source size is also reported as seen after turning, not as stored in the file.
            EXPECT_EQ(thumbnail->source_size, seen);
            const Decoded png = decode_png_bytes(thumbnail->png);
            // Samples are taken two pixels in from each corner, clear of the outermost pixels: 2
            // from the start and width - 3 from the end.
            EXPECT_EQ(colour_at(png, 2, 2), c.top_left);
            EXPECT_EQ(colour_at(png, png.size.width - 3, png.size.height - 3), c.bottom_right);
        }
    }
}

TEST(ImageThumbnail, EveryFormatThatRecordsAnOrientationIsTurnedUpright) {
    TempDir dir;
    const RgbImage stored = quarters(64, 32);
    // A quarter turn clockwise (6) in each format's own way of recording it.
    const fs::path png = dir.path() / "turned.png";
    testing::write_png(png, stored);
    // The argument is read completely before write_bytes truncates the file, so reading and
    // writing the same path in one statement works.
    write_bytes(png, testing::png_with_exif_orientation(read_bytes(png), 6));
    const fs::path webp = dir.path() / "turned.webp";
    testing::write_webp(webp, stored);
    write_bytes(webp, testing::webp_with_exif_orientation(read_bytes(webp), 64, 32, 6));
    const fs::path tiff = dir.path() / "turned.tif";
    // libtiff's name for orientation 6. TIFF has a tag of its own for this, so the writer sets it
    // and no bytes are patched in later.
    testing::write_tiff(tiff, stored, {.orientation = ORIENTATION_RIGHTTOP});
    for (const fs::path& path : {png, webp, tiff}) {
        SCOPED_TRACE(path.filename().string());
        auto thumbnail = thumbnail_of(path);
        ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().message();
        EXPECT_EQ(thumbnail->size, (ImageDimensions{32, 64}));
        EXPECT_EQ(thumbnail->source_size, (ImageDimensions{32, 64}));
        const Decoded seen = decode_png_bytes(thumbnail->png);
        // Turned clockwise, the stored bottom left quarter comes to the top left and the stored
        // top right one to the bottom right, as in row 6 of the JPEG table.
        EXPECT_EQ(colour_at(seen, 2, 2), Colour::blue);
        EXPECT_EQ(colour_at(seen, seen.size.width - 3, seen.size.height - 3), Colour::green);
    }
}

TEST(ImageThumbnail, OrientationReaderRefusesDamagedMetadata) {
    TempDir dir;
    const fs::path plain = dir.path() / "plain.jpg";
    testing::write_jpeg(plain, quarters(16, 16));
    const std::string good = testing::with_exif_orientation(read_bytes(plain), 6);
    // The span only borrows the string's memory. Passing the temporary from damage below works
    // because it lives until the end of the full expression that uses it.
    auto as_bytes = [](const std::string& s) {
        return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    // Shows that the intact bytes give 6, so each 1 further down is the effect of the damage and
    // not of a tag that was never found.
    ASSERT_EQ(detail::jpeg_orientation(as_bytes(good)), 6);
    const std::size_t tiff = 4 + 6;  // after the start marker, the segment header and "Exif\0\0"
    struct Case {
        std::string name;
        std::function<std::string(const std::string&)> damage;
    };
    // Offsets into the file are 2 + tiff = 12 for the byte order, 14 for the TIFF number, 16 for
    // the directory offset, 20 for the entry count, 22 for the first tag and 24 for its type.
    // Bytes 4 and 5 hold the segment length, which counts itself and so cannot be below two.
    const std::vector<Case> cases = {
        {"not a JPEG", [](const std::string& s) { return with_byte(s, 0, 'X'); }},
        {"cut inside the segment", [](const std::string& s) { return s.substr(0, 20); }},
        {"segment longer than the file",
         [](const std::string& s) { return with_byte(s, 4, '\x7F').substr(0, 40); }},
        {"length below two",
         [](const std::string& s) { return with_byte(with_byte(s, 4, 0), 5, 1); }},
        {"unknown byte order",
         [tiff](const std::string& s) { return with_byte(s, 2 + tiff, 'X'); }},
        {"not TIFF", [tiff](const std::string& s) { return with_byte(s, 2 + tiff + 2, 41); }},
        {"directory past the end",
         [tiff](const std::string& s) { return with_byte(s, 2 + tiff + 4, '\x7F'); }},
        {"more entries than bytes, none of them the orientation",
         [tiff](const std::string& s) {
             // The tag has to change along with the count. Otherwise the reader could meet a valid
             // orientation in the first entry before it runs out of bytes.
             return with_byte(with_byte(s, 2 + tiff + 8, '\x7F'), 2 + tiff + 10, 0x13);
         }},
        {"value of another type",
         [tiff](const std::string& s) { return with_byte(s, 2 + tiff + 12, 4); }},
        {"no marker where one belongs", [](const std::string& s) { return with_byte(s, 2, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Damaged metadata is not an error: the reader falls back to 1, which means the picture is
        // shown as stored.
        EXPECT_EQ(detail::jpeg_orientation(as_bytes(c.damage(good))), 1);
    }
    EXPECT_EQ(detail::jpeg_orientation({}), 1);
}

TEST(ImageThumbnail, OrientationIsReadFromAFilesHeadAsFarAsItsLimit) {
    TempDir dir;
    const fs::path plain = dir.path() / "plain.jpg";
    testing::write_jpeg(plain, quarters(16, 16));
    const std::string good = testing::with_exif_orientation(read_bytes(plain), 6);
    // Comment segments of `bytes` each put ahead of the EXIF one, which then
    // starts before, across or after the first read, or past the limit.
    auto after_comments = [&](int count, std::size_t bytes) {
        std::string comments;
        for (int i = 0; i < count; ++i) {
            // A JPEG segment length includes its own two bytes and is written high byte first. It
            // has 16 bits, so a comment can hold at most 65,533 bytes.
            const std::size_t length = bytes + 2;
            comments += std::string{'\xFF', '\xFE', static_cast<char>(length >> 8),
                                    static_cast<char>(length & 0xFF)};
            comments += std::string(bytes, 'c');
        }
        // The first two bytes are the start marker, which must stay in front. With the four bytes
        // of marker and length, n comments put the EXIF segment at 2 + n * (bytes + 4): four of
        // 64,000 at 256,018, still found, and five of 60,000 at 300,022, past the limit.
        return good.substr(0, 2) + comments + good.substr(2);
    };
    struct Case {
        int comments;
        std::size_t bytes;
        int orientation;
    } cases[] = {{0, 0, 6},      {1, 60'000, 6}, {1, 65'500, 6},
                 {3, 60'000, 6}, {4, 64'000, 6}, {5, 60'000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comments * c.bytes);
        const fs::path path = dir.path() / "tagged.jpg";
        write_bytes(path, after_comments(c.comments, c.bytes));
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The result is kept and the descriptor closed before anything is asserted, because a
        // failed ASSERT leaves the test at once and would leak it. A tag beyond the limit still
        // gives a value, namely 1.
        const auto orientation = detail::jpeg_file_orientation(fd);
        ::close(fd);
        ASSERT_TRUE(orientation.has_value());
        EXPECT_EQ(*orientation, c.orientation);
    }
}

TEST(ImageThumbnail, HostileAndUnsupportedImagesAreTheirOwnError) {
    TempDir dir;
    RgbImage pixel{1, 1, {0, 0, 0}};
    std::string huge = testing::bmp_bytes(pixel, 24);
    // Width and height are 32-bit fields stored low byte first from offset 18. The explicit length
    // 8 is needed because the literal contains zero bytes. Three bytes a pixel would make 3 GiB
    // from a file that holds a single pixel.
    huge.replace(18, 8, std::string("\x00\x80\x00\x00\x00\x80\x00\x00", 8));  // 32768 x 32768
    std::string plain_jpeg;
    {
        testing::write_jpeg(dir.path() / "seed.jpg", quarters(64, 64));
        plain_jpeg = read_bytes(dir.path() / "seed.jpg");
    }
    // The half JPEG must fail as a whole instead of giving a partly filled picture. The other rows
    // fail at the start: no bytes, a bare GIF signature, and text under an image's extension.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"huge.bmp", huge},
        {"cut.jpg", plain_jpeg.substr(0, plain_jpeg.size() / 2)},
        {"empty.png", ""},
        {"animation.gif", "GIF89a"},
        {"text.jpg", "not an image at all"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        write_bytes(dir.path() / name, bytes);
        auto thumbnail = thumbnail_of(dir.path() / name);
        ASSERT_FALSE(thumbnail.has_value());
        EXPECT_EQ(thumbnail.error().kind(), FingerprintError::Kind::ImageDecode);
    }
}

TEST(ImageThumbnail, ReadsTheGivenDescriptorNotThePath) {
    TempDir dir;
    const fs::path path = dir.path() / "photo.png";
    testing::write_png(path, quarters(40, 20));
    const zorvin::detail::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // The name now holds something else: the open file is what is shown.
    fs::remove(path);
    // Removing the name first is essential. Writing over the existing file would change the very
    // data the open descriptor reads, whereas now the old file lives on behind the descriptor and
    // the path leads to a new one.
    write_bytes(path, "replaced");
    auto thumbnail = image_thumbnail(path, fd.get());
    ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().message();
    EXPECT_EQ(thumbnail->size, (ImageDimensions{40, 20}));
}

}  // namespace
}  // namespace zorvin::fingerprint
