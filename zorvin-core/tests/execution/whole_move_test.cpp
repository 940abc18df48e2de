// Moves across a second, real file system keep the whole file and lose no
// write: owner, mode, extended attributes, ACLs and holes there and back;
// a file with two names refused; a source that cannot be removed leaves no
// copy behind; a program writing the file (a real child process) stops the
// step; an editor's saves during a Hard-link undo all survive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/execution_scene.hpp"
#include "support/executor_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/base/process.hpp"
#include "zorvin/execution/executor.hpp"

namespace zorvin::executor {
namespace {

namespace fs = std::filesystem;
using plan::ActionType;
using zorvin::testing::Fault;
using zorvin::testing::FaultyOps;
using zorvin::testing::hash_of;
using zorvin::testing::mode_bits;
using zorvin::testing::planned;
using zorvin::testing::read_file;
using zorvin::testing::Scene;
using zorvin::testing::sealed_plan;
using zorvin::testing::SecondFileSystem;
using zorvin::testing::Step;
using zorvin::testing::write_file;

// Reads the attribute of the name itself without following a symbolic link. A missing attribute, a
// missing file and a value over 4096 bytes all give nullopt, so two files that both lack the
// attribute compare as equal.
std::optional<std::string> xattr_of(const fs::path& p, const char* name) {
    std::string value(4096, '\0');
    const ssize_t got = ::lgetxattr(p.c_str(), name, value.data(), value.size());
    if (got < 0) {
        return std::nullopt;
    }
    value.resize(static_cast<std::size_t>(got));
    return value;
}

// A program that cannot be started fails the test but does not stop it, and the caller gets a
// default result. A nonzero exit is not reported here, so callers that depend on success look at
// exit_code.
process::RunResult run_tool(const std::string& program, std::vector<std::string> args) {
    process::Command command;
    command.program = program;
    command.args = std::move(args);
    auto run = process::run(command);
    EXPECT_TRUE(run) << program;
    return run ? *run : process::RunResult{};
}

// What a move must keep of a file, read from the disk.
struct Kept {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    std::optional<std::string> origin;
    std::optional<std::string> acl;
    blkcnt_t blocks;
    time_t mtime;
};

// Takes the snapshot with lstat, so a symbolic link left in the file's place would be measured
// itself and not what it points to. The ACL is kept as the raw attribute value, which is enough to
// compare for equality.
Kept kept_of(const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
    return {info.st_uid,
            info.st_gid,
            info.st_mode & 07777,
            xattr_of(p, "user.xdg.origin.url"),
            xattr_of(p, "system.posix_acl_access"),
            info.st_blocks,
            info.st_mtim.tv_sec};
}

// Compares a fresh snapshot with the one taken before the move. It uses EXPECT throughout, so one
// run reports every property that was lost. The modification time is compared in whole seconds.
void expect_kept(const Kept& want, const fs::path& p) {
    SCOPED_TRACE(p.string());
    const Kept got = kept_of(p);
    EXPECT_EQ(got.uid, want.uid);
    EXPECT_EQ(got.gid, want.gid);
    EXPECT_EQ(got.mode, want.mode);
    EXPECT_EQ(got.origin, want.origin);
    EXPECT_EQ(got.acl, want.acl);
    EXPECT_EQ(got.mtime, want.mtime);
    // Holes stay holes: a few blocks more at most, never the whole length.
    EXPECT_LE(got.blocks, want.blocks + 64);
}

// An error ends the walk and leaves what was found so far, so a folder that does not exist gives
// an empty list. Tests rely on this when a refused move never made its target folder.
std::vector<fs::path> files_below(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_regular_file()) {
            found.push_back(it->path());
        }
    }
    return found;
}

// Four files each carry something a plain copy would lose: foreign owner with setuid and setgid
// bits, an extended attribute, an ACL and a hole. All go to the second file system in one plan and
// come back in one rollback, with the same check after each direction.
TEST_F(SecondFileSystem, KeepsOwnerModeAttributesAclAndHolesThereAndBack) {
    Scene s;
    const fs::path tool = s.file("bin/tool", "#!/bin/sh\necho tool\n", 0755);
    ASSERT_EQ(::chown(tool.c_str(), 1234, 1234), 0);
    ASSERT_EQ(::chmod(tool.c_str(), 06755), 0);  // after chown, which clears the bits
    // The file was changed after s.file made it, so the scene's recorded mode is brought up to
    // date.
    s.modes[tool] = 06755;
    const fs::path download = s.file("downloads/page.html", "<html></html>");
    const std::string url = "https://example.org/page.html";
    ASSERT_EQ(::setxattr(download.c_str(), "user.xdg.origin.url", url.data(), url.size(), 0), 0);
    const fs::path shared = s.file("shared/notes.txt", "notes", 0640);
    const auto acl = run_tool("setfacl", {"-m", "u:1234:rw", shared.string()});
    ASSERT_EQ(acl.exit_code, 0) << acl.stderr_text;
    // The mode is read back because setfacl also changes it: with an ACL mask the group bits show
    // the mask. Here 0640 with rw for user 1234 gives a mask of rw, so the mode becomes 0660.
    s.modes[shared] = mode_bits(shared);
    const fs::path disk = s.dir / "tree/vm/disk.img";
    {
        fs::create_directories(disk.parent_path());
        std::ofstream out(disk, std::ios::binary);
        out << "head";
        // Seeking 32 MiB ahead before the next write leaves a hole between the two words, so the
        // length is 33554436 bytes while only the ends need storage.
        out.seekp(32 << 20);
        out << "tail";
    }
    // This file was written directly and not through s.file, so its hash and mode are entered by
    // hand.
    s.hashes[disk] = hash_of(disk);
    s.modes[disk] = mode_bits(disk);

    const std::vector<fs::path> files{tool, download, shared, disk};
    std::map<fs::path, Kept> before;
    std::vector<plan::PlannedAction> actions;
    for (std::size_t i = 0; i < files.size(); ++i) {
        before[files[i]] = kept_of(files[i]);
        // relative_path drops the leading slash. Joining an absolute path would discard the mount
        // point and make the target equal to the source.
        actions.push_back(planned(ActionType::Quarantine, "q" + std::to_string(i), files[i],
                                  mount_point / "quarantine" / files[i].relative_path()));
    }
    // Both checks guard the test itself: 1024 blocks are 512 KiB, far below the 65536 blocks of a
    // filled file. Without a real hole or ACL at the start, the later comparisons would prove
    // nothing about them.
    ASSERT_TRUE(before[disk].blocks < 1024) << "the test file system made no hole";
    ASSERT_TRUE(before[shared].acl) << "no ACL support where the test runs";

    auto result = s.execute(sealed_plan(actions, "/"));
    ASSERT_TRUE(result) << result.error().message();
    for (const auto& action : actions) {
        expect_kept(before[action.source_path], *action.target_path);
    }
    // Moved properties are checked on disk above; here the journal must also report nothing as
    // lost.
    for (const JournalEntry& entry : result->entries) {
        EXPECT_EQ(entry.not_kept, std::nullopt) << entry.source;
    }

    auto undone = s.rollback();
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(undone->rolled_back, files.size());
    for (const fs::path& f : files) {
        expect_kept(before[f], f);
    }
    s.expect_all_back();
}

// A hard link cannot span file systems, so moving one name would leave two separate files. The
// step has to fail before anything is written to the target, and the journal has to say why.
TEST_F(SecondFileSystem, RefusesToSplitAFileWithTwoNames) {
    Scene s;
    const fs::path a = s.file("a.bin", "twice named");
    const fs::path other = s.dir / "tree/elsewhere/a-link.bin";
    fs::create_directories(other.parent_path());
    fs::create_hard_link(a, other);
    auto result = s.execute(sealed_plan(
        {planned(ActionType::Quarantine, "q", a, mount_point / "q" / a.relative_path())}, "/"));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message().find("1 failed"), std::string::npos);
    const auto entries = read_journal(s.journal).value();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].status, JournalStatus::Failed);
    EXPECT_EQ(*entries[0].error,
              a.string() +
                  " has 1 other name(s) on its file system; a move to another file system would "
                  "split them, so it stays");
    // Still the same file under both names: a copy with equal content put in place of either name
    // would fail here.
    EXPECT_TRUE(fs::equivalent(a, other));
    EXPECT_TRUE(files_below(mount_point.path()).empty());
}

// chattr on the test's own file; false where the file system has no such flag.
bool set_flag(const fs::path& p, const char* flag) {
    process::Command command;
    command.program = "chattr";
    command.args = {flag, p.string()};
    auto run = process::run(command);
    return run && run->exit_code == 0;
}

// Both the append-only and the immutable flag let the file be read but forbid removing its name.
// The copy can therefore be made while the source cannot go, and the copy must then be cleaned up.
TEST_F(SecondFileSystem, ASourceThatCannotGoLeavesNoCopyBehind) {
    for (const char* flag : {"+a", "+i"}) {
        SCOPED_TRACE(flag);
        Scene s;
        const fs::path a = s.file("log.txt", std::string(100'000, 'l'));
        if (!set_flag(a, flag)) {
            // The skip leaves the whole test, so a file system that refuses the first flag does
            // not get to the second.
            GTEST_SKIP() << "chattr " << flag << " is not supported where the test runs";
        }
        // Each flag has its own folder on the mount, so the check for leftovers sees only this
        // round's files.
        const fs::path target = mount_point / flag / "q" / a.relative_path();
        auto result =
            s.execute(sealed_plan({planned(ActionType::Quarantine, "q", a, target)}, "/"));
        std::string flag_off = flag;
        // Turns "+a" into "-a". The flag comes off before the first assertion, since an assertion
        // that returns early would otherwise leave a file the scene's cleanup cannot delete.
        flag_off[0] = '-';
        set_flag(a, flag_off.c_str());
        ASSERT_FALSE(result);
        const auto entries = read_journal(s.journal).value();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].status, JournalStatus::Failed);
        EXPECT_EQ(*entries[0].error, "Operation not permitted (os error 1)");
        EXPECT_TRUE(files_below(mount_point / flag).empty());
        EXPECT_EQ(hash_of(a), s.hashes[a]);
        auto undone = s.rollback();
        ASSERT_TRUE(undone) << undone.error().message();
        // The failed step moved nothing, so rollback succeeds and counts its entry as skipped.
        EXPECT_EQ(undone->skipped, 1u);
    }
}

// A program that holds `file` open for writing (a log, a download): one
// line when it starts, one more once `stop` appears.
const char* const kHolder = R"(
import os, sys, time
path, stop = sys.argv[1], sys.argv[2]
with open(path, "a") as out:
    out.write("first line\n")
    out.flush()
    while not os.path.exists(stop):
        time.sleep(0.005)
    out.write("last line\n")
)";

// The holder keeps its descriptor open across the whole attempt. Had the file been moved, the last
// line would go to the removed original and be missing from the file that remains.
TEST_F(SecondFileSystem, AProgramHoldingTheFileForWritingStopsTheMoveAndLosesNothing) {
    Scene s;
    const fs::path log = s.file("app.log", "start\n");
    const fs::path stop = s.dir / "stop";
    std::thread holder([&] {
        run_tool("/usr/bin/python3", {"-c", kHolder, log.string(), stop.string()});
    });
    // The first line on disk proves that the file is open for writing. Starting the move earlier
    // could let it finish before the holder gets there.
    while (read_file(log) == "start\n") {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The holder's line changed the file after s.file recorded it, so the hash is taken again.
    s.hashes[log] = hash_of(log);
    const fs::path target = mount_point / "q" / log.relative_path();
    auto result = s.execute(sealed_plan({planned(ActionType::Quarantine, "q", log, target)}, "/"));
    // The holder is released and joined before any assertion can return, because destroying a
    // thread that is still joinable ends the process.
    write_file(stop, "");
    holder.join();
    ASSERT_FALSE(result);
    const auto entries = read_journal(s.journal).value();
    EXPECT_EQ(*entries.at(0).error, "in use by another program: " + log.string());
    EXPECT_TRUE(files_below(mount_point.path()).empty());
    EXPECT_EQ(read_file(log), "start\nfirst line\nlast line\n");
}

// True once /proc/locks shows a lease being broken.
bool lease_breaking() {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // The kernel marks a lease this way while a conflicting open is waiting for its holder to
        // give it up.
        if (line.find("LEASE") != std::string::npos && line.find("BREAKING") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Here the writer arrives after the copy has been made but before the step is complete. Its open
// has to be noticed, the copy dropped and the source left in place, so the appended word ends up
// in the original.
TEST_F(SecondFileSystem, AProgramOpeningTheFileDuringTheCopyStopsTheMove) {
    Scene s;
    const fs::path log = s.file("app.log", std::string(1 << 20, 'x'));
    const fs::path target = mount_point / "q" / log.relative_path();
    std::thread writer;
    FaultyOps ops;
    ops.faults = {};
    // Acts at the first Copy step only. The joinable test stops a second start, since assigning to
    // a running thread would end the process.
    ops.after = [&](Step step, const fs::path&) {
        if (step != Step::Copy || writer.joinable()) {
            return;
        }
        writer = std::thread([&] {
            // The path is passed as $0 of the -c script and not pasted into it, so the shell does
            // not interpret characters in the path.
            run_tool("/bin/sh", {"-c", "echo appended >> \"$0\"", log.string()});
        });
        // Holds the move until the writer's open is seen waiting, so that the two overlap. It
        // gives up after 2000 waits of 5 ms, about ten seconds, rather than hang.
        for (int i = 0; i < 2000 && !lease_breaking(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    auto result =
        s.execute(sealed_plan({planned(ActionType::Quarantine, "q", log, target)}, "/"), ops);
    // Shows that the hook ran at all; without it the test would pass judgement on an undisturbed
    // move.
    ASSERT_TRUE(writer.joinable());
    writer.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(*read_journal(s.journal).value().at(0).error,
              "in use by another program: " + log.string());
    EXPECT_TRUE(files_below(mount_point.path()).empty());
    EXPECT_EQ(read_file(log), std::string(1 << 20, 'x') + "appended\n");
}

// An editor saving each of `files` once (a new file renamed over the name),
// at spread-out moments, while rollback runs.
const char* const kEditor = R"(
import os, sys, time, random
random.seed(int(sys.argv[1]))
for path in sys.argv[2:]:
    time.sleep(random.random() * 0.01)
    tmp = path + ".editor-tmp"
    with open(tmp, "w") as out:
        out.write("saved by the editor: " + path)
    os.rename(tmp, path)
)";

// Saving by rename gives the copy's name a new file, which undo must not overwrite with the old
// content. The editor pauses up to 10 ms before each of 20 files, so its saves spread over at most
// about 200 ms of pauses while rollback runs again and again.
TEST(HardLinkUndo, AnEditorsSavesDuringTheUndoAllStay) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Scene s;
        std::vector<plan::PlannedAction> actions;
        std::vector<std::string> copies;
        for (int i = 0; i < 20; ++i) {
            const std::string content = "pair " + std::to_string(i);
            const fs::path keeper = s.file("keep/" + std::to_string(i), content);
            const fs::path copy = s.file("copy/" + std::to_string(i), content);
            actions.push_back(planned(ActionType::Hardlink, "h" + std::to_string(i), keeper, copy));
            copies.push_back(copy.string());
        }
        auto done = s.execute(sealed_plan(actions, s.dir / "tree"));
        ASSERT_TRUE(done) << done.error().message();

        // The round number seeds the pauses, so the five rounds differ from each other but each
        // draws the same pauses on every run.
        std::vector<std::string> args{"-c", kEditor, std::to_string(round)};
        args.insert(args.end(), copies.begin(), copies.end());
        std::atomic<bool> editing = true;
        std::thread editor([&] {
            run_tool("/usr/bin/python3", args);
            editing = false;
        });
        // Rollback may stop with an error when it meets a file the editor has just replaced, and
        // the next pass tries again. Only errors that speak of such a change are accepted.
        while (editing) {
            auto undone = s.rollback();
            if (!undone) {
                const std::string why = undone.error().message();
                EXPECT_TRUE(why.starts_with("restore collision at source: ") ||
                            why.starts_with("hash mismatch for ") ||
                            why.find("changed") != std::string::npos)
                    << why;
            }
        }
        editor.join();
        for (const std::string& copy : copies) {
            // Each saved text contains its own path, so old content, a lost save and content under
            // the wrong name all show up.
            EXPECT_EQ(read_file(copy), "saved by the editor: " + copy);
        }
    }
}

}  // namespace
}  // namespace zorvin::executor
