/*
 * Runs the file operations of zorvin::fsops on real files in temporary folders and checks both the
 * returned error and what is left on disk. Small helpers list names, read modes and count
 * contents, so a test can show that nothing else changed. While a RenameFlagsRefused lives,
 * renames behave as on a system without renameat2's flags, and several tests run the same checks
 * with and without it. The later tests hold a file open, change it or its name behind the
 * operation, on the same thread or on NameSwapper's, and expect the step to be refused or undone
 * with no content lost.
 */
#include "zorvin/base/fsops.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "base/fsops/sys.hpp"
#include "support/rename_flags_seam.hpp"
#include "support/temp_dir.hpp"

namespace zorvin::fsops {
namespace {

namespace fs = std::filesystem;
using zorvin::testing::read_file;
using zorvin::testing::RenameFlagsRefused;
using zorvin::testing::TempDir;
using zorvin::testing::write_file;

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type and keeps the permission bits with set-user-ID, set-group-ID and sticky: 0100644 becomes
// 0644. The check is EXPECT because ASSERT cannot be used in a function that returns a value;
// after a failed lstat the zeroed struct gives mode 0.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Lists the entries of one folder, not those below it, hidden names included, so a temp file left
// behind shows up in a comparison with the expected names.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order. Sorting makes the result comparable with a literal
    // list, which must therefore be written in byte order too.
    std::sort(names.begin(), names.end());
    return names;
}

using Names = std::vector<std::string>;

// replace_held_with_hard_link of the files at two paths, each held as the
// executor holds them.
std::expected<void, FsError> link_over(const fs::path& existing, const fs::path& target) {
    // The file to keep is opened first, so if it is missing the function returns before the target
    // is even opened. Both handles are locals and stay open until the replacement has returned.
    auto existing_held = open_regular_no_links(existing);
    if (!existing_held) {
        return std::unexpected(existing_held.error());
    }
    auto target_held = open_regular_no_links(target);
    if (!target_held) {
        return std::unexpected(target_held.error());
    }
    return replace_held_with_hard_link(*existing_held, existing, *target_held, target);
}

// A copy that goes ahead once its new file is made.
bool go_on(const struct stat&) {
    // Returning false here would stop the copy: it then fails with ECANCELED and its new file is
    // removed, as TellsTheNewFileFirstAndLeavesOnlyIt checks.
    return true;
}

// copy_to_new told nothing but to go on.
std::expected<void, FsError> copy_new(const fs::path& from, const fs::path& to) {
    // copy_to_new returns the status of the new file. Dropping it gives this function the same
    // signature as a move, which lets both stand in the kNoReplaceOps table.
    auto copied = copy_to_new(from, to, go_on);
    if (!copied) {
        return std::unexpected(copied.error());
    }
    return {};
}

TEST(AtomicReplace, WritesContentAndKeepsExistingPermissionBits) {
    struct Row {
        const char* name;
        std::optional<mode_t> existing_mode;  // none: no file before
        mode_t expected_mode;
    };
    // A replaced file hands its permission bits on to the new content, while a file that did not
    // exist before gets 0600.
    const Row rows[] = {
        {"new file is private", std::nullopt, 0600},
        {"world-readable file stays so", 0644, 0644},
        {"executable stays executable", 0755, 0755},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own folder, so the exact name list at the end of the loop cannot be
        // disturbed by an earlier row.
        TempDir dir;
        const auto target = dir / "journal.json";
        if (row.existing_mode) {
            // The old content is longer than "new", so an overwrite in place without truncation
            // would leave a tail and fail the content check.
            write_file(target, "old content that is longer", *row.existing_mode);
        }
        ASSERT_TRUE(atomic_replace(target, "new"));
        EXPECT_EQ(read_file(target), "new");
        EXPECT_EQ(mode_of(target), row.expected_mode);
        EXPECT_EQ(names_in(dir.path()), Names{"journal.json"});  // no temp file left
    }
}

TEST(AtomicReplace, WritesEmptyAndLargeContent) {
    TempDir dir;
    // Both sizes are written to the same name, so the second round also replaces an existing empty
    // file. The large size is 5242883 bytes, three past a whole number of MiB, which leaves a
    // short last piece however the writing is split into even blocks.
    for (std::size_t size : {std::size_t{0}, std::size_t{5 * 1024 * 1024 + 3}}) {
        SCOPED_TRACE(size);
        const std::string bytes(size, 'z');
        ASSERT_TRUE(atomic_replace(dir / "data", bytes));
        EXPECT_EQ(read_file(dir / "data"), bytes);
    }
}

TEST(AtomicReplace, ReplacesALinkWithoutWritingThroughIt) {
    TempDir dir;
    write_file(dir / "elsewhere", "keep me");
    // The target name is a link to a real file. Opening it for writing would change "elsewhere";
    // replacing the name must turn the link into a regular file and leave "elsewhere" as it was.
    fs::create_symlink(dir / "elsewhere", dir / "receipts.jsonl");
    ASSERT_TRUE(atomic_replace(dir / "receipts.jsonl", "line\n"));
    EXPECT_FALSE(fs::is_symlink(dir / "receipts.jsonl"));
    EXPECT_EQ(read_file(dir / "receipts.jsonl"), "line\n");
    EXPECT_EQ(read_file(dir / "elsewhere"), "keep me");
}

TEST(AtomicReplace, FailedRenameRemovesTempAndLeavesTarget) {
    TempDir dir;
    fs::create_directory(dir / "target");
    // A file cannot be renamed over a directory, so the failure comes at the last step, when the
    // temp file already exists. That makes the name list below a real check of the cleanup.
    write_file(dir / "target" / "inside", "x");
    auto result = atomic_replace(dir / "target", "new");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().operation(), "rename");
    EXPECT_EQ(result.error().other_path(), dir / "target");
    EXPECT_EQ(names_in(dir.path()), Names{"target"});
    EXPECT_EQ(read_file(dir / "target" / "inside"), "x");
}

TEST(AtomicReplace, ReadOnlyDirectoryLeavesTargetUntouched) {
    // Root may create entries in a folder without write permission, so the refusal this test waits
    // for would not happen.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind root";
    }
    TempDir dir;
    write_file(dir / "journal.json", "old");
    // Read and execute still allow listing and lookup, but no entry can be added. The operation
    // therefore stops at creating its temp file and never reaches the rename.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto result = atomic_replace(dir / "journal.json", "new");
    // Write permission is restored before the first ASSERT, because a failed ASSERT returns from
    // the test at once and would leave the folder unwritable.
    fs::permissions(dir.path(), fs::perms::owner_all);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().operation(), "create temp");
    EXPECT_EQ(read_file(dir / "journal.json"), "old");
    EXPECT_EQ(names_in(dir.path()), Names{"journal.json"});
}

TEST(AtomicReplace, MissingDirectoryIsNotFound) {
    TempDir dir;
    auto result = atomic_replace(dir / "missing" / "journal.json", "new");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), FsErrorKind::NotFound);
    // The missing parent must not be created as a side effect of the attempt.
    EXPECT_FALSE(exists_no_follow(dir / "missing"));
}

// A target of each kind that a move or copy must never replace.
void make_target(const TempDir& dir, std::string_view kind, const fs::path& target) {
    // The kind strings must match kTargetKinds and expect_target_unchanged. An unknown kind
    // creates nothing, so the operation under test would find its target free and succeed.
    if (kind == "file") {
        write_file(target, "target");
    } else if (kind == "directory") {
        fs::create_directory(target);
    } else if (kind == "dangling link") {
        // Nothing is ever created at "nowhere". A check that follows links would take this target
        // for free, although the name is in use.
        fs::create_symlink(dir / "nowhere", target);
    } else if (kind == "link to file") {
        write_file(dir / "linked", "linked");
        fs::create_symlink(dir / "linked", target);
    }
}

// Counterpart of make_target: it checks the entry itself and whatever a link points to, since an
// operation could leave the link alone and still write through it.
void expect_target_unchanged(const TempDir& dir, std::string_view kind, const fs::path& target) {
    if (kind == "file") {
        EXPECT_EQ(read_file(target), "target");
    } else if (kind == "directory") {
        EXPECT_TRUE(fs::is_directory(target));
        // A move that treated an existing folder as a place to move into would leave the source
        // inside it, so the folder must also still be empty.
        EXPECT_TRUE(fs::is_empty(target));
    } else if (kind == "dangling link") {
        EXPECT_EQ(fs::read_symlink(target), dir / "nowhere");
        // Creating a file through a dangling link brings its target into being, so the target must
        // still be absent.
        EXPECT_FALSE(exists_no_follow(dir / "nowhere"));
    } else if (kind == "link to file") {
        EXPECT_EQ(fs::read_symlink(target), dir / "linked");
        EXPECT_EQ(read_file(dir / "linked"), "linked");
    }
}

constexpr std::string_view kTargetKinds[] = {"file", "directory", "dangling link", "link to file"};

TEST(MoveNoReplace, MovesLeftToFlushLaterHoldEachFolderOnce) {
    TempDir dir;
    fs::create_directories(dir / "from");
    fs::create_directories(dir / "to");
    for (const char* name : {"a", "b", "c"})
        write_file(dir / "from" / name, name);
    fs::create_directory_symlink(dir / "to", dir / "same-to");
    PendingFolders later;
    const auto held = open_regular_no_links(dir / "from/a").value();
    // One move goes by the held file and the next by path, and both add to the same list. Each
    // changes "from" and "to", so four changes come down to two held folders.
    ASSERT_TRUE(move_held_no_replace(held, dir / "from/a", dir / "to/a", later));
    ASSERT_TRUE(move_no_replace(dir / "from/b", dir / "to/b", later));
    EXPECT_EQ(later.size(), 2u) << "one each for the two folders, however many moves";
    // The folder the first moves changed, renamed away and replaced by a new
    // one at its name: the new one is another folder, held as well.
    fs::rename(dir / "to", dir / "to-old");
    fs::create_directories(dir / "to");
    ASSERT_TRUE(move_no_replace(dir / "from/c", dir / "to/c", later));
    // "from" was held already and only the new "to" is added, so 2 becomes 3. A list keyed by path
    // would stay at 2 and leave one of the two folders unflushed.
    EXPECT_EQ(later.size(), 3u);
    // A link on the way is refused as for any move, and nothing is held for it.
    EXPECT_EQ(move_no_replace(dir / "to/c", dir / "same-to/c", later).error().kind(),
              FsErrorKind::ThroughLink);
    EXPECT_EQ(later.size(), 3u);
    // One of the held folders now has the name "to-old", and the flush must still succeed.
    // Afterwards the list is empty and can be used again.
    ASSERT_TRUE(later.flush());
    EXPECT_EQ(later.size(), 0u);
    // The first moved file went along when its folder was renamed, while "c" landed in the folder
    // that took over the name.
    EXPECT_EQ(read_file(dir / "to-old/a"), "a");
    EXPECT_EQ(read_file(dir / "to/c"), "c");
}

TEST(MoveNoReplace, FoldersMadeForAMoveAreFlushedWithIt) {
    // A new folder's name lies in the folder it was made in; until that one
    // is flushed a power cut may take the new folder, and what was moved in.
    TempDir dir;
    fs::create_directories(dir / "q");
    write_file(dir / "f", "f");
    PendingFolders later;
    // Only "a" and "a/b" are new, since "q" exists. The result therefore has two entries, and the
    // folders to flush are their parents, "q" and "a".
    const auto made = make_directories_no_links(dir / "q/a/b", later);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->size(), 2u);
    EXPECT_EQ(later.size(), 2u) << "q, where a was made, and a, where b was";
    ASSERT_TRUE(move_no_replace(dir / "f", dir / "q/a/b/f", later));
    EXPECT_EQ(later.size(), 4u) << "and the move's own folders: b and the source's";
    // Folders that were there already are nobody's new name.
    PendingFolders none;
    ASSERT_TRUE(make_directories_no_links(dir / "q/a/b", none));
    EXPECT_EQ(none.size(), 0u);
    ASSERT_TRUE(later.flush());
    EXPECT_EQ(read_file(dir / "q/a/b/f"), "f");
}

TEST(MoveNoReplace, MovesFilesAndDirectories) {
    TempDir dir;
    write_file(dir / "a", "content");
    ASSERT_TRUE(move_no_replace(dir / "a", dir / "b"));
    EXPECT_FALSE(exists_no_follow(dir / "a"));
    EXPECT_EQ(read_file(dir / "b"), "content");

    fs::create_directory(dir / "folder");
    write_file(dir / "folder" / "f", "in folder");
    ASSERT_TRUE(move_no_replace(dir / "folder", dir / "moved"));
    EXPECT_EQ(read_file(dir / "moved" / "f"), "in folder");

    // Without renameat2's flags a folder cannot be linked at its new name:
    // the move fails and the folder keeps its name.
    RenameFlagsRefused no_flags;
    // The seam stays in force to the end of the test, so it comes after the two moves that need
    // the flags. The fallback gives the file a second name with a hard link, and Linux answers
    // EPERM when asked to hard-link a directory.
    auto refused = move_no_replace(dir / "moved", dir / "again");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().errnum(), EPERM);
    EXPECT_EQ(names_in(dir.path()), (Names{"b", "moved"}));
    EXPECT_EQ(read_file(dir / "moved" / "f"), "in folder");
}

// Both operations share the promise never to replace and never to lose.
using NoReplaceOp = std::expected<void, FsError> (*)(const fs::path&, const fs::path&);
// The lambdas capture nothing and so convert to plain function pointers. They are needed because
// move_no_replace can also be called with a third argument, and its address alone would not fit
// this table as plainly as a two-argument call does.
const std::pair<const char*, NoReplaceOp> kNoReplaceOps[] = {
    {"move", [](const fs::path& from, const fs::path& to) { return move_no_replace(from, to); }},
    {"move where the flag is refused",
     [](const fs::path& from, const fs::path& to) {
         // Lives only for this one call: the move is evaluated before the local is destroyed, so
         // the other rows run with the flags available.
         RenameFlagsRefused refused;
         return move_no_replace(from, to);
     }},
    {"copy", &copy_new},
};

// Runs three operations on four kinds of target, twelve combinations, each in its own folder. For
// each the source must survive too, since a refused move that had already removed its source would
// lose the file.
TEST(NoReplace, RefusesAnExistingTarget) {
    for (const auto& [op_name, op] : kNoReplaceOps) {
        for (auto kind : kTargetKinds) {
            SCOPED_TRACE(std::string(op_name) + " onto " + std::string(kind));
            TempDir dir;
            write_file(dir / "source", "source");
            make_target(dir, kind, dir / "target");
            auto result = op(dir / "source", dir / "target");
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), FsErrorKind::AlreadyExists);
            EXPECT_EQ(read_file(dir / "source"), "source");
            expect_target_unchanged(dir, kind, dir / "target");
        }
    }
}

TEST(NoReplace, MissingPathsAreNotFound) {
    for (const auto& [op_name, op] : kNoReplaceOps) {
        TempDir dir;
        write_file(dir / "source", "source");
        // The first pair lacks the source, the second the folder of the target. Both run in the
        // same folder, which works only because a refused operation leaves nothing behind; the
        // name list after the loop confirms it.
        for (const auto& [from, to] : {std::pair{dir / "absent", dir / "target"},
                                       std::pair{dir / "source", dir / "missing" / "target"}}) {
            SCOPED_TRACE(std::string(op_name) + " " + from.string() + " -> " + to.string());
            auto result = op(from, to);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), FsErrorKind::NotFound);
        }
        EXPECT_EQ(read_file(dir / "source"), "source");
        EXPECT_EQ(names_in(dir.path()), Names{"source"});
    }
}

TEST(MoveNoReplace, MessageNamesBothPaths) {
    TempDir dir;
    write_file(dir / "a", "a");
    write_file(dir / "b", "b");
    auto result = move_no_replace(dir / "a", dir / "b");
    ASSERT_FALSE(result);
    // Fixes the whole text: operation, both paths, the system's description and the number. 17 is
    // EEXIST on Linux, so the expected text holds for that platform.
    EXPECT_EQ(result.error().message(), "move " + (dir / "a").string() + " -> " +
                                            (dir / "b").string() + ": File exists (os error 17)");
}

TEST(MoveNoReplace, OtherFileSystemIsCrossDevice) {
    TempDir here;
    // /dev/shm is usually a tmpfs, separate from the disk that holds the temp folder. Where it is
    // absent there is nothing to move across to.
    if (!fs::is_directory("/dev/shm")) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    TempDir there("/dev/shm");
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(here.path().c_str(), &a), 0);
    ASSERT_EQ(::stat(there.path().c_str(), &b), 0);
    // Equal device numbers mean one file system, on which the move would simply succeed, so the
    // test is skipped instead of failing.
    if (a.st_dev == b.st_dev) {
        GTEST_SKIP() << "/dev/shm is on the same file system as the temp directory";
    }
    write_file(here / "file", "content");
    // A rename cannot cross file systems. The move reports this and does not fall back to copying,
    // so the source stays and nothing appears on the other side.
    auto result = move_no_replace(here / "file", there / "file");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), FsErrorKind::CrossDevice);
    EXPECT_EQ(read_file(here / "file"), "content");
    EXPECT_FALSE(exists_no_follow(there / "file"));
}

TEST(CopyToNew, CopiesBytesModeAndModificationTime) {
    TempDir dir;
    std::string bytes;
    // Fills just over 1 MiB with "0,1,2," and so on. Because the numbers keep changing, a block
    // that was skipped, repeated or written at the wrong offset changes the content, which a run
    // of one letter would hide.
    for (int i = 0; bytes.size() < 1024 * 1024 + 17; ++i) {
        bytes += std::to_string(i) + ",";
    }
    write_file(dir / "source", bytes, 0640);
    // The first entry is the access time, the second the modification time. The odd nanoseconds
    // show a copy that keeps whole seconds only, and a date in the past cannot be confused with
    // the time of the copy.
    const timespec times[2] = {{1'000'000, 0}, {1'234'567'890, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "source").c_str(), times, 0), 0);

    ASSERT_TRUE(copy_new(dir / "source", dir / "copy"));
    EXPECT_EQ(read_file(dir / "copy"), bytes);
    EXPECT_EQ(read_file(dir / "source"), bytes);
    EXPECT_EQ(mode_of(dir / "copy"), 0640);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "copy").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1'234'567'890);
    EXPECT_EQ(info.st_mtim.tv_nsec, 123'456'789);
}

TEST(CopyToNew, RefusesSourcesThatAreNotRegularFiles) {
    TempDir dir;
    write_file(dir / "file", "file");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_directory(dir / "folder");
    // Opening a named pipe for reading normally waits for a writer. None ever comes here, so an
    // operation that did not guard against it would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const char* name : {"link", "folder", "fifo"}) {
        SCOPED_TRACE(name);
        auto result = copy_new(dir / name, dir / "copy");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), FsErrorKind::NotRegularFile);
        // The refusal must leave no empty or partial file at the target name.
        EXPECT_FALSE(exists_no_follow(dir / "copy"));
    }
}

// The caller is told the new file, empty, before a byte is written, and the
// copy it gets back is that file; refused there, the copy goes again.
TEST(CopyToNew, TellsTheNewFileFirstAndLeavesOnlyIt) {
    TempDir dir;
    fs::create_directory(dir / "to");
    // With 3 MiB to copy, a reported size of 0 can only mean that the callback ran before any
    // content was written.
    write_file(dir / "source", std::string(3 * 1024 * 1024, 'x'));
    std::optional<struct stat> told;
    const auto note = [&](const struct stat& made) {
        // The status is copied out, so it can be compared with the finished copy after the call
        // has returned.
        told = made;
        return true;
    };
    const auto copied = copy_to_new(dir / "source", dir / "to" / "copy", note);
    ASSERT_TRUE(copied) << copied.error().message();
    ASSERT_TRUE(told);
    EXPECT_EQ(told->st_size, 0);
    // The file announced at the start and the one returned must be the same file, not merely files
    // with equal content: a caller may note the first and recognize the copy by it later.
    EXPECT_TRUE(same_file(*told, *copied));
    EXPECT_EQ(copied->st_size, 3 * 1024 * 1024);
    EXPECT_EQ(names_in(dir / "to"), Names{"copy"});

    // The callback refuses after the new file exists, so the copy has to remove it again. "copy"
    // from the first half must stay the only entry.
    const auto refused =
        copy_to_new(dir / "source", dir / "to" / "again", [](const struct stat&) { return false; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().errnum(), ECANCELED);
    EXPECT_EQ(names_in(dir / "to"), Names{"copy"});
    EXPECT_EQ(read_file(dir / "source"), std::string(3 * 1024 * 1024, 'x'));
}

// A sparse file with an owner, special mode bits, an extended attribute and
// an old modification time: the copy holds them all, and not_kept_in_copy
// names each one a copy lost.
TEST(CopyHeldToNew, KeepsHolesOwnerModeAttributesAndTimes) {
    TempDir dir;
    const fs::path source = dir / "source";
    // The size is 8388612 bytes. The file gets 4 bytes at the start and 4 at offset 8388608, and
    // the unwritten range between them is the hole.
    const off_t size = 8 * 1024 * 1024 + 4;
    const int fd = ::open(source.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
    // On a file without holes SEEK_HOLE returns the end of the file, since the end counts as one.
    // A result below the size therefore proves that a real hole exists.
    const off_t first_hole = ::lseek(fd, 0, SEEK_HOLE);
    ::close(fd);
    if (first_hole >= size) {
        GTEST_SKIP() << "the temp folder's file system keeps no holes";
    }
    const std::string origin = "https://example.org/a";
    if (::setxattr(source.c_str(), "user.origin", origin.data(), origin.size(), 0) != 0) {
        GTEST_SKIP() << "the temp folder's file system keeps no user attributes";
    }
    // Giving a file to another user needs privilege, so the result is remembered and ownership is
    // compared only where the call worked. It comes before chmod because changing the owner may
    // clear the set-user-ID bit that 04751 contains.
    const bool may_chown = ::chown(source.c_str(), 1234, 1234) == 0;
    ASSERT_EQ(::chmod(source.c_str(), 04751), 0);
    const timespec times[2] = {{1'000'000, 0}, {1'234'567'890, 123'456'789}};
    // Set after the writes, each of which would move the modification time to the present.
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

    auto held = open_regular_no_links(source);
    ASSERT_TRUE(held);
    const auto copied = copy_held_to_new(*held, source, dir / "copy", go_on);
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_EQ(read_file(dir / "copy"), read_file(source));
    // st_blocks counts units of 512 bytes whatever the block size of the file system. The copy
    // must occupy less than 4194306 bytes, half its length; with the hole filled by zeros it would
    // need about 8 MiB.
    EXPECT_LT(copied->st_blocks * 512, size / 2) << "the hole was written out";
    EXPECT_EQ(copied->st_mode & 07777, 04751u);
    if (may_chown) {
        EXPECT_EQ(copied->st_uid, 1234u);
        EXPECT_EQ(copied->st_gid, 1234u);
    }
    EXPECT_EQ(copied->st_mtim.tv_sec, 1'234'567'890);
    EXPECT_EQ(copied->st_mtim.tv_nsec, 123'456'789);
    // getxattr returns the length of the value and adds no terminator, so the buffer is larger
    // than needed and is cut to the returned length before the comparison.
    std::string value(64, '\0');
    const ssize_t got =
        ::getxattr((dir / "copy").c_str(), "user.origin", value.data(), value.size());
    ASSERT_GE(got, 0);
    EXPECT_EQ(value.substr(0, static_cast<std::size_t>(got)), origin);
    EXPECT_EQ(not_kept_in_copy(*held, dir / "copy"), std::vector<std::string>{});

    // Takes away two properties of the copy by hand. Neither call touches the modification time or
    // the owner, so exactly two losses are reported, and the mode named is the one the source has,
    // 4751, not the 0644 of the copy.
    ASSERT_EQ(::removexattr((dir / "copy").c_str(), "user.origin"), 0);
    ASSERT_EQ(::chmod((dir / "copy").c_str(), 0644), 0);
    EXPECT_EQ(not_kept_in_copy(*held, dir / "copy"),
              (std::vector<std::string>{"mode 4751", "extended attribute user.origin"}));
}

TEST(ReplaceWithHardLink, SwapsTheTargetForALinkInOneStep) {
    TempDir dir;
    write_file(dir / "primary", "same");
    write_file(dir / "secondary", "same");
    ASSERT_TRUE(link_over(dir / "primary", dir / "secondary"));
    struct stat a {};
    struct stat b {};
    ASSERT_EQ(::stat((dir / "primary").c_str(), &a), 0);
    ASSERT_EQ(::stat((dir / "secondary").c_str(), &b), 0);
    // Equal content was there before the call. Only the shared inode number shows that both names
    // now stand for one file.
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(names_in(dir.path()), (Names{"primary", "secondary"}));

    // A missing primary leaves the target as it was and no temp link.
    write_file(dir / "other", "other");
    // link_over already fails when it opens "missing", so the target is never handed to the
    // replacement.
    auto failed = link_over(dir / "missing", dir / "other");
    ASSERT_FALSE(failed);
    EXPECT_EQ(read_file(dir / "other"), "other");
    EXPECT_EQ(names_in(dir.path()), (Names{"other", "primary", "secondary"}));
}

TEST(UnshareHardLink, GivesTheTargetAnIndependentFile) {
    TempDir dir;
    write_file(dir / "primary", "content", 0640);
    // Starts from one file with two names, the state that replace_held_with_hard_link produces and
    // that this operation reverses.
    ASSERT_EQ(::link((dir / "primary").c_str(), (dir / "secondary").c_str()), 0);
    ASSERT_TRUE(unshare_hard_link(dir / "primary", dir / "secondary"));
    struct stat a {};
    struct stat b {};
    ASSERT_EQ(::stat((dir / "primary").c_str(), &a), 0);
    ASSERT_EQ(::stat((dir / "secondary").c_str(), &b), 0);
    EXPECT_NE(a.st_ino, b.st_ino);
    // The link count is back at 1 because the second name now belongs to a file of its own. The
    // content and mode 0640 must have been carried over to it.
    EXPECT_EQ(a.st_nlink, 1u);
    EXPECT_EQ(read_file(dir / "secondary"), "content");
    EXPECT_EQ(mode_of(dir / "secondary"), 0640);
}

TEST(ExistsNoFollow, SeesEntriesNotTheirTargets) {
    TempDir dir;
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // The link itself is an entry although its target does not exist, so the answer has to come
    // from the link and not from where it leads.
    EXPECT_TRUE(exists_no_follow(dir / "dangling"));
    EXPECT_TRUE(exists_no_follow(dir.path()));
    EXPECT_FALSE(exists_no_follow(dir / "nowhere"));
}

TEST(FsyncDir, SyncsDirectoriesAndReportsMissingOnes) {
    TempDir dir;
    EXPECT_TRUE(fsync_dir(dir.path()));
    // A folder that cannot be opened is an error, not a silent success, so a caller cannot take a
    // missing folder for a flushed one.
    auto result = fsync_dir(dir / "missing");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), FsErrorKind::NotFound);
}

TEST(ReadRegular, ReadsUpToTheLimitAndRefusesMoreBeforeReading) {
    TempDir dir;
    // RefuseLast rejects a link only as the last part of the path. The test therefore still works
    // when the temp folder itself is reached through a link.
    const auto read = [](const fs::path& path, std::size_t limit) {
        return read_regular(path, LinkRule::RefuseLast, limit);
    };
    write_file(dir / "ten", "0123456789");
    // The limit is inclusive: ten bytes pass with a limit of 10 and fail with EFBIG at 9. A file
    // over the limit is an error and is not cut short.
    EXPECT_EQ(read(dir / "ten", 10), "0123456789");
    const auto over = read(dir / "ten", 9);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().errnum(), EFBIG);

    // A sparse file far larger than memory is refused from its size alone.
    const int fd = ::open((dir / "sparse").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Extends the file to 2^40 bytes, 1 TiB, without allocating that space. The limit of 2^20
    // bytes below is far smaller.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);
    ::close(fd);
    EXPECT_EQ(read(dir / "sparse", 1 << 20).error().errnum(), EFBIG);

    EXPECT_EQ(read(dir / "missing", 10).error().kind(), FsErrorKind::NotFound);
    // The folder itself gives EISDIR, which tells a caller more than a general refusal.
    EXPECT_EQ(read(dir.path(), 10).error().errnum(), EISDIR);
    // Neither a pipe nor a device is read, and a link is not followed.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(read(dir / "fifo", 10).error().kind(), FsErrorKind::NotRegularFile);
    // /dev/zero never ends, so a read that did not check the file type first could not rely on
    // reaching the end of the file.
    EXPECT_EQ(read("/dev/zero", 10).error().kind(), FsErrorKind::NotRegularFile);
    fs::create_symlink(dir / "ten", dir / "link");
    EXPECT_EQ(read(dir / "link", 10).error().errnum(), ELOOP);
}

// Each row plants one link on the way of a path and names the operation
// that must refuse it, naming the link and changing nothing.
TEST(NoLinks, ALinkAnywhereOnAPathIsRefusedAndNamed) {
    TempDir dir;
    const fs::path outside = dir / "outside";
    fs::create_directories(outside / "deep");
    write_file(outside / "f", "outside");
    write_file(outside / "deep" / "g", "outside deep");
    fs::create_directories(dir / "tree");
    write_file(dir / "tree" / "f", "inside");
    fs::create_directory_symlink(outside, dir / "tree" / "linked");
    fs::create_directory_symlink(dir / "tree", dir / "tree-link");
    // Spelled through "tree", which is a real folder, so "linked" is the first link on this path
    // and the one the error must name.
    const fs::path linked = dir / "tree" / "linked";

    // Holds the call as a function, so that it runs inside the loop, under the row's trace and
    // just before the checks.
    struct Row {
        const char* name;
        std::function<std::expected<void, FsError>()> run;
        fs::path link;
    };
    // The rows would be valid operations if "linked" and "tree-link" were real folders. The
    // removal even gets the true status of the file it would reach, so a mismatch of identity
    // cannot be the reason for its refusal.
    const std::vector<Row> rows = {
        {"move out of a linked folder",
         [&] { return move_no_replace(linked / "f", dir / "tree" / "g"); }, linked},
        {"move into a linked folder",
         [&] { return move_no_replace(dir / "tree" / "f", linked / "f2"); }, linked},
        {"move into a folder below a linked one",
         [&] { return move_no_replace(dir / "tree" / "f", linked / "deep" / "f2"); }, linked},
        {"move from a path whose root folder is a link",
         [&] { return move_no_replace(dir / "tree-link" / "f", dir / "moved"); },
         dir / "tree-link"},
        {"copy from a linked folder", [&] { return copy_new(linked / "f", dir / "tree" / "copy"); },
         linked},
        {"copy into a linked folder", [&] { return copy_new(dir / "tree" / "f", linked / "copy"); },
         linked},
        {"unshare a link in a linked folder",
         [&] { return unshare_hard_link(dir / "tree" / "f", linked / "f"); }, linked},
        {"hard link into a linked folder",
         [&] { return link_over(dir / "tree" / "f", linked / "f"); }, linked},
        {"create folders through a link",
         [&] { return create_directories_no_links(linked / "new" / "deeper"); }, linked},
        {"create folders through a link at the top",
         [&] { return create_directories_no_links(dir / "tree-link" / "new"); }, dir / "tree-link"},
        {"remove through a link",
         [&] { return remove_if_same(linked / "f", *status_no_links(outside / "f")); }, linked},
    };
    // All rows share one tree, so each depends on the earlier ones having changed nothing. The
    // names and contents on both sides of the links are therefore checked after every row, not
    // once at the end.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto result = row.run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), FsErrorKind::ThroughLink);
        // The error carries the link and not the path that was asked for, so "linked/deep/f2" is
        // reported as "linked".
        EXPECT_EQ(result.error().path(), row.link);
        EXPECT_EQ(result.error().os_text(), "symbolic link refused: " + row.link.string());
        EXPECT_EQ(read_file(outside / "f"), "outside");
        EXPECT_EQ(read_file(outside / "deep" / "g"), "outside deep");
        EXPECT_EQ(names_in(outside), (Names{"deep", "f"}));
        EXPECT_EQ(names_in(outside / "deep"), (Names{"g"}));
        EXPECT_EQ(names_in(dir / "tree"), (Names{"f", "linked"}));
    }
    // Without links the same operations work, so the refusals above are
    // the links' doing.
    EXPECT_TRUE(create_directories_no_links(dir / "tree" / "new" / "deeper"));
    EXPECT_TRUE(fs::is_directory(dir / "tree" / "new" / "deeper"));
    EXPECT_TRUE(move_no_replace(dir / "tree" / "f", dir / "tree" / "new" / "f"));
    EXPECT_TRUE(
        remove_if_same(dir / "tree" / "new" / "f", *status_no_links(dir / "tree" / "new" / "f")));
}

// Many entries looked up at once answer exactly what each looked up alone
// answers, in the order asked, whatever their folders: a file, a folder, a
// link at the end (seen as itself), gone files and folders, a file in the
// way, a link on the way, names that are no entries, and one folder's
// entries asked apart from each other.
TEST(NoLinks, ManyEntriesAtOnceAreEachWhatOneAloneIs) {
    TempDir dir;
    fs::create_directories(dir / "tree" / "deep");
    fs::create_directories(dir / "outside");
    write_file(dir / "tree" / "a", "a");
    write_file(dir / "tree" / "b", "b");
    write_file(dir / "tree" / "deep" / "c", "c");
    write_file(dir / "outside" / "f", "f");
    fs::create_symlink(dir / "outside" / "f", dir / "tree" / "to-file");
    fs::create_directory_symlink(dir / "outside", dir / "tree" / "linked");
    // The order matters, because some results are picked out by index further down. Two rows are
    // built as strings to keep the doubled and the trailing slash in their text, and "a" stands
    // first and last to show that a repeated path gets an answer in both places.
    const std::vector<fs::path> paths = {
        dir / "tree" / "a",
        dir / "tree" / "deep" / "c",
        dir / "tree" / "gone",
        dir / "tree" / "deep",
        dir / "tree" / "to-file",
        dir / "tree" / "linked" / "f",
        dir / "tree" / "linked" / "deep" / "g",
        dir / "tree" / "gone-folder" / "x",
        dir / "tree" / "a" / "below",
        dir / "tree" / "b",
        (dir / "tree").string() + "//a",
        dir / "tree" / ".",
        dir / "tree" / "..",
        (dir / "tree").string() + "/",
        "/",
        dir / "tree" / "a",
    };
    // The views point into the strings owned by the paths, so that vector must neither change nor
    // go away while the views are in use.
    std::vector<std::string_view> texts;
    for (const fs::path& path : paths)
        texts.push_back(path.native());
    const auto statuses = statuses_no_links(texts);
    // A fatal check, because the loop below uses one index for both lists.
    ASSERT_EQ(statuses.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].string());
        const auto alone = status_no_links(paths[i]);
        ASSERT_EQ(statuses[i].has_value(), alone.has_value());
        if (alone) {
            // Compares which file it is and its mode instead of the whole struct. For a failed
            // lookup the kind, the number and the text must all agree.
            EXPECT_TRUE(same_file(*statuses[i], *alone));
            EXPECT_EQ(statuses[i]->st_mode, alone->st_mode);
        } else {
            EXPECT_EQ(statuses[i].error().kind(), alone.error().kind());
            EXPECT_EQ(statuses[i].error().errnum(), alone.error().errnum());
            EXPECT_EQ(statuses[i].error().message(), alone.error().message());
        }
    }
    // What the rows stand for, so the comparison above is not of two
    // answers wrong alike.
    EXPECT_TRUE(statuses[0] && S_ISREG(statuses[0]->st_mode));
    // Indexes follow the path list: 0 is "a", 2 is "gone", 4 is "to-file", 5 and 6 lie below
    // "linked", 8 is below the file "a" and 11 ends in ".". Index 4 must be a link and not a
    // regular file, which shows that the last part is not followed.
    EXPECT_TRUE(statuses[4] && S_ISLNK(statuses[4]->st_mode));
    EXPECT_EQ(statuses[2].error().kind(), FsErrorKind::NotFound);
    EXPECT_EQ(statuses[5].error().kind(), FsErrorKind::ThroughLink);
    EXPECT_EQ(statuses[6].error().kind(), FsErrorKind::ThroughLink);
    EXPECT_EQ(statuses[8].error().errnum(), ENOTDIR);
    EXPECT_EQ(statuses[11].error().errnum(), EINVAL);
    EXPECT_TRUE(statuses_no_links({}).empty());
}

// Whether an entry is there, for each path, is what its status tells: the
// paths of a folder asked for by the dozen, whose names are read from its
// listing, with names asked twice, gone and beyond the end of what is read
// of a long listing, and the rows of a few paths of each kind above.
TEST(NoLinks, EntriesAtOnceAreThereWhereTheirStatusIs) {
    TempDir dir;
    fs::create_directories(dir / "big" / "sub");
    fs::create_directories(dir / "few");
    fs::create_directories(dir / "outside");
    // Makes the listing of this folder long, so that a lookup reading only part of it has to find
    // the remaining names in another way.
    for (int i = 0; i < 3000; ++i)
        write_file(dir / "big" / ("f" + std::to_string(i)), "x");
    write_file(dir / "few" / "a", "a");
    write_file(dir / "outside" / "f", "f");
    fs::create_symlink(dir / "outside" / "f", dir / "big" / "to-file");
    fs::create_directory_symlink(dir / "outside", dir / "linked");
    std::vector<std::string> paths;
    const std::string big = (dir / "big").string() + "/";
    // Takes 0, 97, 194 and so on up to 2910, which is 31 names at indexes 0 to 30.
    for (int i = 0; i < 3000; i += 97)
        paths.push_back(big + "f" + std::to_string(i));
    // These nine names take indexes 31 to 39. Four of them exist: "f5" twice, the link and the
    // folder. The others are a missing name, two dot names, an empty name and a path below a file.
    for (const char* name : {"gone", "f5", "f5", "to-file", "sub", ".", "..", "", "f1/below"})
        paths.push_back(big + name);
    // The length 5 is given because a plain literal would end at the NUL. At index 40, the name
    // must not be cut to "f7", a file that does exist and would give a false hit.
    paths.push_back(big + std::string("f7\0f8", 5));
    // Four paths from folders asked for only a few times, at indexes 41 to 44. Of these only
    // "few/a" is an entry; the others are missing or lie behind a link.
    for (const fs::path& path :
         {dir / "few" / "a", dir / "few" / "gone", dir / "linked" / "f", dir / "gone" / "x"})
        paths.push_back(path.string());
    // Sixteen names of a long listing: most lie past what is read of it.
    for (int i = 2984; i < 3000; ++i)
        paths.push_back(big + "f" + std::to_string(i));
    std::vector<std::string_view> texts(paths.begin(), paths.end());
    // The statuses serve as the reference: the second call must agree with them on presence and,
    // for a missing entry, on the error text.
    const auto statuses = statuses_no_links(texts);
    const auto entries = entries_no_links(texts);
    ASSERT_EQ(entries.size(), paths.size());
    // Counted separately because the loop compares only two answers with each other. The fixed
    // total of 52 out of 61 paths would show if both were wrong in the same way.
    std::size_t there = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        ASSERT_EQ(entries[i].has_value(), statuses[i].has_value());
        if (!entries[i]) {
            EXPECT_EQ(entries[i].error().message(), statuses[i].error().message());
        }
        there += entries[i] ? 1 : 0;
    }
    // 31 of the big folder's files, f5 twice, the link, the folder, few/a
    // and the sixteen.
    EXPECT_EQ(there, 31u + 2u + 2u + 1u + 16u);
    EXPECT_EQ(entries[31].error().kind(), FsErrorKind::NotFound);  // big/gone
    EXPECT_EQ(entries[40].error().errnum(), EINVAL);               // a name with a NUL in it
    EXPECT_TRUE(entries_no_links({}).empty());
}

// Thousands of entries are looked up in stretches side by side: each answer
// is still what one alone gives; and with a test's interposer every lookup
// is made on the calling thread, where the interposer is told of it.
TEST(NoLinks, ThousandsOfEntriesAtOnceAreEachWhatOneAloneIs) {
    TempDir dir;
    fs::create_directories(dir / "many");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", dir / "linked");
    std::vector<fs::path> paths;
    // Each index gives one path. Files with an index divisible by 3 exist in "many", 4000 in all,
    // and the rest are missing.
    for (int i = 0; i < 12'000; ++i) {
        const std::string name = "f" + std::to_string(i);
        if (i % 3 == 0)
            write_file(dir / "many" / name, "x");
        // Twelve indexes, 7, 1007 and so on up to 11007, are asked for through the link instead.
        // Four of them, 2007, 5007, 8007 and 11007, are divisible by 3, so four existing files are
        // never asked for at their real place.
        paths.push_back(i % 1000 == 7 ? dir / "linked" / name : dir / "many" / name);
    }
    std::vector<std::string_view> texts;
    for (const fs::path& path : paths)
        texts.push_back(path.native());
    const auto statuses = statuses_no_links(texts);
    ASSERT_EQ(statuses.size(), paths.size());
    std::size_t found = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Each path is also looked up alone. ASSERT stops at the first difference, which keeps a
        // fault from printing thousands of failures.
        const auto alone = status_no_links(paths[i]);
        ASSERT_EQ(statuses[i].has_value(), alone.has_value()) << paths[i];
        if (alone) {
            ASSERT_TRUE(same_file(*statuses[i], *alone)) << paths[i];
            found += 1;
        } else {
            ASSERT_EQ(statuses[i].error().message(), alone.error().message()) << paths[i];
        }
    }
    EXPECT_EQ(found, 4000u - 4u);  // every third file, less those asked through the link
    const auto entries = entries_no_links(texts);
    ASSERT_EQ(entries.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        ASSERT_EQ(entries[i].has_value(), statuses[i].has_value()) << paths[i];

    // From here to the end of the test each intercepted Stat call fails with EIO, while 0 lets
    // other calls go ahead. A lookup made on a thread the interposer does not see would succeed
    // for the existing files and break the checks below.
    const sys::ScopedInterposer failing(
        [](const sys::CallSite& site) { return site.call == sys::Call::Stat ? EIO : 0; });
    // The paths through "linked" may be refused for the link, so both errors are accepted. What
    // must not appear is a success or a plain NotFound, since either would mean a lookup had
    // passed the interposer by.
    for (const auto& status : statuses_no_links(texts))
        ASSERT_TRUE(!status && (status.error().errnum() == EIO ||
                                status.error().kind() == FsErrorKind::ThroughLink));
    for (const auto& entry : entries_no_links(texts))
        ASSERT_TRUE(!entry && (entry.error().errnum() == EIO ||
                               entry.error().kind() == FsErrorKind::ThroughLink));
}

TEST(NoLinks, CreatingFoldersRefusesAFileInTheWay) {
    TempDir dir;
    write_file(dir / "file", "x");
    auto made = create_directories_no_links(dir / "file" / "below");
    ASSERT_FALSE(made);
    // ENOTDIR says that a part of the path exists but is not a folder, which a caller must be able
    // to tell from a missing one. The file in the way stays as it is.
    EXPECT_EQ(made.error().errnum(), ENOTDIR);
    EXPECT_EQ(read_file(dir / "file"), "x");
}

TEST(MoveNoReplace, WhereTheFlagIsRefusedLinksThenUnlinksAndStillNeverReplaces) {
    TempDir dir;
    write_file(dir / "a", "a");
    write_file(dir / "taken", "taken");
    // Stays in force for the whole test, so both the successful move and the refused one take the
    // fallback.
    RenameFlagsRefused no_flags;
    auto moved = move_no_replace(dir / "a", dir / "b");
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(read_file(dir / "b"), "a");
    EXPECT_FALSE(exists_no_follow(dir / "a"));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "b").c_str(), &info), 0);
    // Between the link and the unlink the file has two names. A count of 1 shows that the old name
    // was really removed and that no temp name still holds the file.
    EXPECT_EQ(info.st_nlink, 1u);

    // Making a hard link fails when the new name exists, so the fallback also refuses without a
    // separate check that another program could slip behind.
    auto refused = move_no_replace(dir / "b", dir / "taken");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), FsErrorKind::AlreadyExists);
    EXPECT_EQ(read_file(dir / "b"), "a");
    EXPECT_EQ(read_file(dir / "taken"), "taken");
    EXPECT_EQ(names_in(dir.path()), (Names{"b", "taken"}));
}

TEST(TempNames, StayWithinTheNameLimitForTheLongestNames) {
    TempDir dir;
    // 255 bytes: the longest name a folder entry may have; a second with
    // multi-byte letters, cut on a letter boundary.
    const std::string ascii(255, 'n');
    std::string letters;
    // Each letter takes two bytes, so the loop stops at 127 letters, 254 bytes, because two more
    // would exceed 255. A temp name made by cutting this one at an odd byte would split a letter.
    while (letters.size() + 2 <= 255) {
        letters += "\xc3\xa9";  // é
    }
    // At this length nothing can be added to a name without passing the limit, so an operation
    // that makes a temp name beside the target has to shorten it. The loop runs the link, the
    // unshare, the copy and the replace in turn.
    for (const std::string& name : {ascii, letters}) {
        SCOPED_TRACE(name.size());
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
        write_file(dir / "a" / name, "same");
        write_file(dir / "b" / name, "same");
        auto linked = link_over(dir / "a" / name, dir / "b" / name);
        ASSERT_TRUE(linked) << linked.error().message();
        auto unshared = unshare_hard_link(dir / "a" / name, dir / "b" / name);
        ASSERT_TRUE(unshared) << unshared.error().message();
        // Frees the name, since the copy refuses an existing target.
        fs::remove(dir / "b" / name);
        auto fresh = copy_new(dir / "a" / name, dir / "b" / name);
        ASSERT_TRUE(fresh) << fresh.error().message();
        EXPECT_EQ(read_file(dir / "b" / name), "same");
        EXPECT_EQ(names_in(dir / "b"), (Names{name}));
        EXPECT_TRUE(atomic_replace(dir / "b" / name, "new"));
        EXPECT_EQ(read_file(dir / "b" / name), "new");
        // Both folders are removed, so the second name starts from empty folders and the exact
        // name list holds again.
        fs::remove_all(dir / "a");
        fs::remove_all(dir / "b");
    }
}

// A file in "real", a link to that folder ("linked"), a link to the file
// beside it ("alias<ext>") and a named pipe ("pipe<ext>").
void make_links_to(const fs::path& dir, const std::string& file, const std::string& ext,
                   std::string_view bytes) {
    // With the extension ".jpg" the extra entries are "real/alias.jpg" and "pipe.jpg"; with an
    // empty one they are "real/alias" and "pipe". The alias lies inside "real", so reaching it
    // involves a link only at the very end.
    fs::create_directories(dir / "real");
    write_file(dir / "real" / file, bytes);
    fs::create_directory_symlink(dir / "real", dir / "linked");
    fs::create_symlink(dir / "real" / file, dir / "real" / ("alias" + ext));
    ASSERT_EQ(::mkfifo((dir / ("pipe" + ext)).c_str(), 0600), 0);
}

TEST(OpenRegularNoLinks, OpensOnlyAPlainFileReachedWithoutLinks) {
    TempDir tmp;
    const fs::path dir = tmp.path();
    make_links_to(dir, "photo.jpg", ".jpg", "pixels");
    const std::string real = (dir / "real" / "photo.jpg").string();
    // Keeps the path as a string, so that doubled slashes, dot parts and NUL bytes reach the call
    // as they are written.
    struct Case {
        std::string path;
        std::optional<FsErrorKind> error;  // none: opens
    };
    // The rows that expect Io are refused for their spelling, even where the system would resolve
    // them to the same photo. With the NUL row, a C call would stop at the NUL and open the real
    // file.
    const std::vector<Case> cases = {
        {real, std::nullopt},
        {(dir / "linked" / "photo.jpg").string(), FsErrorKind::ThroughLink},   // a link on the way
        {(dir / "real" / "alias.jpg").string(), FsErrorKind::NotRegularFile},  // a link at the end
        {(dir / "pipe.jpg").string(), FsErrorKind::NotRegularFile},  // and never waited on
        {(dir / "real").string(), FsErrorKind::NotRegularFile},
        {(dir / "real" / "missing.jpg").string(), FsErrorKind::NotFound},
        {(dir / "real" / ".." / "real" / "photo.jpg").string(), FsErrorKind::Io},
        {(dir / "real" / "." / "photo.jpg").string(), FsErrorKind::Io},
        {dir.string() + "//real/photo.jpg", FsErrorKind::Io},
        {real + "/", FsErrorKind::Io},
        {"real/photo.jpg", FsErrorKind::Io},
        {real + std::string(1, '\0') + "x", FsErrorKind::Io},
        {"/", FsErrorKind::Io},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto opened = open_regular_no_links(c.path);
        if (!c.error) {
            ASSERT_TRUE(opened.has_value()) << opened.error().message();
            EXPECT_TRUE(S_ISREG(opened->status().st_mode));
            // Reading all six bytes of "pixels" shows that the descriptor is open for reading and
            // still stands at the start of the file.
            char bytes[6];
            EXPECT_EQ(::read(opened->fd(), bytes, sizeof bytes), 6);
            continue;
        }
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind(), *c.error) << opened.error().message();
    }
}

TEST(OpenRegular, EachRuleRefusesTheLinksItNames) {
    TempDir tmp;
    const fs::path dir = tmp.path();
    make_links_to(dir, "file", "", "bytes");
    using K = FsErrorKind;
    // One row gives the expected result under each of the three rules, and an empty value means
    // that the file opens. Only "real/file" opens under all of them; the pipe, the folder, the
    // missing file and the NUL name open under none.
    struct Row {
        fs::path path;
        std::optional<K> refuse_all, refuse_last, follow_all;  // none: opens
        int errnum = 0;                                        // of every refusal, when not 0
    };
    // The differences between the rules lie in three rows. "linked/file" and the path with ".."
    // fail only under RefuseAll, and "alias" opens only under FollowAll.
    const Row rows[] = {
        {dir / "real" / "file", {}, {}, {}},
        {dir / "linked" / "file", K::ThroughLink, {}, {}},
        {dir / "real" / "alias", K::NotRegularFile, K::NotRegularFile, {}, ELOOP},
        {dir / "pipe", K::NotRegularFile, K::NotRegularFile, K::NotRegularFile, EINVAL},
        {dir / "real", K::NotRegularFile, K::NotRegularFile, K::NotRegularFile, EISDIR},
        {dir / "real" / "missing", K::NotFound, K::NotFound, K::NotFound},
        {dir / "real" / ".." / "real" / "file", K::Io, {}, {}},
        {fs::path((dir / "real" / "file").string() + std::string(1, '\0')), K::Io, K::Io, K::Io},
    };
    for (const Row& row : rows) {
        for (auto [rule, expected] : {std::pair{LinkRule::RefuseAll, row.refuse_all},
                                      std::pair{LinkRule::RefuseLast, row.refuse_last},
                                      std::pair{LinkRule::FollowAll, row.follow_all}}) {
            SCOPED_TRACE(row.path.string() + " rule " + std::to_string(static_cast<int>(rule)));
            auto opened = open_regular(row.path, rule);
            // The limit of 5 is exactly the length of "bytes", so a refusal here has to come from
            // the path and not from the size. Opening and reading must agree on every row.
            auto read = read_regular(row.path, rule, 5);
            if (!expected) {
                ASSERT_TRUE(opened) << opened.error().message();
                EXPECT_TRUE(S_ISREG(opened->status().st_mode));
                EXPECT_EQ(read, "bytes");
                // One byte less than the content must fail, which shows that the limit applies
                // under each rule.
                EXPECT_EQ(read_regular(row.path, rule, 4).error().errnum(), EFBIG);
                continue;
            }
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().kind(), *expected) << opened.error().message();
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().kind(), *expected);
            if (row.errnum != 0) {
                EXPECT_EQ(opened.error().errnum(), row.errnum);
            }
        }
    }
}

TEST(OpenRegular, ReadingAFileLeavesItsAccessTime) {
    // Three days old: a relatime mount (the usual) would set it on any read.
    TempDir tmp;
    const fs::path file = tmp.path() / "file";
    write_file(file, "bytes");
    // Sets the access time 259200 seconds back. UTIME_OMIT leaves the modification time alone, so
    // it is newer than the access time, which is a second reason for a relatime mount to update on
    // a read.
    const timespec old[2] = {{::time(nullptr) - 3 * 86'400, 0}, {UTIME_OMIT, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    // The access time is set once, before the loop, so a change made under one rule would also
    // fail the rounds after it.
    for (const LinkRule rule : {LinkRule::RefuseAll, LinkRule::RefuseLast, LinkRule::FollowAll}) {
        ASSERT_EQ(read_regular(file, rule, 5), "bytes");
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_atim.tv_sec, old[0].tv_sec) << static_cast<int>(rule);
    }
}

// Every file of a folder by content, and how many names each has there.
std::map<std::string, int> contents_in(const std::vector<fs::path>& dirs) {
    // The key is the content and not the name, because names may be swapped or moved while a test
    // runs. A lost file is a missing key or a lower count, and a doubled one is a higher count.
    std::map<std::string, int> contents;
    for (const fs::path& dir : dirs) {
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.is_regular_file()) {
                ++contents[read_file(entry.path())];
            }
        }
    }
    return contents;
}

// Another program that swaps the names of two files in a folder again and
// again (RENAME_EXCHANGE asked of the kernel itself), so a name checked a
// moment ago may hold another file at the next step.
class NameSwapper {
  public:
    // The thread starts while the constructor runs and uses the members through this. The folder
    // is captured by value because the reference may end before the thread does. The number of
    // files must be above zero, since it is a divisor.
    NameSwapper(const fs::path& dir, int files)
        : thread_([this, dir, files] {
              for (unsigned i = 0; !stop_.load(); ++i) {
                  // With 40 files, round 0 pairs f0 with f3 and round 1 pairs f1 with f10. For an
                  // even number of files the two indexes always differ, one being odd where the
                  // other is even, so no round is spent swapping a name with itself.
                  const std::string a = (dir / ("f" + std::to_string(i % files))).string();
                  const std::string b =
                      (dir / ("f" + std::to_string((i * 7 + 3) % files))).string();
                  // An exchange needs both names to exist. When one of them has just been moved
                  // away the call fails, is not counted, and the loop goes on. Calling the kernel
                  // directly keeps the swapping alive while RenameFlagsRefused is in force.
                  if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(),
                                RENAME_EXCHANGE) == 0) {
                      ++swaps_;
                  }
              }
          }) {}
    ~NameSwapper() {
        // The flag must be set before the join, since the loop ends only when it sees it. Joining
        // here also means that no swap can happen once the object is gone.
        stop_ = true;
        thread_.join();
    }
    int swaps() const { return swaps_.load(); }

  private:
    // The two atomics are declared before the thread, so they are initialized before it starts
    // using them. Members are initialized in the order of declaration.
    std::atomic<bool> stop_{false};
    std::atomic<int> swaps_{0};
    std::thread thread_;
};

TEST(MoveNoReplace, WithoutTheFlagAProgramSwappingNamesInTheFolderLosesNoFile) {
    constexpr int kFiles = 40;
    for (const bool flags : {true, false}) {
        SCOPED_TRACE(flags ? "with the flag" : "without the flag");
        TempDir tmp;
        const fs::path dir = tmp / "dir";
        const fs::path out = tmp / "out";
        fs::create_directories(dir);
        fs::create_directories(out);
        for (int i = 0; i < kFiles; ++i) {
            write_file(dir / ("f" + std::to_string(i)), "file " + std::to_string(i));
        }
        // Forty distinct contents, each counted once. The comparison at the end uses this map,
        // since a file may rightly end up under another name.
        const auto before = contents_in({dir, out});
        // An optional lets one loop body serve both rounds: the seam is put in place only when the
        // flags are to be refused, and it ends with the round.
        std::optional<RenameFlagsRefused> refused;
        if (!flags) {
            refused.emplace();
        }
        int moved = 0;
        {
            NameSwapper swapper(dir, kFiles);
            for (int round = 0; round < 10; ++round) {
                for (int i = 0; i < kFiles; ++i) {
                    const std::string name = "f" + std::to_string(i);
                    // Either move may fail, because the name can be missing or change hands at any
                    // moment, and that is allowed. A file whose way back fails stays in "out",
                    // which is why the contents of both folders are counted together.
                    if (move_no_replace(dir / name, out / name) &&
                        move_no_replace(out / name, dir / name)) {
                        ++moved;
                    }
                }
            }
            // Guards against an empty success: if the other thread had swapped nothing, the test
            // would prove nothing. The block ends right after this, which joins the thread before
            // the files are counted.
            EXPECT_GT(swapper.swaps(), 0);
        }
        EXPECT_GT(moved, 0);
        EXPECT_EQ(contents_in({dir, out}), before) << "every file once, none lost or doubled";
        for (const fs::path& folder : {dir, out}) {
            for (const std::string& name : names_in(folder)) {
                // A step broken off halfway could leave a file under its temp name. Its content
                // would still be counted above, so the names are checked separately.
                EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
            }
        }
    }
}

TEST(RemoveIfSame, RemovesOnlyTheFileItNames) {
    for (const bool flags : {true, false}) {
        SCOPED_TRACE(flags ? "with the flag" : "without the flag");
        std::optional<RenameFlagsRefused> refused;
        if (!flags) {
            refused.emplace();
        }
        TempDir dir;
        write_file(dir / "copy", "the copy");
        struct stat copy {};
        ASSERT_EQ(::lstat((dir / "copy").c_str(), &copy), 0);
        // The noted file keeps its identity under the new name. Because it still exists, the file
        // created next cannot be given the same inode number, so the two are certain to differ.
        fs::rename(dir / "copy", dir / "moved away");
        write_file(dir / "copy", "a file put there since");
        auto refused_removal = remove_if_same(dir / "copy", copy);
        ASSERT_FALSE(refused_removal);
        EXPECT_EQ(refused_removal.error().kind(), FsErrorKind::Changed);
        // The refusal must also leave the newcomer under its own name and not under a temp one.
        EXPECT_EQ(names_in(dir.path()), (Names{"copy", "moved away"}));
        EXPECT_EQ(read_file(dir / "copy"), "a file put there since");

        // The same status is accepted at the new path: what counts is which file it is, not the
        // name it had when the status was taken.
        ASSERT_TRUE(remove_if_same(dir / "moved away", copy));
        EXPECT_EQ(names_in(dir.path()), (Names{"copy"}));
    }
}

// What happens to a held file between its check and its step.
enum class Meddling { None, SwappedForFolder, SwappedForFile, Written };

// The held file is renamed aside and not deleted, so it remains on disk and its content can be
// counted. "aside" is used only by the two swaps.
void meddle(Meddling how, const fs::path& path, const fs::path& aside) {
    switch (how) {
        case Meddling::None:
            return;
        case Meddling::SwappedForFolder:
            fs::rename(path, aside);
            fs::create_directory(path);
            write_file(path / "inside", "a folder of the user");
            return;
        case Meddling::SwappedForFile:
            fs::rename(path, aside);
            write_file(path, "other bytes");
            return;
        case Meddling::Written: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0);
            // 12 is the length of " and an edit". Appending keeps the same file under the same
            // name, so only its changed state can give the edit away.
            ASSERT_EQ(::write(fd, " and an edit", 12), 12);
            ::close(fd);
            return;
        }
    }
}

enum class HeldOp { Move, Copy, Remove, LinkOverTarget };
constexpr std::pair<HeldOp, const char*> kHeldOps[] = {{HeldOp::Move, "move"},
                                                       {HeldOp::Copy, "copy"},
                                                       {HeldOp::Remove, "remove"},
                                                       {HeldOp::LinkOverTarget, "link over"}};

// Two files of the same bytes in "a", both held open ("file", the one each
// step acts on, and "keeper", the link's file), and an empty folder "b".
struct HeldPair {
    // Declared first because the two paths below are built from it, and members are initialized in
    // the order of declaration.
    TempDir tmp;
    fs::path file = tmp / "a" / "file";
    fs::path keeper = tmp / "a" / "keeper";
    // Both start empty because the files they hold are created only in the body of the
    // constructor.
    std::optional<OpenedFile> held;
    std::optional<OpenedFile> kept;
    CopyStarted started = go_on;  // what the copy is told once its file is made

    HeldPair() {
        fs::create_directories(tmp / "a");
        fs::create_directories(tmp / "b");
        write_file(file, "same bytes");
        write_file(keeper, "same bytes");
        auto opened = open_regular_no_links(file);
        auto opened_keeper = open_regular_no_links(keeper);
        // ASSERT cannot be used in a constructor, so a failed open is only recorded here.
        EXPECT_TRUE(opened && opened_keeper);
        held.emplace(std::move(*opened));
        kept.emplace(std::move(*opened_keeper));
    }

    // In each case "file" is the one that must still be the held, unwritten file. When linking it
    // is the target being replaced, while "keeper" supplies the link.
    std::expected<void, FsError> run(HeldOp op) {
        switch (op) {
            case HeldOp::Move:
                return move_held_no_replace(*held, file, tmp / "b" / "file");
            case HeldOp::Copy:
                if (auto copied = copy_held_to_new(*held, file, tmp / "b" / "file", started);
                    !copied) {
                    return std::unexpected(copied.error());
                }
                return {};
            case HeldOp::Remove:
                return remove_held(*held, file);
            case HeldOp::LinkOverTarget:
                return replace_held_with_hard_link(*kept, keeper, *held, file);
        }
        return {};
    }
};

// Runs two settings of the flags, four operations and four kinds of meddling, 32 cases, each with
// a fresh pair of files.
TEST(HeldFile, EveryStepActsOnlyOnTheFileItHoldsUnwritten) {
    const std::pair<Meddling, const char*> meddlings[] = {
        {Meddling::None, "left alone"},
        {Meddling::SwappedForFolder, "swapped for a folder"},
        {Meddling::SwappedForFile, "swapped for another file"},
        {Meddling::Written, "written"}};
    for (const bool flags : {true, false}) {
        for (auto [op, op_name] : kHeldOps) {
            for (auto [how, how_name] : meddlings) {
                SCOPED_TRACE(std::string(op_name) + ", " + how_name +
                             (flags ? "" : ", without renameat2 flags"));
                std::optional<RenameFlagsRefused> refused;
                if (!flags) {
                    refused.emplace();
                }
                HeldPair pair;
                const TempDir& tmp = pair.tmp;
                // The pair is already held open at this point, so the change falls between the
                // check made on opening and the step itself.
                meddle(how, pair.file, tmp / "a" / "aside");
                // Taken after the meddling, so it records the state the step has to leave alone.
                // For the swapped file that is "same bytes" twice, once aside and once in the
                // keeper, and "other bytes" once.
                const auto before = contents_in({tmp.path()});
                const auto done = pair.run(op);
                // With any meddling the step must refuse as Changed and leave no result in "b".
                // The checks after the continue belong only to the undisturbed case.
                if (how != Meddling::None) {
                    ASSERT_FALSE(done);
                    EXPECT_EQ(done.error().kind(), FsErrorKind::Changed) << done.error().message();
                    EXPECT_EQ(contents_in({tmp.path()}), before) << "every file as it was";
                    EXPECT_FALSE(exists_no_follow(tmp / "b" / "file"));
                    continue;
                }
                ASSERT_TRUE(done) << done.error().message();
                struct stat a {
                }, b{};
                switch (op) {
                    case HeldOp::Move:
                        EXPECT_EQ(names_in(tmp / "a"), Names{"keeper"});
                        EXPECT_EQ(read_file(tmp / "b" / "file"), "same bytes");
                        break;
                    case HeldOp::Copy:
                        EXPECT_EQ(read_file(tmp / "b" / "file"), "same bytes");
                        EXPECT_EQ(read_file(pair.file), "same bytes");
                        break;
                    case HeldOp::Remove:
                        EXPECT_EQ(names_in(tmp / "a"), Names{"keeper"});
                        break;
                    case HeldOp::LinkOverTarget:
                        EXPECT_EQ(names_in(tmp / "a"), (Names{"file", "keeper"}));
                        ASSERT_EQ(::stat(pair.file.c_str(), &a), 0);
                        ASSERT_EQ(::stat(pair.keeper.c_str(), &b), 0);
                        EXPECT_EQ(a.st_ino, b.st_ino);
                        break;
                }
                // Move and copy leave their one result in "b", the other two leave it empty. A
                // second entry could only be something the step forgot.
                EXPECT_TRUE(names_in(tmp / "b").size() <= 1) << "no temp file left";
            }
        }
    }
}

// Written right after the step's own rename (a copy: once its new file is
// made), before the step looks again: the step is undone, nothing is lost,
// and the edit is where the file is.
TEST(HeldFile, AStepThatRanIsUndoneWhenTheFileWasWrittenMeanwhile) {
    for (auto [op, name] : kHeldOps) {
        SCOPED_TRACE(name);
        HeldPair pair;
        // Through the descriptor, wherever the file's name is by then.
        const std::string through = "/proc/self/fd/" + std::to_string(pair.held->fd());
        const auto edit = [&] {
            const int fd = ::open(through.c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, " and an edit", 12), 12);
            ::close(fd);
        };
        // Only the steps that rename need this hook, and it stays in place until the end of the
        // round. The copy has its own moment for the edit, the callback told of the new file.
        std::optional<zorvin::testing::AfterRename> after_rename;
        if (op == HeldOp::Copy) {
            pair.started = [&](const struct stat&) {
                // The copy is allowed to go on after the edit, so the refusal below has to come
                // from noticing the change and not from the callback.
                edit();
                return true;
            };
        } else {
            after_rename.emplace(edit);
        }
        const auto done = pair.run(op);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().kind(), FsErrorKind::Changed) << done.error().message();
        // The content shows both halves of the undo: the file is back under its own name, and the
        // edit made in the meantime is still in it.
        EXPECT_EQ(read_file(pair.file), "same bytes and an edit");
        EXPECT_EQ(read_file(pair.keeper), "same bytes");
        EXPECT_EQ(names_in(pair.tmp / "a"), (Names{"file", "keeper"}));
        // A copy must have removed its new file, and a move must have taken its file back out of
        // "b".
        EXPECT_EQ(names_in(pair.tmp / "b"), Names{});
    }
}

}  // namespace
}  // namespace zorvin::fsops
