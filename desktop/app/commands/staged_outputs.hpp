// A scan's outputs are written under staged names beside their final paths
// and moved into place only once the whole scan has succeeded. A final path
// takes no file or one of the same kind that this application wrote
// (output_files.hpp), judged when the scan is asked for and again, with its
// identity recorded, when it is moved aside to a backup name; it is put back
// when the promotion fails, and its backup removed by that identity once
// every output is in place. Every removal is of a file by the identity this
// code recorded for it (fsops::remove_if_same), never of a name. Staged
// files of a scan that failed or was cancelled are removed when its
// StagedOutputPaths is dropped.
//
// Each staged file is flushed to stable storage before it is renamed into
// place and its folder after, so a power loss never leaves an empty file at a
// final path with the old one gone; a folder that cannot be flushed fails
// the promotion like a rename that fails. The database's write-ahead log and
// rollback journal move with it: those of the database at the final path go
// aside with it, so an old log is never left beside the new database. Used by
// one scan worker's thread.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/output_files.hpp"
#include "commands/scan_job_error.hpp"
#include "commands/scan_request.hpp"
#include "zorvin/scan/scanner.hpp"

namespace zorvin::desktop::commands {

// "." + file name + "." + scan id + ".tmp" beside `final_path` ("artifact"
// for a name that is not UTF-8 or missing).
std::filesystem::path staged_path(const std::filesystem::path& final_path,
                                  std::string_view scan_id);

// The staged path with "bak" in place of "tmp".
std::filesystem::path backup_path(const std::filesystem::path& staged);

// The request's final paths in promotion order: database, summary, then the
// statistics, report JSON and report HTML that it names.
std::vector<std::filesystem::path> output_paths(const ScanRequest& request);

// Why the request's outputs cannot be written, naming the first path at
// fault: "output path names a folder: {}" for an existing folder (or a link
// to one), a path ending in "/" or one without a file name, since promotion
// would move the folder aside; "two outputs name one path: {}" for an output
// whose final file another output names too, however it is spelled; and
// judge_output_path's refusal of a file this application did not write
// ("output path holds a file this application did not write: {}"). None
// when every output can take its own file.
std::optional<std::string> output_path_problem(const ScanRequest& request);

// Removes what scans that ended with the application left beside the
// request's final paths: staged files of the same names (and the staged
// database's write-ahead log or rollback journal) whose scan id, a version 4
// UUID, `is_registered` does not know and whose staged database's lock no one
// holds, and then that lock file. Errors are ignored: a leftover that stays
// is only clutter. Never touches a folder, a link or a backup file.
void remove_abandoned_staged_files(const ScanRequest& request,
                                   const std::function<bool(std::string_view)>& is_registered);

struct PromotedArtifact {
    std::filesystem::path final_path;
    std::optional<std::filesystem::path> backup;
    struct stat promoted {};  // the file now at final_path
    struct stat replaced {};  // the file moved to `backup`, when there is one
};

// Moves `staged` to `final_path`, the file already there to its backup name
// first; appends the record on success and leaves `promoted` alone otherwise.
// A folder at `final_path` is refused ("output path names a folder: {}"),
// never moved; so is a file there that is not of `kind` and this
// application's ("output path holds a file this application did not write:
// {}"). A `kind` of none (the database's log beside it) is judged with the
// database.
std::expected<void, std::string> promote_file(const std::filesystem::path& staged,
                                              const std::filesystem::path& final_path,
                                              std::optional<OutputKind> kind,
                                              std::vector<PromotedArtifact>& promoted);

class StagedOutputPaths {
  public:
    // Staged paths for the request's outputs.
    StagedOutputPaths(const ScanRequest& request, std::string_view scan_id);
    // The moved-from value no longer owns any staged file.
    StagedOutputPaths(StagedOutputPaths&& other) noexcept;
    StagedOutputPaths& operator=(StagedOutputPaths&&) = delete;
    StagedOutputPaths(const StagedOutputPaths&) = delete;
    StagedOutputPaths& operator=(const StagedOutputPaths&) = delete;
    // Unpromoted: removes every staged file that is there, ignoring errors.
    // Promoted or not, the staged database's lock file goes once no store
    // holds it.
    ~StagedOutputPaths();

    std::filesystem::path database;
    std::filesystem::path summary;
    std::optional<std::filesystem::path> statistics;
    std::optional<std::filesystem::path> report_json;
    std::optional<std::filesystem::path> report_html;

    // Promotes every output in the order database, summary, statistics,
    // report JSON, report HTML; on a failure the promoted ones are undone,
    // newest first. Cancelled when the flag is set before it starts.
    static std::expected<void, ScanJobError> promote(StagedOutputPaths staged,
                                                     const ScanRequest& request,
                                                     const scanner::ScanControls& controls);

  private:
    // Set once every output is in place (or the value was moved from): the
    // staged files are then no longer this value's to remove.
    bool released_ = false;
};

}  // namespace zorvin::desktop::commands
