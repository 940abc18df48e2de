// The steps that make sure a name acted on holds the file that was checked:
// identities compared by device and inode, writes told by size and times,
// and removal of a name only after it was renamed to a private name and found
// there to be the file meant.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <optional>
#include <string>

namespace zorvin::fsops::detail {

class RemoveUnlessKept;

// The errno the steps below give when a name holds another file than the one
// meant, or the file was written since it was checked (FsErrorKind Changed).
inline constexpr int kChanged = ESTALE;

// Whether the file open as `fd` lies on a file system whose times cannot
// tell a write to the second: FAT and exFAT keep two seconds (FAT) or ten
// milliseconds and round what the kernel held a moment before, and a FUSE
// file system's times come from its server once the kernel's cached ones
// expire, so they change without any write. There the size and times to
// within two seconds are what stays stable.
bool coarse_times(int fd);

// Not written since `before`: the same file, size, modification and change
// time (with `coarse`, times within two seconds of each other).
bool unchanged(const struct stat& before, const struct stat& now, bool coarse = false);

// Not written since `before`, across a step that itself changes the change
// time (a rename, a new or removed link): the same file, size and
// modification time.
bool unwritten(const struct stat& before, const struct stat& now, bool coarse = false);

// lstat of `name` in the folder `dir`, or nothing (errno set).
std::optional<struct stat> entry_status(int dir, const std::string& name);

// fstat of an open descriptor, or nothing (errno set).
std::optional<struct stat> held_status(int fd);

// Renames `name` to a fresh private name in the same folder, never replacing
// anything; the private name, or the errno.
std::expected<std::string, int> move_aside(int dir, const std::string& name);

// Puts what `move_aside` moved back at `name`, never replacing anything.
// Returns 0 or the errno (the entry then stays at `temp`).
int put_back(int dir, const std::string& temp, const std::string& name);

// What a removal by identity demands of the file besides its identity.
struct RemovalCheck {
    int held_fd = -1;                      // the file held open, if any ...
    const struct stat* checked = nullptr;  // ... and its status when checked: unwritten since
    bool keep_last_name = false;           // refuse when `name` is the file's only name
    // Set to the private name when the entry could not be put back at `name`
    // and stays there.
    std::string* stranded = nullptr;
};

// Unlinks `name` only when it holds the file `identity`: renamed first to a
// private name, looked at there, unlinked or put back. Returns 0, kChanged
// (another file, a write, or the last name refused; the entry is back at
// `name`), or the errno: of the step that failed (the entry back at `name`
// when it had left it), or of the put-back when the entry could not go back
// and stays at its private name (`stranded`).
int unlink_if_same(int dir, const std::string& name, const struct stat& identity,
                   const RemovalCheck& check = {});

// renameat2(RENAME_NOREPLACE), or where the file system refuses the flag:
// the old name renamed to a private name, confirmed there to be the file
// `identity`, linked at the new name, and the private name removed. Returns
// 0 or the errno; kChanged when the old name held another file (put back).
int rename_or_link(int from_dir, const char* from, int to_dir, const char* to,
                   const struct stat& identity);

// Puts the finished temp file `temp` at `name` in place of the entry
// `replaced`, never of another: exchanged with it in one step, the entry
// moved out confirmed to be `replaced` (else exchanged back: kChanged) and
// then removed by its identity (should that fail, it stays under the temp
// name: clutter, never a loss). Where the file system has no exchange the
// entry goes aside first, so the name is free for a moment. Returns 0 or the
// errno. `cleanup` (the temp file's) is kept once the temp name may hold
// anything but the new file `written`.
int exchange_in(int dir, const std::string& temp, const std::string& name,
                const struct stat& replaced, const struct stat& written, RemoveUnlessKept& cleanup);

}  // namespace zorvin::fsops::detail
