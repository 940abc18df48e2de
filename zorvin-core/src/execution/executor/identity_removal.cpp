#include "execution/executor/identity_removal.hpp"

#include <cerrno>

#include "zorvin/base/uuid.hpp"

namespace zorvin::executor::detail {

namespace fs = std::filesystem;

std::string identity_text(const struct stat& info) {
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

fs::path private_sibling(const fs::path& path, std::string_view tag) {
    // NAME_MAX is 255: the tag, the UUID and the dots take at most 60 of it.
    constexpr std::size_t kKeptName = 180;
    const std::string name = path.filename().native().substr(0, kKeptName);
    return path.parent_path() / ("." + name + "." + std::string(tag) + "-" + uuid::new_v4());
}

std::expected<Removal, fsops::FsError> remove_if_still(FileOps& ops, const fs::path& path,
                                                       const struct stat& expected) {
    const fs::path aside = private_sibling(path, "qz-aside");
    if (auto moved = ops.move_no_replace(path, aside); !moved) {
        return std::unexpected(moved.error());
    }
    auto found = fsops::status_no_links(aside);
    if (found && S_ISREG(found->st_mode) && same_file(*found, expected)) {
        if (auto removed = ops.remove_file(aside); !removed) {
            return std::unexpected(removed.error());
        }
        return Removal::Removed;
    }
    if (auto back = ops.move_no_replace(aside, path); !back) {
        return std::unexpected(
            fsops::FsError(fsops::FsErrorKind::AlreadyExists, "put back", aside, EEXIST, path));
    }
    return Removal::OtherFile;
}

}  // namespace zorvin::executor::detail
