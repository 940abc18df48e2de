// The name transcription gives the sidecar it writes beside a media file.
// The scan's census and the organisation plan tell sidecars from the user's
// own files by it, and transcription names and finds its sidecars with it.
//
// Pure functions of the path text; they touch no file and are safe from any
// thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace zorvin::sidecar_name {

// What every transcript sidecar's file name ends with.
inline constexpr std::string_view kTranscriptSuffix = ".transcript.json";

// True when the final component of `path` is valid UTF-8 and, lower-cased in
// ASCII, ends with ".transcript.json" (a name of exactly ".transcript.json"
// counts). False without a final component.
bool is_transcript_sidecar_path(const std::filesystem::path& path);

}  // namespace zorvin::sidecar_name
