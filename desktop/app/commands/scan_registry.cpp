/*
 * Holds the state changes of a scan job, from queued through running to completed, cancelled or
 * failed. A job has its record in one map and its cancel flag in another, and the two are linked
 * only by the scan id. Ending a job drops the flag but keeps the record, so a finished scan can
 * still be looked up while a cancel request for it finds nothing. The caller holds the registry's
 * mutex around each call.
 */
#include "commands/scan_registry.hpp"

#include "zorvin/base/paths.hpp"

namespace zorvin::desktop::commands {

namespace {

// A job asked to cancel still counts as active: its worker may be in the middle of a step and
// still using its folder and database.
bool is_active(ScanJobStatus status) {
    return status == ScanJobStatus::Queued || status == ScanJobStatus::Running ||
           status == ScanJobStatus::CancelRequested;
}

}  // namespace

std::optional<std::string> ZorvinState::active_scan_conflict(
    const std::filesystem::path& target_root, const std::filesystem::path& db_path) const {
    // The map is sorted by id, so with several conflicts the smallest id is named. For one job the
    // folder is tested before the database. Only equal folders conflict: a scan of /data does not
    // block one of /data/photos.
    for (const auto& [id, job] : jobs) {
        if (!is_active(job.status))
            continue;
        if (paths::equal(job.artifacts.target_root, target_root))
            return "a scan is already active for " + paths::display(target_root) + " (scan_id " +
                   id + ")";
        if (job.artifacts.db_path && paths::equal(*job.artifacts.db_path, db_path))
            return "a scan is already writing " + paths::display(db_path) + " (scan_id " + id + ")";
    }
    return std::nullopt;
}

void ZorvinState::mark_running(const std::string& scan_id) {
    const auto it = jobs.find(scan_id);
    // Only a queued job moves on. One cancelled before its task began stays cancel_requested
    // instead of turning back into running.
    if (it == jobs.end() || it->second.status != ScanJobStatus::Queued)
        return;
    it->second.status = ScanJobStatus::Running;
    it->second.started_at = timefmt::now();
    it->second.error.reset();
}

void ZorvinState::update_progress(const std::string& scan_id, scanner::ScanProgress progress) {
    if (const auto it = jobs.find(scan_id); it != jobs.end())
        it->second.progress = std::move(progress);
}

void ZorvinState::mark_completed(const std::string& scan_id, ScanJobResult result,
                                 ScanArtifacts artifacts) {
    if (const auto it = jobs.find(scan_id); it != jobs.end()) {
        ScanJobRecord& job = it->second;
        // Set whatever the status was, so a cancel request that came too late to stop the worker
        // still ends as completed.
        job.status = ScanJobStatus::Completed;
        job.completed_at = timefmt::now();
        job.artifacts = std::move(artifacts);
        job.result = result;
        job.error.reset();
    }
    cancel_flags.erase(scan_id);
}

void ZorvinState::end_job(const std::string& scan_id, ScanJobStatus status,
                          std::optional<std::string> error) {
    if (const auto it = jobs.find(scan_id); it != jobs.end()) {
        ScanJobRecord& job = it->second;
        job.status = status;
        job.completed_at = timefmt::now();
        // A job that stopped early promises none of its outputs.
        job.artifacts.artifact_state = ArtifactState::Partial;
        job.artifacts.db_path.reset();
        job.artifacts.summary_path.reset();
        job.artifacts.stats_path.reset();
        job.artifacts.report_json_path.reset();
        job.artifacts.report_html_path.reset();
        job.error = std::move(error);
    }
    // Done even when no record was found, so no flag stays behind. Other holders of the shared
    // flag keep it alive for themselves.
    cancel_flags.erase(scan_id);
}

void ZorvinState::mark_cancelled(const std::string& scan_id) {
    end_job(scan_id, ScanJobStatus::Cancelled, std::nullopt);
}

void ZorvinState::mark_failed(const std::string& scan_id, std::string message) {
    end_job(scan_id, ScanJobStatus::Failed, std::move(message));
}

bool ZorvinState::mark_cancel_requested(const std::string& scan_id) {
    const auto flag = cancel_flags.find(scan_id);
    if (flag == cancel_flags.end())
        return false;
    // Relaxed order is enough because the flag publishes no other data; the record itself is
    // guarded by the mutex.
    flag->second->store(true, std::memory_order_relaxed);
    const auto it = jobs.find(scan_id);
    if (it == jobs.end() || !is_active(it->second.status))
        return false;
    // Asking again is harmless: cancel_requested is active too, so a second call also returns
    // true.
    it->second.status = ScanJobStatus::CancelRequested;
    return true;
}

std::optional<ScanJobRecord> ZorvinState::get_scan(const std::string& scan_id) const {
    const auto it = jobs.find(scan_id);
    if (it == jobs.end())
        return std::nullopt;
    return it->second;
}

}  // namespace zorvin::desktop::commands
