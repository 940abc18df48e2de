/*
 * Builds decode errors from a kind and the few values its message needs, leaving the wording until
 * message() is called. The factories go through sized for a width and height, through counted for
 * a single number, or straight to the constructor with a text or nothing. Fields a kind does not
 * use keep their defaults, so equality depends on the kind and its own details. A new kind
 * therefore needs a factory and a case in message().
 */
#include "image_decode_error.hpp"

namespace zorvin::fingerprint::detail {
namespace {

std::string size_text(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

// The constructor takes just a kind and a text, so the sizes are filled in afterwards; text_ stays
// empty and value_ stays 0.
ImageDecodeError ImageDecodeError::sized(Kind kind, std::uint64_t width, std::uint64_t height) {
    ImageDecodeError error(kind);
    error.width_ = width;
    error.height_ = height;
    return error;
}

// One field serves byte counts, header sizes, compression codes and bit depths, so value_ has a
// meaning only together with the kind.
ImageDecodeError ImageDecodeError::counted(Kind kind, std::uint64_t value) {
    ImageDecodeError error(kind);
    error.value_ = value;
    return error;
}

ImageDecodeError ImageDecodeError::unsupported_format() {
    return ImageDecodeError(Kind::UnsupportedFormat);
}

// message() returns this text with nothing added, so it has to make sense by itself.
ImageDecodeError ImageDecodeError::unreadable(std::string system_text) {
    return ImageDecodeError(Kind::Unreadable, std::move(system_text));
}

// Carries the file's actual size, not the limit it went over.
ImageDecodeError ImageDecodeError::file_too_large(std::uint64_t bytes) {
    return counted(Kind::FileTooLarge, bytes);
}

// One zero side is enough for this error; both are kept so the message shows which, as in
// "(0x480)".
ImageDecodeError ImageDecodeError::no_pixels(std::uint64_t width, std::uint64_t height) {
    return sized(Kind::NoPixels, width, height);
}

// The pixel count decides here: 20000 x 20000 is 400,000,000, above the limit of 2^28 =
// 268,435,456.
ImageDecodeError ImageDecodeError::too_many_pixels(std::uint64_t width, std::uint64_t height) {
    return sized(Kind::TooManyPixels, width, height);
}

// In check_limits the width alone decides this; the height is carried to identify the image in the
// message.
ImageDecodeError ImageDecodeError::row_too_large(std::uint64_t width, std::uint64_t height) {
    return sized(Kind::RowTooLarge, width, height);
}

// Holds the same fields as too_many_pixels, so the kind is what tells the two apart, in
// comparisons and in the message's last words.
ImageDecodeError ImageDecodeError::frame_too_large(std::uint64_t width, std::uint64_t height) {
    return sized(Kind::FrameTooLarge, width, height);
}

// Carries no text, so making the error needs no string storage just when memory has run out.
ImageDecodeError ImageDecodeError::out_of_memory() {
    return ImageDecodeError(Kind::OutOfMemory);
}

ImageDecodeError ImageDecodeError::thrown(std::string what) {
    return ImageDecodeError(Kind::Thrown, std::move(what));
}

// Worded like Thrown, by its text alone, but the separate kind keeps a library's report unequal to
// an exception with the same text.
ImageDecodeError ImageDecodeError::library(std::string message) {
    return ImageDecodeError(Kind::Library, std::move(message));
}

ImageDecodeError ImageDecodeError::png_reader_setup() {
    return ImageDecodeError(Kind::PngReaderSetup);
}

ImageDecodeError ImageDecodeError::png_encoder_setup() {
    return ImageDecodeError(Kind::PngEncoderSetup);
}

ImageDecodeError ImageDecodeError::webp_version() {
    return ImageDecodeError(Kind::WebpVersion);
}

ImageDecodeError ImageDecodeError::tiff_options_setup() {
    return ImageDecodeError(Kind::TiffOptionsSetup);
}

ImageDecodeError ImageDecodeError::tiff_unopenable() {
    return ImageDecodeError(Kind::TiffUnopenable);
}

ImageDecodeError ImageDecodeError::tiff_no_dimensions() {
    return ImageDecodeError(Kind::TiffNoDimensions);
}

ImageDecodeError ImageDecodeError::tiff_undecodable() {
    return ImageDecodeError(Kind::TiffUndecodable);
}

ImageDecodeError ImageDecodeError::not_bmp() {
    return ImageDecodeError(Kind::NotBmp);
}

ImageDecodeError ImageDecodeError::bmp_header_size(std::uint64_t size) {
    return counted(Kind::BmpHeaderSize, size);
}

ImageDecodeError ImageDecodeError::bmp_dimensions() {
    return ImageDecodeError(Kind::BmpDimensions);
}

ImageDecodeError ImageDecodeError::bmp_compression(std::uint64_t compression) {
    return counted(Kind::BmpCompression, compression);
}

ImageDecodeError ImageDecodeError::bmp_bit_depth(std::uint64_t bits) {
    return counted(Kind::BmpBitDepth, bits);
}

// The part lands in the middle of a sentence, so pass a bare noun: "palette" gives "BMP palette
// ends early".
ImageDecodeError ImageDecodeError::bmp_truncated(std::string part) {
    return ImageDecodeError(Kind::BmpTruncated, std::move(part));
}

ImageDecodeError ImageDecodeError::bmp_data_offset() {
    return ImageDecodeError(Kind::BmpDataOffset);
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// kind added without a message.
std::string ImageDecodeError::message() const {
    switch (kind_) {
        case Kind::UnsupportedFormat:
            return "the image format could not be determined";
        case Kind::Unreadable:
        case Kind::Thrown:
        case Kind::Library:
            return text_;
        case Kind::FileTooLarge:
            return "file of " + std::to_string(value_) + " bytes exceeds the memory limit";
        case Kind::NoPixels:
            return "image has no pixels (" + size_text(width_, height_) + ")";
        case Kind::TooManyPixels:
            return "image of " + size_text(width_, height_) + " pixels exceeds the pixel limit";
        case Kind::RowTooLarge:
            return "a row of the " + size_text(width_, height_) + " image exceeds the memory limit";
        case Kind::FrameTooLarge:
            return "image of " + size_text(width_, height_) + " pixels exceeds the memory limit";
        case Kind::OutOfMemory:
            return "out of memory";
        case Kind::PngReaderSetup:
            return "cannot create a PNG reader";
        case Kind::PngEncoderSetup:
            return "cannot create the PNG encoder";
        case Kind::WebpVersion:
            return "incompatible libwebp version";
        case Kind::TiffOptionsSetup:
            return "cannot create TIFF options";
        case Kind::TiffUnopenable:
            return "cannot open TIFF file";
        case Kind::TiffNoDimensions:
            return "TIFF image without dimensions";
        case Kind::TiffUndecodable:
            return "cannot decode TIFF image";
        case Kind::NotBmp:
            return "not a BMP file";
        case Kind::BmpHeaderSize:
            return "unsupported BMP header size " + std::to_string(value_);
        case Kind::BmpDimensions:
            return "invalid BMP dimensions";
        case Kind::BmpCompression:
            return "unsupported BMP compression " + std::to_string(value_);
        case Kind::BmpBitDepth:
            return "unsupported BMP bit depth " + std::to_string(value_);
        case Kind::BmpTruncated:
            return "BMP " + text_ + " ends early";
        case Kind::BmpDataOffset:
            return "BMP pixel data offset past the end";
    }
    // Reached only if kind_ holds a value outside the enumeration; it gives that path a return
    // value too.
    return text_;
}

}  // namespace zorvin::fingerprint::detail
