// The process-wide list of database files open in a GraphStore, by device
// and inode. SQLite itself lets one process open a file many times; the
// database phase of an open needs a refusal instead, also for a second path
// (a hard link) to a file that is already open.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>

#include "graph/store/sqlite.hpp"

namespace zorvin::store {

// The refusal's text; opening treats it as contention.
inline constexpr const char* kAlreadyOpenText = "Database already open. Cannot acquire lock.";

// Holds one file's entry for as long as it lives. Move-only; thread-safe.
class OpenFileClaim {
  public:
    // Claims the file now at `path`: an engine error with kAlreadyOpenText
    // when it is claimed already, or the system's text when it cannot be
    // examined.
    static sqlite::Result<OpenFileClaim> claim(const std::filesystem::path& path);

    OpenFileClaim(OpenFileClaim&& other) noexcept;
    OpenFileClaim& operator=(OpenFileClaim&&) = delete;
    OpenFileClaim(const OpenFileClaim&) = delete;
    ~OpenFileClaim();

    // Whether the file now at `path` (links followed) is the claimed one:
    // false once it was replaced or removed, or cannot be examined.
    bool is_file_at(const std::filesystem::path& path) const;

  private:
    OpenFileClaim(dev_t device, ino_t inode) : device_(device), inode_(inode), held_(true) {}

    dev_t device_;
    ino_t inode_;
    bool held_;
};

}  // namespace zorvin::store
