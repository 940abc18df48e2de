// Bounds on what the transcription code reads from outside: sidecars and the
// speech-to-text tools' output files and streams.
#pragma once

#include <cstddef>

namespace zorvin::transcript {

// A sidecar or a tool's JSON output larger than this is a failed read, so a
// runaway tool or a planted file cannot exhaust memory.
inline constexpr std::size_t kMaxReadBytes = std::size_t{64} << 20;

// Of a tool's standard output and error only the first non-blank line is
// shown; more than this is read and dropped.
inline constexpr std::size_t kMaxCapturedStream = std::size_t{1} << 20;

}  // namespace zorvin::transcript
