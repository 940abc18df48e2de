/*
 * Finds a media type by running through a constant table from the top, judging by the extension
 * alone and not by the file's contents.
 */
#include "scanner/media_type.hpp"

#include <array>
#include <utility>

namespace zorvin::scanner::detail {

std::string_view media_type_for(const std::optional<std::string>& extension) {
    // Extensions are stored in lower case without the dot. The size is written out, so a new row
    // means raising it: too small does not compile, too large leaves empty pairs at the end. The
    // rows view string literals, so the returned type stays valid for the whole run.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 36> kTable{{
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
    // A missing or empty extension goes straight to the fallback at the end.
    if (extension && !extension->empty()) {
        for (const auto& [ext, type] : kTable) {
            if (ext == *extension) {
                return type;
            }
        }
    }
    return "application/octet-stream";
}

}  // namespace zorvin::scanner::detail
