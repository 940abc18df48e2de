// The scan job registry: one record per scan started in this process, and one
// shared cancel flag per scan still running. It lives only in memory; an id
// from an earlier run of the application is not found.
//
// One mutex guards everything (`SharedRegistry`, shared by the three scan
// commands, each scan task and its progress callback); every method of
// ZorvinState is called with it held, never waits and never fails. Holders
// keep it only for a lookup and a few field writes: records are copied under
// the lock and written out as JSON after it is released.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zorvin/base/record.hpp"
#include "zorvin/base/timefmt.hpp"
#include "zorvin/scan/scanner.hpp"

namespace zorvin::desktop::commands {

enum class ScanJobStatus { Queued, Running, Completed, CancelRequested, Cancelled, Failed };
enum class ArtifactState { Pending, Complete, Partial };

struct ScanArtifacts {
    std::filesystem::path target_root;  // as the request gave it
    std::optional<std::filesystem::path> db_path;
    std::optional<std::filesystem::path> summary_path;
    std::optional<std::filesystem::path> stats_path;
    std::optional<std::filesystem::path> report_json_path;
    std::optional<std::filesystem::path> report_html_path;
    ArtifactState artifact_state = ArtifactState::Pending;
    // The folder the scan walked: target_root made canonical (links
    // resolved), the prefix of every path the scan stored, so whatever is
    // planned beside the scanned files starts from it. Set once complete.
    std::optional<std::filesystem::path> scan_root = {};
};

struct ScanJobResult {
    std::uint64_t elapsed_ms = 0;
    std::uint64_t file_count = 0;
    std::uint64_t dir_count = 0;
    std::uint64_t total_size_bytes = 0;
    std::uint64_t total_allocated_bytes = 0;
    std::uint64_t sparse_bytes = 0;
    std::uint64_t sparse_file_count = 0;
    std::uint64_t exact_duplicate_groups = 0;
    std::uint64_t candidate_duplicate_groups = 0;
    std::uint64_t perceptual_duplicate_groups = 0;
    std::uint64_t migration_artifacts = 0;
    std::uint64_t backup_artifacts = 0;
    // Files left out of the comparison: their names are not valid UTF-8.
    std::uint64_t names_not_utf8 = 0;
};

struct ScanJobRecord {
    std::string scan_id;
    std::string mode;
    ScanJobStatus status = ScanJobStatus::Queued;
    timefmt::UtcInstant requested_at;
    std::optional<timefmt::UtcInstant> started_at;
    std::optional<timefmt::UtcInstant> completed_at;
    ScanArtifacts artifacts;
    std::optional<scanner::ScanProgress> progress;
    std::optional<ScanJobResult> result;
    std::optional<std::string> error;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class ZorvinState {
  public:
    // Inserted by start_scan, replacing an entry of the same id.
    std::map<std::string, ScanJobRecord> jobs;
    std::map<std::string, CancelFlag> cancel_flags;

    // "a scan is already active for {root} (scan_id {id})" or "a scan is
    // already writing {db} (scan_id {id})" for the first active job with the
    // same target root or database path (compared component by component).
    std::optional<std::string> active_scan_conflict(const std::filesystem::path& target_root,
                                                    const std::filesystem::path& db_path) const;
    void mark_running(const std::string& scan_id);
    void update_progress(const std::string& scan_id, scanner::ScanProgress progress);
    void mark_completed(const std::string& scan_id, ScanJobResult result, ScanArtifacts artifacts);
    // A job that ends early promises none of its outputs: artifact state
    // partial, every output path cleared. Ending a job drops its cancel flag.
    void mark_cancelled(const std::string& scan_id);
    void mark_failed(const std::string& scan_id, std::string message);
    // Sets the flag; true when the job is still active (now cancel_requested).
    bool mark_cancel_requested(const std::string& scan_id);
    std::optional<ScanJobRecord> get_scan(const std::string& scan_id) const;

  private:
    void end_job(const std::string& scan_id, ScanJobStatus status,
                 std::optional<std::string> error);
};

// The registry as the application shares it: the state behind its one mutex.
struct Registry {
    std::mutex mutex;
    ZorvinState state;
};
using SharedRegistry = std::shared_ptr<Registry>;

}  // namespace zorvin::desktop::commands

template <>
struct zorvin::record::DescribeEnum<zorvin::desktop::commands::ScanJobStatus> {
    using S = desktop::commands::ScanJobStatus;
    static constexpr std::array<std::pair<S, std::string_view>, 6> names{{
        {S::Queued, "queued"},
        {S::Running, "running"},
        {S::Completed, "completed"},
        {S::CancelRequested, "cancel_requested"},
        {S::Cancelled, "cancelled"},
        {S::Failed, "failed"},
    }};
};

template <>
struct zorvin::record::DescribeEnum<zorvin::desktop::commands::ArtifactState> {
    using S = desktop::commands::ArtifactState;
    static constexpr std::array<std::pair<S, std::string_view>, 3> names{{
        {S::Pending, "pending"},
        {S::Complete, "complete"},
        {S::Partial, "partial"},
    }};
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::ScanArtifacts> {
    using A = desktop::commands::ScanArtifacts;
    static constexpr std::string_view name = "ScanArtifacts";
    static constexpr auto fields = std::make_tuple(
        field("target_root", &A::target_root), field("db_path", &A::db_path),
        field("summary_path", &A::summary_path), field("stats_path", &A::stats_path),
        field("report_json_path", &A::report_json_path),
        field("report_html_path", &A::report_html_path),
        field("artifact_state", &A::artifact_state), field("scan_root", &A::scan_root));
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::ScanJobResult> {
    using R = desktop::commands::ScanJobResult;
    static constexpr std::string_view name = "ScanJobResult";
    static constexpr auto fields = std::make_tuple(
        field("elapsed_ms", &R::elapsed_ms), field("file_count", &R::file_count),
        field("dir_count", &R::dir_count), field("total_size_bytes", &R::total_size_bytes),
        field("total_allocated_bytes", &R::total_allocated_bytes),
        field("sparse_bytes", &R::sparse_bytes), field("sparse_file_count", &R::sparse_file_count),
        field("exact_duplicate_groups", &R::exact_duplicate_groups),
        field("candidate_duplicate_groups", &R::candidate_duplicate_groups),
        field("perceptual_duplicate_groups", &R::perceptual_duplicate_groups),
        field("migration_artifacts", &R::migration_artifacts),
        field("backup_artifacts", &R::backup_artifacts),
        defaulted("names_not_utf8", &R::names_not_utf8));
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::ScanJobRecord> {
    using R = desktop::commands::ScanJobRecord;
    static constexpr std::string_view name = "ScanJobRecord";
    static constexpr auto fields = std::make_tuple(
        field("scan_id", &R::scan_id), field("mode", &R::mode), field("status", &R::status),
        field("requested_at", &R::requested_at), field("started_at", &R::started_at),
        field("completed_at", &R::completed_at), field("artifacts", &R::artifacts),
        field("progress", &R::progress), field("result", &R::result), field("error", &R::error));
};
