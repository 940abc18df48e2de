// The plans this application made: every plan a plan command answers is
// recorded in the data folder ("plans/<plan_id>.json": its id, checksum and
// root), and `execute_plan` runs only a plan found there unchanged. The
// checksum alone proves nothing, as anyone can compute it again after
// editing a plan; the record, which only this application writes, binds the
// plan's actions (by their checksum) and the root it confines them to.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "zorvin/planning/plan.hpp"

namespace zorvin::desktop::commands {

// The registry's folder: "plans" in the application's data folder.
std::filesystem::path plan_registry_dir();

// Records `plan` (sealed) as made by this application. Failure: "failed to
// record plan {id}: {cause}".
std::expected<void, std::string> remember_plan(const plan::ActionPlan& plan);

// Nothing when the registry holds `plan` with this id, checksum and root;
// else "plan refused: {id} is not a plan this application made, or it was
// changed since". An id that is not a UUID in lower-case hyphenated text is
// refused the same way, without touching the disk.
std::expected<void, std::string> check_known_plan(const plan::ActionPlan& plan);

}  // namespace zorvin::desktop::commands
