// File operations that never lose a user's file: crash-safe replacement of
// the files the system owns (journal, receipts), moves and copies that refuse
// to overwrite anything, and the lstat/fsync helpers they rest on.
//
// All functions are synchronous, keep no state and may be called from several
// threads; two calls racing on the same target are settled by the kernel
// (exclusive creation, RENAME_NOREPLACE), so at most one of them wins.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zorvin::fsops {

enum class FsErrorKind {
    AlreadyExists,   // the target is there (file, directory or dangling link)
    NotFound,        // the source, or the target's directory, is missing
    CrossDevice,     // source and target lie on different file systems
    NotRegularFile,  // a copy source that is a link, directory, device ...
    ThroughLink,     // a component of the path is a symbolic link; path() names it
    Io,              // any other failure of the system call in `operation`
};

class FsError {
  public:
    FsError(FsErrorKind kind, std::string operation, std::filesystem::path path, int errnum,
            std::optional<std::filesystem::path> other_path = std::nullopt)
        : kind_(kind),
          operation_(std::move(operation)),
          path_(std::move(path)),
          other_path_(std::move(other_path)),
          errnum_(errnum) {}

    FsErrorKind kind() const { return kind_; }
    // The step that failed, e.g. "create temp", "write temp", "sync temp",
    // "rename", "move", "copy": callers that have their own texts per step
    // choose by it.
    const std::string& operation() const { return operation_; }
    // The path the step worked on (for atomic_replace's temp steps: the temp
    // file); the second path of a two-path step (its target), if any.
    const std::filesystem::path& path() const { return path_; }
    const std::optional<std::filesystem::path>& other_path() const { return other_path_; }
    int errnum() const { return errnum_; }
    // The system's text, "No such file or directory (os error 2)"; for
    // NotRegularFile "not a regular file", for ThroughLink "symbolic link
    // refused: <the link>".
    std::string os_text() const;
    // operation + " " + path [+ " -> " + other path] + ": " + os_text().
    std::string message() const;

  private:
    FsErrorKind kind_;
    std::string operation_;
    std::filesystem::path path_;
    std::optional<std::filesystem::path> other_path_;
    int errnum_;
};

// Replaces the file at `path` with `bytes` so that a crash leaves either the
// old or the new content, never a mix: the bytes go to a new temp file in the
// same directory (".<name>.tmp-<random>", created exclusively, mode 0600),
// which is fsync'ed and renamed over `path`; then the directory is fsync'ed.
//
// Permission bits: a new file gets 0600 (the system's own files are private);
// an existing regular file keeps its permission bits, so replacing never
// widens or narrows what its owner set. Ownership is the caller's.
// A symbolic link at `path` is replaced by the file, not followed.
//
// Failure before the rename: the temp file is removed and `path` is untouched.
// A failing fsync of the directory after the rename is not reported: the new
// content is already in place and an error would wrongly suggest the old one.
std::expected<void, FsError> atomic_replace(const std::filesystem::path& path,
                                            std::string_view bytes);

// The user's files below are reached without following a link on any
// component of their paths: a link anywhere gives ThroughLink naming it, and
// nothing is changed. The entry's folder is opened once so (how: see
// src/base/fsops/no_links.hpp) and every step then acts on that descriptor
// by name (renameat2, linkat, unlinkat, mkdirat), so a folder swapped for a
// link after the check cannot redirect the step. Temp names beside a target
// keep only as much of its name as fits NAME_MAX.

// Whether the folders on the way of a path may be links: never for a user's
// file; the system's own outputs at a path the user chose follow them.
enum class FolderLinks { Refuse, Follow };

// Whether a move reports a failed flush of its folders after the rename.
// Reported, the move is undone (renamed back, without replacing anything)
// and the flush's error returned, so on every failure both paths are as they
// were; should the way back fail too, its error is returned instead, its
// operation "move back", and the entry stays at its new path.
enum class FlushFailure { Ignore, Report };

// renameat2(RENAME_NOREPLACE) between two folders, or the errno. A file
// system that refuses the flag answers EINVAL; the moves then link the file
// at its new name and unlink the old one, which never replaces either.
using RenameNoReplace = int (*)(int from_dir, const char* from, int to_dir, const char* to);
int rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to);

// Renames `from` to `to` without ever replacing anything at `to`: an entry
// there (any kind, a dangling symbolic link included) gives AlreadyExists,
// checked with lstat first and enforced by the kernel (RENAME_NOREPLACE, or
// link then unlink where the flag is refused). Different file systems give
// CrossDevice, so the caller can copy instead. After the rename both folders
// are flushed, so the move is durable before anyone records it; a failed
// flush is ignored or reported as `flush` says. On every other failure both
// paths are as they were. `rename` is the step that renames (a test gives
// one that refuses the flag).
std::expected<void, FsError> move_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to,
                                             FolderLinks links = FolderLinks::Refuse,
                                             RenameNoReplace rename = rename_no_replace_at,
                                             FlushFailure flush = FlushFailure::Ignore);

// mkdir -p (0777 before the umask) without following a link: an existing
// folder is fine, a link on the way is ThroughLink.
std::expected<void, FsError> create_directories_no_links(const std::filesystem::path& dir);

// Unlinks the file `path` (not a folder) and flushes its folder.
std::expected<void, FsError> remove_file(const std::filesystem::path& path);

// The entry's own metadata (lstat of the last component, no link before it).
std::expected<struct stat, FsError> status_no_links(const std::filesystem::path& path);

// True when `a` and `b` are both regular files reached without any link and
// are different files (device or inode differ): only then may one of two
// copies with the same content be removed without losing the content.
bool distinct_regular_files(const std::filesystem::path& a, const std::filesystem::path& b);

// Copies the regular file `from` (not followed if it is a symbolic link:
// NotRegularFile) to `to`, which must not exist: the bytes go to a temp file
// beside `to` (created exclusively, without following links), which takes
// `from`'s permission bits and times, is fsync'ed and then renamed onto `to`
// with RENAME_NOREPLACE; then the directory is fsync'ed. So `to` appears only
// complete, and a crash mid-copy leaves at most a stray ".<name>.tmp-*" file.
// An existing `to` gives AlreadyExists and is untouched; on failure the temp
// file is removed.
std::expected<void, FsError> copy_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to);

// The whole content of the file at `path` (links followed), read only when it
// holds at most `max_bytes`: a larger file is refused before anything is
// allocated, as Io with EFBIG, so a reader of outside files stays bounded; so
// is one that grows past the limit while it is read. Opened non-blocking, so
// a named pipe in a file's place cannot hang the reader; a folder is Io
// EISDIR.
std::expected<std::string, FsError> read_file_limited(const std::filesystem::path& path,
                                                      std::size_t max_bytes);

// The whole content of the regular file at `path`, within `max_bytes` as
// read_file_limited, for the files the system keeps for itself (journals,
// receipts): opened non-blocking and without following a link at `path`, and
// checked by fstat on the open descriptor, so a link, folder, pipe or device
// there is NotRegularFile at once and is never waited on or read.
std::expected<std::string, FsError> read_regular_file_no_follow(const std::filesystem::path& path,
                                                                std::size_t max_bytes);

// The same copy, renamed over whatever `target` holds (one atomic step):
// gives `target` an independent file with `from`'s content.
std::expected<void, FsError> replace_with_copy(const std::filesystem::path& from,
                                               const std::filesystem::path& target);

// Replaces `target` by a hard link to `existing` in one atomic step: a link
// under a fresh temp name in `target`'s folder, renamed over `target`, the
// folder fsync'ed. On failure `target` is as it was and the temp link gone.
std::expected<void, FsError> replace_with_hard_link(const std::filesystem::path& existing,
                                                    const std::filesystem::path& target);

// The kind an errno stands for (for errors made outside this module, such as
// injected faults).
FsErrorKind kind_for_errno(int errnum);

// Creates the new file `path` (exclusively, never through a link at `path`
// itself, with `mode` less the umask) and writes `bytes` into it. Not
// flushed: callers that publish the file by a rename flush it then. An
// existing entry gives AlreadyExists and is untouched; after a failed write
// the new file is removed.
std::expected<void, FsError> write_new_file(const std::filesystem::path& path,
                                            std::string_view bytes, mode_t mode = 0644);

// A file opened for reading; the descriptor is closed when the value goes.
class OpenedFile {
  public:
    OpenedFile(int fd, const struct stat& status) : fd_(fd), status_(status) {}
    OpenedFile(OpenedFile&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), status_(other.status_) {}
    OpenedFile& operator=(OpenedFile&&) = delete;
    OpenedFile(const OpenedFile&) = delete;
    ~OpenedFile();

    int fd() const { return fd_; }
    // fstat of the descriptor when it was opened.
    const struct stat& status() const { return status_; }

  private:
    int fd_;
    struct stat status_;
};

// Opens the regular file at the absolute `path` for reading without following
// a link anywhere on the way (a link among its folders is ThroughLink naming
// it, a link at the end NotRegularFile), without blocking (a pipe or device
// put there is never waited on), and kept only when fstat of the descriptor
// finds a regular file (NotRegularFile). A relative path, an empty, "." or
// ".." component or a NUL is refused (Io with EINVAL) before anything is
// opened, so no second spelling reaches a file.
std::expected<OpenedFile, FsError> open_regular_no_links(const std::filesystem::path& path);

// True when lstat finds an entry at `path` (a dangling link counts).
bool exists_no_follow(const std::filesystem::path& path);

// Flushes a file's content to stable storage (open read-only, fsync), so a
// rename that publishes it can never leave an empty file behind after a
// power loss.
std::expected<void, FsError> fsync_file(const std::filesystem::path& path);

// Flushes a directory's entries to stable storage, so renames and creations
// in it survive a crash.
std::expected<void, FsError> fsync_dir(const std::filesystem::path& path);

}  // namespace zorvin::fsops
