/*
 * Fills in when files were last used by running the macOS tool mdls once per file and parsing its
 * output. probe_last_used goes through the files in order, probe_one runs the command and
 * parse_last_used reads the date. A probe without a date leaves the file's fields as they were.
 */
#include "scan/scanner/last_used.hpp"

#include <algorithm>
#include <chrono>

#include "zorvin/base/process.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::scanner::detail {
namespace {

// A hung metadata service must not hold the scan; its answer is one short line.
constexpr std::chrono::milliseconds kProbeTimeLimit{10'000};
constexpr std::size_t kProbeOutputLimit = 4096;

}  // namespace

std::optional<timefmt::UtcInstant> parse_last_used(std::string_view output) {
    std::string text = text::lossy_utf8(output);
    // A view into `text`, which must outlive the parsing below.
    std::string_view trimmed = text::trim_white_space(text);
    // mdls prints "(null)" for a file without this attribute.
    if (trimmed.empty() || trimmed == "(null)") {
        return std::nullopt;
    }
    // The tool's own "YYYY-MM-DD hh:mm:ss +hhmm" first, then RFC 3339.
    if (auto own = timefmt::parse_blank_compact_offset(trimmed))
        return *own;
    if (auto parsed = timefmt::parse_rfc3339(trimmed))
        return *parsed;
    return std::nullopt;
}

std::optional<timefmt::UtcInstant> probe_one(const std::filesystem::path& path,
                                             const ProbeEnv& env) {
    process::Command command{
        .program = "mdls",
        .args = {"-name", "kMDItemLastUsedDate", "-raw", "--", path.native()},
        .env = env,
        .time_limit = kProbeTimeLimit,
        .output_limit = kProbeOutputLimit,
    };
    auto result = process::run(command);
    // Covers a command that could not be run as well as one that reported failure.
    if (!result || !result->success()) {
        return std::nullopt;
    }
    return parse_last_used(result->stdout_text);
}

}  // namespace zorvin::scanner::detail

namespace zorvin::scanner {

// Returns the number of files tried, not of dates found. A limit of 0 means no limit: with 5
// files, limits of 0, 3 and 9 try 5, 3 and 5.
std::uint64_t probe_last_used(std::vector<ScannedFile>& files, std::uint64_t limit,
                              const ProbeEnv& env) {
    std::uint64_t attempts =
        limit == 0 ? files.size() : std::min<std::uint64_t>(limit, files.size());
    for (std::uint64_t i = 0; i < attempts; ++i) {
        if (auto date = detail::probe_one(files[i].path, env)) {
            files[i].last_used_at = *date;
            files[i].last_used_source = graph::LastUsedSource::Spotlight;
        }
    }
    return attempts;
}

}  // namespace zorvin::scanner
