// The file operations that change the user's files during execution and
// rollback, and the one seam through which every change to disk made by the
// executor passes (folders, moves, copies, removals, links, the journal and
// receipts writes, free space, content hashes).
//
// `FileOps::system()` is the real file system, built on fsops: moves never
// replace (renameat2 RENAME_NOREPLACE, lstat for existence), copies appear at
// their final name only complete, and a name is removed only by the identity
// of the file recorded for it. A caller (a test, a fault-injection run) may
// derive from FileOps, forward to the system one and fail a whole step with
// any errno or report any free-space figure; the system calls within a step
// are faulted or raced through fsops's own seam (src/base/fsops/sys.hpp).
//
// Everything runs on the caller's thread; FileOps::system() is stateless and
// may be shared.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvin/base/fsops.hpp"
#include "zorvin/base/record.hpp"
#include "zorvin/base/timefmt.hpp"
#include "zorvin/execution/execution_error.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::executor {

// An extended attribute as the journal keeps it: its name and its value's
// bytes as lower-case hexadecimal text.
struct KeptAttribute {
    std::string name;
    std::string value_hex;
    friend bool operator==(const KeptAttribute&, const KeptAttribute&) = default;
};

// A file's owner, group, mode (with its special bits), modification time and
// extended attributes, kept where a copy on another file system could not
// hold them, so that a copy back can be given them again.
struct KeptMetadata {
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;
    timefmt::UtcInstant modified_at;
    std::vector<KeptAttribute> attributes;
    friend bool operator==(const KeptMetadata&, const KeptMetadata&) = default;
};

// A copy a step made on another file system, recorded before a byte of it
// was written: its identity ("<device>:<inode>") and the private name it was
// made under beside the place it goes to, so that whatever a crash leaves of
// it can be told for this step's own; and, once the copy turned out unable
// to hold all of it, the original's metadata.
struct MadeCopy {
    std::string identity;
    std::filesystem::path made_as;
    std::optional<KeptMetadata> original;
    friend bool operator==(const MadeCopy&, const MadeCopy&) = default;
};

// A folder a move made for its target (one that was not there before), and
// its identity ("<device>:<inode>") just after: a rollback that put every
// file back removes it again, deepest first, while it is that folder, empty.
struct MadeFolder {
    std::filesystem::path path;
    std::string identity;
    friend bool operator==(const MadeFolder&, const MadeFolder&) = default;
};

class FileOps {
  public:
    virtual ~FileOps() = default;

    // The real file system.
    static FileOps& system();

    // mkdir -p (mode 0777 before the umask); an existing folder is fine, a
    // link on the way is ThroughLink.
    virtual std::expected<void, fsops::FsError> create_directories(
        const std::filesystem::path& dir);
    // The same, naming the folders it made, the folders they were made in
    // left to `later` (fsops::make_directories_no_links).
    virtual std::expected<std::vector<fsops::CreatedFolder>, fsops::FsError> make_folders(
        const std::filesystem::path& dir, fsops::PendingFolders& later);
    // fsops::move_no_replace, its folders left to `later`.
    virtual std::expected<void, fsops::FsError> move_no_replace(const std::filesystem::path& from,
                                                                const std::filesystem::path& to,
                                                                fsops::PendingFolders& later);
    // Flushes the folders of the moves made so far (PendingFolders::flush).
    virtual std::expected<void, fsops::FsError> sync_folders(fsops::PendingFolders& folders);
    // The journal's and the receipts file's crash-safe replacement.
    virtual std::expected<void, fsops::FsError> write_atomically(const std::filesystem::path& path,
                                                                 std::string_view bytes);
    // Writes all of `bytes` to `fd`, a record file of ours opened to append
    // to (the journal log, the receipts file; `path` names it), then with
    // `sync` flushes its data to stable storage (fdatasync). On failure part
    // of the bytes may have reached the file.
    virtual std::expected<void, fsops::FsError> append(int fd, const std::filesystem::path& path,
                                                       std::string_view bytes, bool sync);
    // Bytes available to an unprivileged user on the file system of `dir`
    // (statvfs: f_bavail x f_frsize), or the errno.
    virtual std::expected<std::uint64_t, int> available_space(const std::filesystem::path& dir);
    // BLAKE3 of the whole file, lower-case hex. Opened non-blocking without
    // following a link; anything but a regular file is refused, never read.
    virtual std::expected<std::string, fingerprint::FingerprintError> content_hash(
        const std::filesystem::path& path);

    // The same steps for a user's file held open from its check to the step
    // (fsops::open_regular_no_links), each confirming that the name acted on
    // holds that file, unwritten (fsops: "Acting on a held file"); `path`
    // names the held file in errors and faults.
    virtual std::expected<std::string, fingerprint::FingerprintError> held_content_hash(
        const fsops::OpenedFile& held, const std::filesystem::path& path);
    // Its folders are left to `later`.
    virtual std::expected<void, fsops::FsError> move_held(const fsops::OpenedFile& held,
                                                          const std::filesystem::path& from,
                                                          const std::filesystem::path& to,
                                                          fsops::PendingFolders& later);
    // fsops::copy_held_to_new: the copy grows under the new private name
    // `to`, its identity told to `started` first. Returns the copy's status,
    // its identity for remove_if_same.
    virtual std::expected<struct stat, fsops::FsError> copy_held(const fsops::OpenedFile& held,
                                                                 const std::filesystem::path& from,
                                                                 const std::filesystem::path& to,
                                                                 const fsops::CopyStarted& started);
    // fsops::copy_to_new, from the file at `from`.
    virtual std::expected<struct stat, fsops::FsError> copy_to_new(
        const std::filesystem::path& from, const std::filesystem::path& to,
        const fsops::CopyStarted& started);
    // move_no_replace of the entry `identity` names (fsops::move_if_same).
    virtual std::expected<void, fsops::FsError> move_if_same(const std::filesystem::path& from,
                                                             const std::filesystem::path& to,
                                                             const struct stat& identity);
    // fsops::give_metadata.
    virtual std::expected<void, fsops::FsError> give_metadata(const std::filesystem::path& path,
                                                              const struct stat& identity,
                                                              const fsops::FileMetadata& metadata);
    virtual std::expected<void, fsops::FsError> remove_held(const fsops::OpenedFile& held,
                                                            const std::filesystem::path& path);
    // unlink of `path` only when it holds the file `identity` names.
    virtual std::expected<void, fsops::FsError> remove_if_same(const std::filesystem::path& path,
                                                               const struct stat& identity);
    virtual std::expected<void, fsops::FsError> link_held(const fsops::OpenedFile& existing_held,
                                                          const std::filesystem::path& existing,
                                                          const fsops::OpenedFile& target_held,
                                                          const std::filesystem::path& target);
};

// How one file operation ended.
struct ActionOutcome {
    enum class Kind {
        Done,           // `outputs_hash` is set; `copied` when done by copying
        ItemFailure,    // `failure_kind` and `text`; execution goes on
        RecordedAbort,  // `text` goes on the action, then `error` ends execution
        Abort,          // `error` ends execution, nothing recorded on the action
    };

    Kind kind = Kind::Done;
    std::string outputs_hash;
    bool copied = false;
    // Done by copying: what of the file the target's file system could not
    // hold (fsops::not_kept_in_copy), "; "-joined; empty when nothing.
    std::string not_kept;
    FailedItemKind failure_kind = FailedItemKind::Other;
    std::string text;
    std::optional<ExecutionError> error;

    static ActionOutcome done(std::string outputs_hash, bool copied = false);
    static ActionOutcome item_failure(FailedItemKind kind, std::string text);
    static ActionOutcome recorded_abort(std::string text, ExecutionError error);
    static ActionOutcome abort(ExecutionError error);
};

// Writes what a move across file systems made to the action's journal
// entry, flushed, before the step goes on; the error says why it could not.
using RecordCopy = std::function<std::expected<void, JournalError>(const MadeCopy&)>;

// Writes the folders a move made for its target to the action's journal
// entry, flushed, before anything is moved into them.
using RecordFolders =
    std::function<std::expected<void, JournalError>(const std::vector<MadeFolder>&)>;

// Moves `source`, held open as `held` since it was checked and hashed, to
// `target` for a Move or Quarantine action: missing folders first, then a
// rename that never replaces; across devices a copy read from `held`
// (complete at its final name only), both digests compared, then the source
// removed only while it still holds the held file, unwritten; any failure of
// that an item failure CrossFilesystemFallbackFailed, and the copy made is
// removed again by its identity before the failure is reported (a removal
// that fails is named in the text). The copy is made under a private name
// beside the target, its identity and that name given to `record_copy`
// before a byte is written, and, when the target's file system could not
// hold all of the source's metadata, given again with that metadata before
// the source goes; a record that cannot be written ends execution (Abort,
// Journal) with the copy removed. A link on the way is an item failure
// naming it; so is a source that is no longer the held file or was written
// since (Changed: it stays, or goes back, where it was), and a move whose
// folders could not be flushed (moved back). EPERM or EACCES is
// PermissionDenied. Recorded aborts: a target that appeared after the checks
// (PathCollision; nothing at it is touched), a full disk (DiskFull, the
// figure from `needed_bytes`), any other rename error (Io). A failing folder
// creation is an abort. A rename leaves its two folders to `later`: until
// the caller has flushed them, nothing may record the move as done.
ActionOutcome move_into_place(FileOps& ops, const fsops::OpenedFile& held,
                              const std::filesystem::path& source,
                              const std::filesystem::path& target, const std::string& content_hash,
                              const std::function<std::uint64_t()>& needed_bytes,
                              const RecordCopy& record_copy, const RecordFolders& record_folders,
                              fsops::PendingFolders& later);

// Replaces `secondary` by a hard link to `primary` once both digests match
// and both are regular files, reached without a link, on one device. Both are
// held open from their digests to the swap, which is one atomic exchange
// (where the file system has it), so `secondary` always holds a file with its
// content, and the file replaced is the one whose digest matched, unwritten
// since; else the secondary stays. Already one file: done. Every failure is
// an item failure ("io: ...").
ActionOutcome execute_hardlink_replace(FileOps& ops, const std::filesystem::path& primary,
                                       const std::filesystem::path& secondary,
                                       const std::string& content_hash);

}  // namespace zorvin::executor

template <>
struct zorvin::record::Describe<zorvin::executor::KeptAttribute> {
    using K = executor::KeptAttribute;
    static constexpr std::string_view name = "KeptAttribute";
    static constexpr auto fields =
        std::make_tuple(field("name", &K::name), field("value_hex", &K::value_hex));
};

template <>
struct zorvin::record::Describe<zorvin::executor::KeptMetadata> {
    using K = executor::KeptMetadata;
    static constexpr std::string_view name = "KeptMetadata";
    static constexpr auto fields = std::make_tuple(
        field("owner", &K::owner), field("group", &K::group), field("mode", &K::mode),
        field("modified_at", &K::modified_at), field("attributes", &K::attributes));
};

template <>
struct zorvin::record::Describe<zorvin::executor::MadeFolder> {
    using M = executor::MadeFolder;
    static constexpr std::string_view name = "MadeFolder";
    static constexpr auto fields =
        std::make_tuple(field("path", &M::path), field("identity", &M::identity));
};

template <>
struct zorvin::record::Describe<zorvin::executor::MadeCopy> {
    using M = executor::MadeCopy;
    static constexpr std::string_view name = "MadeCopy";
    static constexpr auto fields =
        std::make_tuple(field("identity", &M::identity), field("made_as", &M::made_as),
                        omit_if_absent("original", &M::original));
};
