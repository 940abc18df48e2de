// The rename that never replaces, on file systems with neither renameat2's
// flags nor hard links (FAT and exFAT, through the kernel or FUSE).
#include "base/fsops/claimed_rename.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fsops/same_file.hpp"
#include "base/fsops/sys.hpp"
#include "base/unique_fd.hpp"
#include "zorvin/base/fsops.hpp"

namespace zorvin::fsops::detail {

int rename_onto_claim(int from_dir, const char* from, int to_dir, const char* to) {
    // The new name is claimed by an exclusive create: where anything is
    // there, the kernel refuses, and nothing is touched.
    zorvin::detail::UniqueFd claim{zorvin::detail::retry_on_eintr([&] {
        return ::openat(to_dir, to, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    })};
    if (!claim.valid()) {
        return errno;
    }
    const auto claimed = held_status(claim.get());
    claim.reset();
    if (!claimed) {
        return errno;
    }
    // The rename replaces only the empty file made a moment ago, and only
    // while the name still holds it. Inode numbers on these file systems
    // stand for a directory entry's place and are kept while the entry is
    // cached, so within this step they tell the claim apart.
    const auto still = entry_status(to_dir, to);
    if (!still || !fsops::same_file(*still, *claimed) || still->st_size != 0) {
        return EEXIST;  // another program took the name from the claim; it keeps it
    }
    if (sys::renameat(from_dir, from, to_dir, to) != 0) {
        const int failed = errno;
        const auto left = entry_status(to_dir, to);
        if (left && fsops::same_file(*left, *claimed) && left->st_size == 0) {
            sys::unlinkat(to_dir, to);
        }
        return failed;
    }
    return 0;
}

}  // namespace zorvin::fsops::detail
