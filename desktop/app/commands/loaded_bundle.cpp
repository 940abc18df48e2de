#include "commands/loaded_bundle.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "commands/runtime_assets.hpp"

namespace zorvin::desktop::commands {
namespace {

// What tells one state of a file from another without reading it.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileState& other) const {
        const auto same = [](const timespec& a, const timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return device == other.device && inode == other.inode && size == other.size &&
               same(modified, other.modified) && same(changed, other.changed);
    }
};

// The regular file at `path` as it is now (a link is not followed), if any.
std::optional<FileState> state_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileState{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

struct Loaded {
    std::filesystem::path path;
    FileState file;
    std::shared_ptr<const policy::BundleConfig> bundle;
};

std::mutex loaded_mutex;
std::optional<Loaded> loaded;  // guarded by loaded_mutex

}  // namespace

std::expected<std::shared_ptr<const policy::BundleConfig>, std::string> loaded_runtime_bundle() {
    const std::filesystem::path dir = ZORVIN_TRY(runtime_assets_dir());
    const std::filesystem::path path = dir / kBundleAsset;
    const std::lock_guard lock(loaded_mutex);
    if (loaded && loaded->path == path && state_of(path) == loaded->file)
        return loaded->bundle;
    loaded.reset();
    // Kept only when the file stayed as it was while it was judged and read:
    // a file load_runtime_bundle had to write out again is kept next time.
    const std::optional<FileState> before = state_of(path);
    policy::BundleConfig read = ZORVIN_TRY(load_runtime_bundle());
    auto bundle = std::make_shared<const policy::BundleConfig>(std::move(read));
    if (before && before == state_of(path))
        loaded = Loaded{path, *before, bundle};
    return bundle;
}

}  // namespace zorvin::desktop::commands
