/*
 * Keeps one process-wide set of device and inode pairs, so a file counts as the same one whichever
 * path leads to it. A claim adds its pair under the mutex, and the claim's destructor erases it.
 */
#include "graph/store/registry.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "zorvin/base/os_error.hpp"

namespace zorvin::store {
namespace {

struct Registry {
    std::mutex mutex;
    std::set<std::pair<dev_t, ino_t>> open;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

sqlite::Result<OpenFileClaim> OpenFileClaim::claim(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::unexpected(sqlite::EngineError{SQLITE_CANTOPEN, os_error::describe(errno)});
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // emplace reports false for a pair already in the set, so test and insertion are one step
    // under the lock.
    if (!r.open.emplace(st.st_dev, st.st_ino).second)
        return std::unexpected(sqlite::EngineError{SQLITE_CANTOPEN, kAlreadyOpenText});
    return OpenFileClaim(st.st_dev, st.st_ino);
}

// The source gives up held_, or its destructor would erase the entry the new object still relies
// on.
OpenFileClaim::OpenFileClaim(OpenFileClaim&& other) noexcept
    : device_(other.device_), inode_(other.inode_), held_(std::exchange(other.held_, false)) {}

bool OpenFileClaim::is_file_at(const std::filesystem::path& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

OpenFileClaim::~OpenFileClaim() {
    if (!held_)
        return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.open.erase({device_, inode_});
}

}  // namespace zorvin::store
