// Small images written with the same libraries the decoders use (BMP by
// hand), for the fingerprint tests and benchmark.
#pragma once

// jpeglib.h needs FILE and size_t declared first.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvin::testing {

// Builds small pixel images in memory and turns them into JPEG, PNG, WebP, TIFF and BMP files, so
// that what a decoder returns can be held against known pixels. An image comes from grey_image or
// tinted_image and goes to a write function of the wanted format. For orientation cases, the
// encoded bytes are passed on to a function that splices in the block made by exif_tiff, counting
// on the fixed layout at the start of each format. Nothing is shared between calls. The pixel
// vector must match width * height, because the dimensions drive the reads.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;  // rows from the top, 3 bytes per pixel
};

// An image whose pixel (x, y) is the grey value shade(x, y).
inline RgbImage grey_image(std::uint32_t width, std::uint32_t height,
                           const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& shade) {
    // Widening to size_t first keeps the product out of 32-bit arithmetic. Pixel (x, y) starts at
    // (y * width + x) * 3, so in an image 4 wide pixel (1, 2) starts at byte 27.
    RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                image.rgb[(std::size_t{y} * width + x) * 3 + c] = shade(x, y);
    return image;
}

// With `grey` the file has one component, copied from the red channel without any luminance
// formula, so it suits images whose three channels are equal.
inline void write_jpeg(const std::filesystem::path& path, const RgbImage& image, bool grey = false,
                       int quality = 95) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot create " + path.string());
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it. The standard one ends the program on a fatal error instead of throwing.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = image.width;
    info.image_height = image.height;
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so they come after it, and they reset the
    // quantization tables, so the quality comes after them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> line(std::size_t{image.width} * 3);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (info.next_scanline < info.image_height) {
        // The source keeps 3 bytes per pixel even for grey output; then only the first `width`
        // bytes of the line are filled and read.
        const std::uint8_t* row = &image.rgb[std::size_t{info.next_scanline} * image.width * 3];
        for (std::uint32_t x = 0; x < image.width; ++x) {
            if (grey)
                line[x] = row[3 * x];
            else
                std::copy_n(row + 3 * x, 3, &line[3 * x]);
        }
        JSAMPROW rows[1] = {line.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Finishing writes out the buffered data and the end marker, so it must come before fclose.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

inline void write_png(const std::filesystem::path& path, const RgbImage& image) {
    png_image out{};
    // libpng's simplified API rejects a structure without this version; the fields not set here
    // must be zero, as the initializer leaves them.
    out.version = PNG_IMAGE_VERSION;
    out.width = image.width;
    out.height = image.height;
    out.format = PNG_FORMAT_RGB;
    // The zeros mean no conversion to 8 bits and a row stride worked out from the width, that is,
    // rows without padding.
    if (!png_image_write_to_file(&out, path.c_str(), 0, image.rgb.data(), 0, nullptr))
        throw std::runtime_error(out.message);
}

// Straight (not premultiplied) alpha, 4 bytes per pixel, rows from the top.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// An image of one colour whose pixel (x, y) has the opacity alpha(x, y).
inline RgbaImage tinted_image(
    std::uint32_t width, std::uint32_t height, std::uint8_t colour,
    const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& alpha) {
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &image.rgba[(std::size_t{y} * width + x) * 4];
            // The colour is written even where the opacity is 0, so the picture's variation lies
            // in the alpha channel alone.
            p[0] = p[1] = p[2] = colour;
            p[3] = alpha(x, y);
        }
    return image;
}

// `grey` keeps the first colour channel and the alpha only.
inline void write_png_alpha(const std::filesystem::path& path, const RgbaImage& image,
                            bool grey = false) {
    png_image out{};
    out.version = PNG_IMAGE_VERSION;
    out.width = image.width;
    out.height = image.height;
    out.format = grey ? PNG_FORMAT_GA : PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels;
    // Repacks to the layout named by the format: with `grey`, the pixel 10 10 10 128 becomes 10
    // 128.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        if (grey)
            pixels.insert(pixels.end(), {image.rgba[i], image.rgba[i + 3]});
        else
            pixels.insert(pixels.end(), image.rgba.begin() + i, image.rgba.begin() + i + 4);
    }
    if (!png_image_write_to_file(&out, path.c_str(), 0, pixels.data(), 0, nullptr))
        throw std::runtime_error(out.message);
}

// The lossless encoder still may change the colour under fully transparent pixels, since the
// simple API does not ask for exact values there; visible pixels and alpha come back unchanged.
inline void write_webp_alpha(const std::filesystem::path& path, const RgbaImage& image,
                             bool lossy = false) {
    std::uint8_t* encoded = nullptr;
    const int w = static_cast<int>(image.width);
    const int h = static_cast<int>(image.height);
    const std::size_t size = lossy
                                 ? WebPEncodeRGBA(image.rgba.data(), w, h, w * 4, 90, &encoded)
                                 : WebPEncodeLosslessRGBA(image.rgba.data(), w, h, w * 4, &encoded);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the function returns.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(encoded), size);
    // libwebp allocated the buffer, so its own function has to release it.
    WebPFree(encoded);
}

// Unassociated alpha, strips of 8 rows.
inline void write_tiff_alpha(const std::filesystem::path& path, const RgbaImage& image) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr)
        throw std::runtime_error("cannot create " + path.string());
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    // Three colour samples are implied by RGB; this declares the fourth as alpha that the colours
    // were not multiplied by, which matches RgbaImage.
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
    std::vector<std::uint8_t> line(std::size_t{image.width} * 4);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        // The row is copied because libtiff takes a non-const buffer and may alter it while
        // encoding.
        std::copy_n(&image.rgba[std::size_t{y} * image.width * 4], line.size(), line.begin());
        TIFFWriteScanline(tiff, line.data(), y, 0);
    }
    TIFFClose(tiff);
}

// Lossless, so a decoder should give back exactly the pixels of `image`.
inline void write_webp(const std::filesystem::path& path, const RgbImage& image) {
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeLosslessRGB(image.rgb.data(), static_cast<int>(image.width),
                                                   static_cast<int>(image.height),
                                                   static_cast<int>(image.width * 3), &encoded);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(encoded), size);
    WebPFree(encoded);
}

// How a TIFF is laid out: strips of some rows or 16 x 16 tiles, rows stored
// from the top or (bottom-left orientation) from the bottom.
struct TiffLayout {
    // Read only when `tiled` is false.
    std::uint32_t rows_per_strip = 8;
    bool tiled = false;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
};

inline void write_tiff(const std::filesystem::path& path, const RgbImage& image,
                       const TiffLayout& layout = {}) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr)
        throw std::runtime_error("cannot create " + path.string());
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.orientation);
    // Only the bottom-left orientation reorders rows. Another value is recorded in the tag while
    // the pixels are still stored from the top.
    const bool bottom_up = layout.orientation == ORIENTATION_BOTLEFT;
    const auto stored_row = [&](std::uint32_t r) {
        // Maps a stored row to its image row: at height 10, bottom-up, stored row 0 is image row
        // 9.
        return &image.rgb[std::size_t{bottom_up ? image.height - 1 - r : r} * image.width * 3];
    };
    if (!layout.tiled) {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rows_per_strip);
        std::vector<std::uint8_t> line(std::size_t{image.width} * 3);
        for (std::uint32_t r = 0; r < image.height; ++r) {
            std::copy_n(stored_row(r), line.size(), line.begin());
            TIFFWriteScanline(tiff, line.data(), r, 0);
        }
    } else {
        // TIFF wants tile sides that are multiples of 16.
        constexpr std::uint32_t kTile = 16;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, kTile);
        std::vector<std::uint8_t> tile(kTile * kTile * 3);
        for (std::uint32_t ty = 0; ty < image.height; ty += kTile)
            for (std::uint32_t tx = 0; tx < image.width; tx += kTile) {
                // Tiles at the right and bottom edges are written whole, so the part outside the
                // image must not keep pixels of the previous tile. At width 20 the second tile
                // gets columns 16 to 19 and 12 columns of zeros.
                std::fill(tile.begin(), tile.end(), 0);
                for (std::uint32_t r = ty; r < std::min(ty + kTile, image.height); ++r)
                    for (std::uint32_t c = tx; c < std::min(tx + kTile, image.width); ++c)
                        std::copy_n(stored_row(r) + 3 * c, 3,
                                    &tile[((r - ty) * kTile + (c - tx)) * 3]);
                TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0);
            }
    }
    TIFFClose(tiff);
}

// Appends the low `bytes` bytes of `value`, lowest first: 0x1234 in 2 bytes gives 34 12. `bytes`
// may be at most 4, the width of the value.
inline void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// A BMP with a 40-byte header: 24 bits bottom-up, or 8-bit grey palette
// top-down (the palette index is the red value).
inline std::string bmp_bytes(const RgbImage& image, int bits) {
    const std::uint32_t palette_bytes = bits == 8 ? 256 * 4 : 0;
    // BMP rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, and (120 +
    // 31) / 32 * 4 gives 16.
    const std::uint32_t stride = (image.width * bits + 31) / 32 * 4;
    // Where the pixels start: 54 without a palette, 1078 with one.
    const std::uint32_t offset = 14 + 40 + palette_bytes;
    std::string out = "BM";
    put_le(out, offset + stride * image.height, 4);
    put_le(out, 0, 4);
    put_le(out, offset, 4);
    put_le(out, 40, 4);
    put_le(out, image.width, 4);
    // A negative height marks the rows as stored from the top; it is written as its two's
    // complement bits.
    put_le(out, bits == 8 ? -static_cast<std::int32_t>(image.height) : image.height, 4);
    put_le(out, 1, 2);
    put_le(out, bits, 2);
    // Compression, image size, the two resolutions and the two colour counts. Zero means
    // uncompressed and, for 8 bits, a full palette of 256.
    for (int i = 0; i < 6; ++i)
        put_le(out, 0, 4);
    // Entry i repeats i in blue, green and red with a zero fourth byte, so an index equals its
    // grey value.
    for (std::uint32_t i = 0; i < palette_bytes / 4; ++i)
        put_le(out, i * 0x010101u, 4);
    for (std::uint32_t i = 0; i < image.height; ++i) {
        // The row order has to agree with the sign of the height above.
        const std::uint32_t y = bits == 8 ? i : image.height - 1 - i;
        std::string row;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* p = &image.rgb[(std::size_t{y} * image.width + x) * 3];
            // An index takes one byte; a 24-bit pixel is stored blue, green, red.
            if (bits == 8)
                row.push_back(static_cast<char>(p[0]));
            else
                row += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
        }
        row.resize(stride, '\0');
        out += row;
    }
    return out;
}

// An EXIF block, a TIFF structure of one entry recording `orientation`, in
// either byte order.
inline std::string exif_tiff(std::uint16_t orientation, bool big_endian = false) {
    // For 42 in 2 bytes the shifts are 8 then 0 when big-endian, giving 00 2A, and 0 then 8
    // otherwise.
    auto put = [big_endian](std::string& out, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = 8 * (big_endian ? bytes - 1 - i : i);
            out.push_back(static_cast<char>(value >> shift));
        }
    };
    std::string tiff = big_endian ? "MM" : "II";
    put(tiff, 42, 2);
    put(tiff, 8, 4);  // the first directory follows the header
    put(tiff, 1, 2);  // one entry:
    put(tiff, 0x0112, 2);
    put(tiff, 3, 2);  // SHORT
    put(tiff, 1, 4);  // one value
    put(tiff, orientation, 2);
    // The value field is 4 bytes wide and a SHORT sits at its start in both byte orders, so the
    // filler follows it.
    put(tiff, 0, 2);
    put(tiff, 0, 4);  // no next directory
    return tiff;
}

// A JPEG's bytes with an EXIF segment recording `orientation` put right
// after the start marker, in either byte order.
inline std::string with_exif_orientation(const std::string& jpeg, std::uint16_t orientation,
                                         bool big_endian = false) {
    // The explicit length keeps the two zero bytes, at which a plain C string would end.
    const std::string body = std::string("Exif\0\0", 6) + exif_tiff(orientation, big_endian);
    // A segment's length counts its own two bytes but not the marker: 6 + 26 + 2 = 34. It is
    // big-endian whatever the order inside the EXIF block.
    const std::size_t length = body.size() + 2;
    std::string segment = "\xFF\xE1";
    segment.push_back(static_cast<char>(length >> 8));
    segment.push_back(static_cast<char>(length & 0xFF));
    return jpeg.substr(0, 2) + segment + body + jpeg.substr(2);
}

// The CRC-32 that PNG uses, bit by bit. The subtraction yields all ones when the low bit is set
// and zero otherwise, which applies the polynomial without a branch.
inline std::uint32_t png_crc(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// A PNG's bytes with an eXIf chunk recording `orientation` put right after
// the header chunk.
inline std::string png_with_exif_orientation(const std::string& png, std::uint16_t orientation) {
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    // The chunk type is part of the body because the CRC covers it; the length field does not
    // count it, hence the minus 4.
    const std::string body = "eXIf" + exif_tiff(orientation, true);
    const std::string chunk =
        be32(static_cast<std::uint32_t>(body.size() - 4)) + body + be32(png_crc(body));
    // Signature, then the header chunk's length and type, its data and its CRC: 33 bytes.
    const std::size_t after_header = 8 + 8 + 13 + 4;
    return png.substr(0, after_header) + chunk + png.substr(after_header);
}

// A simple (VP8 or VP8L) WebP's bytes of a width x height image made an
// extended one with an EXIF chunk recording `orientation`.
inline std::string webp_with_exif_orientation(const std::string& webp, std::uint32_t width,
                                              std::uint32_t height, std::uint16_t orientation) {
    auto le = [](std::uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
        return out;
    };
    // The size field holds the unpadded length; data of odd length is followed by one zero byte
    // that is not counted.
    auto chunk = [&](const std::string& kind, const std::string& data) {
        return kind + le(static_cast<std::uint32_t>(data.size()), 4) + data +
               (data.size() % 2 ? std::string(1, '\0') : std::string());
    };
    // The flag byte announces the EXIF chunk. Width and height are stored less one in 24 bits, so
    // 64 becomes 3F 00 00 and neither may be 0.
    const std::string vp8x =
        std::string{'\x08', '\0', '\0', '\0'} + le(width - 1, 3) + le(height - 1, 3);
    // Dropping 12 bytes removes the old RIFF header and keeps the image chunk; VP8X must come
    // first.
    const std::string body =
        "WEBP" + chunk("VP8X", vp8x) + webp.substr(12) + chunk("EXIF", exif_tiff(orientation));
    // The RIFF size counts all that follows it, "WEBP" included.
    return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

inline void write_bmp(const std::filesystem::path& path, const RgbImage& image, int bits = 24) {
    const std::string bytes = bmp_bytes(image, bits);
    std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
}

// 32 bits with bit masks in a 56-byte header, alpha among them; bottom-up.
inline void write_bmp_alpha(const std::filesystem::path& path, const RgbaImage& image) {
    const std::uint32_t offset = 14 + 56;
    std::string out = "BM";
    // At 4 bytes per pixel each row is already a multiple of 4, so no padding enters the size.
    put_le(out, offset + image.width * 4 * image.height, 4);
    put_le(out, 0, 4);
    put_le(out, offset, 4);
    put_le(out, 56, 4);
    put_le(out, image.width, 4);
    put_le(out, image.height, 4);
    put_le(out, 1, 2);
    put_le(out, 32, 2);
    put_le(out, 3, 4);  // bit fields
    for (int i = 0; i < 5; ++i)
        put_le(out, 0, 4);
    // Masks for red, green, blue and alpha. Read as a little-endian number, the bytes blue, green,
    // red, alpha written below fit them.
    for (std::uint32_t mask : {0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0xff000000u})
        put_le(out, mask, 4);
    for (std::uint32_t i = 0; i < image.height; ++i) {
        const std::uint32_t y = image.height - 1 - i;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* p = &image.rgba[(std::size_t{y} * image.width + x) * 4];
            out += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0]),
                    static_cast<char>(p[3])};
        }
    }
    std::ofstream(path, std::ios::binary).write(out.data(), out.size());
}

}  // namespace zorvin::testing
