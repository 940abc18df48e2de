// The real file system behind the executor's seam.
#include <sys/statvfs.h>
#include <unistd.h>

#include "scan/fingerprint/content_hash.hpp"
#include "zorvin/base/os_error.hpp"
#include "zorvin/execution/action_ops.hpp"

namespace zorvin::executor {

// Carries out the executor's file operations on the real disk. Moves, copies, removals and folder
// work go straight to fsops, while append, the free-space query and the two hash functions add
// steps of their own. Failures come back as values, mostly as FsError, so the caller has to check
// each result. The single instance is built on the first call and lives until the program ends, so
// a JournalWriter can keep a pointer to it.
FileOps& FileOps::system() {
    static FileOps real;
    return real;
}

std::expected<void, fsops::FsError> FileOps::create_directories(const std::filesystem::path& dir) {
    return fsops::create_directories_no_links(dir);
}

std::expected<std::vector<fsops::CreatedFolder>, fsops::FsError> FileOps::make_folders(
    const std::filesystem::path& dir, fsops::PendingFolders& later) {
    return fsops::make_directories_no_links(dir, later);
}

std::expected<void, fsops::FsError> FileOps::move_no_replace(const std::filesystem::path& from,
                                                             const std::filesystem::path& to,
                                                             fsops::PendingFolders& later) {
    return fsops::move_no_replace(from, to, later);
}

// Flushes the PendingFolders that the caller handed to make_folders, move_no_replace or move_held
// as `later`. None of those wrappers flushes it, so the caller must make this call.
std::expected<void, fsops::FsError> FileOps::sync_folders(fsops::PendingFolders& folders) {
    return folders.flush();
}

std::expected<void, fsops::FsError> FileOps::write_atomically(const std::filesystem::path& path,
                                                              std::string_view bytes) {
    return fsops::atomic_replace(path, bytes);
}

// Writes every byte to `fd`; `path` serves only the error. On failure a first part of `bytes` may
// already be in the file. Empty `bytes` with `sync` set just flushes.
std::expected<void, fsops::FsError> FileOps::append(int fd, const std::filesystem::path& path,
                                                    std::string_view bytes, bool sync) {
    // One write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
    // remaining 6.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A signal came before anything was written, so the same bytes are offered again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in; going round again could loop
            // forever.
            const int err = n < 0 ? errno : EIO;
            return std::unexpected(fsops::FsError(fsops::kind_for_errno(err), "write", path, err));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (sync && ::fdatasync(fd) != 0) {
        // Copied at once, because later calls may overwrite errno.
        const int err = errno;
        return std::unexpected(fsops::FsError(fsops::kind_for_errno(err), "sync", path, err));
    }
    return {};
}

// `dir` must already exist, or statvfs fails. The error is the bare errno value, without a path.
std::expected<std::uint64_t, int> FileOps::available_space(const std::filesystem::path& dir) {
    struct statvfs info {};
    if (::statvfs(dir.c_str(), &info) != 0) {
        return std::unexpected(errno);
    }
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000. Both are widened first so the product is computed in 64 bits.
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::expected<std::string, fingerprint::FingerprintError> FileOps::content_hash(
    const std::filesystem::path& path) {
    // No link followed, non-blocking, regular by fstat: a pipe or a link to
    // a device at a source or a rollback target is refused, never read.
    const fsops::OpenedFile file =
        ZORVIN_TRY_MAP(fsops::open_regular_no_links(path), [&](const fsops::FsError& e) {
            return fingerprint::FingerprintError::io(path, e.os_text());
        });
    return fingerprint::detail::full_blake3_of(path, file.fd());
}

std::expected<std::string, fingerprint::FingerprintError> FileOps::held_content_hash(
    const fsops::OpenedFile& held, const std::filesystem::path& path) {
    // The offset belongs to the open file, and an earlier read may have left it anywhere. Hashing
    // has to start at byte 0 to cover the whole content.
    if (::lseek(held.fd(), 0, SEEK_SET) < 0) {
        return std::unexpected(fingerprint::FingerprintError::io(path, os_error::describe(errno)));
    }
    return fingerprint::detail::full_blake3_of(path, held.fd());
}

std::expected<void, fsops::FsError> FileOps::move_held(const fsops::OpenedFile& held,
                                                       const std::filesystem::path& from,
                                                       const std::filesystem::path& to,
                                                       fsops::PendingFolders& later) {
    return fsops::move_held_no_replace(held, from, to, later);
}

std::expected<struct stat, fsops::FsError> FileOps::copy_held(const fsops::OpenedFile& held,
                                                              const std::filesystem::path& from,
                                                              const std::filesystem::path& to,
                                                              const fsops::CopyStarted& started) {
    return fsops::copy_held_to_new(held, from, to, started);
}

// Unlike copy_held, this names its source by path alone, so nothing here ties it to a file the
// caller already holds open.
std::expected<struct stat, fsops::FsError> FileOps::copy_to_new(const std::filesystem::path& from,
                                                                const std::filesystem::path& to,
                                                                const fsops::CopyStarted& started) {
    return fsops::copy_to_new(from, to, started);
}

std::expected<void, fsops::FsError> FileOps::move_if_same(const std::filesystem::path& from,
                                                          const std::filesystem::path& to,
                                                          const struct stat& identity) {
    return fsops::move_if_same(from, to, identity);
}

std::expected<void, fsops::FsError> FileOps::give_metadata(const std::filesystem::path& path,
                                                           const struct stat& identity,
                                                           const fsops::FileMetadata& metadata) {
    return fsops::give_metadata(path, identity, metadata);
}

std::expected<void, fsops::FsError> FileOps::remove_held(const fsops::OpenedFile& held,
                                                         const std::filesystem::path& path) {
    return fsops::remove_held(held, path);
}

// JournalWriter removes its log through this, passing the stat of the log it means, so the name
// alone does not decide what is removed.
std::expected<void, fsops::FsError> FileOps::remove_if_same(const std::filesystem::path& path,
                                                            const struct stat& identity) {
    return fsops::remove_if_same(path, identity);
}

// The order of arguments matters: `existing` is the file kept, and `target` is the name replaced
// by a link to it.
std::expected<void, fsops::FsError> FileOps::link_held(const fsops::OpenedFile& existing_held,
                                                       const std::filesystem::path& existing,
                                                       const fsops::OpenedFile& target_held,
                                                       const std::filesystem::path& target) {
    return fsops::replace_held_with_hard_link(existing_held, existing, target_held, target);
}

}  // namespace zorvin::executor
