/*
 * Reads the metadata of one path with a single statx call and converts it to the platform's own
 * facts, or returns the errno value when the call fails. Symlinks are not followed, so a link is
 * described itself.
 */
#include "platform/file_facts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "saturating.hpp"

namespace zorvin::platform {
namespace {

timefmt::UtcInstant instant(const struct statx_timestamp& ts) {
    return {static_cast<std::int64_t>(ts.tv_sec), ts.tv_nsec};
}

}  // namespace

FileKind kind_of_mode(unsigned mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return FileKind::Regular;
        case S_IFDIR:
            return FileKind::Directory;
        case S_IFLNK:
            return FileKind::Symlink;
        default:
            return FileKind::Other;
    }
}

std::expected<FileFacts, int> file_facts(const std::filesystem::path& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &sx) != 0) {
        return std::unexpected(errno);
    }
    FileFacts facts;
    facts.kind = kind_of_mode(sx.stx_mode);
    facts.size = sx.stx_size;
    // statx counts blocks in units of 512 bytes whatever the filesystem's block size: 8 blocks are
    // 4096 bytes.
    facts.allocated_size = saturating::mul(sx.stx_blocks, 512);
    facts.modified_at = instant(sx.stx_mtime);
    // Not every filesystem records a birth time; without this bit created_at keeps its initial
    // value.
    if ((sx.stx_mask & STATX_BTIME) != 0) {
        facts.created_at = instant(sx.stx_btime);
    }
    facts.device = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
    facts.inode = sx.stx_ino;
    return facts;
}

}  // namespace zorvin::platform
