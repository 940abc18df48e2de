/*
 * Turns one statx answer into FileFacts, or hands back the errno when the call fails. The path
 * form goes through file_facts_at with the working directory as its base; that and the descriptor
 * form share statx_facts and differ only in the name and flags they pass.
 */
#include "scan/platform/file_facts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "base/saturating.hpp"

namespace zorvin::platform {
namespace {

timefmt::UtcInstant instant(const struct statx_timestamp& ts) {
    return {static_cast<std::int64_t>(ts.tv_sec), ts.tv_nsec};
}

std::expected<FileFacts, int> statx_facts(int dir_fd, const char* name, int flags) {
    // Only the fields the facts hold; the device and inode come with every
    // answer.
    constexpr unsigned kFields =
        STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_BLOCKS | STATX_MTIME | STATX_BTIME | STATX_INO;
    struct statx sx {};
    if (::statx(dir_fd, name, flags, kFields, &sx) != 0) {
        return std::unexpected(errno);
    }
    FileFacts facts;
    facts.kind = kind_of_mode(sx.stx_mode);
    facts.size = sx.stx_size;
    facts.allocated_size = saturating::mul(sx.stx_blocks, 512);
    facts.modified_at = instant(sx.stx_mtime);
    // stx_mask says which fields were filled in. Without this test a missing birth time could be
    // stored as the zeroed struct's 1970 instead of staying absent.
    if ((sx.stx_mask & STATX_BTIME) != 0) {
        facts.created_at = instant(sx.stx_btime);
    }
    facts.device = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
    facts.inode = sx.stx_ino;
    return facts;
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
    return file_facts_at(AT_FDCWD, path.c_str());
}

std::expected<FileFacts, int> file_facts_at(int dir_fd, const char* name) {
    return statx_facts(dir_fd, name, AT_SYMLINK_NOFOLLOW);
}

std::expected<FileFacts, int> file_facts_of(int fd) {
    // An empty name with AT_EMPTY_PATH makes statx describe the descriptor itself.
    return statx_facts(fd, "", AT_EMPTY_PATH);
}

}  // namespace zorvin::platform
