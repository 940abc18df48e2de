/*
 * Starts scans on a worker pool and lets other commands follow or cancel them through a shared
 * registry. start_scan checks the request, registers a record and a cancel flag, then submits the
 * job; run_scan_task moves the record from queued to running and on to its final state. The
 * registry's mutex guards the records and flags and is held only for short steps, never during the
 * scan itself. Status and cancel replies are encoded from copies taken under that lock.
 */
#include "commands/scan_commands.hpp"

#include <sys/stat.h>

#include <exception>

#include "args.hpp"
#include "commands/reply.hpp"
#include "commands/runtime_assets.hpp"
#include "commands/scan_request.hpp"
#include "commands/scan_worker.hpp"
#include "commands/staged_outputs.hpp"
#include "worker_pool.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/base/uuid.hpp"

namespace zorvin::desktop::commands {

namespace {

std::optional<std::string> conflict(Registry& registry, const ScanRequest& request) {
    const std::lock_guard lock(registry.mutex);
    return registry.state.active_scan_conflict(request.target_root, request.db_path);
}

// Reports go into the job's record from the worker's and the pool's threads.
scanner::ScanControls job_controls(const SharedRegistry& registry, const std::string& scan_id,
                                   CancelFlag flag) {
    scanner::ScanControls controls;
    // The registry holds the same flag, so a cancel made there can reach the running scan.
    controls.cancel = std::move(flag);
    // The callback holds its own copy of the registry handle and the id, so it does not depend on
    // the command call that made it.
    controls.progress = std::make_shared<std::function<void(scanner::ScanProgress)>>(
        [registry, scan_id](scanner::ScanProgress progress) {
            const std::lock_guard lock(registry->mutex);
            registry->state.update_progress(scan_id, std::move(progress));
        });
    return controls;
}

void run_scan_task(const SharedRegistry& registry, const std::string& scan_id, ScanRequest request,
                   scanner::ScanControls controls) {
    {
        const std::lock_guard lock(registry->mutex);
        registry->state.mark_running(scan_id);
    }
    // Only a placeholder: it is read below only when join_failure is empty, which means run_scan
    // has returned and replaced it.
    std::expected<CompletedScan, ScanJobError> outcome =
        std::unexpected(ScanJobError::failed(std::string()));
    std::optional<std::string> join_failure;
    // Nothing may escape from here, or the record would stay marked as running and never reach a
    // final state.
    try {
        outcome = run_scan(std::move(request), std::move(controls), scan_id);
    } catch (const std::exception& e) {
        join_failure = e.what();
    } catch (...) {
        join_failure = "the worker ended abnormally";
    }
    const std::lock_guard lock(registry->mutex);
    // Tested first, because after an exception outcome still holds the placeholder. A cancelled
    // scan is then told apart from a failed one, as both arrive as errors.
    if (join_failure)
        registry->state.mark_failed(scan_id, "scan worker join failure: " + *join_failure);
    else if (!outcome && outcome.error().kind() == ScanJobError::Kind::Cancelled)
        registry->state.mark_cancelled(scan_id);
    else if (!outcome)
        registry->state.mark_failed(scan_id, outcome.error().message());
    else
        registry->state.mark_completed(scan_id, outcome->result, std::move(outcome->artifacts));
}

Reply start_scan(const SharedRegistry& registry, const json::Value& args) {
    ScanRequest request = ZORVIN_TRY(required_arg<ScanRequest>(args, "start_scan", "request"));
    struct stat info {};
    if (::stat(request.target_root.c_str(), &info) != 0)
        return std::unexpected("target root does not exist: " +
                               paths::display(request.target_root));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected("target root is not a directory: " +
                               paths::display(request.target_root));
    // A missing mode means "quick", and case is ignored: "Quick" is recorded as "quick".
    const std::string mode = text::ascii_lower(request.mode.value_or("quick"));
    {
        // Parsed only to refuse a bad mode or stage profile before a job is registered; the parsed
        // values are dropped.
        const policy::BundleConfig bundle = ZORVIN_TRY(load_runtime_bundle());
        ZORVIN_TRY_VOID(parse_scan_mode(mode, bundle));
        ZORVIN_TRY_VOID(parse_stage_profile(request.stage_profile));
    }
    if (auto message = output_path_problem(request))
        return std::unexpected(*message);
    // An early answer only, since the lock is released on return; the check made together with the
    // insert is the one that decides.
    if (auto message = conflict(*registry, request))
        return std::unexpected(*message);

    ScanJobRecord record;
    record.scan_id = uuid::new_v4();
    record.mode = mode;
    record.status = ScanJobStatus::Queued;
    record.requested_at = timefmt::now();
    // Filled by position, so the order must follow the members of the struct.
    record.artifacts = {request.target_root,   request.db_path,          request.summary_path,
                        request.stats_path,    request.report_json_path, request.report_html_path,
                        ArtifactState::Pending};
    {
        // Another start_scan may have registered a job since the first check.
        const std::lock_guard lock(registry->mutex);
        if (auto message =
                registry->state.active_scan_conflict(request.target_root, request.db_path))
            return std::unexpected(*message);
        // Stays under the same lock as the check above. With a gap between them, two requests for
        // one database could both find no conflict and both register.
        registry->state.jobs.insert_or_assign(record.scan_id, record);
    }
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        const std::lock_guard lock(registry->mutex);
        // Must come before the submit, so that the flag is in the registry by the time the scan
        // can run.
        registry->state.cancel_flags.insert_or_assign(record.scan_id, flag);
    }
    // The staged files of a scan that was running when the application quit
    // would otherwise stay for good.
    remove_abandoned_staged_files(request, [&registry](std::string_view scan_id) {
        // Taken inside the callback, so the registry must not be locked when the removal is
        // called. This job's own record is already in the table and counts as known.
        const std::lock_guard lock(registry->mutex);
        return registry->state.jobs.contains(std::string(scan_id));
    });
    scanner::ScanControls controls = job_controls(registry, record.scan_id, flag);
    // Passes on the lower-case mode with the default filled in, so the worker gets the mode that
    // the record shows.
    request.mode = mode;
    // The job owns all it uses and is mutable so that it can move the request and controls out of
    // its captures.
    blocking_pool().submit([registry, scan_id = record.scan_id, request = std::move(request),
                            controls = std::move(controls)]() mutable {
        run_scan_task(registry, scan_id, std::move(request), std::move(controls));
    });
    // Answers from the local copy, which says queued even if the worker has already started.
    return record_reply<ScanJobRecord>(record);
}

Reply get_scan_status(const SharedRegistry& registry, const json::Value& args) {
    const std::string scan_id =
        ZORVIN_TRY(required_arg<std::string>(args, "get_scan_status", "scanId"));
    std::optional<ScanJobRecord> record;
    {
        const std::lock_guard lock(registry->mutex);
        // Copies the record, so it can be encoded after the lock is released while the scan goes
        // on updating the original.
        record = registry->state.get_scan(scan_id);
    }
    if (!record)
        return std::unexpected("unknown scan_id: " + scan_id);
    return record_reply<ScanJobRecord>(*record);
}

Reply cancel_scan(const SharedRegistry& registry, const json::Value& args) {
    const std::string scan_id =
        ZORVIN_TRY(required_arg<std::string>(args, "cancel_scan", "scanId"));
    std::optional<ScanJobRecord> record;
    {
        const std::lock_guard lock(registry->mutex);
        // Only requests the cancel: the record becomes cancelled when run_scan returns that
        // outcome, and a scan that finishes first is still marked completed. Request and copy
        // share one lock, so the reply shows the record as the request left it.
        if (registry->state.mark_cancel_requested(scan_id))
            record = registry->state.get_scan(scan_id);
    }
    // An unknown id and a job that can no longer be cancelled both end here, with one message.
    if (!record)
        return std::unexpected("unknown or terminal scan_id: " + scan_id);
    return record_reply<ScanJobRecord>(*record);
}

}  // namespace

// Each handler keeps its own copy of the registry handle, so the three commands work on the same
// jobs.
std::vector<Command> scan_commands(SharedRegistry registry) {
    return {
        {"start_scan", Runs::task,
         [registry](const json::Value& args) { return start_scan(registry, args); }},
        {"get_scan_status", Runs::task,
         [registry](const json::Value& args) { return get_scan_status(registry, args); }},
        {"cancel_scan", Runs::task,
         [registry](const json::Value& args) { return cancel_scan(registry, args); }},
    };
}

}  // namespace zorvin::desktop::commands
