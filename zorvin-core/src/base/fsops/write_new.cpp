/*
 * Creates a file under a name that must still be free, writes the given bytes and removes the file
 * again if writing fails.
 */
#include <fcntl.h>

#include "base/fsops/io.hpp"
#include "base/fsops/sys.hpp"
#include "base/unique_fd.hpp"

namespace zorvin::fsops {

std::expected<void, FsError> write_new_file(const std::filesystem::path& path,
                                            std::string_view bytes, mode_t mode) {
    // O_EXCL fails on a name already taken, so the guard below can only remove a file this call
    // made.
    const zorvin::detail::UniqueFd fd(sys::create_at(
        AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid())
        return std::unexpected(FsError(detail::kind_for(errno), "create", path, errno));
    detail::RemoveUnlessKept created(path);
    if (const int failed = detail::write_all(fd.get(), bytes))
        return std::unexpected(FsError(FsErrorKind::Io, "write", path, failed));
    created.keep();
    return {};
}

}  // namespace zorvin::fsops
