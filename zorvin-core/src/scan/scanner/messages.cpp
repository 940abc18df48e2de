/*
 * Turns the scanner's counts, byte totals, durations and error texts into readable messages, and
 * writes finished lines to standard error. The builders share no state and only return strings, so
 * pool threads can call them at the same time. The scan passes the bracketed "[walk]" and "[scan]"
 * lines to print_line, while the other texts go into progress reports or error records.
 */
#include "scan/scanner/messages.hpp"

#include <cstdio>

#include "zorvin/base/text.hpp"
#include "zorvin/scan/scanner.hpp"

namespace zorvin::scanner::detail {
namespace {

std::string num(std::uint64_t value) {
    return std::to_string(value);
}

}  // namespace

// A negative duration counts as zero. Minutes never roll over into hours: 125 seconds gives "2:05"
// and 3725 gives "62:05".
std::string elapsed_text(std::chrono::seconds elapsed) {
    auto total = elapsed.count() < 0 ? 0 : elapsed.count();
    auto seconds = total % 60;
    return std::to_string(total / 60) + ":" + (seconds < 10 ? "0" : "") + std::to_string(seconds);
}

std::string walking_message(std::string_view root) {
    return "walking " + std::string(root);
}

std::string processing_message(std::uint64_t total) {
    return "processing " + num(total) + " files";
}

std::string files_message(std::uint64_t processed, std::uint64_t total) {
    return num(processed) + "/" + num(total) + " files";
}

std::string hash_failed_message(std::string_view error) {
    return "content hash failed (not compared): " + std::string(error);
}

std::string file_failed_message(std::string_view error) {
    return "file skipped (its processing failed): " + std::string(error);
}

std::string skipped_summary_message(std::uint64_t skipped) {
    return num(skipped) + " files skipped (metadata unreadable: resource forks, broken symlinks)";
}

std::string walk_line(std::uint64_t entries, std::chrono::seconds elapsed) {
    return "[walk] " + num(entries) + " entries | " + elapsed_text(elapsed) + " elapsed";
}

std::string walk_complete_line(std::uint64_t entries, std::uint64_t dirs,
                               std::uint64_t dirs_not_entered, std::chrono::seconds elapsed) {
    std::string line = "[walk] complete: " + num(entries) + " entries, " + num(dirs) + " dirs";
    // The note appears only when the depth cap held directories back, so a line without it means
    // none were counted as not entered.
    if (dirs_not_entered > 0) {
        line +=
            " (" + num(dirs_not_entered) + " NOT entered \u2014 depth cap; coverage is partial)";
    }
    return line + " | " + elapsed_text(elapsed);
}

std::string scan_start_line(std::uint64_t total, std::string_view mode, bool has_checkpoint) {
    return "[scan] processing " + num(total) + " files (mode: " + std::string(mode) +
           ", checkpoint: " + (has_checkpoint ? "yes" : "no") + ")";
}

// With 20000 of 50000 files done after 10 seconds, the caller's rate is 2000 a second, so this
// ends in "0:10 elapsed | ~0:15 remaining".
std::string scan_progress_line(std::uint64_t processed, std::uint64_t total,
                               std::uint64_t logical_bytes, std::chrono::seconds elapsed,
                               std::chrono::seconds remaining) {
    return "[scan] " + files_message(processed, total) + " | " + text::format_bytes(logical_bytes) +
           " | " + elapsed_text(elapsed) + " elapsed | ~" + elapsed_text(remaining) + " remaining";
}

std::string scan_complete_line(std::uint64_t files, std::uint64_t logical_bytes,
                               std::chrono::seconds elapsed) {
    return "[scan] complete: " + num(files) + " files, " + text::format_bytes(logical_bytes) +
           " | " + elapsed_text(elapsed);
}

std::string probe_line(std::uint64_t attempted) {
    return "[scan] last-used probe: " + num(attempted) + " paths attempted (Spotlight fail-soft)";
}

// "Skipped" here means the checkpoint's hash was reused; those files stay in the result, unlike
// the ones skipped_summary_message counts.
std::string checkpoint_line(std::uint64_t reused, std::uint64_t fresh) {
    return "[scan] checkpoint: " + num(reused) + " files skipped, " + num(fresh) +
           " freshly scanned";
}

void print_line(std::string line) {
    // Appended before the write, since a separate write for the newline would let another thread's
    // line slip in between.
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace zorvin::scanner::detail
