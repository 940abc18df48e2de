// What execution checks about the paths it is given before anything moves:
// the plan's paths are usable, the journal and receipts files are not files
// of the plan and are what they claim to be, and no action quarantines a
// file the system itself depends on.
#pragma once

#include <expected>
#include <filesystem>

#include "zorvin/execution/executor.hpp"

namespace zorvin::executor::detail {

// Io "action {id}: source {path} holds a NUL byte" (or "is not an absolute
// path"), for the first source or target of the plan that has one.
std::expected<void, ExecutionError> check_plan_paths(const plan::ActionPlan& plan);

// Journal when the journal, its receipts file or its lock file is, or would
// be, a source or target of the plan: compared by the file they name (device
// and inode; for a path not there yet, its folder's and its name), never by
// their text.
std::expected<void, ExecutionError> check_record_paths(const plan::ActionPlan& plan,
                                                       const std::filesystem::path& journal,
                                                       const std::filesystem::path& receipts);

// Journal when anything is at the journal path: "journal already exists:
// {path}" for a journal (an earlier run's record, which a run would
// replace), else "journal path {path} holds something that is not a journal
// (...)" (a user's file, a link, a pipe).
std::expected<void, ExecutionError> check_existing_journal(const std::filesystem::path& journal);

// Adds a SacredPathViolation issue for every action whose source, or
// Hardlink target, is the signing key, the journal, its receipts or lock
// file (by device and inode), or lies in the application's data folder (by
// the device and inode of each folder on its way, so a bind mount of the
// folder is still the folder).
void add_own_file_issues(SimulationResult& simulation, const plan::ActionPlan& plan,
                         const OwnFiles& own, const std::filesystem::path& key_file,
                         const std::filesystem::path& journal,
                         const std::filesystem::path& receipts);

}  // namespace zorvin::executor::detail
