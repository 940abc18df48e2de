// Transcripts of audio and video kept as JSON sidecars beside the media.
#pragma once

#include <filesystem>

namespace zorvin::transcript {

// True when the final component of `path` is valid UTF-8 and, lower-cased in
// ASCII, ends with ".transcript.json" (a name of exactly ".transcript.json"
// counts). False without a final component. Touches no file; thread-safe.
bool is_transcript_sidecar_path(const std::filesystem::path& path);

}  // namespace zorvin::transcript
