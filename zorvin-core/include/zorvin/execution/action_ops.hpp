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

#include "zorvin/base/fsops.hpp"
#include "zorvin/base/record.hpp"
#include "zorvin/execution/execution_error.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::executor {

class FileOps {
  public:
    virtual ~FileOps() = default;

    // The real file system.
    static FileOps& system();

    // mkdir -p (mode 0777 before the umask); an existing folder is fine, a
    // link on the way is ThroughLink.
    virtual std::expected<void, fsops::FsError> create_directories(
        const std::filesystem::path& dir);
    virtual std::expected<void, fsops::FsError> move_no_replace(const std::filesystem::path& from,
                                                                const std::filesystem::path& to);
    virtual std::expected<void, fsops::FsError> copy_no_replace(const std::filesystem::path& from,
                                                                const std::filesystem::path& to);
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
    virtual std::expected<void, fsops::FsError> move_held(const fsops::OpenedFile& held,
                                                          const std::filesystem::path& from,
                                                          const std::filesystem::path& to);
    // Returns the copy's status, its identity for remove_if_same.
    virtual std::expected<struct stat, fsops::FsError> copy_held(const fsops::OpenedFile& held,
                                                                 const std::filesystem::path& from,
                                                                 const std::filesystem::path& to);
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

// Moves `source`, held open as `held` since it was checked and hashed, to
// `target` for a Move or Quarantine action: missing folders first, then a
// rename that never replaces; across devices a copy read from `held`
// (complete at its final name only), both digests compared, then the source
// removed only while it still holds the held file, unwritten; any failure of
// that an item failure CrossFilesystemFallbackFailed, and the copy made is
// removed again by its identity before the failure is reported (a removal
// that fails is named in the text). A link on the way is an item failure
// naming it; so is a source that is no longer the held file or was written
// since (Changed: it stays, or goes back, where it was), and a move whose
// folders could not be flushed (moved back). EPERM or EACCES is
// PermissionDenied. Recorded aborts: a target that appeared after the checks
// (PathCollision; nothing at it is touched), a full disk (DiskFull, the
// figure from `needed_bytes`), any other rename error (Io). A failing folder
// creation is an abort.
ActionOutcome move_into_place(FileOps& ops, const fsops::OpenedFile& held,
                              const std::filesystem::path& source,
                              const std::filesystem::path& target, const std::string& content_hash,
                              const std::function<std::uint64_t()>& needed_bytes);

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
