/*
 * Carries one scan from request to finished files. The pipeline fills a staged database, the
 * summary, statistics and report are derived from its result into staged files, and promotion to
 * the requested paths comes last, after the database is closed. Failures and cancellation travel
 * up as ScanJobError through early returns, so a scan stopped before promotion returns without
 * promoting anything. The same scan controls pass through the whole run, carrying progress out and
 * the cancel request in.
 */
#include "commands/scan_worker.hpp"

#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>

#include "commands/runtime_assets.hpp"
#include "commands/staged_outputs.hpp"
#include "zorvin/base/diag.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/base/os_error.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/graph/store.hpp"
#include "zorvin/planning/review.hpp"
#include "zorvin/report/report.hpp"
#include "zorvin/scan/pipeline.hpp"
#include "zorvin/scan/summary.hpp"

namespace zorvin::desktop::commands {

namespace {

constexpr std::uint32_t kDefaultBpmBucketWidth = 5;

// The names of the worker's steps in its progress reports.
constexpr std::string_view kSummaryStep = "write_summary";
constexpr std::string_view kStatisticsStep = "write_stats";
constexpr std::string_view kReportStep = "write_report";
constexpr std::string_view kReviewQueueStep = "build_review_queue";
constexpr std::string_view kSaveStep = "promote_outputs";

// `what` only names the output in the error, as in "failed to write summary: …", so the job's
// record tells which file could not be written.
std::expected<void, std::string> write_output(const std::filesystem::path& path,
                                              std::string_view text, std::string_view what) {
    if (auto written = fsops::write_new_file(path, text); !written)
        return std::unexpected("failed to write " + std::string(what) + ": " +
                               written.error().os_text());
    return {};
}

scanner::ScanConfig scan_config(const std::filesystem::path& root, const scanner::ScanMode& mode,
                                const policy::BundleConfig& bundle) {
    scanner::ScanConfig config;
    config.root = root;
    // Derived from the canonical root that run_scan passes in, so one folder reached through
    // different links gets the same id.
    config.volume_id = path_scoped_volume_id(root);
    config.sacred_paths = bundle.sacred_paths;
    config.mode = mode;
    config.hash_sample_threshold_bytes = bundle.scanning.hash_sample_threshold_bytes;
    config.hash_sample_head_bytes = bundle.scanning.hash_sample_head_bytes;
    config.hash_sample_tail_bytes = bundle.scanning.hash_sample_tail_bytes;
    // The last-used probe is switched off for scans started here, whatever the bundle says.
    config.last_used_probe = false;
    config.last_used_probe_limit = 0;
    return config;
}

// The statistics document with the worker's three keys, every object's keys
// in ascending order, two-space indent.
std::expected<std::string, std::string> stats_text(const pipeline::PipelineResult& result,
                                                   const std::filesystem::path& root,
                                                   std::uint64_t elapsed_ms,
                                                   pipeline::StageProfile profile) {
    // The generator returns finished text, so it is parsed again to add keys to it. Text that does
    // not parse, or is not an object, fails the scan.
    auto value = json::parse(summary::generate_stats_json(result));
    if (!value)
        return std::unexpected(value.error().message());
    json::Object* object = value->if_object();
    if (object == nullptr)
        return std::unexpected(std::string("statistics are not a JSON object"));
    // Replaces the value of a key that is already there and appends it otherwise, so the three
    // keys below never appear twice.
    const auto set = [&](std::string key, json::Value v) {
        for (json::Member& member : *object) {
            if (member.key == key) {
                member.value = std::move(v);
                return;
            }
        }
        object->push_back({std::move(key), std::move(v)});
    };
    set("target_root", paths::display(root));
    set("elapsed_ms", elapsed_ms);
    set("stage_profile", std::string(pipeline::stage_profile_text(profile)));
    // Must follow the additions: appended keys stand at the end of the object until they are
    // sorted in.
    json::sort_keys(*value);
    return json::to_string(*value, json::Style::Pretty);
}

// The elapsed time is passed in rather than measured here, so the job's record shows the same
// figure as the statistics and the report.
ScanJobResult job_result(const pipeline::PipelineResult& result, std::uint64_t elapsed_ms) {
    const pipeline::ScanStats& stats = result.stats;
    return {
        .elapsed_ms = elapsed_ms,
        .file_count = stats.file_count,
        .dir_count = stats.dir_count,
        .total_size_bytes = stats.total_size_bytes,
        .total_allocated_bytes = stats.total_allocated_bytes,
        .sparse_bytes = stats.sparse_bytes,
        .sparse_file_count = stats.sparse_file_count,
        .exact_duplicate_groups = result.exact.groups,
        .candidate_duplicate_groups = result.candidate_stats.groups,
        .perceptual_duplicate_groups = result.perceptual.groups,
        .migration_artifacts = result.migration_artifacts,
        .backup_artifacts = result.backup_artifacts,
        .names_not_utf8 = stats.names_not_utf8,
    };
}

// The pipeline's steps and then the worker's own, in the order it takes
// them: the outputs the request names, the review queue, then the closing
// of the database and the promotion.
std::vector<std::string> job_steps(const ScanRequest& request,
                                   const pipeline::PipelineOptions& options) {
    // This list must match the steps that are really reported, in name, order and condition. A
    // step added to write_outputs or run_scan needs its entry here, under the same test of the
    // request.
    std::vector<std::string> steps =
        pipeline::run_steps(options.stage_profile, options.skip_checkpoint);
    steps.emplace_back(kSummaryStep);
    if (request.stats_path)
        steps.emplace_back(kStatisticsStep);
    // One step covers both report files, since they come from a single report record. Asking for
    // either or both adds it once.
    if (request.report_json_path || request.report_html_path)
        steps.emplace_back(kReportStep);
    steps.emplace_back(kReviewQueueStep);
    steps.emplace_back(kSaveStep);
    return steps;
}

// A step of the worker's begins: reported with the scan's counts, as the
// pipeline's later stages are.
void report_step(const scanner::ScanControls& controls, const pipeline::ScanStats& stats,
                 std::string_view step, std::string message) {
    scanner::ScanProgress progress;
    progress.stage = std::string(step);
    progress.processed_files = stats.file_count;
    // The files are all scanned by now, so the total equals the processed count and the file
    // progress reads as full.
    progress.total_files = stats.file_count;
    progress.logical_bytes = stats.total_size_bytes;
    progress.allocated_bytes = stats.total_allocated_bytes;
    progress.message = std::move(message);
    controls.report(std::move(progress));
}

// Every output of the scan (summary, statistics, report JSON and page) into its staged file, with
// a cancellation check before and after each piece of work.
std::expected<void, ScanJobError> write_outputs(
    const StagedOutputPaths& staged, const scanner::ScanControls& controls,
    const pipeline::PipelineResult& result, const store::GraphStore& store,
    const std::filesystem::path& root, std::uint64_t elapsed_ms, pipeline::StageProfile profile) {
    // Each check returns from the function at once when the flag is up, so a cancelled scan starts
    // no further piece of work. Cancellation is noticed only between pieces; a summary being
    // generated runs to its end.
    ZORVIN_TRY_VOID(fail_if_scan_cancelled(controls));
    report_step(controls, result.stats, kSummaryStep, "writing the volume summary");
    const std::string summary_text = summary::generate_summary(result, store);
    ZORVIN_TRY_VOID(fail_if_scan_cancelled(controls));
    ZORVIN_TRY_MAP(write_output(staged.summary, summary_text, "summary"), ScanJobError::failed);
    ZORVIN_TRY_VOID(fail_if_scan_cancelled(controls));

    // The staged paths decide what is written here, while job_steps asks the request; the two must
    // agree on which optional outputs exist.
    if (staged.statistics) {
        ZORVIN_TRY_VOID(fail_if_scan_cancelled(controls));
        report_step(controls, result.stats, kStatisticsStep, "writing the statistics");
        const std::string stats =
            ZORVIN_TRY_MAP(stats_text(result, root, elapsed_ms, profile), ScanJobError::failed);
        ZORVIN_TRY_MAP(write_output(*staged.statistics, stats, "stats"), ScanJobError::failed);
        ZORVIN_TRY_VOID(fail_if_scan_cancelled(controls));
    }

    // The report is built when at least one of its two forms is wanted, and skipped entirely
    // otherwise.
    if (!staged.report_json && !staged.report_html)
        return {};
    ZORVIN_TRY_VOID(fail_if_scan_cancelled(controls));
    report_step(controls, result.stats, kReportStep, "building the volume report");
    // The record is made and written once; the check and the page use that writing.
    auto record = report::generate_report_with_elapsed(result, store, root, elapsed_ms);
    if (!record)
        return std::unexpected(
            ScanJobError::failed("failed to generate report: " + record.error().message()));
    // The record is moved into the written form and must not be used after this line; what follows
    // works on `report`.
    auto report = report::write_report(std::move(*record));
    if (!report)
        return std::unexpected(
            ScanJobError::failed("failed to generate report: " + report.error().message()));
    ZORVIN_TRY_VOID(fail_if_scan_cancelled(controls));
    // Checked before either file is written and even when only the page was requested, so a report
    // that breaks the schema fails the scan in both cases.
    if (auto valid = report::validate_written_report(*report); !valid)
        return std::unexpected(
            ScanJobError::failed("report schema validation failed: " + valid.error().message()));
    ZORVIN_TRY_VOID(fail_if_scan_cancelled(controls));
    if (staged.report_json) {
        ZORVIN_TRY_MAP(write_output(*staged.report_json, report->json, "report json"),
                       ScanJobError::failed);
        ZORVIN_TRY_VOID(fail_if_scan_cancelled(controls));
    }
    if (staged.report_html) {
        ZORVIN_TRY_VOID(fail_if_scan_cancelled(controls));
        // The template is fetched only for the page, so a missing template cannot fail a scan that
        // asked for JSON alone.
        const std::filesystem::path page_template =
            ZORVIN_TRY_MAP(ensure_runtime_asset(kReportTemplateAsset), ScanJobError::failed);
        auto page = report::render_written_report_html(*report, page_template);
        if (!page)
            return std::unexpected(
                ScanJobError::failed("failed to render report html: " + page.error().message()));
        ZORVIN_TRY_VOID(fail_if_scan_cancelled(controls));
        ZORVIN_TRY_MAP(write_output(*staged.report_html, *page, "report html"),
                       ScanJobError::failed);
        ZORVIN_TRY_VOID(fail_if_scan_cancelled(controls));
    }
    return {};
}

}  // namespace

// Turns the flag into an error value, which lets callers leave through the same early return as
// for a failure.
std::expected<void, ScanJobError> fail_if_scan_cancelled(const scanner::ScanControls& controls) {
    if (controls.is_cancelled())
        return std::unexpected(ScanJobError::cancelled());
    return {};
}

ScanJobError pipeline_failure(const pipeline::PipelineError& error) {
    // Keeps a cancellation seen inside a stage apart from a failure. Without this test the job
    // would be recorded as failed with a "pipeline failed" message.
    if (error.kind() == pipeline::PipelineError::Kind::Cancelled)
        return ScanJobError::cancelled();
    return ScanJobError::failed("pipeline failed: " + error.message());
}

// Builds a readable slug and appends a hash of the whole path. "/Data/My_Files" gives
// "-data-my-files", then "data-my-files", then a hyphen and eight hex digits. The same path text
// gives the same id on each scan, so a change to any step here changes the ids of folders scanned
// before.
std::string path_scoped_volume_id(const std::filesystem::path& path) {
    const std::string shown = paths::display(path);
    std::string slug;
    // Only ASCII letters and digits are kept, and "_", "-" and "/" become hyphens. Other bytes,
    // such as spaces, dots and non-ASCII text, vanish without a hyphen: "/a.b" and "/ab" both give
    // "-ab", and only the hash tells them apart.
    for (const char c : shown) {
        if (c >= 'A' && c <= 'Z')
            slug += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            slug += c;
        else if (c == '_' || c == '-' || c == '/')
            slug += '-';
    }
    std::string collapsed;
    for (const char c : slug) {
        // Drops a hyphen that follows another one: "a_/b" became "a--b" above and becomes "a-b"
        // here.
        if (!(c == '-' && !collapsed.empty() && collapsed.back() == '-'))
            collapsed += c;
    }
    // Trims hyphens at both ends. For "-data-my-files" the first kept index is 1 and the last is
    // 13, so 13 characters remain. The test for npos covers text that is empty or a lone hyphen.
    const std::size_t first = collapsed.find_first_not_of('-');
    collapsed = first == std::string::npos
                    ? std::string()
                    : collapsed.substr(first, collapsed.find_last_not_of('-') - first + 1);
    // Reached when nothing readable is left, as for "/" alone, so the id never starts with the
    // joining hyphen.
    if (collapsed.empty())
        collapsed = "scan-root";
    // 32-bit FNV-1a over the path as shown, not over the slug, so letter case and dropped
    // characters still count. The multiplication wraps modulo 2^32, which unsigned arithmetic
    // defines.
    std::uint32_t hash = 0x811C9DC5u;
    for (const char c : shown) {
        // The cast keeps bytes above 127 from being sign-extended where char is signed, which
        // would make the hash depend on the platform.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x01000193u;
    }
    // Eight hex digits, padded with zeros, and the terminating null.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", hash);
    return collapsed + "-" + hex;
}

// Names the requested final paths, not the staged ones, so the value is true only once promotion
// has succeeded. The target root stays as requested, beside the canonical scan root.
ScanArtifacts completed_artifacts(const ScanRequest& request, std::filesystem::path scan_root) {
    return {
        .target_root = request.target_root,
        .db_path = request.db_path,
        .summary_path = request.summary_path,
        .stats_path = request.stats_path,
        .report_json_path = request.report_json_path,
        .report_html_path = request.report_html_path,
        .artifact_state = ArtifactState::Complete,
        .scan_root = std::move(scan_root),
    };
}

// Returns a result only after promotion has succeeded. The order matters: parent folders before
// staging, the database closed before it is promoted, and promotion after the last step that can
// fail on content.
std::expected<CompletedScan, ScanJobError> run_scan(ScanRequest request,
                                                    scanner::ScanControls controls,
                                                    std::string_view scan_id) {
    const policy::BundleConfig bundle = ZORVIN_TRY_MAP(load_runtime_bundle(), ScanJobError::failed);
    // Parsed again from the request, because the quick mode's depth comes from the bundle just
    // loaded.
    const scanner::ScanMode mode = ZORVIN_TRY_MAP(
        parse_scan_mode(request.mode.value_or("quick"), bundle), ScanJobError::failed);
    // The staged files lie beside the outputs, so the parent folders must be there before anything
    // is opened or written.
    ZORVIN_TRY_MAP(ensure_parent(request.summary_path), ScanJobError::failed);
    ZORVIN_TRY_MAP(ensure_parent(request.db_path), ScanJobError::failed);
    // Pointers to the optionals avoid copying the paths; the first dereference reaches the
    // optional, the second the path inside it.
    for (const auto* optional_path :
         {&request.stats_path, &request.report_json_path, &request.report_html_path}) {
        if (*optional_path)
            ZORVIN_TRY_MAP(ensure_parent(**optional_path), ScanJobError::failed);
    }
    StagedOutputPaths staged(request, scan_id);

    std::error_code ec;
    // The error_code overload reports a missing or unreadable folder as a value instead of
    // throwing. The folder may have gone since the request was checked.
    const std::filesystem::path root = std::filesystem::canonical(request.target_root, ec);
    if (ec)
        return std::unexpected(ScanJobError::failed("failed to canonicalize " +
                                                    paths::display(request.target_root) + ": " +
                                                    os_error::describe(ec.value())));
    const scanner::ScanConfig config = scan_config(root, mode, bundle);

    // These three outlive the block below, which limits the store's lifetime: the job's result is
    // built from them after the database is closed.
    std::optional<pipeline::PipelineResult> result;
    std::uint64_t elapsed_ms = 0;
    pipeline::StageProfile profile = pipeline::StageProfile::Full;
    {
        auto store = store::GraphStore::open(staged.database);
        if (!store)
            return std::unexpected(
                ScanJobError::failed("failed to open graph db: " + store.error().message()));
        const auto started = std::chrono::steady_clock::now();
        profile = ZORVIN_TRY_MAP(parse_stage_profile(request.stage_profile), ScanJobError::failed);
        pipeline::PipelineOptions options = pipeline::options_from_bundle(bundle);
        options.audio_bpm_bucket_width =
            request.audio_bpm_bucket_width.value_or(kDefaultBpmBucketWidth);
        options.stage_profile = profile;
        options.skip_checkpoint = false;
        // Comes after the profile and the checkpoint option are set, since the step list is
        // computed from both. The controls returned here replace the old ones for the pipeline and
        // for the steps after it.
        controls = pipeline::number_steps(std::move(controls), job_steps(request, options));
        auto run = pipeline::scan_into_store(config, *store, options, controls);
        if (!run)
            return std::unexpected(pipeline_failure(run.error()));
        // Taken before the outputs are written because the statistics and the report contain it.
        // It therefore covers the pipeline run but not the output files, the review queue or the
        // promotion. Fractions are cut off: 1999.9 ms becomes 1999.
        elapsed_ms =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count());
        result = std::move(*run);
        ZORVIN_TRY_VOID(
            write_outputs(staged, controls, *result, *store, root, elapsed_ms, profile));
        // The review queue is built with the scan, so the first look at the
        // findings reads a page of them instead of building every one. A
        // queue that cannot be built now is built on its first use, which
        // then reports why it cannot.
        report_step(controls, result->stats, kReviewQueueStep, "listing the findings for review");
        // Only a warning: the scan's outputs are already staged, and a missing queue does not fail
        // the job.
        if (auto queued = review::ensure_review_queue(*store, bundle.bundle.id); !queued)
            diag::emit(diag::Level::Warn, "zorvin_desktop::review", "review queue not built",
                       {{"error", queued.error().message()}});
        // Complete on disk or the scan fails: a database whose log could not
        // be copied back (a full disk) would be promoted unreadable.
        report_step(controls, result->stats, kSaveStep, "saving the scan's files");
        // The store is moved away here, so nothing after this line may read from it. Work that
        // needs the database belongs above.
        if (auto closed = store::GraphStore::close(std::move(*store)); !closed)
            return std::unexpected(
                ScanJobError::failed("failed to write graph db: " + closed.error().message()));
    }
    CompletedScan completed{completed_artifacts(request, root), job_result(*result, elapsed_ms)};
    // The last check of its own before promotion, for a cancel that arrived during the review
    // queue or the closing. Promotion also receives the controls.
    ZORVIN_TRY_VOID(fail_if_scan_cancelled(controls));
    // Takes the staged paths by move, so `staged` is spent afterwards. If it fails, its error is
    // returned and the prepared result is discarded.
    ZORVIN_TRY_VOID(StagedOutputPaths::promote(std::move(staged), request, controls));
    return completed;
}

}  // namespace zorvin::desktop::commands
