/*
 * Names, reads and writes the sidecar that holds a transcript. The path functions derive where it
 * belongs, either beside the media or inside a requested folder, and touch no file contents.
 * read_sidecar checks size, encoding and structure in that order, and write_sidecar prepares the
 * folder and the full text before it replaces anything. Both report failures as a TranscriptError
 * that names the path wherever one is involved.
 */
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "transcript/limits.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/os_error.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/scan/sidecar_name.hpp"
#include "zorvin/transcript/transcript.hpp"

namespace zorvin::transcript {

// Fills in only source, tier and creation time; the caller adds language, segments and model hint.
TranscriptSidecar TranscriptSidecar::empty_for(const std::filesystem::path& media,
                                               TranscriptTier tier) {
    TranscriptSidecar sidecar;
    sidecar.source_path = paths::display(media);
    sidecar.tier = tier;
    sidecar.created_at = timefmt::now();
    return sidecar;
}

// Replaces the whole file name, extension included, with stem plus suffix. Media without a stem
// comes back unchanged, so the result is not always a sidecar name.
std::filesystem::path sidecar_path_for(const std::filesystem::path& media) {
    const std::optional<std::string> stem = paths::file_stem(media);
    if (!stem)
        return media;
    std::filesystem::path sidecar = media;
    sidecar.replace_filename(*stem + std::string(sidecar_name::kTranscriptSuffix));
    return sidecar;
}

// An existing folder means "put it in here under the usual name"; anything else, including a path
// that does not exist yet, is taken as the file itself.
std::filesystem::path resolve_transcript_out_path(const std::filesystem::path& media,
                                                  const std::filesystem::path& requested) {
    std::error_code ec;
    if (!std::filesystem::is_directory(requested, ec))
        return requested;
    const std::optional<std::string> name = paths::file_name(sidecar_path_for(media));
    // The name "media" stands in when the media path has no last part to build on, as with "/".
    return requested /
           (name ? *name : std::string("media") + std::string(sidecar_name::kTranscriptSuffix));
}

std::expected<TranscriptSidecar, TranscriptError> read_sidecar(const std::filesystem::path& path) {
    auto bytes = fsops::read_regular(path, fsops::LinkRule::RefuseLast, kMaxReadBytes);
    if (!bytes)
        return std::unexpected(TranscriptError::sidecar_unreadable(path, bytes.error().os_text()));
    if (!text::is_valid_utf8(*bytes))
        return std::unexpected(TranscriptError::sidecar_unreadable(path, std::string(kNotUtf8)));
    auto sidecar = record::from_json<TranscriptSidecar>(*bytes);
    if (!sidecar)
        return std::unexpected(TranscriptError::sidecar_invalid(path, sidecar.error().message()));
    return std::move(*sidecar);
}

std::expected<void, TranscriptError> write_sidecar(const std::filesystem::path& path,
                                                   const TranscriptSidecar& sidecar) {
    // A bare file name has no folder to create. A folder that already exists is not an error for
    // create_directories.
    if (const auto parent = paths::parent(path); parent && !parent->empty()) {
        std::error_code ec;
        std::filesystem::create_directories(*parent, ec);
        if (ec)
            return std::unexpected(
                TranscriptError::sidecar_folder(*parent, os_error::describe(ec.value())));
    }
    // Only a sidecar may be replaced: a requested output that names the media
    // itself, or any other existing file, is left alone.
    if (fsops::exists_no_follow(path) && !sidecar_name::is_transcript_sidecar_path(path))
        return std::unexpected(TranscriptError::not_a_sidecar(path));
    // The text is built in full before the target is touched, so a sidecar that cannot be
    // serialized leaves the existing file alone.
    const auto text = record::to_json(sidecar, record::Style::Pretty);
    if (!text)
        return std::unexpected(TranscriptError::sidecar_unserializable(text.error().message()));
    if (auto written = fsops::atomic_replace(path, *text); !written)
        return std::unexpected(
            TranscriptError::sidecar_unwritable(path, written.error().os_text()));
    return {};
}

}  // namespace zorvin::transcript
