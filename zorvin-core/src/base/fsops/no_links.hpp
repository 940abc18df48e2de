// Reaching a user's file without following a link anywhere on its path.
//
// A folder swapped for a link after the scan, a link in a destination's
// folder chain or a linked quarantine folder would otherwise turn a move
// inside the chosen tree into one outside it. Every component is therefore
// resolved with openat2(RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS), or, where
// the kernel lacks it, by a walk of O_PATH | O_NOFOLLOW opens; either way a
// link gives ThroughLink naming the first link met.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "zorvin/base/fsops.hpp"

namespace zorvin::fsops::detail {

// The folder an entry lives in, opened without following links (O_PATH), and
// the entry's name in it.
struct Located {
    zorvin::detail::UniqueFd dir;
    std::string name;
};

// Opens the folder `dir` (O_PATH) with no link on its way. Errors carry
// `step`; a missing component gives NotFound, a file in the way Io ENOTDIR.
std::expected<zorvin::detail::UniqueFd, FsError> open_dir_no_links(const std::filesystem::path& dir,
                                                                   const char* step);

// The same, creating each missing folder (0777 before the umask) on the way;
// those it made are added to `made`, outermost first, and with `later` the
// folder each was made in is held there.
std::expected<zorvin::detail::UniqueFd, FsError> make_dirs_no_links(
    const std::filesystem::path& dir, const char* step, std::vector<CreatedFolder>& made,
    PendingFolders* later = nullptr);

// The folder `path` lies in, opened as open_dir_no_links opens it; a link on
// the way gives ThroughLink naming the link and `path` as the entry wanted.
std::expected<zorvin::detail::UniqueFd, FsError> open_parent_no_links(
    const std::filesystem::path& path, const char* step);

// The folder of `path` and its last name. A path whose last component is not
// a plain name ("", ".", "..") is refused as Io EINVAL.
std::expected<Located, FsError> locate_no_links(const std::filesystem::path& path,
                                                const char* step);

// The same with the folders on the way followed when they are links (the
// last component still is not).
std::expected<Located, FsError> locate_following(const std::filesystem::path& path,
                                                 const char* step);

// The entry's own metadata (a link at the end is reported, not followed).
std::expected<struct stat, FsError> stat_located(const Located& at,
                                                 const std::filesystem::path& path,
                                                 const char* step);

// Flushes the entries of the folder behind an O_PATH descriptor. A failure
// is the caller's to ignore or report; returns 0 or the errno.
int sync_dir_at(int dir_fd);

}  // namespace zorvin::fsops::detail
