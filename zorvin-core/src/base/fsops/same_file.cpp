#include "base/fsops/same_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "base/fsops/claimed_rename.hpp"
#include "base/fsops/io.hpp"
#include "base/fsops/sys.hpp"

namespace zorvin::fsops::detail {
namespace {

constexpr unsigned long kMsdosMagic = 0x4d44;      // MSDOS_SUPER_MAGIC: FAT
constexpr unsigned long kExfatMagic = 0x2011BAB0;  // EXFAT_SUPER_MAGIC
constexpr unsigned long kFuseMagic = 0x65735546;   // FUSE_SUPER_MAGIC

bool same_time(const timespec& a, const timespec& b, bool coarse = false) {
    if (!coarse) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    }
    const auto apart = a.tv_sec - b.tv_sec;
    return apart >= -2 && apart <= 2;
}

constexpr int kNameAttempts = 16;

}  // namespace

bool coarse_times(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(info.f_type)) {
        case kMsdosMagic:
        case kExfatMagic:
        case kFuseMagic:
            return true;
        default:
            return false;
    }
}

bool unwritten(const struct stat& before, const struct stat& now, bool coarse) {
    return fsops::same_file(before, now) && before.st_size == now.st_size &&
           same_time(before.st_mtim, now.st_mtim, coarse);
}

bool unchanged(const struct stat& before, const struct stat& now, bool coarse) {
    return unwritten(before, now, coarse) && same_time(before.st_ctim, now.st_ctim, coarse);
}

std::optional<struct stat> entry_status(int dir, const std::string& name) {
    struct stat info {};
    if (sys::fstatat(dir, name.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info;
}

std::optional<struct stat> held_status(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    return info;
}

std::expected<std::string, int> move_aside(int dir, const std::string& name) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string temp = temp_name(name);
        if (sys::renameat2(dir, name.c_str(), dir, temp.c_str(), RENAME_NOREPLACE) == 0) {
            return temp;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno != EINVAL) {
            return std::unexpected(errno);
        }
        // No flag on this file system: the fresh random name was free a
        // moment ago, which is as close as a plain rename can come.
        if (entry_status(dir, temp)) {
            continue;
        }
        if (errno != ENOENT) {
            return std::unexpected(errno);
        }
        if (sys::renameat(dir, name.c_str(), dir, temp.c_str()) == 0) {
            return temp;
        }
        return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

int put_back(int dir, const std::string& temp, const std::string& name) {
    if (sys::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL) {
        return errno;
    }
    if (sys::linkat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        if (errno != EPERM) {
            return errno;
        }
        // A folder cannot be linked: renamed back while its name is free.
        if (entry_status(dir, name)) {
            return EEXIST;
        }
        if (errno != ENOENT) {
            return errno;
        }
        return sys::renameat(dir, temp.c_str(), dir, name.c_str()) == 0 ? 0 : errno;
    }
    // The file has its name again (wherever another program may have
    // renamed it since); the private one goes while it is not the last.
    const auto at_temp = entry_status(dir, temp);
    if (at_temp && at_temp->st_nlink > 1) {
        sys::unlinkat(dir, temp.c_str());
    }
    return 0;
}

int unlink_if_same(int dir, const std::string& name, const struct stat& identity,
                   const RemovalCheck& check) {
    auto temp = move_aside(dir, name);
    if (!temp) {
        return temp.error();
    }
    const auto found = entry_status(dir, *temp);
    bool meant = found && fsops::same_file(*found, identity);
    if (meant && check.keep_last_name) {
        meant = found->st_nlink > 1;
    }
    if (meant && check.held_fd >= 0) {
        const auto now = held_status(check.held_fd);
        meant = now && unwritten(*check.checked, *now, coarse_times(check.held_fd));
    }
    int failed = 0;
    if (meant) {
        if (sys::unlinkat(dir, temp->c_str()) == 0) {
            return 0;
        }
        failed = errno;  // the entry goes back as though never looked at
    }
    if (int lost = put_back(dir, *temp, name)) {
        if (check.stranded) {
            *check.stranded = *temp;
        }
        return lost;
    }
    return meant ? failed : kChanged;
}

int rename_or_link(int from_dir, const char* from, int to_dir, const char* to,
                   const struct stat& identity) {
    if (sys::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL) {
        return errno;
    }
    // Another file system: told before anything is renamed, so the caller's
    // copy starts from a file this step never touched.
    const auto from_fs = held_status(from_dir);
    const auto to_fs = held_status(to_dir);
    if (!from_fs || !to_fs) {
        return errno;
    }
    if (from_fs->st_dev != to_fs->st_dev) {
        return EXDEV;
    }
    // The old name goes first, to a private name where nobody else renames
    // it: what is linked at the new name is then known to be the file meant,
    // and the private name is the only one removed.
    auto aside = move_aside(from_dir, from);
    if (!aside) {
        return aside.error();
    }
    const auto found = entry_status(from_dir, *aside);
    if (!found || !fsops::same_file(*found, identity)) {
        (void)put_back(from_dir, *aside, from);
        return kChanged;
    }
    if (sys::linkat(from_dir, aside->c_str(), to_dir, to) != 0) {
        int failed = errno;
        // No hard links either (FAT, exFAT): a file's new name is claimed
        // first. A folder (never linkable) keeps its name.
        if (failed == EPERM && S_ISREG(found->st_mode)) {
            failed = rename_onto_claim(from_dir, aside->c_str(), to_dir, to);
            if (failed == 0) {
                return 0;
            }
        }
        (void)put_back(from_dir, *aside, from);
        return failed;
    }
    const auto linked = entry_status(from_dir, *aside);
    if (linked && linked->st_nlink > 1) {
        sys::unlinkat(from_dir, aside->c_str());
    }
    return 0;
}

int exchange_in(int dir, const std::string& temp, const std::string& name,
                const struct stat& replaced, const struct stat& written,
                RemoveUnlessKept& cleanup) {
    if (S_ISDIR(replaced.st_mode)) {
        return EISDIR;  // a folder is never swapped out for a file
    }
    if (sys::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_EXCHANGE) == 0) {
        cleanup.keep();
        const auto old = entry_status(dir, temp);
        if (!old || !fsops::same_file(*old, replaced)) {
            (void)sys::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_EXCHANGE);
            (void)unlink_if_same(dir, temp, written);
            return kChanged;
        }
        (void)unlink_if_same(dir, temp, replaced);
        return 0;
    }
    if (errno != EINVAL) {
        return errno;
    }
    auto aside = move_aside(dir, name);
    if (!aside) {
        return aside.error();
    }
    const auto old = entry_status(dir, *aside);
    if (!old || !fsops::same_file(*old, replaced)) {
        (void)put_back(dir, *aside, name);
        return kChanged;
    }
    if (int failed = rename_or_link(dir, temp.c_str(), dir, name.c_str(), written)) {
        (void)put_back(dir, *aside, name);
        return failed;
    }
    (void)unlink_if_same(dir, *aside, replaced);
    return 0;
}

}  // namespace zorvin::fsops::detail

namespace zorvin::fsops {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool unchanged(const struct stat& before, const struct stat& now) {
    return detail::unchanged(before, now);
}

}  // namespace zorvin::fsops
