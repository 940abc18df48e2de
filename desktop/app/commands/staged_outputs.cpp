#include "commands/staged_outputs.hpp"

#include <system_error>

#include "zorvin/fsops.hpp"
#include "zorvin/os_error.hpp"
#include "zorvin/paths.hpp"
#include "zorvin/text.hpp"

namespace zorvin::desktop::commands {

namespace {

bool entry_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::string shown(const std::filesystem::path& path) {
    return paths::display(path);
}

// Renames within one folder without ever replacing what is at `to`, then
// flushes the folder so the new entry survives a crash. The folder is the
// one the user chose for the outputs, links on its way included.
std::expected<void, fsops::FsError> rename_into_place(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
    ZORVIN_TRY_VOID(fsops::move_no_replace(from, to, fsops::FolderLinks::Follow));
    (void)fsops::fsync_dir(to.parent_path().empty() ? "." : to.parent_path());
    return {};
}

std::optional<std::string> undo(const std::vector<PromotedArtifact>& promoted) {
    for (auto it = promoted.rbegin(); it != promoted.rend(); ++it) {
        std::error_code ec;
        if (entry_exists(it->final_path) && !std::filesystem::remove(it->final_path, ec))
            return "failed to remove promoted artifact " + shown(it->final_path) + ": " +
                   os_error::describe(ec.value());
        if (it->backup && entry_exists(*it->backup)) {
            if (auto restored = rename_into_place(*it->backup, it->final_path); !restored)
                return "failed to restore artifact backup " + shown(*it->backup) + " to " +
                       shown(it->final_path) + ": " + restored.error().os_text();
        }
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path staged_path(const std::filesystem::path& final_path,
                                  std::string_view scan_id) {
    const std::optional<std::string> name = paths::file_name(final_path);
    const std::string shown_name = name && text::is_valid_utf8(*name) ? *name : "artifact";
    const std::string staged_name = "." + shown_name + "." + std::string(scan_id) + ".tmp";
    if (!name)
        return final_path / staged_name;
    std::filesystem::path staged = final_path;
    staged.replace_filename(staged_name);
    return staged;
}

std::filesystem::path backup_path(const std::filesystem::path& staged) {
    std::filesystem::path backup = staged;
    backup.replace_extension("bak");
    return backup;
}

std::expected<void, std::string> promote_file(const std::filesystem::path& staged,
                                              const std::filesystem::path& final_path,
                                              std::vector<PromotedArtifact>& promoted) {
    if (!entry_exists(staged))
        return std::unexpected("staged artifact missing: " + shown(staged));
    // The staged file reaches the disk before its name does.
    if (auto synced = fsops::fsync_file(staged); !synced)
        return std::unexpected("failed to promote staged artifact " + shown(staged) + " to " +
                               shown(final_path) + ": " + synced.error().os_text());
    std::optional<std::filesystem::path> backup;
    if (entry_exists(final_path)) {
        backup = backup_path(staged);
        std::error_code ec;
        if (entry_exists(*backup) && !std::filesystem::remove(*backup, ec))
            return std::unexpected("failed to clear stale artifact backup " + shown(*backup) +
                                   ": " + os_error::describe(ec.value()));
        if (auto moved = rename_into_place(final_path, *backup); !moved)
            return std::unexpected("failed to back up existing artifact " + shown(final_path) +
                                   " to " + shown(*backup) + ": " + moved.error().os_text());
    }
    if (auto moved = rename_into_place(staged, final_path); !moved) {
        std::string message = "failed to promote staged artifact " + shown(staged) + " to " +
                              shown(final_path) + ": " + moved.error().os_text();
        if (backup) {
            if (auto restored = rename_into_place(*backup, final_path); !restored)
                message += "; failed to restore backup " + shown(*backup) + ": " +
                           restored.error().os_text();
        }
        return std::unexpected(message);
    }
    promoted.push_back({final_path, backup});
    return {};
}

StagedOutputPaths::StagedOutputPaths(const ScanRequest& request, std::string_view scan_id)
    : database(staged_path(request.db_path, scan_id)),
      summary(staged_path(request.summary_path, scan_id)) {
    if (request.stats_path)
        statistics = staged_path(*request.stats_path, scan_id);
    if (request.report_json_path)
        report_json = staged_path(*request.report_json_path, scan_id);
    if (request.report_html_path)
        report_html = staged_path(*request.report_html_path, scan_id);
}

StagedOutputPaths::StagedOutputPaths(StagedOutputPaths&& other) noexcept
    : database(std::move(other.database)),
      summary(std::move(other.summary)),
      statistics(std::move(other.statistics)),
      report_json(std::move(other.report_json)),
      report_html(std::move(other.report_html)),
      released_(other.released_) {
    other.released_ = true;
}

StagedOutputPaths::~StagedOutputPaths() {
    if (released_)
        return;
    std::error_code ec;
    for (const auto* path : {&database, &summary})
        std::filesystem::remove(*path, ec);
    for (const auto* path : {&statistics, &report_json, &report_html}) {
        if (*path)
            std::filesystem::remove(**path, ec);
    }
}

std::expected<void, std::string> StagedOutputPaths::promote(StagedOutputPaths staged,
                                                            const ScanRequest& request,
                                                            const scanner::ScanControls& controls) {
    if (controls.is_cancelled())
        return std::unexpected("scan cancelled");
    struct Step {
        const std::optional<std::filesystem::path> staged;
        const std::optional<std::filesystem::path> final_path;
    };
    const Step steps[] = {
        {staged.database, request.db_path},
        {staged.summary, request.summary_path},
        {staged.statistics, request.stats_path},
        {staged.report_json, request.report_json_path},
        {staged.report_html, request.report_html_path},
    };
    std::vector<PromotedArtifact> promoted;
    for (const Step& step : steps) {
        if (!step.staged || !step.final_path)
            continue;
        if (auto done = promote_file(*step.staged, *step.final_path, promoted); !done) {
            if (auto undo_error = undo(promoted))
                return std::unexpected(done.error() + "; rollback failed: " + *undo_error);
            return std::unexpected(done.error());
        }
    }
    std::error_code ec;
    for (const PromotedArtifact& artifact : promoted) {
        if (artifact.backup)
            std::filesystem::remove(*artifact.backup, ec);
    }
    staged.released_ = true;
    return {};
}

}  // namespace zorvin::desktop::commands
