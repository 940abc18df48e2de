// Every text the scanner writes: progress lines on standard error, progress
// report messages and the messages of skipped entries.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvin::scanner::detail {

inline constexpr std::string_view kSymlinkSkipped = "symlink skipped (not followed)";
inline constexpr std::string_view kAliasSkipped = "macos alias skipped (not followed)";
inline constexpr std::string_view kNotUtf8Skipped =
    "path is not valid UTF-8 (skipped: it cannot be stored)";
inline constexpr std::string_view kScanMetadataComplete = "scan metadata complete";
// Walker errors that name no path are recorded on this path.
inline constexpr std::string_view kUnknownPath = "unknown";

// "{m}:{ss}": whole minutes unpadded, seconds two digits.
std::string elapsed_text(std::chrono::seconds elapsed);

std::string walking_message(std::string_view root);
std::string processing_message(std::uint64_t total);
std::string files_message(std::uint64_t processed, std::uint64_t total);
std::string hash_failed_message(std::string_view error);
std::string file_failed_message(std::string_view error);
std::string skipped_summary_message(std::uint64_t skipped);

std::string walk_line(std::uint64_t entries, std::chrono::seconds elapsed);
std::string walk_complete_line(std::uint64_t entries, std::uint64_t dirs,
                               std::uint64_t dirs_not_entered, std::chrono::seconds elapsed);
std::string scan_start_line(std::uint64_t total, std::string_view mode, bool has_checkpoint);
std::string scan_progress_line(std::uint64_t processed, std::uint64_t total,
                               std::uint64_t logical_bytes, std::chrono::seconds elapsed,
                               std::chrono::seconds remaining);
std::string scan_complete_line(std::uint64_t files, std::uint64_t logical_bytes,
                               std::chrono::seconds elapsed);
std::string probe_line(std::uint64_t attempted);
std::string checkpoint_line(std::uint64_t reused, std::uint64_t fresh);

// Writes `line` and a newline to standard error in one call, so lines from
// several pool threads do not interleave.
void print_line(std::string line);

}  // namespace zorvin::scanner::detail
