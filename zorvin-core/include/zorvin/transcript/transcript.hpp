// Transcripts of audio and video kept as JSON sidecars beside the media: the
// sidecar record, the naming rules of sidecar files, and reading and writing
// one. A sidecar is an index over the media and never replaces it.
//
// Failures are TranscriptError values (zorvin/transcript/transcript_error.hpp).
// Plain values and free functions; safe from any thread, with no locking of
// the files they name.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvin/base/record.hpp"
#include "zorvin/base/timefmt.hpp"
#include "zorvin/transcript/transcript_error.hpp"

namespace zorvin::transcript {

// How a transcript is (or would be) produced. Every sidecar the system writes
// is Local; Api is vocabulary only.
enum class TranscriptTier { Off, Local, Api };

struct TranscriptSegment {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string text;

    friend bool operator==(const TranscriptSegment&, const TranscriptSegment&) = default;
};

struct TranscriptSidecar {
    std::uint32_t version = 1;
    std::string source_path;
    TranscriptTier tier = TranscriptTier::Off;
    // "{tool}:{shape label}" of the run that produced it.
    std::optional<std::string> model_hint;
    std::optional<std::string> language;
    std::vector<TranscriptSegment> segments;
    timefmt::UtcInstant created_at;
    std::optional<std::string> error;

    // Version 1, the media path as text (invalid UTF-8 replaced), no segments,
    // created now.
    static TranscriptSidecar empty_for(const std::filesystem::path& media, TranscriptTier tier);

    friend bool operator==(const TranscriptSidecar&, const TranscriptSidecar&) = default;
};

// The media path with the extension of its last component replaced by
// "transcript.json" (take.2.wav -> take.2.transcript.json; interview ->
// interview.transcript.json). A path without a file name comes back as it is.
std::filesystem::path sidecar_path_for(const std::filesystem::path& media);

// The sidecar path really written for a requested output: inside `requested`
// under the default sidecar name when it is an existing directory (links
// followed), else `requested` itself.
std::filesystem::path resolve_transcript_out_path(const std::filesystem::path& media,
                                                  const std::filesystem::path& requested);

// At most 64 MiB (src/transcript/limits.hpp) of valid UTF-8, in the object
// form or the positional form (8 elements for a sidecar, 3 for a segment,
// every one given). Absent optionals are left out when written. Fails with
// SidecarUnreadable (the file, or bytes that are not UTF-8) or SidecarInvalid.
std::expected<TranscriptSidecar, TranscriptError> read_sidecar(const std::filesystem::path& path);

// Writes the sidecar as pretty JSON, creating missing parent folders. The
// write is crash-safe (a temporary file renamed over the target), and an
// existing entry at `path` whose name is not a sidecar name
// (sidecar_name::is_transcript_sidecar_path) is refused, so a mistaken output
// path can never overwrite the media or another user file (NotASidecar).
// Other failures: SidecarFolder, SidecarUnserializable, SidecarUnwritable.
std::expected<void, TranscriptError> write_sidecar(const std::filesystem::path& path,
                                                   const TranscriptSidecar& sidecar);

}  // namespace zorvin::transcript

template <>
struct zorvin::record::DescribeEnum<zorvin::transcript::TranscriptTier> {
    using T = transcript::TranscriptTier;
    static constexpr std::array<std::pair<T, std::string_view>, 3> names{{
        {T::Off, "off"},
        {T::Local, "local"},
        {T::Api, "api"},
    }};
};

template <>
struct zorvin::record::Describe<zorvin::transcript::TranscriptSegment> {
    using S = transcript::TranscriptSegment;
    static constexpr std::string_view name = "TranscriptSegment";
    static constexpr auto fields = std::make_tuple(
        field("start_ms", &S::start_ms), field("end_ms", &S::end_ms), field("text", &S::text));
    static constexpr auto array_optionals = ArrayOptionals::MustBeGiven;
};

template <>
struct zorvin::record::Describe<zorvin::transcript::TranscriptSidecar> {
    using S = transcript::TranscriptSidecar;
    static constexpr std::string_view name = "TranscriptSidecar";
    static constexpr auto fields =
        std::make_tuple(field("version", &S::version), field("source_path", &S::source_path),
                        field("tier", &S::tier), omit_if_absent("model_hint", &S::model_hint),
                        omit_if_absent("language", &S::language), field("segments", &S::segments),
                        field("created_at", &S::created_at), omit_if_absent("error", &S::error));
    static constexpr auto array_optionals = ArrayOptionals::MustBeGiven;
};
