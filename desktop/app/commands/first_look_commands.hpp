// `first_look` and `agent_disk_sitrep`: a bounded first look at the user's
// shelves, and the disk situation report of agent work folders and offload
// destinations. Both run their file-system and child-process work on the pool
// for blocking work and pass the core's record through unchanged.
//
// `first_look` reads the `roots` given, else default_first_look_roots, within
// 80,000 entries, depth 6 and 8 s. `agent_disk_sitrep` takes `destDirs` as
// local destination candidates dest-0, dest-1, … (else the built-in ladder),
// `roots` (else the default agent roots) and `neededBytes` (1 when absent).
// Failures read "first look failed: …" and "sitrep failed: …".
#pragma once

#include <filesystem>
#include <vector>

#include "dispatcher.hpp"

namespace zorvin::desktop::commands {

// The folders that hold external volumes on Linux: /media/<user> and
// /run/media/<user>, the user taken from the password database.
std::vector<std::filesystem::path> external_volume_bases();

// At most three volumes found in `bases`, newest modification time first
// (equal times by path): real folders, not links, not "Macintosh HD" in any
// ASCII case and not beginning with "System".
std::vector<std::filesystem::path> recent_external_volumes(
    const std::vector<std::filesystem::path>& bases);

// The recent volumes, then HOME's Downloads, Desktop, Documents, Pictures and
// Movies (when HOME is set and valid text).
std::vector<std::filesystem::path> default_first_look_roots(
    const std::vector<std::filesystem::path>& volume_bases);

std::vector<Command> first_look_commands();

}  // namespace zorvin::desktop::commands
