// The front end's files, embedded in the executable Brotli-compressed and keyed
// by URL path, and what the shell needs to serve one of them.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zorvin::desktop {

struct EmbeddedAsset {
    std::string_view path;                  // "/index.html", "/assets/index-….js"
    std::span<const unsigned char> brotli;  // the stored bytes
    std::size_t plain_size;                 // the file's size before compression
};

/// The table generated at build time from the front end's build folder
/// (cmake/embed-assets.mjs compresses each file); lives for the whole process.
std::span<const EmbeddedAsset> embedded_assets();

/// Exact lookup by path; null when the page asks for a path the set does not hold.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

/// The plain bytes of a Brotli stream, or a message when the stream is damaged.
std::expected<std::string, std::string> decompress(std::span<const unsigned char> brotli,
                                                   std::size_t plain_size);

/// The media type served for a path, chosen by its extension (scripts as text/javascript).
std::string_view media_type(std::string_view path);

}  // namespace zorvin::desktop
