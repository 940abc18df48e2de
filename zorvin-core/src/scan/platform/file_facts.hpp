// What the scanner and the duplicate collapse need from a file's own status
// (never a symbolic link's target), read with one statx call on Linux so the
// birth time comes with the rest where the file system records one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "zorvin/base/timefmt.hpp"

namespace zorvin::platform {

enum class FileKind { Regular, Directory, Symlink, Other };

struct FileFacts {
    FileKind kind = FileKind::Other;
    std::uint64_t size = 0;
    // 512 x the allocated 512-byte blocks, saturating: below `size` for a
    // sparse file.
    std::uint64_t allocated_size = 0;
    timefmt::UtcInstant modified_at;
    // Absent where the file system keeps no birth time (ext4 before 4.11
    // kernels, tmpfs on older kernels, most network file systems).
    std::optional<timefmt::UtcInstant> created_at;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The kind a status mode (st_mode) names.
FileKind kind_of_mode(unsigned mode);

// The status of `path` itself, a final symbolic link not followed, or the
// errno of the failure. Thread-safe.
std::expected<FileFacts, int> file_facts(const std::filesystem::path& path);

// The same for `name` in the open directory `dir_fd` (AT_FDCWD: `name` is a
// path): one lookup of one name instead of the whole path's.
std::expected<FileFacts, int> file_facts_at(int dir_fd, const char* name);

// The status of the file an open descriptor refers to: no name is looked up,
// so it is the status of exactly the file that is being read.
std::expected<FileFacts, int> file_facts_of(int fd);

}  // namespace zorvin::platform
