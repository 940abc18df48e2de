// The request that starts a scan, and the two parsers that turn its mode and
// stage profile names into the pipeline's values. Both `start_scan` (to
// refuse a bad request before a job exists) and the scan worker use them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zorvin/base/record.hpp"
#include "zorvin/policy/policy.hpp"
#include "zorvin/scan/pipeline_options.hpp"
#include "zorvin/scan/scanner.hpp"

namespace zorvin::desktop::commands {

// Read as an object, or as an array of 3 to 9 values in field order; unknown
// keys are skipped.
struct ScanRequest {
    std::filesystem::path target_root = {};
    std::filesystem::path db_path = {};
    std::filesystem::path summary_path = {};
    std::optional<std::string> mode = {};           // "quick" when absent
    std::optional<std::string> stage_profile = {};  // full when absent
    std::optional<std::filesystem::path> stats_path = {};
    std::optional<std::filesystem::path> report_json_path = {};
    std::optional<std::filesystem::path> report_html_path = {};
    std::optional<std::uint32_t> audio_bpm_bucket_width = {};  // 5 when absent
};

// "quick" (with the bundle's quick-inventory depth), "metadata" or "full",
// compared exactly. Else "unknown mode: {mode}. Use quick, metadata, or full".
std::expected<scanner::ScanMode, std::string> parse_scan_mode(std::string_view mode,
                                                              const policy::BundleConfig& bundle);

// Trimmed and ASCII-lower-cased: full; scan or inventory; report; project or
// projects. None gives full. Else "unknown stage_profile: {text}. Use full,
// scan, report, or project".
std::expected<pipeline::StageProfile, std::string> parse_stage_profile(
    const std::optional<std::string>& profile);

}  // namespace zorvin::desktop::commands

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::ScanRequest> {
    using R = desktop::commands::ScanRequest;
    static constexpr std::string_view name = "ScanRequest";
    static constexpr auto fields = std::make_tuple(
        field("target_root", &R::target_root), field("db_path", &R::db_path),
        field("summary_path", &R::summary_path), field("mode", &R::mode),
        field("stage_profile", &R::stage_profile), field("stats_path", &R::stats_path),
        field("report_json_path", &R::report_json_path),
        field("report_html_path", &R::report_html_path),
        field("audio_bpm_bucket_width", &R::audio_bpm_bucket_width));
    static constexpr auto unknown_keys = UnknownKeys::Skip;
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
};
