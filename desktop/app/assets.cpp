/*
 * Finds an embedded file by its path, unpacks it and names its media type, as three independent
 * steps that share no state. A caller passes the found entry's bytes and plain size to the
 * unpacking, which checks one against the other.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace zorvin::desktop {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
    auto it = std::ranges::find(assets, path, &EmbeddedAsset::path);
    return it == assets.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> decompress(std::span<const unsigned char> brotli,
                                                   std::size_t plain_size) {
    std::string plain(plain_size, '\0');
    // In and out: the room available going in, the bytes written coming out. A stream that unpacks
    // to fewer bytes than recorded is refused too.
    std::size_t decoded = plain.size();
    auto* out = reinterpret_cast<std::uint8_t*>(plain.data());
    if (BrotliDecoderDecompress(brotli.size(), brotli.data(), &decoded, out) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != plain_size) {
        return std::unexpected("embedded asset is damaged");
    }
    return plain;
}

std::string_view media_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain"},
    }};
    // Matching is by exact, case-sensitive ending: "/a.json" does not end with ".js", so the order
    // of these two does not matter.
    for (const auto& [extension, type] : types) {
        if (path.ends_with(extension))
            return type;
    }
    return "application/octet-stream";
}

}  // namespace zorvin::desktop
