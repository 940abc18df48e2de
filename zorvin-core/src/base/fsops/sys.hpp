// The system calls by which fsops changes or looks at a name, and the seam
// through which a test fails or races any one of them.
//
// Every rename, link, unlink, stat of a name in a folder and flush that the
// steps of fsops make goes through the functions below. A test installs an
// interposer for the calling thread: it is told each call before it is made
// and answers 0 to let it through or an errno to fail it with (the call is
// then not made). The interposer may itself change the file system first
// (rename a file from another process, say), so a step can be raced between
// any two of its calls. Without an interposer the calls go straight to the
// kernel.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string_view>

namespace zorvin::fsops::sys {

enum class Call {
    Rename,           // renameat: replaces what is at the new name
    RenameNoReplace,  // renameat2(RENAME_NOREPLACE)
    Exchange,         // renameat2(RENAME_EXCHANGE)
    Link,             // linkat
    Unlink,           // unlinkat
    Stat,             // fstatat of a name in an open folder (no link followed)
    Create,           // openat(O_CREAT | O_EXCL) of a new file
    Sync,             // fsync of a file or a folder
};

// What the interposer is told: the call, and the name it acts on (the old
// name of a rename or link, the new one as `other`; empty for a flush).
struct CallSite {
    Call call;
    std::string_view name;
    std::string_view other;
};

// 0: make the call; else the errno the call fails with, unmade.
using Interposer = std::function<int(const CallSite&)>;

// Installs `interposer` for the calling thread while it lives; the one it
// replaced comes back after.
class ScopedInterposer {
  public:
    explicit ScopedInterposer(Interposer interposer);
    ~ScopedInterposer();
    ScopedInterposer(const ScopedInterposer&) = delete;
    ScopedInterposer& operator=(const ScopedInterposer&) = delete;

  private:
    Interposer interposer_;
    const Interposer* previous_;
};

// Whether the calling thread has an interposer installed: a step that would
// spread its calls over other threads keeps them on this one then, so the
// interposer is told each of them, in order.
bool interposed();

// The calls themselves: the system call's result, errno set on failure.
int renameat(int from_dir, const char* from, int to_dir, const char* to);
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
int linkat(int from_dir, const char* from, int to_dir, const char* to);
int unlinkat(int dir, const char* name);
// unlinkat(AT_REMOVEDIR) of an empty folder; told as Unlink.
int remove_dir_at(int dir, const char* name);
int fstatat(int dir, const char* name, struct stat* out);
int create_at(int dir, const char* name, int flags, mode_t mode);
int fsync(int fd);

}  // namespace zorvin::fsops::sys
