/*
 * Checks file digests and picture fingerprints by writing inputs into a temporary directory and
 * comparing the results with values worked out in the test itself. Byte digests are held against
 * BLAKE3 run over the same content in memory. Picture tests draw grey ramps whose hash follows
 * from where they darken or brighten, and the parametrised fixture repeats them for each entry of
 * kFormats. Later tests build image headers byte by byte, so that a tiny file can claim an
 * enormous picture. Expected error texts contain Linux error numbers and wording, so they hold on
 * that platform only.
 */
#include "zorvin/scan/fingerprint.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "scan/fingerprint/content_hash.hpp"
#include "support/image_files.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/base/blake3.hpp"

namespace zorvin::fingerprint {
namespace {

using testing::RgbImage;
using testing::TempDir;

// The seed is fixed, so each call restarts the same sequence: runs are repeatable, and a shorter
// result is a prefix of a longer one. One generator step is spent on each byte, of which the low 8
// bits are kept.
std::string random_bytes(std::size_t n) {
    std::mt19937 gen(42);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(gen());
    return out;
}

// Lowest byte first, whatever the machine's own byte order: 33 becomes 0x21 followed by seven zero
// bytes. The sampled digest starts with the file size in this form.
std::string le64(std::uint64_t v) {
    std::string out;
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

TEST(FullBlake3, HashesTheWholeContentAcrossReads) {
    TempDir dir;
    const std::string content = random_bytes(200'000);  // several 64 KiB reads
    testing::write_file(dir / "f", content);
    // With no bytes to read, the digest must still be that of the empty string, not an error.
    testing::write_file(dir / "empty", "");
    EXPECT_EQ(full_blake3(dir / "f").value(), blake3::hex_digest(content));
    EXPECT_EQ(full_blake3(dir / "empty").value(), blake3::hex_digest(""));
}

TEST(FullBlake3, LargeFilesHashedInPiecesGiveTheWholeContentsDigest) {
    // Around the size from which a file is hashed in 1 MiB pieces on the
    // pool, and a last piece that is whole, one byte, or short of one.
    constexpr std::size_t mib = 1'048'576;
    TempDir dir;
    // Generated once at the largest size; each case below hashes a prefix of it.
    const std::string content = random_bytes(21 * mib + 1);
    // The first three sizes straddle 4 MiB. 21 MiB - 1 gives 20 whole pieces and one that lacks a
    // byte, 21 MiB + 1 gives 21 whole pieces and one of a single byte, so a lost or misplaced last
    // piece changes the digest.
    for (const std::size_t size :
         {4 * mib - 1, 4 * mib, 4 * mib + 1, 5 * mib, 21 * mib - 1, 21 * mib + 1}) {
        SCOPED_TRACE(size);
        const std::string part = content.substr(0, size);
        testing::write_file(dir / "f", part);
        EXPECT_EQ(full_blake3(dir / "f").value(), blake3::hex_digest(part));
    }
}

TEST(FullBlake3, MissingFileIsAnIoError) {
    TempDir dir;
    const auto result = full_blake3(dir / "missing");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), FingerprintError::Kind::Io);
    // The full text is compared, so the path, the system's wording and the error number are all
    // part of what callers can rely on.
    EXPECT_EQ(result.error().message(), "IO error reading " + (dir / "missing").string() +
                                            ": No such file or directory (os error 2)");
}

// What a scan opens for hashing may have been replaced since it was listed:
// only a regular file is read, a pipe never stalls the open, a link is not
// followed.
TEST(OpenRegular, OnlyARegularFileIsOpenedAndNothingBlocks) {
    TempDir dir;
    const std::string content = random_bytes(70'000);
    testing::write_file(dir / "file", content);
    // Nothing ever opens the writing end of this pipe. A plain blocking open for reading would
    // wait for a writer, so a regression shows up here as a hanging test, not as a failed
    // expectation.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "file", dir / "link");
    std::filesystem::create_directory(dir / "folder");
    // The pipe and the folder are turned down for their file type, with no error number in the
    // text. The link and the missing file fail in the open itself; 40 is ELOOP, which Linux
    // reports when a link is opened with O_NOFOLLOW.
    const struct {
        const char* name;
        const char* error;  // none: opened
    } cases[] = {
        {"file", nullptr},
        {"pipe", "not a regular file"},
        {"folder", "not a regular file"},
        {"link", "Too many levels of symbolic links (os error 40)"},
        {"missing", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        auto fd = detail::open_regular(path);
        if (c.error == nullptr) {
            ASSERT_TRUE(fd);
            // Hashing goes through the descriptor that was just checked, so the content is that of
            // the opened file even if the name were to point elsewhere by then.
            EXPECT_EQ(detail::full_blake3_of(path, fd->get()), blake3::hex_digest(content));
            continue;
        }
        ASSERT_FALSE(fd);
        EXPECT_EQ(fd.error().message(), "IO error reading " + path.string() + ": " + c.error);
    }
}

// The first bytes a caller has read and the rest read from the descriptor
// make the digest of the whole file, however the file is split.
TEST(DigestContinued, FirstBytesAndTheRestGiveTheWholeContentsDigest) {
    TempDir dir;
    const std::string content = random_bytes(3 * 1'024 * 1'024 + 17);
    testing::write_file(dir / "file", content);
    // The two ends matter most: with 0 the head is empty and everything comes from the descriptor,
    // with content.size() the descriptor already stands at the end and the rest is empty. The
    // other splits lie on and off round block sizes.
    for (std::size_t first : {std::size_t{0}, std::size_t{1}, std::size_t{1'024},
                              std::size_t{65'536}, content.size() - 1, content.size()}) {
        SCOPED_TRACE(first);
        auto fd = detail::open_regular(dir / "file");
        ASSERT_TRUE(fd);
        std::vector<std::uint8_t> head(first);
        // This read moves the descriptor's offset to `first`, which is where digest_continued has
        // to go on. A short read would leave head and offset out of step, hence the exact count is
        // asserted.
        ASSERT_EQ(::read(fd->get(), head.data(), head.size()), static_cast<ssize_t>(first));
        const auto digest = detail::digest_continued(dir / "file", fd->get(), head);
        ASSERT_TRUE(digest);
        EXPECT_EQ(*digest, blake3::hash(content));
    }
}

TEST(SampledBlake3, HashesSizeHeadAndTailAtTheBoundaries) {
    // The expected digest covers the size as 8 bytes, then at most `head` bytes from the start,
    // then the last `tail` bytes, but those only if head + tail is less than the size.
    struct Row {
        const char* name;
        std::uint64_t size, head, tail;
        std::uint64_t hashed_head;  // bytes of the head that are hashed
        bool tail_hashed;
    };
    constexpr std::uint64_t mib = 1'048'576;
    // At size 32, 16 + 16 is not below 32 and the tail is left out. At size 33 it is, so bytes
    // 0-15 and 17-32 are hashed and byte 16 is not. With 1.5 MiB the two 1 MiB parts would
    // overlap, so only the head counts and the bytes after it do not affect the digest.
    const Row rows[] = {
        {"empty file hashes only the size", 0, 16, 16, 0, false},
        {"head and tail equal to the size skip the tail", 32, 16, 16, 16, false},
        {"head and tail one below the size take the tail", 33, 16, 16, 16, true},
        {"head longer than the file stops at the size", 10, 16, 16, 10, false},
        {"zero head and tail hash the size only", 40, 0, 0, 0, false},
        {"zero head still takes the tail", 40, 0, 8, 0, true},
        {"1.5 MiB with 1 MiB head and tail ignores the last half MiB", 1'572'864, mib, mib, mib,
         false},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string content = random_bytes(row.size);
        testing::write_file(dir / "f", content);
        // The size comes first, so files of different sizes differ in their input even when the
        // sampled bytes are equal.
        std::string input = le64(row.size) + content.substr(0, row.hashed_head);
        if (row.tail_hashed)
            input += content.substr(row.size - row.tail);
        EXPECT_EQ(sampled_blake3(dir / "f", row.size, row.head, row.tail).value(),
                  blake3::hex_digest(input));
    }
}

TEST(SampledBlake3, SizeBeyondTheFileIsAnIoError) {
    TempDir dir;
    testing::write_file(dir / "f", random_bytes(100));
    // The file has 100 bytes but is said to have 200. In the first case the head of 150 already
    // runs past the end; in the second the head of 50 fits, and the tail, starting at 150, is what
    // cannot be read.
    for (const auto& [size, head, tail] : {std::tuple{200u, 150u, 10u}, {200u, 50u, 50u}}) {
        const auto result = sampled_blake3(dir / "f", size, head, tail);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), FingerprintError::Kind::Io);
    }
}

// ---------------------------------------------------------------------------
// Difference hashes of images made in the test, in every format.

using Writer = void (*)(const std::filesystem::path&, const RgbImage&);

// One way of storing a picture. The name labels the test instance, so it must be unique and made
// of letters, digits and underscores; the extension is used for the files written.
struct Format {
    const char* name;
    const char* extension;
    Writer write;
};

// Default arguments are not part of a function's type, so writers that take more than a path and
// an image need a wrapper like this and the ones below to fit Writer. write_png and write_webp fit
// as they are.
void write_jpeg_rgb(const std::filesystem::path& p, const RgbImage& i) {
    testing::write_jpeg(p, i);
}
void write_jpeg_grey(const std::filesystem::path& p, const RgbImage& i) {
    testing::write_jpeg(p, i, true);
}
void write_tiff_strips(const std::filesystem::path& p, const RgbImage& i) {
    testing::write_tiff(p, i);
}
void write_bmp24(const std::filesystem::path& p, const RgbImage& i) {
    testing::write_bmp(p, i, 24);
}
void write_bmp8(const std::filesystem::path& p, const RgbImage& i) {
    testing::write_bmp(p, i, 8);
}

// Some extensions are in capitals, so the tests also fail if a format is recognised by its
// lower-case extension alone.
const Format kFormats[] = {
    {"jpeg", "jpg", write_jpeg_rgb},      {"jpeg_grey", "JPEG", write_jpeg_grey},
    {"png", "png", testing::write_png},   {"webp", "webp", testing::write_webp},
    {"tiff", "tif", write_tiff_strips},   {"bmp24", "bmp", write_bmp24},
    {"bmp8_top_down", "BMP", write_bmp8},
};

// Runs each TEST_P once per entry of kFormats. GoogleTest builds a new fixture object for every
// run, so each one starts with its own directory.
class ImageFormats : public ::testing::TestWithParam<Format> {
  protected:
    // The path depends on the stem and the format only, so a second call with the same stem
    // replaces the earlier picture. Tests that loop over rows rely on this and must finish with
    // one file before writing the next.
    std::filesystem::path write(const RgbImage& image, const std::string& stem) {
        const auto path = dir_ / (stem + "." + GetParam().extension);
        GetParam().write(path, image);
        return path;
    }
    TempDir dir_;
};

// 20 grey levels per thumbnail column, so lossy coding cannot reorder them.
std::uint8_t darkening(std::uint32_t x) {
    // Valid for x up to 115, where the shade reaches 0; beyond that the cast would wrap round to
    // bright values. Callers stay within 0-89, which gives 230 down to 52.
    return static_cast<std::uint8_t>(230 - 2 * x);
}

TEST_P(ImageFormats, DifferenceHashFollowsTheGradients) {
    // A bit is set where a thumbnail pixel is brighter than its right neighbour. Eight comparisons
    // in each of eight rows fill the 64 bits, so darkening throughout sets all of them, while
    // equal or brightening neighbours leave them clear.
    struct Row {
        const char* name;
        std::uint32_t width, height;
        std::uint8_t (*shade)(std::uint32_t x, std::uint32_t y, std::uint32_t height);
        std::uint64_t expected;
    };
    // The 900-pixel ramp divides x by 10 and so shows the same shades as the 90-pixel one, and
    // must hash alike. The 3-pixel picture has shades 200, 120 and 40; stretched to nine columns
    // its outermost pairs come out equal, so each row is 0x7e, with the first and last bit clear.
    const Row rows[] = {
        {"uniform", 90, 64,
         [](std::uint32_t, std::uint32_t, std::uint32_t) -> std::uint8_t { return 120; }, 0},
        {"darkening to the right", 90, 64,
         [](std::uint32_t x, std::uint32_t, std::uint32_t) { return darkening(x); },
         ~std::uint64_t{0}},
        {"brightening to the right", 90, 64,
         [](std::uint32_t x, std::uint32_t, std::uint32_t) { return darkening(89 - x); }, 0},
        // Rows 0-3 of the thumbnail darken, rows 4-7 brighten: the low 32 bits.
        {"top half darkening", 90, 64,
         [](std::uint32_t x, std::uint32_t y, std::uint32_t h) {
             return darkening(y < h / 2 ? x : 89 - x);
         },
         0x00000000ffffffffu},
        {"large image, decoded scaled where the format allows", 900, 640,
         [](std::uint32_t x, std::uint32_t, std::uint32_t) { return darkening(x / 10); },
         ~std::uint64_t{0}},
        {"smaller than the thumbnail", 3, 2,
         [](std::uint32_t x, std::uint32_t, std::uint32_t) {
             return static_cast<std::uint8_t>(200 - 80 * x);
         },
         0x7e7e7e7e7e7e7e7eu},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto image = testing::grey_image(
            row.width, row.height,
            [&](std::uint32_t x, std::uint32_t y) { return row.shade(x, y, row.height); });
        const auto path = write(image, "image");
        const auto hash = perceptual_hash_image(path);
        ASSERT_TRUE(hash) << hash.error().message();
        // Both sides are turned into text so that a mismatch is reported as hex digits, from which
        // the wrong thumbnail rows can be read off.
        EXPECT_EQ(format_perceptual_hash(*hash), format_perceptual_hash(row.expected));
        // The dimensions must be those of the source, even for the picture that may be decoded at
        // a reduced scale.
        EXPECT_EQ(image_dimensions(path).value(), (ImageDimensions{row.width, row.height}));
    }
}

// A picture without set bits is not flat for it: flatness is the pixels'.
TEST_P(ImageFormats, LookKnowsAFlatPictureByItsPixelsAndKeepsItsShape) {
    struct Row {
        const char* name;
        std::uint32_t width, height;
        std::uint8_t (*shade)(std::uint32_t x, std::uint32_t y);
        bool flat;
    };
    // The uniform and the brightening picture both hash to 0, yet only the first is flat. The
    // grain alternates between 120 and 121, a single level, and still counts as flat. In the wide
    // picture (x + y) / 14 reaches 85 at most, within the range of darkening().
    const Row rows[] = {
        {"uniform", 90, 64, [](std::uint32_t, std::uint32_t) -> std::uint8_t { return 120; }, true},
        {"brightening steadily to the right", 90, 64,
         [](std::uint32_t x, std::uint32_t) { return darkening(89 - x); }, false},
        {"a faint grain on one grey", 90, 64,
         [](std::uint32_t x, std::uint32_t y) -> std::uint8_t { return 120 + (x + y) % 2; }, true},
        {"wide, decoded scaled where the format allows", 900, 300,
         [](std::uint32_t x, std::uint32_t y) { return darkening((x + y) / 14); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto path = write(testing::grey_image(row.width, row.height, row.shade), "image");
        const auto fingerprint = fingerprint_image(path);
        ASSERT_TRUE(fingerprint) << fingerprint.error().message();
        // The combined call and the plain hash call must agree, or hashes obtained in the two ways
        // could not be compared.
        EXPECT_EQ(fingerprint->difference_hash, perceptual_hash_image(path).value());
        EXPECT_EQ(fingerprint->look.flat, row.flat);
        // The ratio is taken from the full-size picture: 900 by 300 gives 3, and 90 by 64 gives
        // 1.40625.
        EXPECT_FLOAT_EQ(fingerprint->look.aspect, float(row.width) / float(row.height));
    }
}

TEST_P(ImageFormats, TruncatedImageFailsAsImageDecode) {
    const auto image = testing::grey_image(90, 64, [](std::uint32_t x, std::uint32_t y) {
        // The remainder keeps each shade below 251 and makes neighbouring pixels differ, so the
        // picture is not one that shrinks to almost nothing when compressed.
        return static_cast<std::uint8_t>((x * 7 + y * 13) % 251);
    });
    const auto path = write(image, "whole");
    const std::string bytes = testing::read_file(path);
    const auto cut = dir_ / (std::string("cut.") + GetParam().extension);
    // The first half of the bytes is kept. A decoder that filled in the lost rows and reported
    // success would yield a hash for a picture nobody stored.
    testing::write_file(cut, bytes.substr(0, bytes.size() / 2));
    const auto hash = perceptual_hash_image(cut);
    ASSERT_FALSE(hash);
    EXPECT_EQ(hash.error().kind(), FingerprintError::Kind::ImageDecode);
    // Only the start of the message is fixed. What follows the path is left open, so each format's
    // decoder can give its own reason.
    EXPECT_TRUE(
        hash.error().message().starts_with("image decode error reading " + cut.string() + ": "))
        << hash.error().message();
}

// Unblocks a reader that opens `pipe` blocking: keeps opening its writing
// end without blocking (which works only while a reader has it open) and
// closing it at once, so such a reader sees an empty file instead of
// waiting forever. A decoder that opens as it should never needs it.
class PipeWriterKnocking {
  public:
    // The thread starts running while the object is still being constructed. It uses pipe_ and
    // stop_, which are ready by then because members are initialised in the order of their
    // declaration.
    explicit PipeWriterKnocking(std::filesystem::path pipe)
        : pipe_(std::move(pipe)), thread_([this] {
              while (!stop_.load()) {
                  // With no reader on the pipe this open fails at once and returns -1, which is
                  // the normal case here; the loop simply tries again after a millisecond.
                  if (const int fd = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                      fd >= 0)
                      ::close(fd);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    // The flag has to be set before the join, as the loop ends on nothing else. The join is needed
    // because destroying a thread that is still joinable terminates the program.
    ~PipeWriterKnocking() {
        stop_.store(true);
        thread_.join();
    }

  private:
    std::filesystem::path pipe_;
    std::atomic<bool> stop_{false};
    // Must stay the last member: declared earlier, it could start before pipe_ and stop_ are
    // initialised.
    std::thread thread_;
};

// What a scan decodes may have been replaced since it was listed: a link is
// not followed and a pipe is not waited on, each is that file's error.
TEST_P(ImageFormats, LinkOrPipeInTheFilesPlaceIsThatFilesError) {
    const auto image =
        testing::grey_image(90, 64, [](std::uint32_t x, std::uint32_t) { return darkening(x); });
    const auto target = write(image, "real");
    const auto link = dir_ / (std::string("link.") + GetParam().extension);
    std::filesystem::create_symlink(target, link);
    const auto pipe = dir_ / (std::string("pipe.") + GetParam().extension);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Created once the pipe exists and alive until the test returns. An assertion that leaves the
    // test early still runs its destructor, which stops the thread.
    const PipeWriterKnocking knocking(pipe);
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {pipe, "not a regular file"},
        {link, "Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path.string());
        // The reasons are those open_regular gives, but behind the image decode prefix instead of
        // "IO error reading". Hash and dimensions must report the same text.
        const std::string expected = "image decode error reading " + path.string() + ": " + error;
        const auto hash = perceptual_hash_image(path);
        ASSERT_FALSE(hash);
        EXPECT_EQ(hash.error().message(), expected);
        const auto dimensions = image_dimensions(path);
        ASSERT_FALSE(dimensions);
        EXPECT_EQ(dimensions.error().message(), expected);
    }
    // Shows that the link was refused for being a link and not because of the picture behind it.
    ASSERT_TRUE(perceptual_hash_image(target)) << "the link's target itself decodes";
}

// The entry's name becomes the last part of the test name, such as jpeg_grey, so a failure tells
// the format.
INSTANTIATE_TEST_SUITE_P(Fingerprint, ImageFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Transparency: a glyph on a transparent background is a glyph on white.

struct AlphaFormat {
    const char* name;
    const char* extension;
    void (*write)(const std::filesystem::path&, const testing::RgbaImage&);
};

// The names also serve as file stems in one shared directory, and several entries have the same
// extension, so they must differ from each other. Lambdas fill in the writers' extra flag where
// one is needed.
const AlphaFormat kAlphaFormats[] = {
    {"png_rgba", "png", [](const auto& p, const auto& i) { testing::write_png_alpha(p, i); }},
    {"png_grey_alpha", "png",
     [](const auto& p, const auto& i) { testing::write_png_alpha(p, i, true); }},
    {"webp_lossless", "webp",
     [](const auto& p, const auto& i) { testing::write_webp_alpha(p, i); }},
    {"webp_lossy", "webp",
     [](const auto& p, const auto& i) { testing::write_webp_alpha(p, i, true); }},
    {"tiff", "tiff", testing::write_tiff_alpha},
    {"bmp_bit_fields", "bmp", testing::write_bmp_alpha},
};

TEST(PerceptualHash, TransparentPixelsAreLaidOverWhite) {
    TempDir dir;
    // Black ink whose opacity grows to the right in the top half and to the
    // left in the bottom half: over white the top half darkens (bits set),
    // the bottom half brightens. Dropping the alpha leaves all black (0).
    const auto glyph = testing::tinted_image(90, 64, 0, [](std::uint32_t x, std::uint32_t y) {
        return static_cast<std::uint8_t>(25 + 2 * (y < 32 ? x : 89 - x));
    });
    // Fully transparent everywhere, so what lies behind it shows as one even shade and no bit is
    // set.
    const auto clear = testing::tinted_image(90, 64, 0, [](auto, auto) { return 0; });
    for (const AlphaFormat& format : kAlphaFormats) {
        SCOPED_TRACE(format.name);
        const auto glyph_path = dir / (std::string(format.name) + "_glyph." + format.extension);
        const auto clear_path = dir / (std::string(format.name) + "_clear." + format.extension);
        format.write(glyph_path, glyph);
        format.write(clear_path, clear);
        const auto hash = perceptual_hash_image(glyph_path);
        ASSERT_TRUE(hash) << hash.error().message();
        EXPECT_EQ(format_perceptual_hash(*hash), "00000000ffffffff");
        EXPECT_EQ(perceptual_hash_image(clear_path).value(), 0u);
    }
}

// The length of a colour's Rec. 709 chroma, in 8-bit levels.
double chroma_of(double r, double g, double b) {
    // The weights add up to 1, so for a grey the luma equals each channel and both differences
    // below vanish.
    const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    // The divisors scale the blue and red differences to the usual Cb and Cr range. For pure red
    // the luma is 54.2, the parts are about -29.2 and 127.5, and the length is about 130.8.
    return std::hypot((b - luma) / 1.8556, (r - luma) / 1.5748);
}

// The strongest colour is the pixel's with the longest chroma, wherever it
// lies and however many pixels share it: a patch of it among paler ones, a
// glyph on white paper, a whole page of it.
TEST(PerceptualLook, StrongestColourIsThatOfTheMostColourfulPixel) {
    // A square whose upper left pixel is (x0, y0); x0 + side and y0 + side are already outside it.
    struct Patch {
        std::uint32_t x0, y0, side;
        std::array<std::uint8_t, 3> rgb;
    };
    struct Row {
        const char* name;
        std::array<std::uint8_t, 3> paper;
        std::vector<Patch> patches;
        double strongest;
    };
    // The red glyph covers 24 by 24 of 96 by 96 pixels, a sixteenth, so an average over the page
    // would fall far below its chroma. In the third row the pink is the lighter colour but has a
    // chroma of about 48.7 against 102.6 for the red, so brightness must not decide.
    const Row rows[] = {
        {"a page of one colour", {255, 0, 0}, {}, chroma_of(255, 0, 0)},
        {"a red glyph on white paper",
         {255, 255, 255},
         {{36, 36, 24, {255, 0, 0}}},
         chroma_of(255, 0, 0)},
        {"a pink patch beside a red one",
         {255, 255, 255},
         {{8, 30, 30, {255, 160, 160}}, {56, 30, 30, {200, 0, 0}}},
         chroma_of(200, 0, 0)},
        {"grey only", {128, 128, 128}, {{30, 30, 30, {40, 40, 40}}}, 0.0},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RgbImage image{96, 96, {}};
        for (std::uint32_t y = 0; y < image.height; ++y)
            for (std::uint32_t x = 0; x < image.width; ++x) {
                std::array<std::uint8_t, 3> rgb = row.paper;
                // Patches are painted in order, so where two overlapped the later one would win;
                // those in the table do not overlap.
                for (const Patch& patch : row.patches)
                    if (x >= patch.x0 && x < patch.x0 + patch.side && y >= patch.y0 &&
                        y < patch.y0 + patch.side)
                        rgb = patch.rgb;
                image.rgb.insert(image.rgb.end(), rgb.begin(), rgb.end());
            }
        const auto path = dir / "page.png";
        testing::write_png(path, image);
        const auto fingerprint = fingerprint_image(path);
        ASSERT_TRUE(fingerprint) << fingerprint.error().message();
        // PNG keeps the colours exactly, so the tolerance only has to cover rounding in the
        // arithmetic.
        EXPECT_NEAR(fingerprint->look.strongest_colour, row.strongest, 1e-3);
    }
}

// ---------------------------------------------------------------------------
// Shapes far from square: the thumbnail's weights do not grow with the source.

TEST(PerceptualHash, VeryTallAndVeryWideImagesKeepTheirGradients) {
    TempDir dir;
    struct Shape {
        const char* name;
        std::uint32_t width, height;
        const char* hash;
    };
    // Two columns stretched to nine leave the outer pairs equal.
    for (const Shape shape : {Shape{"tall", 2, 200'000, "7e7e7e7e7e7e7e7e"},
                              Shape{"wide", 200'000, 2, "ffffffffffffffff"}}) {
        SCOPED_TRACE(shape.name);
        const auto image =
            testing::grey_image(shape.width, shape.height, [&](std::uint32_t x, std::uint32_t) {
                // Maps x to 0-89 whatever the width. The wide picture gets the full ramp from 230
                // to 52; the tall one has just two columns, with x * 90 / 2 giving 0 and 45 and so
                // the shades 230 and 140.
                return static_cast<std::uint8_t>(230 - 2 * (std::uint64_t{x} * 90 / shape.width));
            });
        const auto path = dir / (std::string(shape.name) + ".png");
        testing::write_png(path, image);
        EXPECT_EQ(format_perceptual_hash(perceptual_hash_image(path).value()), shape.hash);
    }
}

// ---------------------------------------------------------------------------
// TIFF layouts: tiles, a single strip and rows stored from the bottom all give
// the image as it is seen.

TEST(PerceptualHash, TiffLayoutsGiveTheImageAsSeen) {
    TempDir dir;
    // Top half darkening to the right, bottom half brightening: the low 32 bits.
    const auto image = testing::grey_image(
        90, 64, [](std::uint32_t x, std::uint32_t y) { return darkening(y < 32 ? x : 89 - x); });
    // Strips of 5 rows do not divide 64 evenly: twelve are full and one holds 4 rows. The two
    // halves of the picture differ, so if the bottom-up orientation were ignored the hash would
    // come out as ffffffff00000000.
    const std::pair<const char*, testing::TiffLayout> layouts[] = {
        {"strips of 5 rows", {.rows_per_strip = 5}},
        {"one strip", {.rows_per_strip = 64}},
        {"tiles", {.tiled = true}},
        {"bottom-up strips of 5 rows", {.rows_per_strip = 5, .orientation = ORIENTATION_BOTLEFT}},
        {"bottom-up tiles", {.tiled = true, .orientation = ORIENTATION_BOTLEFT}},
    };
    for (const auto& [name, layout] : layouts) {
        SCOPED_TRACE(name);
        const auto path = dir / "layout.tiff";
        testing::write_tiff(path, image, layout);
        const auto hash = perceptual_hash_image(path);
        ASSERT_TRUE(hash) << hash.error().message();
        EXPECT_EQ(format_perceptual_hash(*hash), "00000000ffffffff");
    }
}

// ---------------------------------------------------------------------------
// Images whose headers claim far more pixels than the limits allow: refused
// after the header, before any pixel buffer exists.

std::string huge_jpeg() {
    std::string sof = "\xFF\xC0";
    // Lengths are given explicitly where a literal contains zero bytes, since construction from a
    // plain literal would stop at the first one. 0x4E20 is 20000, used for both height and width.
    sof += std::string("\x00\x0B\x08", 3) + "\x4E\x20" + "\x4E\x20" +
           std::string("\x01\x01\x11\x00", 4);
    const std::string sos = std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    return "\xFF\xD8" + sof + sos + "\xFF\xD9";
}

std::string huge_webp() {
    // Lossless header: signature 0x2f, then 14 bits of width - 1 and of
    // height - 1: 16384 x 16384, within the pixel limit but not the memory one.
    std::string chunk = "\x2f";
    // Both fields hold 0x3fff, which is 16383 or 16384 - 1; the second sits directly above the
    // first 14 bits.
    const std::uint32_t bits = 0x3fff | (0x3fffu << 14);
    testing::put_le(chunk, bits, 4);
    chunk += std::string(8, '\0');
    std::string out = "RIFF";
    // The RIFF size counts what follows it: 4 bytes of "WEBP", 8 of chunk name and length, and the
    // chunk itself, here 1 + 4 + 8 = 13, so 25.
    testing::put_le(out, 4 + 8 + static_cast<std::uint32_t>(chunk.size()), 4);
    out += "WEBPVP8L";
    testing::put_le(out, static_cast<std::uint32_t>(chunk.size()), 4);
    return out + chunk;
}

std::string huge_bmp() {
    std::string out = "BM";
    testing::put_le(out, 0, 4);
    testing::put_le(out, 0, 4);
    // Pixel data would begin at byte 54, after 14 bytes of file header and the 40 of the info
    // header whose size comes next.
    testing::put_le(out, 54, 4);
    testing::put_le(out, 40, 4);
    testing::put_le(out, 100'000, 4);
    testing::put_le(out, 100'000, 4);
    testing::put_le(out, 1, 2);
    testing::put_le(out, 24, 2);
    // Completes the 40-byte info header, of which 16 bytes are written above. The file ends
    // exactly where the first pixel would stand.
    return out + std::string(24, '\0');
}

// The checksum PNG puts behind each chunk, worked out bit by bit. With correct checksums a file
// cannot be refused merely as damaged, which would hide the size check under test.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xffffffffu;
    // Read as unsigned: a byte such as 0x86 taken as a negative char would spread ones over the
    // upper 24 bits of the register.
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Highest byte first, as PNG stores its numbers: 100000 becomes 00 01 86 A0. The braces list four
// characters, so zero bytes are kept.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// The length counts the data alone, while the checksum covers type and data. A chunk thus takes 12
// bytes more than its data: 25 for the 13 bytes of an IHDR.
std::string png_chunk(std::string_view type, std::string_view data) {
    const std::string body = std::string(type) + std::string(data);
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc32(body));
}

// 100000 x 100000 RGB, with one (empty) IDAT chunk behind the header.
std::string huge_png() {
    // The explicit 13 keeps the zero bytes in the literal. The first two groups of four are 100000
    // in the same form as be32() writes it.
    const std::string ihdr =
        std::string("\x00\x01\x86\xA0\x00\x01\x86\xA0\x08\x02\x00\x00\x00", 13);
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", "") +
           png_chunk("IEND", "");
}

void write_huge_tiff(const std::filesystem::path& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 100'000u);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 100'000u);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // The whole height in a single strip, so one row written below is enough to give that strip
    // some data.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 100'000u);
    std::vector<std::uint8_t> line(100'000, 0);
    // Only row 0 is stored, 100000 bytes of it, so the file stays small while its header claims
    // ten thousand million pixels.
    TIFFWriteScanline(tiff, line.data(), 0, 0);
    // Closing writes the directory with the tags set above; before that the file cannot be read
    // back as a TIFF.
    TIFFClose(tiff);
}

TEST(PerceptualHash, OversizedImagesAreRefusedBeforeDecoding) {
    TempDir dir;
    testing::write_file(dir / "huge.jpg", huge_jpeg());
    testing::write_file(dir / "huge.webp", huge_webp());
    testing::write_file(dir / "huge.bmp", huge_bmp());
    testing::write_file(dir / "huge.png", huge_png());
    write_huge_tiff(dir / "huge.tiff");
    const std::pair<const char*, ImageDimensions> cases[] = {
        {"huge.jpg", {20000, 20000}},      {"huge.webp", {16384, 16384}},
        {"huge.bmp", {100'000, 100'000}},  {"huge.png", {100'000, 100'000}},
        {"huge.tiff", {100'000, 100'000}},
    };
    for (const auto& [name, dimensions] : cases) {
        SCOPED_TRACE(name);
        // Asking for the dimensions must succeed even for these files. That shows the header is
        // well formed and that the refusal below comes from the limits.
        const auto read = image_dimensions(dir / name);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, dimensions);
        const auto hash = perceptual_hash_image(dir / name);
        ASSERT_FALSE(hash);
        EXPECT_EQ(hash.error().kind(), FingerprintError::Kind::ImageDecode);
        // Damaged files have the same error kind, so the wording is what tells a refusal by limit
        // from a decoder that merely ran out of data.
        EXPECT_NE(hash.error().message().find("exceeds the"), std::string::npos)
            << hash.error().message();
    }
}

// Headers that claim a shape at the pixel limit, or a chunk of 2 GiB, over a
// few dozen bytes: each is that file's decode error, found without sizing
// anything by the claim.
TEST(PerceptualHash, HeadersClaimingHugeSizesOverTinyFilesFail) {
    TempDir dir;
    const std::string signature = "\x89PNG\r\n\x1a\n";
    // One pixel wide and 2^28 = 268435456 high, in 8-bit grey, with an IDAT chunk that holds no
    // data at all.
    const std::string tall_ihdr =
        be32(1) + be32(std::uint32_t{1} << 28) + std::string("\x08\x00\x00\x00\x00", 5);
    testing::write_file(dir / "tall.png", signature + png_chunk("IHDR", tall_ihdr) +
                                              png_chunk("IDAT", "") + png_chunk("IEND", ""));
    const std::string small_ihdr = be32(1) + be32(1) + std::string("\x08\x00\x00\x00\x00", 5);
    // A text chunk whose length field says 0x7ffffffe; its data is two bytes.
    testing::write_file(dir / "text.png",
                        signature + png_chunk("IHDR", small_ihdr) + be32(0x7ffffffe) + "tEXtab");
    std::string bmp = "BM";
    testing::put_le(bmp, 0, 4);
    testing::put_le(bmp, 0, 4);
    testing::put_le(bmp, 54, 4);
    testing::put_le(bmp, 40, 4);
    testing::put_le(bmp, 1, 4);
    // A negative height marks rows stored from the top. The cast keeps the two's complement bits,
    // 0xF0000000, for writing as an unsigned number.
    testing::put_le(bmp, static_cast<std::uint32_t>(-(std::int32_t{1} << 28)), 4);  // top-down
    testing::put_le(bmp, 1, 2);
    testing::put_le(bmp, 24, 2);
    // Three bytes after the header make a single 24-bit pixel where 2^28 rows are claimed.
    testing::write_file(dir / "tall.bmp", bmp + std::string(24, '\0') + "\1\2\3");
    for (const char* name : {"tall.png", "text.png", "tall.bmp"}) {
        SCOPED_TRACE(name);
        const auto hash = perceptual_hash_image(dir / name);
        ASSERT_FALSE(hash);
        EXPECT_EQ(hash.error().kind(), FingerprintError::Kind::ImageDecode);
    }
}

// Text, profiles and other chunks the fingerprint does not read are skipped,
// however large.
TEST(PerceptualHash, LargeAncillaryPngChunksAreSkipped) {
    TempDir dir;
    const auto image =
        testing::grey_image(90, 64, [](std::uint32_t x, std::uint32_t) { return darkening(x); });
    testing::write_png(dir / "plain.png", image);
    const std::string plain = testing::read_file(dir / "plain.png");
    // Right after the signature and IHDR (8 + 25 bytes).
    const std::string text = png_chunk("tEXt", "Comment\0" + std::string(3 << 20, 'x'));
    // Placed here, the 3 MiB chunk has to be passed before the first pixel data is reached, and
    // the rest of the plain file follows unchanged.
    testing::write_file(dir / "commented.png", plain.substr(0, 33) + text + plain.substr(33));
    const auto hash = perceptual_hash_image(dir / "commented.png");
    ASSERT_TRUE(hash) << hash.error().message();
    EXPECT_EQ(*hash, perceptual_hash_image(dir / "plain.png").value());
}

TEST(PerceptualHash, UnreadableInputsAreImageDecodeErrors) {
    TempDir dir;
    testing::write_file(dir / "text.png", "not an image at all");
    testing::write_file(dir / "photo.heic", "whatever");
    // Three ways to fail: no such file, a known extension over content that is no picture, and an
    // extension that is not supported.
    for (const char* name : {"missing.jpg", "text.png", "photo.heic"}) {
        SCOPED_TRACE(name);
        const auto hash = perceptual_hash_image(dir / name);
        ASSERT_FALSE(hash);
        EXPECT_EQ(hash.error().kind(), FingerprintError::Kind::ImageDecode);
        EXPECT_FALSE(image_dimensions(dir / name));
    }
    // A missing file is an ImageDecode error here, whereas full_blake3 reports the same cause as
    // Io. Only the prefix of the message differs.
    EXPECT_EQ(perceptual_hash_image(dir / "missing.jpg").error().message(),
              "image decode error reading " + (dir / "missing.jpg").string() +
                  ": No such file or directory (os error 2)");
}

TEST(IsSupportedImagePath, ChoosesByExtensionOnly) {
    // None of these files exist, so the answer can come from the path text alone. ".png" is a
    // hidden file's name without an extension, "a.png.txt" counts by its last part, a trailing
    // slash is tolerated, and the last row has a byte that is not valid UTF-8.
    const std::pair<const char*, bool> rows[] = {
        {"IMG_1.JPEG", true}, {"scan.Tif", true}, {"a.tiff", true},     {"b.webp", true},
        {"c.bmp", true},      {"d.png", true},    {"e.jpg", true},      {"photo.heic", false},
        {"noext", false},     {".png", false},    {"a.png.txt", false}, {"dir.png/", true},
        {"a.\xff", false},
    };
    for (const auto& [path, expected] : rows) {
        SCOPED_TRACE(path);
        EXPECT_EQ(is_supported_image_path(path), expected);
    }
}

TEST(PerceptualHashText, SixteenLowerCaseDigitsRoundTrip) {
    EXPECT_EQ(format_perceptual_hash(0), "0000000000000000");
    EXPECT_EQ(format_perceptual_hash(0xABCDEF0123456789u), "abcdef0123456789");
    EXPECT_EQ(parse_perceptual_hash("abcdef0123456789"), 0xABCDEF0123456789u);
    // Capital digits are read as well, although formatting writes lower case only.
    EXPECT_EQ(parse_perceptual_hash("00000000000000FF"), 255u);
    // Rejected are the empty text, 17 digits, which is more than 64 bits can hold, letters outside
    // the hex range, a sign, and a 0x prefix. The result is then empty and not 0, because 0 is a
    // valid hash.
    for (const char* bad : {"", "12345678901234567", "xyz", "-1", "0x12"})
        EXPECT_EQ(parse_perceptual_hash(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace zorvin::fingerprint
