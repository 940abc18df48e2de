// Quarantine and rollback on real FAT and exFAT images (made by mkfs.vfat
// and mkfs.exfat) mounted by the kernel (a loop mount, skipped where the
// kernel has no vfat or exfat driver) and through FUSE (fusefat,
// exfat-fuse), the usual
// camera card or stick: no RENAME_NOREPLACE, no hard links, no owners or
// extended attributes, times to two seconds. A tree on such a volume, and a
// quarantine on one for files of another file system, there and back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>

#include "support/execution_scene.hpp"
#include "support/executor_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/base/process.hpp"
#include "zorvin/execution/executor.hpp"

namespace zorvin::executor {
namespace {

namespace fs = std::filesystem;
using plan::ActionType;
using zorvin::testing::hash_of;
using zorvin::testing::planned;
using zorvin::testing::Scene;
using zorvin::testing::sealed_plan;
using zorvin::testing::TempDir;
using zorvin::testing::write_file;

// An empty result means process::run itself gave an error. A program that started and failed still
// comes back as a result, so the caller can show its stderr_text.
std::optional<process::RunResult> tool(const std::string& program, std::vector<std::string> args) {
    process::Command command;
    command.program = program;
    command.args = std::move(args);
    auto run = process::run(command);
    if (!run) {
        return std::nullopt;
    }
    return *run;
}

// Folds both failures, no result and a nonzero exit code, into false, for callers that only choose
// between going on and skipping.
bool ran(const std::optional<process::RunResult>& run) {
    return run && run->exit_code == 0;
}

// SetUp names the two FAT kinds and treats the rest as exFAT, and the name switch at the end of
// the file has a case for each value. A new kind has to be fitted into both.
enum class Volume { Fat, ExFat, KernelFat, KernelExFat };

// An image of `kind` made for the test and mounted through FUSE at
// `mount_point`; skipped, with the reason, where this machine cannot.
class FatVolume : public ::testing::TestWithParam<Volume> {
  protected:
    // Declared first because image and mount_point are built from it by their initialisers, which
    // run in the order of declaration.
    TempDir work;
    fs::path image = work / "volume.img";
    fs::path mount_point = work / "mnt";
    // Stays empty unless losetup gave a device for exfat-fuse. TearDown reads a non-empty name as
    // a device to detach.
    std::string loop_device;
    // True only once a mount command has ended with exit code 0. gtest calls TearDown after a
    // skipped SetUp too, so this flag keeps it from unmounting what was never mounted.
    bool mounted = false;
    // Picks the unmount tool: umount for a kernel mount, fusermount -u for a FUSE one.
    bool kernel = false;

    void SetUp() override {
        if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) {
            GTEST_SKIP() << "mounting a FUSE file system needs root and /dev/fuse";
        }
        fs::create_directories(mount_point);
        const Volume volume = GetParam();
        const bool fat = volume == Volume::Fat || volume == Volume::KernelFat;
        // The order matters: truncate makes the 64 MiB file, and mkfs then formats a file that
        // already has its size.
        if (!ran(tool("truncate", {"-s", "64M", image.string()})) ||
            !ran(tool(fat ? "mkfs.vfat" : "mkfs.exfat", {image.string()}))) {
            GTEST_SKIP() << "mkfs.vfat / mkfs.exfat (dosfstools, exfatprogs) are not installed";
        }
        if (volume == Volume::KernelFat || volume == Volume::KernelExFat) {
            // With -o loop, mount sets up the loop device itself and umount lets it go again, so
            // loop_device stays empty on this path.
            const auto mount = tool("mount", {"-o", "loop", "-t", fat ? "vfat" : "exfat",
                                              image.string(), mount_point.string()});
            mounted = ran(mount);
            kernel = mounted;
            if (!mounted) {
                GTEST_SKIP() << "the kernel cannot mount the image here: "
                             << (mount ? mount->stderr_text : std::string("no mount tool"));
            }
        } else if (fat) {
            mounted = ran(tool("fusefat", {"-o", "rw+", image.string(), mount_point.string()}));
        } else {
            // exfat-fuse wants a block device: the image behind a loop device.
            const auto loop = tool("losetup", {"-f", "--show", image.string()});
            if (!ran(loop)) {
                GTEST_SKIP() << "no loop device for exfat-fuse here";
            }
            // losetup --show prints the device name and a line feed, so "/dev/loop3\n" becomes
            // "/dev/loop3". The name is stored before the mount is tried, so that a failed mount
            // still has its device detached.
            loop_device = loop->stdout_text.substr(0, loop->stdout_text.find('\n'));
            mounted = ran(tool("mount.exfat-fuse", {loop_device, mount_point.string()}));
        }
        if (!mounted) {
            GTEST_SKIP() << (fat ? "fusefat" : "exfat-fuse") << " cannot mount here";
        }
    }
    // Unmounts before detaching, since the mounted volume still uses the loop device. The results
    // are dropped: a failed cleanup does not fail the test.
    void TearDown() override {
        if (mounted) {
            (void)tool(kernel ? "umount" : "fusermount",
                       kernel ? std::vector<std::string>{mount_point.string()}
                              : std::vector<std::string>{"-u", mount_point.string()});
        }
        if (!loop_device.empty()) {
            (void)tool("losetup", {"-d", loop_device});
        }
    }
};

// The errors the journal holds, for a failure's message.
std::string journal_errors(const Scene& s) {
    // One line of "source: error" for each entry with an error. A journal that cannot be read
    // gives an empty string, so the message of the failing assertion stands alone.
    std::string errors;
    if (auto entries = read_journal(s.journal)) {
        for (const JournalEntry& e : *entries) {
            if (e.error) {
                errors += e.source.string() + ": " + *e.error + "\n";
            }
        }
    }
    return errors;
}

// Lists files but no directories, so a folder left behind on the volume does not count in the
// tests that use this.
std::vector<fs::path> entries_below(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_directory()) {
            found.push_back(e.path());
        }
    }
    return found;
}

TEST_P(FatVolume, ATreeOnTheVolumeIsQuarantinedAndRolledBack) {
    Scene s;
    const fs::path tree = mount_point / "DCIM";
    std::vector<fs::path> files;
    std::map<fs::path, std::string> hashes;
    std::vector<plan::PlannedAction> actions;
    for (int i = 0; i < 10; ++i) {
        const fs::path f = tree / ("100CAMERA/IMG_" + std::to_string(i) + ".JPG");
        fs::create_directories(f.parent_path());
        // Sizes run from 20,000 to 20,009 bytes and each file has its own letter, so all ten
        // hashes differ and two files exchanged on the way would show.
        write_file(f, std::string(20'000 + i, static_cast<char>('a' + i)));
        hashes[f] = hash_of(f);
        // relative_path() drops the leading slash. Joining an absolute path with / would discard
        // the left side, and the target would be the source itself.
        actions.push_back(planned(ActionType::Quarantine, "q" + std::to_string(i), f,
                                  tree / ".quillmoor-quarantine" / f.relative_path()));
    }
    auto result = s.execute(sealed_plan(actions, tree));
    ASSERT_TRUE(result) << result.error().message() << "\n" << journal_errors(s);
    for (const auto& action : actions) {
        EXPECT_FALSE(fs::exists(action.source_path));
        EXPECT_EQ(hash_of(*action.target_path), hashes[action.source_path]);
    }
    auto undone = s.rollback();
    ASSERT_TRUE(undone) << undone.error().message() << "\n" << journal_errors(s);
    EXPECT_EQ(undone->rolled_back, actions.size());
    for (const auto& [f, h] : hashes) {
        EXPECT_EQ(hash_of(f), h) << f;
    }
    // The quarantine the run made is gone with every file back.
    EXPECT_FALSE(fs::exists(tree / ".quillmoor-quarantine"));
}

TEST_P(FatVolume, NeverRenamesOverAFileThere) {
    Scene s;
    const fs::path a = mount_point / "a.txt";
    const fs::path b = mount_point / "b.txt";
    write_file(a, "mine");
    write_file(b, "someone else's");
    // The refusal has to come without any change: both files are read again, as a rename over b
    // would lose its text and leave a missing.
    EXPECT_FALSE(fsops::move_no_replace(a, b));
    EXPECT_EQ(zorvin::testing::read_file(a), "mine");
    EXPECT_EQ(zorvin::testing::read_file(b), "someone else's");
    ASSERT_TRUE(fsops::move_no_replace(a, mount_point / "c.txt"));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(zorvin::testing::read_file(mount_point / "c.txt"), "mine");
    // Two files, b.txt and c.txt. A temporary or placeholder left by either move would raise the
    // count.
    EXPECT_EQ(entries_below(mount_point).size(), 2u);
}

// What the volume cannot hold is named in the journal, kept there, and given
// back to the file when it comes home: owner, special bits, attributes and
// the modification time to the nanosecond.
TEST_P(FatVolume, AQuarantineOnTheVolumeNamesWhatItCannotHoldAndRollbackGivesItBack) {
    Scene s;
    const fs::path a = s.file("downloads/page.html", "<html></html>", 0600);
    const std::string url = "https://example.org/page.html";
    ASSERT_EQ(::setxattr(a.c_str(), "user.xdg.origin.url", url.data(), url.size(), 0), 0);
    // The owner is set before the mode because Linux clears the set-user-ID bit of an executable
    // file when its owner changes. The other way round, 04750 would be lost before the test
    // begins.
    ASSERT_EQ(::chown(a.c_str(), 1234, 1234), 0);
    ASSERT_EQ(::chmod(a.c_str(), 04750), 0);
    // The second value is the modification time: an odd second with a nanosecond part, which a
    // two-second step cannot hold. An exact match after rollback therefore cannot come from the
    // copy's own time.
    const timespec times[2] = {{1'600'000'000, 0}, {1'600'000'001, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    const fs::path target = mount_point / "quarantine" / a.filename();
    auto result = s.execute(sealed_plan({planned(ActionType::Quarantine, "q", a, target)}, "/"));
    ASSERT_TRUE(result) << result.error().message() << "\n" << journal_errors(s);
    // Only two parts of the text are looked for, so the volume kinds may name further losses in
    // it.
    const auto& not_kept = result->entries.at(0).not_kept;
    ASSERT_TRUE(not_kept);
    EXPECT_NE(not_kept->find("extended attribute user.xdg.origin.url"), std::string::npos)
        << *not_kept;
    EXPECT_NE(not_kept->find("owner 1234:1234"), std::string::npos) << *not_kept;
    EXPECT_EQ(hash_of(target), s.hashes[a]);
    // The journal's own record of the original metadata, checked here because the copy on the
    // volume cannot supply it at rollback. The mode holds the permission and special bits without
    // the file type.
    const auto& copy = result->entries.at(0).move_copy;
    ASSERT_TRUE(copy && copy->original);
    EXPECT_EQ(copy->original->owner, 1234u);
    EXPECT_EQ(copy->original->mode, 04750u);

    auto undone = s.rollback();
    ASSERT_TRUE(undone) << undone.error().message() << "\n" << journal_errors(s);
    EXPECT_EQ(hash_of(a), s.hashes[a]);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(entries_below(mount_point).empty());
    struct stat back {};
    ASSERT_EQ(::lstat(a.c_str(), &back), 0);
    EXPECT_EQ(back.st_uid, 1234u);
    EXPECT_EQ(back.st_gid, 1234u);
    // The mask removes the file type bits and keeps the set-user-ID bit, so the whole of 04750 is
    // compared.
    EXPECT_EQ(back.st_mode & 07777, 04750u);
    EXPECT_EQ(back.st_mtim.tv_sec, 1'600'000'001);
    EXPECT_EQ(back.st_mtim.tv_nsec, 123'456'789);
    // getxattr returns the length and adds no terminator. Without the resize to that length, the
    // rest of the 256 zero bytes would make the comparison fail.
    std::string value(256, '\0');
    const ssize_t got = ::getxattr(a.c_str(), "user.xdg.origin.url", value.data(), value.size());
    ASSERT_GT(got, 0);
    value.resize(static_cast<std::size_t>(got));
    EXPECT_EQ(value, url);
}

// Runs each test above once for each of the four kinds. gtest needs these names to be unique
// within the suite and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Images, FatVolume,
                         ::testing::Values(Volume::Fat, Volume::ExFat, Volume::KernelFat,
                                           Volume::KernelExFat),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Volume::Fat:
                                     return "FuseFat";
                                 case Volume::ExFat:
                                     return "FuseExFat";
                                 case Volume::KernelFat:
                                     return "KernelFat";
                                 case Volume::KernelExFat:
                                     return "KernelExFat";
                             }
                             return "";
                         });

}  // namespace
}  // namespace zorvin::executor
