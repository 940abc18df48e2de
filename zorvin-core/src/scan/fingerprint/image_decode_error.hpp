// Why an image could not be decoded, measured or made into a thumbnail: the
// file, its size against the limits, the decoding library's own report, or
// what one format's header says. FingerprintError carries the message as the
// image's error.
//
// Plain value; thread-safe to copy and read.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace zorvin::fingerprint::detail {

class ImageDecodeError {
  public:
    enum class Kind {
        // Any image.
        UnsupportedFormat,
        Unreadable,
        FileTooLarge,
        NoPixels,
        TooManyPixels,
        RowTooLarge,
        FrameTooLarge,
        OutOfMemory,
        Thrown,
        Library,
        // One library's setup, or its failure without a message of its own.
        PngReaderSetup,
        PngEncoderSetup,
        WebpVersion,
        TiffOptionsSetup,
        TiffUnopenable,
        TiffNoDimensions,
        TiffUndecodable,
        // Our own BMP reader.
        NotBmp,
        BmpHeaderSize,
        BmpDimensions,
        BmpCompression,
        BmpBitDepth,
        BmpTruncated,
        BmpDataOffset,
    };

    // "the image format could not be determined".
    static ImageDecodeError unsupported_format();
    // The system's text, or "not a regular file".
    static ImageDecodeError unreadable(std::string system_text);
    // "file of {bytes} bytes exceeds the memory limit".
    static ImageDecodeError file_too_large(std::uint64_t bytes);
    // "image has no pixels ({width}x{height})".
    static ImageDecodeError no_pixels(std::uint64_t width, std::uint64_t height);
    // "image of {width}x{height} pixels exceeds the pixel limit".
    static ImageDecodeError too_many_pixels(std::uint64_t width, std::uint64_t height);
    // "a row of the {width}x{height} image exceeds the memory limit".
    static ImageDecodeError row_too_large(std::uint64_t width, std::uint64_t height);
    // "image of {width}x{height} pixels exceeds the memory limit".
    static ImageDecodeError frame_too_large(std::uint64_t width, std::uint64_t height);
    // "out of memory".
    static ImageDecodeError out_of_memory();
    // What a library threw: the exception's own text.
    static ImageDecodeError thrown(std::string what);
    // The decoding or encoding library's own message.
    static ImageDecodeError library(std::string message);
    // "cannot create a PNG reader".
    static ImageDecodeError png_reader_setup();
    // "cannot create the PNG encoder".
    static ImageDecodeError png_encoder_setup();
    // "incompatible libwebp version".
    static ImageDecodeError webp_version();
    // "cannot create TIFF options".
    static ImageDecodeError tiff_options_setup();
    // "cannot open TIFF file".
    static ImageDecodeError tiff_unopenable();
    // "TIFF image without dimensions".
    static ImageDecodeError tiff_no_dimensions();
    // "cannot decode TIFF image".
    static ImageDecodeError tiff_undecodable();
    // "not a BMP file".
    static ImageDecodeError not_bmp();
    // "unsupported BMP header size {size}".
    static ImageDecodeError bmp_header_size(std::uint64_t size);
    // "invalid BMP dimensions".
    static ImageDecodeError bmp_dimensions();
    // "unsupported BMP compression {compression}".
    static ImageDecodeError bmp_compression(std::uint64_t compression);
    // "unsupported BMP bit depth {bits}".
    static ImageDecodeError bmp_bit_depth(std::uint64_t bits);
    // "BMP {part} ends early", the part "header", "bit masks", "palette" or
    // "pixel data".
    static ImageDecodeError bmp_truncated(std::string part);
    // "BMP pixel data offset past the end".
    static ImageDecodeError bmp_data_offset();

    Kind kind() const { return kind_; }
    // The system's, library's or exception's text, or the BMP part; else empty.
    const std::string& text() const { return text_; }
    // The image's width and height for the size kinds; else 0.
    std::uint64_t width() const { return width_; }
    std::uint64_t height() const { return height_; }
    // The file's bytes, or the BMP header's size, compression or bit depth; else 0.
    std::uint64_t value() const { return value_; }
    std::string message() const;

    friend bool operator==(const ImageDecodeError&, const ImageDecodeError&) = default;

  private:
    explicit ImageDecodeError(Kind kind, std::string text = {})
        : kind_(kind), text_(std::move(text)) {}
    static ImageDecodeError sized(Kind kind, std::uint64_t width, std::uint64_t height);
    static ImageDecodeError counted(Kind kind, std::uint64_t value);

    Kind kind_;
    std::string text_;
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    std::uint64_t value_ = 0;
};

}  // namespace zorvin::fingerprint::detail
