/*
 * Finds a media type by file extension and stores media type texts compactly. MediaTypeText keeps
 * a one-byte code for a type the table knows and a heap block, length first, for other text.
 * assign picks the form, view reads it back, and take and release pass on or free the block.
 */
#include "zorvin/graph/media_type.hpp"

#include <array>
#include <cstring>
#include <utility>

namespace zorvin {
namespace {

constexpr std::string_view kUnknownType = "application/octet-stream";

constexpr std::array<std::pair<std::string_view, std::string_view>, 36> kByExtension{{
    {"rs", "text/x-rust"},
    {"py", "text/x-python"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"ts", "text/typescript"},
    {"tsx", "text/typescript"},
    {"md", "text/markdown"},
    {"txt", "text/plain"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"toml", "application/toml"},
    {"yml", "application/yaml"},
    {"yaml", "application/yaml"},
    {"db", "application/x-sqlite3"},
    {"sqlite", "application/x-sqlite3"},
    {"sqlite3", "application/x-sqlite3"},
    {"gz", "application/gzip"},
    {"tgz", "application/gzip"},
    {"zip", "application/zip"},
    {"tar", "application/x-tar"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"avi", "video/x-msvideo"},
    {"mkv", "video/x-matroska"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"flac", "audio/flac"},
}};

// A known type's code is one more than the place of the table's first entry
// naming it; the type of no entry comes after them all.
constexpr unsigned char kUnknownTypeCode = kByExtension.size() + 1;

unsigned char known_code(std::string_view text) {
    if (text == kUnknownType)
        return kUnknownTypeCode;
    // The first match wins, so a type has one code however many extensions name it:
    // "text/javascript" stands at places 2 and 3 and gets code 3. 0 is left to mean that the type
    // is not known.
    for (std::size_t i = 0; i < kByExtension.size(); ++i)
        if (kByExtension[i].second == text)
            return static_cast<unsigned char>(i + 1);
    return 0;
}

}  // namespace

namespace media_type {

std::string_view for_extension(const std::optional<std::string>& extension) {
    // The match is exact: the extension comes without its dot and in lower case, so "JPG" gets the
    // unknown type.
    if (extension && !extension->empty())
        for (const auto& [ext, type] : kByExtension)
            if (ext == *extension)
                return type;
    return kUnknownType;
}

}  // namespace media_type

std::string_view MediaTypeText::view() const noexcept {
    if (code_ == kEmpty)
        return {};
    if (code_ == kUnknownTypeCode)
        return kUnknownType;
    if (code_ != kOnHeap)
        return kByExtension[code_ - 1].second;
    // A view made here points into the block and ends with it, while the views returned above are
    // of constants.
    const char* block = heap_block();
    std::size_t length;
    std::memcpy(&length, block, sizeof length);
    return {block + sizeof length, length};
}

void MediaTypeText::assign(std::string_view text) {
    if (text.empty()) {
        code_ = kEmpty;
        return;
    }
    if (const unsigned char code = known_code(text)) {
        code_ = code;
        return;
    }
    // The length goes through memcpy, as does the pointer into heap_, so neither needs an aligned
    // place. A block already held is not freed here, so release() has to come first. code_ is set
    // last: if new throws, the object is unchanged.
    const std::size_t length = text.size();
    char* block = new char[sizeof length + length];
    std::memcpy(block, &length, sizeof length);
    std::memcpy(block + sizeof length, text.data(), length);
    std::memcpy(heap_, &block, sizeof block);
    code_ = kOnHeap;
}

void MediaTypeText::take(MediaTypeText& other) noexcept {
    // Only the pointer is copied, and `other` is left empty, so the block keeps one owner and is
    // freed once. As in assign, this object must hold no block of its own.
    if (other.code_ == kOnHeap)
        std::memcpy(heap_, other.heap_, sizeof heap_);
    code_ = std::exchange(other.code_, kEmpty);
}

void MediaTypeText::release() noexcept {
    if (code_ == kOnHeap)
        delete[] heap_block();
    code_ = kEmpty;
}

const char* MediaTypeText::heap_block() const noexcept {
    const char* block;
    std::memcpy(&block, heap_, sizeof block);
    return block;
}

}  // namespace zorvin
