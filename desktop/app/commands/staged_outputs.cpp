#include "commands/staged_outputs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <set>
#include <system_error>
#include <utility>

#include "zorvin/base/fsops.hpp"
#include "zorvin/base/os_error.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/base/try.hpp"
#include "zorvin/graph/store.hpp"

namespace zorvin::desktop::commands {

namespace {

bool entry_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::string shown(const std::filesystem::path& path) {
    return paths::display(path);
}

constexpr std::string_view kStagedSuffix = ".tmp";
// Beside a database the store keeps its lock file and, while it is open,
// SQLite's write-ahead log (or, in a write of a database left in rollback
// mode, its rollback journal).
constexpr std::string_view kStoreLockSuffix = ".zorvin.lock";
constexpr std::string_view kJournalSuffixes[] = {"-journal", "-wal"};

std::string staged_stem(const std::filesystem::path& final_path) {
    const std::optional<std::string> name = paths::file_name(final_path);
    return "." + (name && text::is_valid_utf8(*name) ? *name : std::string("artifact")) + ".";
}

bool names_a_folder(const std::filesystem::path& path) {
    std::error_code ec;
    return path.native().ends_with('/') || !paths::file_name(path) ||
           std::filesystem::is_directory(path, ec);
}

// The file a final path stands for, the same for every spelling of it: its
// folder resolved through links as far as it exists, then its name.
std::string final_file_key(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(path, ec).parent_path();
    if (ec)
        folder = path.parent_path();
    if (auto resolved = std::filesystem::weakly_canonical(folder, ec); !ec)
        folder = std::move(resolved);
    return paths::key((folder.lexically_normal() / *paths::file_name(path)).native());
}

// Version 4 UUID text as start_scan makes scan ids.
bool looks_like_scan_id(std::string_view text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place != (c == '-'))
            return false;
        if (!hyphen_place && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The store's lock of a staged database, taken only when no one holds it and
// kept for as long as this lives; a lock file that is not there is free.
class FreeLock {
  public:
    static std::optional<FreeLock> take(const std::filesystem::path& lock_path) {
        const int fd = ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT ? std::optional<FreeLock>(FreeLock(-1)) : std::nullopt;
        FreeLock lock(fd);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return std::nullopt;
        return lock;
    }
    FreeLock(FreeLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FreeLock& operator=(FreeLock&&) = delete;
    ~FreeLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }

  private:
    explicit FreeLock(int fd) : fd_(fd) {}
    int fd_;
};

// The entry at `path` as it is now, when it is a regular file.
std::optional<struct stat> regular_file_at(const std::filesystem::path& path) {
    auto status = fsops::status_no_links(path);
    if (!status) {
        struct stat info {};
        // The folder the user chose may lie behind a link.
        if (::lstat(path.c_str(), &info) != 0)
            return std::nullopt;
        status = info;
    }
    return S_ISREG(status->st_mode) ? std::optional(*status) : std::nullopt;
}

// Removes the staged or backup file of this scan at `path` (its name holds
// the scan's own id, so whatever regular file is there was written for it),
// by the identity it has when looked at: a file put there after the look
// stays.
void remove_own_file(const std::filesystem::path& path) {
    if (const auto found = regular_file_at(path))
        (void)fsops::remove_if_same(path, *found, fsops::FolderLinks::Follow);
}

// Renames within one folder without ever replacing what is at `to`, then
// flushes the folder so the new entry survives a crash; a failed flush
// renames it back and fails. The folder is the one the user chose for the
// outputs, links on its way included.
std::expected<void, fsops::FsError> rename_into_place(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
    return fsops::move_no_replace(from, to, fsops::FolderLinks::Follow);
}

std::optional<std::string> undo(const std::vector<PromotedArtifact>& promoted) {
    for (auto it = promoted.rbegin(); it != promoted.rend(); ++it) {
        if (entry_exists(it->final_path)) {
            if (auto removed =
                    fsops::remove_if_same(it->final_path, it->promoted, fsops::FolderLinks::Follow);
                !removed)
                return "failed to remove promoted artifact " + shown(it->final_path) + ": " +
                       removed.error().os_text();
        }
        if (it->backup && entry_exists(*it->backup)) {
            if (auto restored = fsops::move_if_same(*it->backup, it->final_path, it->replaced,
                                                    fsops::FolderLinks::Follow);
                !restored)
                return "failed to restore artifact backup " + shown(*it->backup) + " to " +
                       shown(it->final_path) + ": " + restored.error().os_text();
        }
    }
    return std::nullopt;
}

// The kind of each final path the request names, in promotion order.
std::vector<std::pair<std::filesystem::path, OutputKind>> kinds_of(const ScanRequest& request) {
    std::vector<std::pair<std::filesystem::path, OutputKind>> out{
        {request.db_path, OutputKind::ScanDatabase},
        {request.summary_path, OutputKind::ScanSummary}};
    for (const auto& [path, kind] : {std::pair{&request.stats_path, OutputKind::ScanStatistics},
                                     std::pair{&request.report_json_path, OutputKind::ReportJson},
                                     std::pair{&request.report_html_path, OutputKind::ReportHtml}})
        if (*path)
            out.emplace_back(**path, kind);
    return out;
}

}  // namespace

std::filesystem::path staged_path(const std::filesystem::path& final_path,
                                  std::string_view scan_id) {
    const std::string staged_name =
        staged_stem(final_path) + std::string(scan_id) + std::string(kStagedSuffix);
    if (!paths::file_name(final_path))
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

std::vector<std::filesystem::path> output_paths(const ScanRequest& request) {
    std::vector<std::filesystem::path> outputs{request.db_path, request.summary_path};
    for (const auto* path :
         {&request.stats_path, &request.report_json_path, &request.report_html_path})
        if (*path)
            outputs.push_back(**path);
    return outputs;
}

std::optional<std::string> output_path_problem(const ScanRequest& request) {
    std::set<std::string> taken;
    for (const auto& [path, kind] : kinds_of(request)) {
        if (names_a_folder(path))
            return "output path names a folder: " + shown(path);
        if (!taken.insert(final_file_key(path)).second)
            return "two outputs name one path: " + shown(path);
    }
    for (const auto& [path, kind] : kinds_of(request))
        if (auto judged = judge_output_path(path, kind); !judged)
            return judged.error();
    return std::nullopt;
}

void remove_abandoned_staged_files(const ScanRequest& request,
                                   const std::function<bool(std::string_view)>& is_registered) {
    const std::vector<std::filesystem::path> outputs = output_paths(request);
    std::set<std::string> scan_ids;
    for (const std::filesystem::path& output : outputs) {
        const std::string stem = staged_stem(output);
        std::error_code ec;
        const std::filesystem::path folder = staged_path(output, "").parent_path();
        for (const auto& entry :
             std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
            const std::string name = entry.path().filename().native();
            if (name.starts_with(stem) && name.ends_with(kStagedSuffix)) {
                const std::string_view id = std::string_view(name).substr(
                    stem.size(), name.size() - stem.size() - kStagedSuffix.size());
                if (looks_like_scan_id(id))
                    scan_ids.emplace(id);
            }
        }
    }
    for (const std::string& id : scan_ids) {
        if (is_registered(id))
            continue;
        const std::filesystem::path database = staged_path(request.db_path, id);
        {
            const auto lock = FreeLock::take(database.native() + std::string(kStoreLockSuffix));
            if (!lock)
                continue;
            for (const std::filesystem::path& output : outputs)
                remove_own_file(staged_path(output, id));
            for (const std::string_view suffix : kJournalSuffixes)
                remove_own_file(database.native() + std::string(suffix));
        }
        store::GraphStore::remove_lock_file(database);
    }
}

namespace {

// Puts the staged file (when there is one) at `final_path`, the file there
// (judged by `kind`, when given) moved to `backup` first; appends the record
// once anything has moved.
std::expected<void, std::string> replace_with_staged(
    const std::optional<std::filesystem::path>& staged, const std::filesystem::path& final_path,
    std::optional<OutputKind> kind, const std::filesystem::path& backup,
    std::vector<PromotedArtifact>& promoted) {
    const std::string shown_staged = staged ? shown(*staged) : std::string();
    const auto failed_promotion = [&](const std::string& cause) {
        return "failed to promote staged artifact " + shown_staged + " to " + shown(final_path) +
               ": " + cause;
    };
    PromotedArtifact record{final_path, std::nullopt};
    // The staged file reaches the disk before its name does.
    if (staged) {
        if (auto synced = fsops::fsync_file(*staged); !synced)
            return std::unexpected(failed_promotion(synced.error().os_text()));
        const auto ours = regular_file_at(*staged);
        if (!ours)
            return std::unexpected("staged artifact missing: " + shown(*staged));
        record.promoted = *ours;
    }
    if (entry_exists(final_path)) {
        // Judged again: what stands there now is what is moved aside.
        std::optional<struct stat> old;
        if (kind) {
            old = ZORVIN_TRY(judge_output_path(final_path, *kind));
        } else {
            old = regular_file_at(final_path);
        }
        if (!old)
            return std::unexpected("output path holds a file this application did not write: " +
                                   shown(final_path));
        if (entry_exists(backup)) {
            remove_own_file(backup);
            if (entry_exists(backup))
                return std::unexpected("failed to clear stale artifact backup " + shown(backup) +
                                       ": " + os_error::describe(EEXIST));
        }
        if (auto moved = fsops::move_if_same(final_path, backup, *old, fsops::FolderLinks::Follow);
            !moved)
            return std::unexpected("failed to back up existing artifact " + shown(final_path) +
                                   " to " + shown(backup) + ": " + moved.error().os_text());
        record.backup = backup;
        record.replaced = *old;
    }
    if (staged) {
        if (auto moved = rename_into_place(*staged, final_path); !moved) {
            std::string message = failed_promotion(moved.error().os_text());
            if (record.backup) {
                if (auto restored = fsops::move_if_same(*record.backup, final_path, record.replaced,
                                                        fsops::FolderLinks::Follow);
                    !restored)
                    message += "; failed to restore backup " + shown(*record.backup) + ": " +
                               restored.error().os_text();
            }
            return std::unexpected(message);
        }
    }
    promoted.push_back(std::move(record));
    return {};
}

// A database and its write-ahead log or rollback journal never part: once
// the database is in place, those beside the final path go aside after the
// old database (and come back with it), and those beside the staged one,
// should its closing have left one, follow it to the final path. So a log of
// the old database is never found beside the new one.
std::expected<void, std::string> promote_database_companions(
    const std::filesystem::path& staged, const std::filesystem::path& final_path,
    std::vector<PromotedArtifact>& promoted) {
    const std::filesystem::path backup = backup_path(staged);
    for (const std::string_view suffix : kJournalSuffixes) {
        const std::filesystem::path staged_companion = staged.native() + std::string(suffix);
        const std::filesystem::path final_companion = final_path.native() + std::string(suffix);
        const bool staged_there = entry_exists(staged_companion);
        if (!staged_there && !entry_exists(final_companion))
            continue;
        ZORVIN_TRY_VOID(replace_with_staged(
            staged_there ? std::optional(staged_companion) : std::nullopt, final_companion,
            std::nullopt, backup.native() + std::string(suffix), promoted));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> promote_file(const std::filesystem::path& staged,
                                              const std::filesystem::path& final_path,
                                              std::optional<OutputKind> kind,
                                              std::vector<PromotedArtifact>& promoted) {
    if (!entry_exists(staged))
        return std::unexpected("staged artifact missing: " + shown(staged));
    // A folder made at the final path while the scan ran stays where it is.
    std::error_code ec;
    if (std::filesystem::symlink_status(final_path, ec).type() ==
        std::filesystem::file_type::directory)
        return std::unexpected("output path names a folder: " + shown(final_path));
    return replace_with_staged(staged, final_path, kind, backup_path(staged), promoted);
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
    for (const auto* path : {&database, &summary})
        remove_own_file(*path);
    // A database whose closing failed leaves its log (or journal) beside it.
    for (const std::string_view suffix : kJournalSuffixes)
        remove_own_file(database.native() + std::string(suffix));
    for (const auto* path : {&statistics, &report_json, &report_html}) {
        if (*path)
            remove_own_file(**path);
    }
    // The store made it beside the staged database; nothing else needs it.
    store::GraphStore::remove_lock_file(database);
}

std::expected<void, ScanJobError> StagedOutputPaths::promote(
    StagedOutputPaths staged, const ScanRequest& request, const scanner::ScanControls& controls) {
    if (controls.is_cancelled())
        return std::unexpected(ScanJobError::cancelled());
    struct Step {
        const std::optional<std::filesystem::path> staged;
        const std::optional<std::filesystem::path> final_path;
        const OutputKind kind;
    };
    const Step steps[] = {
        {staged.database, request.db_path, OutputKind::ScanDatabase},
        {staged.summary, request.summary_path, OutputKind::ScanSummary},
        {staged.statistics, request.stats_path, OutputKind::ScanStatistics},
        {staged.report_json, request.report_json_path, OutputKind::ReportJson},
        {staged.report_html, request.report_html_path, OutputKind::ReportHtml},
    };
    std::vector<PromotedArtifact> promoted;
    for (const Step& step : steps) {
        if (!step.staged || !step.final_path)
            continue;
        auto done = promote_file(*step.staged, *step.final_path, step.kind, promoted);
        if (done && step.kind == OutputKind::ScanDatabase)
            done = promote_database_companions(*step.staged, *step.final_path, promoted);
        if (!done) {
            if (auto undo_error = undo(promoted))
                return std::unexpected(
                    ScanJobError::failed(done.error() + "; rollback failed: " + *undo_error));
            return std::unexpected(ScanJobError::failed(done.error()));
        }
    }
    // Each backup holds a file judged this application's own when it was
    // moved aside; it goes by that identity, so nothing else is removed.
    for (const PromotedArtifact& artifact : promoted) {
        if (artifact.backup)
            (void)fsops::remove_if_same(*artifact.backup, artifact.replaced,
                                        fsops::FolderLinks::Follow);
    }
    staged.released_ = true;
    // The staged database's lock file has nothing left to guard.
    store::GraphStore::remove_lock_file(staged.database);
    return {};
}

}  // namespace zorvin::desktop::commands
