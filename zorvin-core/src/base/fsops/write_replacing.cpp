// Writing an output over nothing, or over exactly the file the caller judged.
#include <fcntl.h>
#include <sys/stat.h>

#include "base/fsops/io.hpp"
#include "base/fsops/no_links.hpp"
#include "base/fsops/same_file.hpp"
#include "base/fsops/sys.hpp"
#include "zorvin/base/try.hpp"

namespace zorvin::fsops {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::expected<void, FsError> write_replacing(const fs::path& path, std::string_view bytes,
                                             const std::optional<struct stat>& replaced,
                                             FolderLinks links, mode_t mode) {
    const detail::Located at =
        ZORVIN_TRY(links == FolderLinks::Refuse ? detail::locate_no_links(path, "replace")
                                                : detail::locate_following(path, "replace"));
    const int dir = at.dir.get();
    // With no judged file the name must be free; checking here gives EEXIST before a temp file is
    // made or a byte written.
    if (!replaced && detail::entry_status(dir, at.name)) {
        return detail::step_failure("replace", EEXIST, path, path);
    }
    // The temp file lies in the target's own folder, so the final step stays within one file
    // system. It keeps mode 0600 while it is being filled.
    auto temp = ZORVIN_TRY(detail::create_temp_at(dir, path, at.name, 0600));
    detail::RemoveUnlessKept cleanup{dir, temp.name};
    const fs::path temp_path = detail::parent_dir(path) / temp.name;
    if (int failed = detail::write_all(temp.fd.get(), bytes)) {
        return detail::step_failure("write temp", failed, temp_path, path);
    }
    // A regular file being replaced hands on its permission bits without the special ones: 04755
    // becomes 0755. Unlike a mode given at creation, fchmod is not cut by the umask.
    if (::fchmod(temp.fd.get(),
                 replaced && S_ISREG(replaced->st_mode) ? replaced->st_mode & 0777 : mode) != 0) {
        return detail::step_failure("chmod temp", errno, temp_path, path);
    }
    // The bytes are flushed before the name changes, or a crash could leave the final name on a
    // file with missing content.
    if (int failed = detail::sync_fd(temp.fd.get())) {
        return detail::step_failure("sync temp", failed, temp_path, path);
    }
    const auto written = detail::held_status(temp.fd.get());
    if (!written) {
        return detail::step_failure("write temp", errno, temp_path, path);
    }
    if (int failed = temp.fd.reset()) {
        return detail::step_failure("close temp", failed, temp_path, path);
    }
    const int placed =
        replaced ? detail::exchange_in(dir, temp.name, at.name, *replaced, *written, cleanup)
                 : detail::rename_or_link(dir, temp.name.c_str(), dir, at.name.c_str(), *written);
    if (placed != 0) {
        return detail::step_failure("rename", placed, temp_path, path);
    }
    // The new file is in place from here on, so a failed folder sync below reports an error but
    // does not take the file back.
    cleanup.keep();
    if (int unsynced = detail::sync_dir_at(dir)) {
        return detail::step_failure("sync directory", unsynced, detail::parent_dir(path), path);
    }
    return {};
}

}  // namespace zorvin::fsops
