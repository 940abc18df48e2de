// Bounds on what the transcription code reads from outside (sidecars and the
// speech-to-text tools' output files and streams), and the one text for such
// bytes that are not UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

namespace zorvin::transcript {

// A sidecar or a tool's JSON output larger than this is a failed read, so a
// runaway tool or a planted file cannot exhaust memory.
inline constexpr std::size_t kMaxReadBytes = std::size_t{64} << 20;

// Of a tool's standard output and error only the first non-blank line is
// shown; more than this is read and dropped.
inline constexpr std::size_t kMaxCapturedStream = std::size_t{1} << 20;

// The problem named when a sidecar or a tool's output is not UTF-8.
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

}  // namespace zorvin::transcript
