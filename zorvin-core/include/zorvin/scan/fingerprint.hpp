// Content fingerprints of one file: the BLAKE3 content hash (of the whole
// content, or sampled for very large files) that finds exact duplicates, and
// the 64-bit difference hash of an image that finds near duplicates, with
// the finer look at the image that confirms them.
//
// Every function is stateless, writes nothing and may run on any number of
// threads at once (the scanner calls them from its data-parallel workers).
// The path forms open the path as given, a symbolic link followed; the
// scanner hashes through descriptors it opened without following links
// (src/scan/fingerprint/content_hash.hpp). Image decoders: libjpeg-turbo,
// libpng, libwebp, libtiff and our own BMP reader (RLE-compressed BMPs are
// refused); each reads the file without following a link or blocking, and
// only a regular file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zorvin/base/paths.hpp"

namespace zorvin::fingerprint {

// The cells a side of an ImageLook's colour layout has.
inline constexpr std::uint32_t kLayoutSide = 4;

// The aspects (width over height) pictures are commonly cropped to: 1:1,
// 5:4, 4:3, 3:2, 16:10, 16:9, 2:1, 21:9 and their portrait forms.
inline constexpr std::array<float, 15> kCropAspects{
    1.0f,     5.0f / 4, 4.0f / 3, 3.0f / 2,   16.0f / 10, 16.0f / 9, 2.0f,     21.0f / 9,
    4.0f / 5, 3.0f / 4, 2.0f / 3, 10.0f / 16, 9.0f / 16,  0.5f,      9.0f / 21};
// A picture has a crop band of each such aspect whose ratio to its own (the
// wider over the narrower) is above kBandLeastRatio, where two aspects no
// longer count as one, and at most kBandMostRatio: the band then keeps at
// least four fifths of the picture.
inline constexpr float kBandLeastRatio = 1.1f;
inline constexpr float kBandMostRatio = 1.25f;

// Failure of a hash or a fingerprint. The path is kept as display text.
class FingerprintError {
  public:
    enum class Kind { Io, ImageDecode };

    static FingerprintError io(const std::filesystem::path& path, std::string error);
    static FingerprintError image_decode(const std::filesystem::path& path, std::string error);

    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }
    // "IO error reading {path}: {error}" or
    // "image decode error reading {path}: {error}".
    std::string message() const;

  private:
    FingerprintError(Kind kind, std::string path, std::string error)
        : kind_(kind), path_(std::move(path)), error_(std::move(error)) {}

    Kind kind_;
    std::string path_;
    std::string error_;
};

// BLAKE3 of the whole content as 64 lower-case hex digits, read 1 MiB at a
// time; a file of 4 MiB or more is read and hashed in 1 MiB pieces on the
// oneTBB pool, at most 256 at a time (the digest is the same). When a piece
// cannot be read whole the file is hashed again in one pass, which reports
// the error. Open or read failure: `Io`.
std::expected<std::string, FingerprintError> full_blake3(const std::filesystem::path& path);

// BLAKE3 of: `size` as 8 little-endian bytes, the first min(size, head_bytes)
// bytes, and, only when head_bytes + tail_bytes < size, the last tail_bytes
// bytes before offset `size`. `size` is the caller's idea of the length; a
// file that ends before the requested bytes is an `Io` error. The result is
// not comparable with full_blake3 of the same file.
std::expected<std::string, FingerprintError> sampled_blake3(const std::filesystem::path& path,
                                                            std::uint64_t size,
                                                            std::uint64_t head_bytes,
                                                            std::uint64_t tail_bytes);

// Difference hash of the image: decoded by the decoder its extension names,
// pixels with alpha laid over opaque white, resized to 9 x 8 with a triangle
// filter (aspect ratio ignored), turned to 8-bit grey with Rec. 709 luma;
// bit 8*y + x is set when the grey value at (x, y) is greater than the one at
// (x + 1, y). Every failure, including a missing file, an unknown extension,
// a truncated file, an image over the decoder's pixel or memory limit and an
// allocation that fails ("out of memory"), is `ImageDecode`; no decode
// allocates more than the memory limit (256 MiB).
std::expected<std::uint64_t, FingerprintError> perceptual_hash_image(
    const std::filesystem::path& path);

struct ImageDimensions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const ImageDimensions&, const ImageDimensions&) = default;
};

// A finer look at an image than its stored difference hash, made from the
// same decode and kept in memory only, never stored: it tells apart pictures
// that the 64-bit hash calls alike (vignettes, star fields, text pages,
// icons of one style, recolours, ramps), and it knows a flat picture by its
// pixels rather than by a hash with no set bit (a page that brightens
// steadily to the right has one too).
//
// It describes the picture as a viewer shows it: turned upright by the EXIF
// orientation the file records (a JPEG's APP1 segment, a PNG's eXIf chunk, a
// WebP's EXIF chunk, a TIFF's own tag), so a copy stored turned with a tag
// looks like the upright one; and with its uniform borders trimmed (bars or
// a frame of near-black, near-white or one flat colour, on any side), so a
// letterboxed copy looks like the picture inside the bars. Every field is
// made from the kept part of the upright image's 64 x 64 colour view
// (triangle filter, aspect ratio ignored), averaged over each grid's cells;
// grey is Rec. 709 luma.
struct ImageLook {
    // The difference hash (as perceptual_hash_image describes it) of the
    // kept part: what near copies are compared by.
    std::uint64_t view_hash = 0;
    // The same down the columns of an 8 x 9 grid: bit 8 * x + y is set when
    // the grey value at (x, y) is greater than the one at (x, y + 1). A ramp
    // from top to bottom and one from left to right both have an empty view
    // hash, but not this one.
    std::uint64_t column_hash = 0;
    // Bit 8 * v + u is set when the cosine-transform coefficient of
    // frequencies (u, v), u and v below 8, of the kept part's 32 x 32 grey
    // grid is above the median of the 63 past (0, 0) by more than a
    // twentieth of their mean distance from it.
    std::uint64_t cosine_hash = 0;
    // The view and cosine hashes of the centred band of the kept part that
    // has the aspect kCropAspects[band.aspect], for each such aspect a crop
    // of at most a fifth of the picture reaches (and the 1.1 aspect rule
    // does not): a copy cropped to that aspect looks like the band.
    struct CropBand {
        std::int8_t aspect = -1;  // none
        std::uint64_t view_hash = 0;
        std::uint64_t cosine_hash = 0;

        friend bool operator==(const CropBand&, const CropBand&) = default;
    };
    std::array<CropBand, 4> bands{};
    // The image's own pixel size, upright, from the decode that made the
    // look: its resolution is known without reading its header again.
    ImageDimensions size{};
    // Width over height of the kept part, in the image's own pixels.
    float aspect = 0;
    // The part of the image's area that is kept.
    float kept_share = 1;
    // The kept part's mean colour as Rec. 709 blue- and red-difference
    // chroma, in 8-bit levels: 0 for grey.
    float chroma_blue = 0;
    float chroma_red = 0;
    // The mean strength of colour (chroma magnitude) over the cells of the
    // colour layout, and the largest of any pixel of the kept view: that is
    // near 0 only for a grey picture, however small its coloured part.
    float colourfulness = 0;
    float strongest_colour = 0;
    // The chroma of each cell of a 4 x 4 grid on the kept part, row by row,
    // blue then red, rounded to whole levels.
    std::array<std::int8_t, 2 * kLayoutSide * kLayoutSide> chroma_layout{};
    // The grey level of each cell of the same grid less their mean, in 32nds
    // of their standard deviation (so brightness and contrast leave it
    // alone), rounded and limited to 127 either way; 0 where the cells do
    // not vary. Ramps in two directions differ here, whatever their hashes.
    std::array<std::int8_t, kLayoutSide * kLayoutSide> grey_layout{};
    // A border was trimmed off.
    bool trimmed = false;
    // The kept part's 32 x 32 grey values vary by less than kFlatVariance:
    // the picture has no shape to compare (a flat picture, or a frame
    // around one flat patch).
    bool flat = false;

    friend bool operator==(const ImageLook&, const ImageLook&) = default;
};

// The variance, in squared 8-bit grey levels, below which a picture is flat.
inline constexpr double kFlatVariance = 1.0;

struct ImageFingerprint {
    std::uint64_t difference_hash = 0;
    ImageLook look;
};

// The look of the image at position `index` of a list (of scanned files, or
// of the file nodes made from them).
struct IndexedLook {
    std::size_t index = 0;
    ImageLook look;

    friend bool operator==(const IndexedLook&, const IndexedLook&) = default;
};

// The difference hash (as perceptual_hash_image, which returns this hash)
// and the look of the image, from one decode. Failures as for
// perceptual_hash_image.
std::expected<ImageFingerprint, FingerprintError> fingerprint_image(
    const std::filesystem::path& path);

// Width and height from the image's header alone, decoder chosen by the
// extension as above. Failure: `ImageDecode`.
std::expected<ImageDimensions, FingerprintError> image_dimensions(
    const std::filesystem::path& path);

// A small picture of an image for a person to look at.
struct ImageThumbnail {
    std::string png;              // the picture, encoded once as PNG
    ImageDimensions size;         // its size, upright
    ImageDimensions source_size;  // the image's own pixel size, upright
};

// The longest side of a thumbnail.
inline constexpr std::uint32_t kThumbnailBox = 320;

// The thumbnail of the image open on `fd`, which the caller opened itself
// (without following links) and found to be a regular file; the file is read
// through a duplicate of it, and `path` chooses the decoder by its extension
// (as perceptual_hash_image does) and names the image in errors. Decoded with
// the same decoders and limits as the difference hash (a JPEG at the
// smallest DCT scale that still covers the thumbnail), shrunk to fit
// kThumbnailBox x kThumbnailBox with its aspect kept (never enlarged), laid
// over white where transparent, and turned upright by the EXIF orientation
// the file records (JPEG, PNG, WebP, TIFF). Every failure is `ImageDecode`.
std::expected<ImageThumbnail, FingerprintError> image_thumbnail(const std::filesystem::path& path,
                                                                int fd);

// True when the extension, ASCII letters lower-cased, is jpg, jpeg, png, bmp,
// tif, tiff or webp; false without an extension or for one that is not UTF-8.
bool is_supported_image_path(paths::PathView path);

// The stored form of a difference hash: exactly 16 lower-case hex digits,
// most significant first, zero-padded.
std::string format_perceptual_hash(std::uint64_t hash);

// The stored form read back: 1 to 16 hex digits of either case; none for any
// other text.
std::optional<std::uint64_t> parse_perceptual_hash(std::string_view text);

}  // namespace zorvin::fingerprint
