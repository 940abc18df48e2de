// Every step of fsops, with each of its system calls failed in turn (EIO,
// ENOSPC, EXDEV) and raced in turn by another process that renames the name
// the step acts on and puts its own file there. Whatever happens: no file's
// content is lost but what the step is meant to remove, nothing but the
// step's own new content appears, another program's file is never removed,
// and a step that reports success has done exactly its work.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>

#include "base/fsops/sys.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/base/fsops.hpp"

namespace zorvin::fsops {
namespace {

namespace fs = std::filesystem;
using zorvin::testing::read_file;
using zorvin::testing::TempDir;
using zorvin::testing::write_file;

constexpr std::string_view kIntruder = "INTRUDER";

// Every regular file below `dir`, by its path relative to it.
std::map<std::string, std::string> files_below(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            out.emplace(fs::relative(entry.path(), dir).string(), read_file(entry.path()));
        }
    }
    return out;
}

std::multiset<std::string> contents(const std::map<std::string, std::string>& files) {
    std::multiset<std::string> out;
    for (const auto& [name, bytes] : files) {
        out.insert(bytes);
    }
    return out;
}

// What another process does between two system calls of a step: the entry
// at `name` (if any) goes to "<name>.other", and the intruder takes `name`.
void race_at(const fs::path& dir, const std::string& name) {
    const pid_t child = ::fork();
    if (child == 0) {
        const fs::path at = dir / name;
        (void)::rename(at.c_str(), (at.string() + ".other").c_str());
        (void)::rename((dir / "intruder").c_str(), at.c_str());
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

struct Step {
    const char* name;
    // The files there before the step (path relative to the folder -> content).
    std::map<std::string, std::string> before;
    // The step, run in the folder.
    std::function<std::expected<void, FsError>(const fs::path& dir)> run;
    // The regular files after a step that succeeded.
    std::map<std::string, std::string> after;
    // The name the racing process takes.
    std::string raced;
};

struct stat status_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

std::vector<Step> steps() {
    const std::map<std::string, std::string> a{{"a", "A"}, {"sub/keep", "K"}};
    return {
        {"move_no_replace",
         a,
         [](const fs::path& d) { return move_no_replace(d / "a", d / "sub/b"); },
         {{"sub/b", "A"}, {"sub/keep", "K"}},
         "a"},
        {"move_if_same",
         a,
         [](const fs::path& d) { return move_if_same(d / "a", d / "sub/b", status_of(d / "a")); },
         {{"sub/b", "A"}, {"sub/keep", "K"}},
         "a"},
        {"move_held_no_replace",
         a,
         [](const fs::path& d) -> std::expected<void, FsError> {
             auto held = open_regular_no_links(d / "a");
             if (!held)
                 return std::unexpected(held.error());
             return move_held_no_replace(*held, d / "a", d / "sub/b");
         },
         {{"sub/b", "A"}, {"sub/keep", "K"}},
         "a"},
        {"copy_to_new",
         a,
         [](const fs::path& d) -> std::expected<void, FsError> {
             auto copied =
                 copy_to_new(d / "a", d / "sub/b", [](const struct stat&) { return true; });
             if (!copied)
                 return std::unexpected(copied.error());
             return {};
         },
         {{"a", "A"}, {"sub/b", "A"}, {"sub/keep", "K"}},
         "sub/b"},
        {"copy_held_to_new",
         a,
         [](const fs::path& d) -> std::expected<void, FsError> {
             auto held = open_regular_no_links(d / "a");
             if (!held)
                 return std::unexpected(held.error());
             auto copied = copy_held_to_new(*held, d / "a", d / "sub/b",
                                            [](const struct stat&) { return true; });
             if (!copied)
                 return std::unexpected(copied.error());
             return {};
         },
         {{"a", "A"}, {"sub/b", "A"}, {"sub/keep", "K"}},
         "sub/b"},
        {"unshare_hard_link",
         {{"a", "A"}},
         [](const fs::path& d) -> std::expected<void, FsError> {
             if (::link((d / "a").c_str(), (d / "b").c_str()) != 0)
                 return std::unexpected(FsError(FsErrorKind::Io, "link", d / "b", errno));
             return unshare_hard_link(d / "a", d / "b");
         },
         {{"a", "A"}, {"b", "A"}},
         "b"},
        {"remove_if_same",
         {{"v", "V"}, {"k", "K"}},
         [](const fs::path& d) { return remove_if_same(d / "v", status_of(d / "v")); },
         {{"k", "K"}},
         "v"},
        {"remove_held",
         {{"v", "V"}, {"k", "K"}},
         [](const fs::path& d) -> std::expected<void, FsError> {
             auto held = open_regular_no_links(d / "v");
             if (!held)
                 return std::unexpected(held.error());
             return remove_held(*held, d / "v");
         },
         {{"k", "K"}},
         "v"},
        {"replace_held_with_hard_link",
         {{"a", "S"}, {"b", "S"}},
         [](const fs::path& d) -> std::expected<void, FsError> {
             auto a_held = open_regular_no_links(d / "a");
             auto b_held = open_regular_no_links(d / "b");
             if (!a_held || !b_held)
                 return std::unexpected(FsError(FsErrorKind::Io, "open", d, EIO));
             return replace_held_with_hard_link(*a_held, d / "a", *b_held, d / "b");
         },
         {{"a", "S"}, {"b", "S"}},
         "b"},
        {"atomic_replace",
         {{"j", "old"}},
         [](const fs::path& d) { return atomic_replace(d / "j", "new"); },
         {{"j", "new"}},
         "j"},
        {"write_replacing over the file judged",
         {{"o", "old"}},
         [](const fs::path& d) {
             return write_replacing(d / "o", "new", status_of(d / "o"), FolderLinks::Refuse);
         },
         {{"o", "new"}},
         "o"},
        {"write_replacing where no file stands",
         {{"k", "K"}},
         [](const fs::path& d) {
             return write_replacing(d / "o", "new", std::nullopt, FolderLinks::Refuse);
         },
         {{"k", "K"}, {"o", "new"}},
         "o"},
        {"remove_folder_made",
         {{"w/x", "X"}, {"w/y/z", "Z"}, {"k", "K"}},
         [](const fs::path& d) { return remove_folder_made(d / "w", status_of(d / "w")); },
         {{"k", "K"}},
         "w"},
        {"write_new_file",
         {{"k", "K"}},
         [](const fs::path& d) { return write_new_file(d / "n", "new"); },
         {{"k", "K"}, {"n", "new"}},
         "n"},
    };
}

// The folder of a step as it is before the step runs, the intruder beside.
void lay_out(const TempDir& dir, const Step& step) {
    fs::create_directories(dir / "sub");
    for (const auto& [name, bytes] : step.before) {
        fs::create_directories((dir / name).parent_path());
        write_file(dir / name, bytes);
    }
    write_file(dir / "intruder", kIntruder);
}

// The calls the step makes when nothing meddles.
std::vector<sys::CallSite> calls_of(const Step& step) {
    TempDir dir;
    lay_out(dir, step);
    std::vector<sys::Call> seen;
    {
        sys::ScopedInterposer count([&](const sys::CallSite& site) {
            seen.push_back(site.call);
            return 0;
        });
        EXPECT_TRUE(step.run(dir.path())) << step.name;
    }
    auto after = files_below(dir.path());
    after.erase("intruder");
    EXPECT_EQ(after, step.after) << step.name;
    std::vector<sys::CallSite> out;
    for (sys::Call call : seen) {
        out.push_back({call, {}, {}});
    }
    return out;
}

// What the step may take away: contents in `before` that `after` lacks.
std::multiset<std::string> removable(const Step& step) {
    std::multiset<std::string> gone = contents(step.before);
    for (const auto& bytes : contents(step.after)) {
        if (auto it = gone.find(bytes); it != gone.end()) {
            gone.erase(it);
        }
    }
    return gone;
}

void expect_nothing_lost(const Step& step, const std::map<std::string, std::string>& now,
                         bool raced, const std::string& trace) {
    std::multiset<std::string> have = contents(now);
    // Every content but the removable ones is somewhere (under any name).
    std::multiset<std::string> must = contents(step.before);
    for (const auto& bytes : removable(step)) {
        must.erase(must.find(bytes));
    }
    must.insert(std::string(kIntruder));
    for (const auto& bytes : must) {
        auto it = have.find(bytes);
        ASSERT_NE(it, have.end()) << trace << ": lost " << bytes;
        have.erase(it);
    }
    // Whatever else is there is old or the step's own new content.
    std::set<std::string> known;
    for (const auto& [name, bytes] : step.before)
        known.insert(bytes);
    for (const auto& [name, bytes] : step.after)
        known.insert(bytes);
    for (const auto& bytes : have) {
        EXPECT_TRUE(known.contains(bytes)) << trace << ": unexpected content " << bytes;
    }
    (void)raced;
}

TEST(FsopsSeam, EveryCallOfEveryStepFailsSafely) {
    for (const Step& step : steps()) {
        const std::size_t count = calls_of(step).size();
        ASSERT_GT(count, 0u) << step.name;
        for (std::size_t nth = 0; nth < count; ++nth) {
            for (int errnum : {EIO, ENOSPC, EXDEV}) {
                const std::string trace = std::string(step.name) + ", call " + std::to_string(nth) +
                                          " fails with " + std::to_string(errnum);
                TempDir dir;
                lay_out(dir, step);
                std::size_t at = 0;
                std::expected<void, FsError> result;
                {
                    sys::ScopedInterposer fail(
                        [&](const sys::CallSite&) { return at++ == nth ? errnum : 0; });
                    result = step.run(dir.path());
                }
                const auto now = files_below(dir.path());
                expect_nothing_lost(step, now, false, trace);
                if (result) {
                    // Reported done: done exactly (no private file left
                    // either, but what a failed cleanup may leave).
                    std::map<std::string, std::string> visible;
                    for (const auto& [name, bytes] : now) {
                        if (name != "intruder" && fs::path(name).filename().string()[0] != '.') {
                            visible.emplace(name, bytes);
                        }
                    }
                    EXPECT_EQ(visible, step.after) << trace;
                } else {
                    EXPECT_FALSE(result.error().message().empty()) << trace;
                }
            }
        }
    }
}

TEST(FsopsSeam, EveryCallOfEveryStepSurvivesARenameByAnotherProcess) {
    for (const Step& step : steps()) {
        const std::size_t count = calls_of(step).size();
        for (std::size_t nth = 0; nth < count; ++nth) {
            const std::string trace =
                std::string(step.name) + ", raced before call " + std::to_string(nth);
            TempDir dir;
            lay_out(dir, step);
            std::size_t at = 0;
            {
                sys::ScopedInterposer race([&](const sys::CallSite&) {
                    if (at++ == nth) {
                        race_at(dir.path(), step.raced);
                    }
                    return 0;
                });
                (void)step.run(dir.path());
            }
            expect_nothing_lost(step, files_below(dir.path()), true, trace);
        }
    }
}

// A removal that finds another file at the name puts it back; should that
// fail, the error is the put-back's own and names where the file stays.
TEST(FsopsSeam, AFailedPutBackIsReportedWithItsErrorAndWhereTheFileStays) {
    TempDir dir;
    write_file(dir / "v", "V");
    write_file(dir / "k", "K");
    const struct stat other = status_of(dir / "k");
    int renames = 0;
    std::expected<void, FsError> removed;
    {
        sys::ScopedInterposer fail_put_back([&](const sys::CallSite& site) {
            return site.call == sys::Call::RenameNoReplace && ++renames == 2 ? EIO : 0;
        });
        removed = remove_if_same(dir / "v", other);
    }
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().operation(), "put back");
    EXPECT_EQ(removed.error().errnum(), EIO);
    EXPECT_EQ(removed.error().other_path(), dir / "v");
    EXPECT_EQ(read_file(removed.error().path()), "V");
    EXPECT_EQ(removed.error().path().parent_path(), dir.path());
    EXPECT_NE(removed.error().message().find("Input/output error"), std::string::npos);
}

// The hard-link swap undone because the target file was written meanwhile:
// should the file then fail to take its name back, the error says so and
// names the private name that holds it, with or without an exchange.
TEST(FsopsSeam, AHardLinkSwapWhoseFileCannotGoBackNamesWhereItStays) {
    for (const int exchange : {0, EINVAL}) {
        SCOPED_TRACE(exchange == 0 ? "exchanged" : "no exchange on the file system");
        TempDir dir;
        write_file(dir / "a", "S");
        write_file(dir / "b", "S");
        auto a = open_regular_no_links(dir / "a");
        auto b = open_regular_no_links(dir / "b");
        ASSERT_TRUE(a && b);
        const std::string through = "/proc/self/fd/" + std::to_string(b->fd());
        bool swapping = false;
        bool edited = false;
        std::expected<void, FsError> linked;
        {
            // Once the swap began, the first rename lets an editor write the
            // file; every later rename back from a private name fails.
            sys::ScopedInterposer meddle([&](const sys::CallSite& site) {
                if (site.call == sys::Call::Exchange && !swapping) {
                    swapping = true;
                    return exchange;
                }
                if (!swapping || site.call != sys::Call::RenameNoReplace) {
                    return 0;
                }
                if (!edited) {
                    edited = true;
                    write_file(through, "S and an edit");
                    return 0;
                }
                return site.name.starts_with(".") ? EIO : 0;
            });
            linked = replace_held_with_hard_link(*a, dir / "a", *b, dir / "b");
        }
        ASSERT_TRUE(edited);
        ASSERT_FALSE(linked);
        EXPECT_EQ(linked.error().operation(), "put back") << linked.error().message();
        EXPECT_EQ(linked.error().errnum(), EIO);
        EXPECT_EQ(linked.error().other_path(), dir / "b");
        EXPECT_EQ(linked.error().path().parent_path(), dir.path());
        EXPECT_EQ(read_file(linked.error().path()), "S and an edit");
        EXPECT_EQ(read_file(dir / "a"), "S");
    }
}

// A folder the run made, removed when empty once the files went back: raced
// before each of its calls by a program that puts an empty folder of its own
// at the name, the removal takes the made folder or nothing, never the other.
TEST(FsopsSeam, AnEmptyFolderIsRemovedOnlyWhileItIsTheFolderMade) {
    const auto make = [](const fs::path& dir) {
        fs::create_directory(dir / "made");
        return status_of(dir / "made");
    };
    std::size_t count = 0;
    {
        TempDir dir;
        const struct stat made = make(dir.path());
        sys::ScopedInterposer counting([&](const sys::CallSite&) {
            ++count;
            return 0;
        });
        ASSERT_EQ(remove_empty_folder_if_same(dir / "made", made), true);
    }
    ASSERT_GT(count, 0u);
    for (std::size_t nth = 0; nth < count; ++nth) {
        SCOPED_TRACE("raced before call " + std::to_string(nth));
        TempDir dir;
        const struct stat made = make(dir.path());
        std::optional<struct stat> theirs;
        std::size_t at = 0;
        std::expected<bool, FsError> removed;
        {
            sys::ScopedInterposer race([&](const sys::CallSite&) {
                if (at++ == nth) {
                    (void)::rename((dir / "made").c_str(), (dir / "made.other").c_str());
                    fs::create_directory(dir / "made");
                    theirs = status_of(dir / "made");
                }
                return 0;
            });
            removed = remove_empty_folder_if_same(dir / "made", made);
        }
        ASSERT_TRUE(removed) << removed.error().message();
        ASSERT_TRUE(theirs);
        EXPECT_TRUE(same_file(status_of(dir / "made"), *theirs)) << "the other folder stays";
        EXPECT_EQ(*removed, !fs::exists(dir / "made.other"));
        if (!*removed) {
            EXPECT_TRUE(same_file(status_of(dir / "made.other"), made));
        }
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
        }
    }

    // A made folder that holds a file keeps it, under its name.
    TempDir dir;
    const struct stat made = make(dir.path());
    write_file(dir / "made" / "kept", "K");
    EXPECT_EQ(remove_empty_folder_if_same(dir / "made", made), false);
    EXPECT_EQ(read_file(dir / "made" / "kept"), "K");
}

TEST(FsopsSeam, TheInterposerSeesEachKindOfCall) {
    TempDir dir;
    write_file(dir / "a", "A");
    write_file(dir / "b", "A");
    std::set<sys::Call> seen;
    sys::ScopedInterposer note([&](const sys::CallSite& site) {
        seen.insert(site.call);
        return 0;
    });
    ASSERT_TRUE(atomic_replace(dir / "j", "x"));
    ASSERT_TRUE(remove_if_same(dir / "j", status_of(dir / "j")));
    auto a = open_regular_no_links(dir / "a");
    auto b = open_regular_no_links(dir / "b");
    ASSERT_TRUE(replace_held_with_hard_link(*a, dir / "a", *b, dir / "b"));
    for (sys::Call call :
         {sys::Call::RenameNoReplace, sys::Call::Exchange, sys::Call::Link, sys::Call::Unlink,
          sys::Call::Stat, sys::Call::Create, sys::Call::Sync}) {
        EXPECT_TRUE(seen.contains(call)) << static_cast<int>(call);
    }
}

}  // namespace
}  // namespace zorvin::fsops
