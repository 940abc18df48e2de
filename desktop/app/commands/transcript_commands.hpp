// `transcript_status`, `run_transcript`, `search_transcripts` and
// `export_edit_bin`: the transcription services in front of the window.
// Transcription is optional everywhere; the status carries a fixed note that
// says so. The core's message texts pass through unchanged.
//
// `transcript_status` probes for the backend on the pool for blocking work
// and leaves the four backend detail keys out when they are absent.
// `run_transcript` writes the sidecar beside the media unless `out_path` is
// given. `search_transcripts` answers at most `max_hits` (50) hits, without
// their score and segment index.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "dispatcher.hpp"
#include "zorvin/base/record.hpp"

namespace zorvin::desktop::commands {

struct ExportEditBinRequest {
    std::string bin_name;
    std::vector<std::filesystem::path> clips;
    std::filesystem::path out_path;
};

struct ExportEditBinResponse {
    std::filesystem::path written;
    std::uint64_t clip_count = 0;
    std::optional<std::vector<std::filesystem::path>> skipped_missing;  // left out when none
};

// Checks and tidies the request (the bin name trimmed and not empty, each
// clip once, missing clips reported in `skipped_missing` and refused when none
// is left), builds the bin and writes it crash-safely to `out_path`, which
// must name an existing folder and must not be one of the clips ("output
// path is one of the clips: {}", judged by file identity).
std::expected<ExportEditBinResponse, std::string> export_edit_bin_inner(
    const ExportEditBinRequest& request);

std::vector<Command> transcript_commands();

}  // namespace zorvin::desktop::commands

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::ExportEditBinRequest> {
    using R = desktop::commands::ExportEditBinRequest;
    static constexpr std::string_view name = "ExportEditBinRequest";
    static constexpr auto fields =
        std::make_tuple(field("bin_name", &R::bin_name), field("clips", &R::clips),
                        field("out_path", &R::out_path));
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::ExportEditBinResponse> {
    using R = desktop::commands::ExportEditBinResponse;
    static constexpr std::string_view name = "ExportEditBinResponse";
    static constexpr auto fields =
        std::make_tuple(field("written", &R::written), field("clip_count", &R::clip_count),
                        omit_if_absent("skipped_missing", &R::skipped_missing));
};
