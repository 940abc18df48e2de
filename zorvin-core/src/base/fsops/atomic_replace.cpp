#include <sys/stat.h>

#include <optional>

#include "zorvin/base/fsops.hpp"

namespace zorvin::fsops {

std::expected<void, FsError> atomic_replace(const std::filesystem::path& path,
                                            std::string_view bytes) {
    if (!path.has_filename()) {
        return std::unexpected(FsError(FsErrorKind::Io, "replace", path, EISDIR));
    }
    // What stands there now is what is replaced; a file another program puts
    // there meanwhile is not (write_replacing refuses it, as Changed).
    std::optional<struct stat> found;
    if (struct stat info{}; ::lstat(path.c_str(), &info) == 0) {
        found = info;
    }
    auto written = write_replacing(path, bytes, found, FolderLinks::Follow);
    if (!written && written.error().operation() == "sync directory") {
        // The new content is already what every reader sees.
        return {};
    }
    return written;
}

}  // namespace zorvin::fsops
