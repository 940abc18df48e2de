// The files the application writes at paths the page names (a scan's
// outputs, a plan, a style or bin export), and the one rule for what may
// stand at such a path: nothing, or a file of the same kind that this
// application wrote and recognises as its own. Anything else (a user's
// file, the signing key, a journal, a receipts file, a lock) is refused with
// an error naming the path, before any work starts, whatever spelling,
// link or mount reaches it.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvin::desktop::commands {

enum class OutputKind {
    ScanDatabase,    // a scan database (the store's tables)
    ScanSummary,     // the Markdown volume summary
    ScanStatistics,  // the statistics JSON the scan worker writes
    ReportJson,      // a report that reads back as one
    ReportHtml,      // the report page
    Plan,            // a plan, in exactly the form this application writes
    StructureStyle,  // a style export, in exactly the form this application writes
    EditBin,         // an editing bin this application wrote
};

// Whether the regular file at `path` (no link followed at its end) is one
// of `kind` that this application wrote. Reads at most what a file of that
// kind may hold.
bool is_own_output(const std::filesystem::path& path, OutputKind kind);

// What stands at `path` before a command writes there: nothing (none), or
// a file of `kind` this application wrote (its identity, to replace exactly
// that file later). Else "output path holds a file this application did
// not write: {path}"; a folder "output path names a folder: {path}".
std::expected<std::optional<struct stat>, std::string> judge_output_path(
    const std::filesystem::path& path, OutputKind kind);

// Writes `bytes` at `path` (judged first as above) crash-safely, replacing
// only the file judged: "failed to write {what} {path}: {cause}" (without
// "{what} " when it is empty) when it
// cannot, the judgement's own message when it is refused. New files get
// mode 0600 less the umask.
std::expected<void, std::string> write_output_file(const std::filesystem::path& path,
                                                   OutputKind kind, std::string_view bytes,
                                                   std::string_view what);

}  // namespace zorvin::desktop::commands
