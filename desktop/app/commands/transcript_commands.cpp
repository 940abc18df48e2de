/*
 * Answers the transcript commands: backend status, transcribing one media file, searching
 * transcripts and exporting clips as an edit bin. Each handler unpacks its request, calls the
 * transcript library and copies the result into a response struct whose Describe specialisation
 * names the JSON keys. No state is kept between calls. The export does the most work here: it
 * removes duplicate clips, sorts out the missing ones and checks the output path before it builds
 * and writes the XML.
 */
#include "commands/transcript_commands.hpp"

#include <sys/stat.h>

#include <optional>
#include <set>
#include <unordered_set>

#include "args.hpp"
#include "commands/blocking_work.hpp"
#include "commands/output_files.hpp"
#include "commands/reply.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/transcript/edit_adjacent.hpp"
#include "zorvin/transcript/transcript.hpp"
#include "zorvin/transcript/transcript_backend.hpp"
#include "zorvin/transcript/transcript_error.hpp"
#include "zorvin/transcript/transcript_run.hpp"
#include "zorvin/transcript/transcript_search.hpp"

namespace zorvin::desktop::commands {

namespace {

// file_path arrives as plain text and is turned into a path by the handler. Without out_path the
// library's sidecar path for that media file is used.
struct RunTranscriptRequest {
    std::string file_path;
    std::optional<std::filesystem::path> out_path;
};

struct SearchTranscriptsRequest {
    std::filesystem::path root;
    std::string query;
    // Absent means 50. A value that is given is passed on as it is, including zero.
    std::optional<std::uint64_t> max_hits;
};

// The initial values are only starting points; the status handler assigns every field from the
// detected status, apart from the note, which is a fixed text.
struct TranscriptStatusResponse {
    transcript::TranscriptTier default_tier = transcript::TranscriptTier::Off;
    std::optional<std::string> local_backend;
    bool local_backend_found = false;
    std::optional<std::string> local_backend_path;
    std::optional<std::string> local_backend_source;
    std::optional<std::string> resolution_blocker;
    std::optional<std::string> resolution_note;
    bool api_wired = false;
    std::string note;
};

// Built from the finished sidecar: segments is the number of segments in it, not their content, so
// the page gets a summary and the path.
struct RunTranscriptResponse {
    std::filesystem::path written;
    std::uint64_t segments = 0;
    std::optional<std::string> language;
    std::optional<std::string> model_hint;
    transcript::TranscriptTier tier = transcript::TranscriptTier::Local;
};

// The page's copy of a hit: the score and segment index stay behind.
struct TranscriptSearchHit {
    std::string media_path;
    std::string sidecar_path;
    std::string snippet;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
};

struct SearchTranscriptsResponse {
    std::vector<TranscriptSearchHit> hits;
};

}  // namespace
}  // namespace zorvin::desktop::commands

namespace zorvin::record {

template <>
struct Describe<desktop::commands::RunTranscriptRequest> {
    using R = desktop::commands::RunTranscriptRequest;
    static constexpr std::string_view name = "RunTranscriptRequest";
    static constexpr auto fields =
        std::make_tuple(field("file_path", &R::file_path), field("out_path", &R::out_path));
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
};

template <>
struct Describe<desktop::commands::SearchTranscriptsRequest> {
    using R = desktop::commands::SearchTranscriptsRequest;
    static constexpr std::string_view name = "SearchTranscriptsRequest";
    static constexpr auto fields = std::make_tuple(
        field("root", &R::root), field("query", &R::query), field("max_hits", &R::max_hits));
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
};

template <>
struct Describe<desktop::commands::TranscriptStatusResponse> {
    using R = desktop::commands::TranscriptStatusResponse;
    static constexpr std::string_view name = "TranscriptStatusResponse";
    // local_backend is optional as well, yet it is described with field and not omit_if_absent, so
    // it is not among the keys dropped when absent. Changing that would alter the shape of the
    // reply.
    static constexpr auto fields = std::make_tuple(
        field("default_tier", &R::default_tier), field("local_backend", &R::local_backend),
        field("local_backend_found", &R::local_backend_found),
        omit_if_absent("local_backend_path", &R::local_backend_path),
        omit_if_absent("local_backend_source", &R::local_backend_source),
        omit_if_absent("resolution_blocker", &R::resolution_blocker),
        omit_if_absent("resolution_note", &R::resolution_note), field("api_wired", &R::api_wired),
        field("note", &R::note));
};

template <>
struct Describe<desktop::commands::RunTranscriptResponse> {
    using R = desktop::commands::RunTranscriptResponse;
    static constexpr std::string_view name = "RunTranscriptResponse";
    static constexpr auto fields =
        std::make_tuple(field("written", &R::written), field("segments", &R::segments),
                        field("language", &R::language), field("model_hint", &R::model_hint),
                        field("tier", &R::tier));
};

template <>
struct Describe<desktop::commands::TranscriptSearchHit> {
    using R = desktop::commands::TranscriptSearchHit;
    static constexpr std::string_view name = "TranscriptSearchHit";
    static constexpr auto fields =
        std::make_tuple(field("media_path", &R::media_path),
                        field("sidecar_path", &R::sidecar_path), field("snippet", &R::snippet),
                        field("start_ms", &R::start_ms), field("end_ms", &R::end_ms));
};

template <>
struct Describe<desktop::commands::SearchTranscriptsResponse> {
    using R = desktop::commands::SearchTranscriptsResponse;
    static constexpr std::string_view name = "SearchTranscriptsResponse";
    static constexpr auto fields = std::make_tuple(field("hits", &R::hits));
};

}  // namespace zorvin::record

namespace zorvin::desktop::commands {

namespace {

constexpr std::string_view kTranscriptNote =
    "transcripts are indexes, not masters; zorvin never requires transcription";

// The page is told the core's own text.
std::string transcript_failure(const transcript::TranscriptError& error) {
    // Serves as the mapping step for ZORVIN_TRY_MAP, which turns a library error into the string
    // that a Reply carries.
    return error.message();
}

// Takes no arguments, so the JSON value is left unnamed and unread.
Reply transcript_status_command(const json::Value&) {
    // The probe captures nothing and returns its result by value, so it depends on no local of
    // this handler while it runs elsewhere. The text passed first is the prefix for a failure of
    // the probe.
    const auto status = ZORVIN_TRY(run_blocking("transcript status probe failed: ", [] {
        return transcript::TranscriptStatus::detect(transcript::BackendEnvironment::from_process());
    }));
    TranscriptStatusResponse response;
    response.default_tier = status.default_tier;
    response.local_backend = status.local_backend;
    response.local_backend_found = status.local_backend_found;
    response.local_backend_path = status.local_backend_path;
    response.local_backend_source = status.local_backend_source;
    // The blocker is the one detail that needs converting, from the library's value to its label
    // text. When there is none, the response field stays absent and its key is left out.
    if (status.resolution_blocker)
        response.resolution_blocker = std::string(transcript::label(*status.resolution_blocker));
    response.resolution_note = status.resolution_note;
    response.api_wired = status.api_wired;
    response.note = std::string(kTranscriptNote);
    return json_reply(response);
}

Reply run_command(const json::Value& args) {
    const auto request =
        ZORVIN_TRY(required_arg<RunTranscriptRequest>(args, "run_transcript", "request"));
    const std::filesystem::path media = request.file_path;
    // An explicit path wins; otherwise the location is derived from the media path.
    const std::filesystem::path out =
        request.out_path ? *request.out_path : transcript::sidecar_path_for(media);
    // The environment is read from the process again for each run, so the call does not rely on an
    // earlier transcript_status.
    const auto sidecar =
        ZORVIN_TRY_MAP(transcript::run_local_transcribe(
                           media, out, transcript::BackendEnvironment::from_process()),
                       transcript_failure);
    // The reported path comes from the library's own resolution of media and output, not straight
    // from the request, so it can differ from the out_path that was sent.
    return json_reply(RunTranscriptResponse{transcript::resolve_transcript_out_path(media, out),
                                            sidecar.segments.size(), sidecar.language,
                                            sidecar.model_hint, sidecar.tier});
}

Reply search_command(const json::Value& args) {
    const auto request =
        ZORVIN_TRY(required_arg<SearchTranscriptsRequest>(args, "search_transcripts", "request"));
    // Not const, because the strings of each hit are moved out below.
    auto hits = ZORVIN_TRY_MAP(
        transcript::search_transcripts(request.root, request.query,
                                       static_cast<std::size_t>(request.max_hits.value_or(50))),
        transcript_failure);
    SearchTranscriptsResponse response;
    // The order of the search results is kept. Texts are moved and the two times are copied; the
    // fields must stay in the order in which TranscriptSearchHit declares them, as the braces fill
    // them by position.
    for (auto& hit : hits)
        response.hits.push_back({std::move(hit.media_path), std::move(hit.sidecar_path),
                                 std::move(hit.snippet), hit.start_ms, hit.end_ms});
    return json_reply(response);
}

// Only the JSON side of the export. The checks and the writing live in export_edit_bin_inner,
// which can be called without a JSON request.
Reply export_edit_bin_command(const json::Value& args) {
    const auto request =
        ZORVIN_TRY(required_arg<ExportEditBinRequest>(args, "export_edit_bin", "request"));
    const auto response = ZORVIN_TRY(export_edit_bin_inner(request));
    return json_reply(response);
}

}  // namespace

// Checks run from cheap to costly: name and clip list first, then the disk state of the clips,
// then the output path. The file is written only at the end, so every earlier refusal leaves the
// disk untouched. An output path that does not exist yet passes the clip comparison, because it
// has no file identity to match.
std::expected<ExportEditBinResponse, std::string> export_edit_bin_inner(
    const ExportEditBinRequest& request) {
    // An owned copy of the trimmed view: "  Day 1 " becomes "Day 1", and a name of spaces alone is
    // refused as empty.
    const std::string name(text::trim_white_space(request.bin_name));
    if (name.empty())
        return std::unexpected(std::string("bin name must be non-empty"));
    if (request.clips.empty())
        return std::unexpected(std::string("at least one clip is required"));
    // Each clip once, at its first place; equal by component, through a key set.
    std::vector<std::filesystem::path> kept;
    // Holds the comparison keys, while the kept list holds the paths as they were sent, so the
    // export uses the caller's spelling.
    std::unordered_set<std::string> seen;
    for (const auto& clip : request.clips) {
        // insert reports true only for a key not seen before. The clips a, b, a therefore leave a,
        // b in that order.
        if (seen.insert(paths::key(clip.native())).second)
            kept.push_back(clip);
    }
    std::vector<std::filesystem::path> present;
    std::vector<std::filesystem::path> missing;
    // Pairs of device and inode number. An inode number is unique only within one device, so both
    // are needed to tell files apart.
    std::set<std::pair<dev_t, ino_t>> present_files;
    for (auto& clip : kept) {
        // stat follows symbolic links, so a link to a clip is recorded under the identity of the
        // file it leads to.
        struct stat info {};
        // Any failure of stat counts as missing, including a folder that may not be searched, not
        // just a file that is gone.
        const bool found = ::stat(clip.c_str(), &info) == 0;
        // The stat fields mean something only after a success, so missing clips add no identity.
        // The path itself is moved out of the kept list right after this, which leaves that list
        // spent once the loop ends.
        if (found)
            present_files.emplace(info.st_dev, info.st_ino);
        (found ? present : missing).push_back(std::move(clip));
    }
    // Some missing clips are tolerated and reported; only when none is left does the export stop.
    if (present.empty())
        return std::unexpected(
            std::string("none of the referenced media files exist on disk; nothing to export"));
    // Judged by file identity, so another spelling, a link or a hard link of a
    // clip is refused too: writing there would replace the media with XML.
    if (struct stat out{}; ::stat(request.out_path.c_str(), &out) == 0 &&
                           present_files.contains({out.st_dev, out.st_ino}))
        return std::unexpected("output path is one of the clips: " +
                               paths::display(request.out_path));
    // A bare file name would land in whatever folder the application runs in.
    const std::optional<std::filesystem::path> parent = paths::parent(request.out_path);
    if (!parent || parent->empty())
        return std::unexpected("output path names no folder: " + paths::display(request.out_path));
    std::error_code ec;
    // The folder must already be there. This export does not create it, unlike the structure style
    // export, and a folder that cannot be examined gets the same message.
    if (!std::filesystem::is_directory(*parent, ec))
        return std::unexpected("output directory does not exist: " + paths::display(*parent));
    ZORVIN_TRY_VOID(judge_output_path(request.out_path, OutputKind::EditBin));
    // Only the clips found on disk enter the bin, in request order and without duplicates.
    const std::string xml = edit_adjacent::build_fcp7_xml_bin(name, present);
    ZORVIN_TRY_VOID(write_output_file(request.out_path, OutputKind::EditBin, xml, ""));
    // The count is taken after tidying. Five clips with one repeated and one missing give a count
    // of 3, and the missing one is listed separately.
    ExportEditBinResponse response{request.out_path, present.size(), std::nullopt};
    // Left as nullopt when nothing was skipped, so that the key is dropped instead of showing an
    // empty list.
    if (!missing.empty())
        response.skipped_missing = std::move(missing);
    return response;
}

// Names here are what the page calls; all four are registered to run as tasks.
std::vector<Command> transcript_commands() {
    return {
        {"transcript_status", Runs::task, transcript_status_command},
        {"run_transcript", Runs::task, run_command},
        {"search_transcripts", Runs::task, search_command},
        {"export_edit_bin", Runs::task, export_edit_bin_command},
    };
}

}  // namespace zorvin::desktop::commands
