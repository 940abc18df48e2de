// File operations that never lose a user's file: crash-safe replacement of
// the files the system owns (journal, receipts), moves and copies that refuse
// to overwrite anything, the one way a file is opened (by a rule saying which
// links it refuses), the steps that act on a file held open since it was
// checked, and the lstat/fsync helpers they rest on.
//
// All functions are synchronous, keep no state and may be called from several
// threads; two calls racing on the same target are settled by the kernel
// (exclusive creation, RENAME_NOREPLACE), so at most one of them wins.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvin::fsops {

enum class FsErrorKind {
    AlreadyExists,   // the target is there (file, directory or dangling link)
    NotFound,        // the source, or the target's directory, is missing
    CrossDevice,     // source and target lie on different file systems
    NotRegularFile,  // a copy source that is a link, directory, device ...
    ThroughLink,     // a component of the path is a symbolic link; path() names it
    Changed,         // the path no longer holds the file checked, or it was written since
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
    // refused: <the link>", for Changed "changed or replaced since it was
    // checked: <path>".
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
// which is fsync'ed and put in place of the entry lstat found at `path` when
// the call began (write_replacing: an entry another program puts there
// meanwhile is not replaced, Changed "rename"); then the directory is
// fsync'ed. A folder at `path` is not replaced (Io EISDIR, "rename").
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

// Where a file system refuses renameat2's flags (EINVAL), a move renames the
// old name to a fresh private name beside it, confirms there that it holds
// the file meant (device and inode), links that at the new name and removes
// only the private name. A name found holding another file is put back and
// the step fails as Changed; so nothing is lost or left with a second name,
// whatever another program renames in the folder meanwhile.

// Folders changed by moves whose flush was put off (the move_no_replace and
// move_held_no_replace that take one): each folder is held open once however
// many moves changed it, so one flush serves them all. Until flush()
// succeeds a power cut may undo any of those moves, each as a whole (the
// entry stays at its old name), so nothing that relies on one may reach the
// disk before. Folders still held when the value goes are not flushed.
class PendingFolders {
  public:
    PendingFolders() = default;
    PendingFolders(PendingFolders&& other) noexcept : held_(std::exchange(other.held_, {})) {}
    PendingFolders& operator=(PendingFolders&&) = delete;
    PendingFolders(const PendingFolders&) = delete;
    ~PendingFolders();

    // How many folders are held, one descriptor each.
    std::size_t size() const { return held_.size(); }
    // Flushes every folder held, letting each go once it is on disk. The
    // first failure ("sync directory", naming the folder) ends it; the
    // folders not flushed stay held.
    std::expected<void, FsError> flush();

    // Holds the folder behind `dir_fd` (any descriptor of it, O_PATH too),
    // unless it is held already; `shown` names it in errors. Where it cannot
    // be held (no descriptor left) it is flushed at once. Returns 0, or the
    // errno of that flush.
    int hold(int dir_fd, const std::filesystem::path& shown);

  private:
    struct Folder {
        int fd;
        std::filesystem::path shown;
    };
    // By device and inode: two spellings of one folder are one folder, and
    // a folder put in the place of another is another.
    std::map<std::pair<dev_t, ino_t>, Folder> held_;
};

// Renames `from` to `to` without ever replacing anything at `to`: an entry
// there (any kind, a dangling symbolic link included) gives AlreadyExists,
// checked with lstat first and enforced by the kernel (RENAME_NOREPLACE, or
// link then unlink where the flag is refused). Different file systems give
// CrossDevice, so the caller can copy instead. What arrives at `to` must be
// the entry lstat found at `from` before the step (device and inode): another
// one, put there in between, is moved back and the step is Changed. After the
// rename both folders are flushed, so the move is durable before anyone
// records it; a failing flush moves the entry back and is reported ("sync
// directory"). On every failure both paths are as they were.
std::expected<void, FsError> move_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to,
                                             FolderLinks links = FolderLinks::Refuse);

// move_no_replace of the entry `identity` names (device and inode, recorded
// when the caller judged it): a name `from` that holds another entry by the
// time of the move is Changed, and nothing moves.
// The same, leaving both folders to `later` instead of flushing them.
std::expected<void, FsError> move_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to,
                                             PendingFolders& later);

std::expected<void, FsError> move_if_same(const std::filesystem::path& from,
                                          const std::filesystem::path& to,
                                          const struct stat& identity,
                                          FolderLinks links = FolderLinks::Refuse);

// Writes `bytes` at `path` so that a crash leaves the old file or the new
// one whole: a temp file beside it (created exclusively), written, given
// `mode` (or the replaced file's permission bits), flushed and then put in
// place, the folder flushed after. What it may replace is the caller's
// judgement, recorded as an identity: with `replaced` empty nothing may
// stand at `path` (AlreadyExists, enforced by the kernel); else the name
// must still hold that file (device and inode), which the new one takes the
// place of in one exchange (Changed, and nothing replaced, when another
// file took the name since), and which is then removed by its identity. On
// every failure `path` holds what it held and the temp file is gone.
std::expected<void, FsError> write_replacing(const std::filesystem::path& path,
                                             std::string_view bytes,
                                             const std::optional<struct stat>& replaced,
                                             FolderLinks links, mode_t mode = 0600);

// Removes the folder `dir` that the caller made, and everything in it, only
// while `dir` names that folder (`identity`, recorded when it was made):
// renamed to a private name first and confirmed there, else Changed and
// nothing removed. Links inside are removed, never followed; a tree deeper
// than 64 folders is left (Io ELOOP) rather than walked without bound.
std::expected<void, FsError> remove_folder_made(const std::filesystem::path& dir,
                                                const struct stat& identity);

// mkdir -p (0777 before the umask) without following a link: an existing
// folder is fine, a link on the way is ThroughLink.
std::expected<void, FsError> create_directories_no_links(const std::filesystem::path& dir);

// A folder a step made itself (it did not exist before), with its identity
// as it was just after (device and inode), to be told from another later.
struct CreatedFolder {
    std::filesystem::path path;
    struct stat identity;
};

// create_directories_no_links that tells which folders it made, outermost
// first; folders that were there already are not named.
std::expected<std::vector<CreatedFolder>, FsError> make_directories_no_links(
    const std::filesystem::path& dir);
// The same, leaving to `later` the folder each new one was made in: a new
// folder's own name is on disk only once that folder is flushed, so a move
// into it is durable with the flush of `later`, not before. A folder that
// cannot be held is flushed at once; that flush failing is the step's error
// ("sync directory").
std::expected<std::vector<CreatedFolder>, FsError> make_directories_no_links(
    const std::filesystem::path& dir, PendingFolders& later);

// Removes the folder `dir` only while it is the folder `identity` names
// (reached without following a link) and empty: renamed to a private name
// first, looked at there with lstat, then removed or put back, so a folder
// put at `dir` meanwhile is never the one removed. True when removed, false
// when it holds anything, is gone or is another entry now, all of which are
// left as they are; a folder that cannot be put back is the put-back's error
// ("put back"), naming the private name it stays at.
std::expected<bool, FsError> remove_empty_folder_if_same(const std::filesystem::path& dir,
                                                         const struct stat& identity);

// The entry's own metadata (lstat of the last component, no link before it).
std::expected<struct stat, FsError> status_no_links(const std::filesystem::path& path);

// status_no_links of each of `paths` (given as their text), in their order,
// each folder walked once however many of its entries are asked for (one
// folder's descriptor held at a time): for a look at many files before any
// is acted on. Thousands of paths are looked up in stretches on the worker
// pool, each stretch walking its own folders; on a thread with a test's
// interposer (sys.hpp), all on that thread.
std::vector<std::expected<struct stat, FsError>> statuses_no_links(
    std::span<const std::string_view> paths);

// Whether there is an entry at each of `paths`, in their order, as
// statuses_no_links would tell (an entry, or the failure to find one): an
// entry is there when its folder lists its name, so for a folder of many
// paths the names are read instead of looking each one up; a path not met
// that way is looked up on its own.
std::vector<std::expected<void, FsError>> entries_no_links(std::span<const std::string_view> paths);

// One file: the same device and inode. The one test of "the same file" for
// every caller that recorded a file's identity.
bool same_file(const struct stat& a, const struct stat& b);

// Not written, renamed or relinked since `before` was taken: the same file,
// size, modification and change time.
bool unchanged(const struct stat& before, const struct stat& now);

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

// ---------------------------------------------------------------------------
// Opening a file to read or to act on: one reader, three rules.
//
// Every open below is non-blocking (a pipe or device put at the path is
// never waited on), refuses a path holding a NUL byte (Io EINVAL), and keeps
// the file only when fstat of the open descriptor finds a regular file, so
// the file checked is the file read. What each rule refuses:
//
// - RefuseAll (link-free), for a user's file: a link among the folders is
//   ThroughLink naming it, a link at the end NotRegularFile with ELOOP.
// - RefuseLast (lstat-style), for the system's own files at a path the user
//   chose (journal, receipts, signing key): the folders are followed, a link
//   at the end is NotRegularFile with ELOOP.
// - FollowAll (following), for inputs the user named: every link followed.
//
// RefuseAll also accepts only one spelling of a path: absolute, without an
// empty, "." or ".." component (Io EINVAL), so no second spelling reaches a
// file. Whatever the rule: nothing there is NotFound; a folder is
// NotRegularFile with EISDIR; a pipe, device or socket NotRegularFile with
// EINVAL. Reading through the descriptor leaves the file's access time as it
// was wherever the kernel allows that (the file's owner, or a process that
// may act for any owner).
enum class LinkRule { RefuseAll, RefuseLast, FollowAll };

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
    // fstat of the descriptor when it was opened: the identity the held-file
    // steps below confirm.
    const struct stat& status() const { return status_; }

  private:
    int fd_;
    struct stat status_;
};

std::expected<OpenedFile, FsError> open_regular(const std::filesystem::path& path, LinkRule rule);

// The same, named by the rule they apply.
inline std::expected<OpenedFile, FsError> open_regular_no_links(const std::filesystem::path& path) {
    return open_regular(path, LinkRule::RefuseAll);
}
inline std::expected<OpenedFile, FsError> open_regular_no_follow(
    const std::filesystem::path& path) {
    return open_regular(path, LinkRule::RefuseLast);
}

// The whole content of the regular file opened by `rule`, read only when it
// holds at most `max_bytes` (Io EFBIG before anything is allocated, or once
// it grows past the limit while it is read). The one reader of outside files
// (policy bundles, templates, reports, runtime assets, transcripts): a pipe,
// device or folder is refused, never read, and so is a link by the rule.
std::expected<std::string, FsError> read_regular(const std::filesystem::path& path, LinkRule rule,
                                                 std::size_t max_bytes);

// ---------------------------------------------------------------------------
// Acting on a held file.
//
// A user's file is opened (open_regular_no_links) when it is checked and held
// open until the step is done. The steps below act on it by name, as they
// must, but confirm around the step that the name still holds the held file
// (device and inode) and that the file was not written since it was opened:
// its size, modification and change times against `status()` before the
// step; its size and modification time after it (a rename or a new link
// changes the change time itself). Timestamps tell a write only when it
// falls in a later clock tick than the check, or changes the size.
// Whatever failed the confirmation is Changed naming the path, and is left
// where it was found (moved back where the step already ran).

// Keeps a held file from being written unseen by another program while a
// step copies or replaces it: a lease on the held (read-only) descriptor.
// Taking it fails, as Io with EAGAIN, while any other program has the file
// open for writing; once taken, the kernel breaks it the moment one opens
// the file for writing or truncates it, and holds that opener back until the
// guard is gone (at most the system's lease-break time). A step polls
// broken() before it removes or replaces the file, and on a break gives up
// and lets the guard go, so the writer goes on with the file where it was.
// Where the file system has no leases (network and some FUSE file systems)
// or this process may not lease the file, the guard holds nothing and
// broken() stays false. One guard per held file; the lease goes with it.
class WriteGuard {
  public:
    static std::expected<WriteGuard, FsError> take(const OpenedFile& held,
                                                   const std::filesystem::path& path);
    WriteGuard(WriteGuard&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    WriteGuard(const WriteGuard&) = delete;
    ~WriteGuard();

    bool broken() const;

  private:
    explicit WriteGuard(int fd) : fd_(fd) {}
    int fd_;
};

// move_no_replace of the held file, which must be what `from` names.
std::expected<void, FsError> move_held_no_replace(const OpenedFile& held,
                                                  const std::filesystem::path& from,
                                                  const std::filesystem::path& to);
// The same, leaving both folders to `later` instead of flushing them.
std::expected<void, FsError> move_held_no_replace(const OpenedFile& held,
                                                  const std::filesystem::path& from,
                                                  const std::filesystem::path& to,
                                                  PendingFolders& later);

// A copy made by copy_held_to_new, copy_to_new or unshare_hard_link (below)
// stands in for a rename, so it takes what a rename keeps: the content with its holes, the owner
// and group (where this process may set them), the extended attributes (POSIX ACLs among them), the
// mode with its special bits and the times. A file system that cannot hold one of these keeps the
// rest. This names, one short text each, what the file at `copy` (reached without a link) lacks of
// the held file
// ("owner 1234:1234", "mode 4755", "extended attribute user.origin",
// "modification time", "holes"); empty when nothing is missing.
std::expected<std::vector<std::string>, FsError> not_kept_in_copy(
    const OpenedFile& original, const std::filesystem::path& copy);

// What a copy across file systems carries of a file besides its bytes, as
// a value the caller can keep: where the copy's file system could not hold
// it, this is what a copy back is given again.
struct ExtendedAttribute {
    std::string name;
    std::string value;  // the raw bytes
};

struct FileMetadata {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;  // permission bits with setuid, setgid and sticky
    timespec modified{};
    std::vector<ExtendedAttribute> attributes;  // POSIX ACLs among them
};

// A file's attribute values are kept up to this many bytes in all; ext4 holds
// all of a file's attributes in one 4 KiB block, so only file systems with
// larger ones (XFS) can go past it, and the rest is left out.
inline constexpr std::size_t kMaxKeptAttributeBytes = 64 * 1024;

// The held file's metadata.
FileMetadata metadata_of(const OpenedFile& file);

// Gives the file at `path` (reached without a link, and still the file
// `identity` names: else Changed) the metadata `m` as a copy gets its
// source's: owner and group where this process may, the attributes, the
// mode after them, the modification time. What its file system cannot hold
// it does without; not_kept_in_copy tells what is missing.
std::expected<void, FsError> give_metadata(const std::filesystem::path& path,
                                           const struct stat& identity, const FileMetadata& m);

// Told the status of a copy's new file once it is made, empty, before a byte
// is written to it, so the caller can record that identity first: whatever
// a crash leaves under that name is then known to be its own. False stops
// the copy, and the new file goes again.
using CopyStarted = std::function<bool(const struct stat& made)>;

// Copies the held file (from its first byte) to the new file `to`, made
// exclusively under that very name, without a link on the way, as a private
// name of the caller's that no one else reads: the copy grows there, and a
// crash leaves it there, part-written, under the identity `started` was
// told. The copy keeps what a rename keeps (see not_kept_in_copy); the
// copy and its folder are flushed. A source written while it was
// copied is Changed, and the copy is gone again; so is a copy whose steps
// fail (AlreadyExists when `to` is taken, nothing touched). Returns the
// copy's status.
std::expected<struct stat, FsError> copy_held_to_new(const OpenedFile& held,
                                                     const std::filesystem::path& from,
                                                     const std::filesystem::path& to,
                                                     const CopyStarted& started);

// The same from the regular file at `from`, opened without a link.
std::expected<struct stat, FsError> copy_to_new(const std::filesystem::path& from,
                                                const std::filesystem::path& to,
                                                const CopyStarted& started);

// Removes the name `path` only when it holds the held file, unwritten since it
// was opened (else Changed, the name as it was). Should the file be written
// after the last look and before the removal by a program that still holds
// it, its content is put back at `path` from the held descriptor, and the
// step is Changed. The folder is flushed; its failure is reported.
std::expected<void, FsError> remove_held(const OpenedFile& held, const std::filesystem::path& path);

// Removes the name `path` only when it holds the file `identity` names
// (device and inode, as fstat or a step above reported it): else Changed,
// and whatever holds the name stays there. The one removal of a name, for a
// user's file and the system's own alike: the name is renamed to a private
// one first, looked at there, then unlinked or put back, so a file that took
// the name in between is never removed. The folder is flushed.
std::expected<void, FsError> remove_if_same(const std::filesystem::path& path,
                                            const struct stat& identity,
                                            FolderLinks links = FolderLinks::Refuse);

// Replaces `target` (held as `target_held`) by a hard link to `existing`
// (held as `existing_held`): a link under a fresh temp name in `target`'s
// folder, exchanged with `target` in one step (RENAME_EXCHANGE; where the
// file system refuses it, the target is first renamed to a private name, so
// its name is free for a moment), the folder flushed. The target file
// replaced must be the held one, unwritten: else it is put back and the step
// is Changed. Its content, if written after the last look, is put back at
// `target` from the held descriptor (Changed too). On failure `target` holds
// its file and the temp link is gone; should the file fail to go back to
// `target`, the error is that step's ("put back"), naming the private name
// it stays at.
std::expected<void, FsError> replace_held_with_hard_link(const OpenedFile& existing_held,
                                                         const std::filesystem::path& existing,
                                                         const OpenedFile& target_held,
                                                         const std::filesystem::path& target);

// Gives `target`, a second name of the file `source` names (a hard link this
// system made), a file of its own again with the same content: a copy made
// as the copies above are, under a fresh private name beside `target`, then
// exchanged with `target` in one step (RENAME_EXCHANGE). The exchange stands
// only when what it took from `target` was that link; the link, now under
// the private name, is removed (never the file's last name). A `target` that
// holds another file by then, or already at the start (a program saved its
// own file there), keeps it: the copy goes and the step is AlreadyExists
// naming `target`. Without an exchange on the file system the link first
// steps aside to a private name and the copy takes `target` only while it is
// free (a no-replace rename), so a save in that moment wins the same way.
std::expected<void, FsError> unshare_hard_link(const std::filesystem::path& source,
                                               const std::filesystem::path& target);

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
