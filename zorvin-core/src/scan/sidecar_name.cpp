/*
 * Tells from the file name alone whether a path is a transcript sidecar, ignoring ASCII case; a
 * missing or non-UTF-8 name never matches.
 */
#include "zorvin/scan/sidecar_name.hpp"

#include <optional>
#include <string>

#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::sidecar_name {

bool is_transcript_sidecar_path(const std::filesystem::path& path) {
    const std::optional<std::string> name = paths::file_name(path);
    if (!name || !text::is_valid_utf8(*name))
        return false;
    return text::ascii_lower(*name).ends_with(kTranscriptSuffix);
}

}  // namespace zorvin::sidecar_name
