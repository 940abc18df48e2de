/*
 * Tells by its last component whether a path names a transcript sidecar, ignoring ASCII case; a
 * missing name or one that is not UTF-8 gives false.
 */
#include "zorvin/transcript.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "zorvin/paths.hpp"
#include "zorvin/text.hpp"

namespace zorvin::transcript {

bool is_transcript_sidecar_path(const std::filesystem::path& path) {
    constexpr std::string_view suffix = ".transcript.json";
    const std::optional<std::string> name = paths::file_name(path);
    if (!name || !text::is_valid_utf8(*name))
        return false;
    return text::ascii_lower(*name).ends_with(suffix);
}

}  // namespace zorvin::transcript
