// A file system that refuses renameat2's flags (RENAME_NOREPLACE,
// RENAME_EXCHANGE), as some network and FUSE file systems do, for the whole
// test program: while a RenameFlagsRefused lives, renameat2 with any flag
// answers EINVAL; otherwise the kernel is asked. While an AfterRename lives,
// its step runs once right after the next renameat2 that succeeded, so a
// test can meddle with a file between a step and its confirmation. The
// program's own definition of renameat2 takes the C library's place for
// every caller in it, the core library included. Include this header in
// exactly one source file of a test program.
#pragma once

#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <utility>

namespace zorvin::testing {

inline std::atomic<int> rename_flags_refused{0};

class RenameFlagsRefused {
  public:
    RenameFlagsRefused() { ++rename_flags_refused; }
    ~RenameFlagsRefused() { --rename_flags_refused; }
    RenameFlagsRefused(const RenameFlagsRefused&) = delete;
    RenameFlagsRefused& operator=(const RenameFlagsRefused&) = delete;
};

inline std::function<void()> after_rename;  // set by AfterRename only

class AfterRename {
  public:
    explicit AfterRename(std::function<void()> step) { after_rename = std::move(step); }
    ~AfterRename() { after_rename = nullptr; }
    AfterRename(const AfterRename&) = delete;
    AfterRename& operator=(const AfterRename&) = delete;
};

}  // namespace zorvin::testing

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned int flags) noexcept {
    if (flags != 0 && zorvin::testing::rename_flags_refused.load() > 0) {
        errno = EINVAL;
        return -1;
    }
    const int renamed =
        static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
    if (renamed == 0 && zorvin::testing::after_rename) {
        const int kept = errno;
        std::exchange(zorvin::testing::after_rename, nullptr)();
        errno = kept;
    }
    return renamed;
}
