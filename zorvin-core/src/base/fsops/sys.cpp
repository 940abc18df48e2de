/*
 * Puts a per-thread check in front of the system calls. Each wrapper first passes its kind of call
 * and names to `allowed`, which consults the thread's current interposer; a refusal becomes -1
 * with errno set, just as a kernel failure would look to callers. Scoped objects nest by saving
 * and restoring that one pointer.
 */
#include "base/fsops/sys.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.hpp"

namespace zorvin::fsops::sys {
namespace {

thread_local const Interposer* current = nullptr;

// Asks the interposer, if any: true when the call may be made; else errno
// holds the injected failure.
bool allowed(Call call, std::string_view name, std::string_view other = {}) {
    // An empty std::function counts as none, since calling it would throw.
    if (current == nullptr || !*current)
        return true;
    if (const int injected = (*current)({call, name, other})) {
        // Answering EINVAL to an Exchange, for instance, sends exchange_in down its move-aside
        // path.
        errno = injected;
        return false;
    }
    return true;
}

}  // namespace

ScopedInterposer::ScopedInterposer(Interposer interposer)
    : interposer_(std::move(interposer)), previous_(current) {
    current = &interposer_;
}

ScopedInterposer::~ScopedInterposer() {
    // Scopes must end in reverse order on their own thread, or `current` would point at a
    // destroyed member.
    current = previous_;
}

bool interposed() {
    return current != nullptr && *current;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    if (!allowed(Call::Rename, from, to))
        return -1;
    return ::renameat(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    const Call call = (flags & RENAME_EXCHANGE) != 0    ? Call::Exchange
                      : (flags & RENAME_NOREPLACE) != 0 ? Call::RenameNoReplace
                                                        : Call::Rename;
    if (!allowed(call, from, to))
        return -1;
    return ::renameat2(from_dir, from, to_dir, to, flags);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to) {
    if (!allowed(Call::Link, from, to))
        return -1;
    // Flags of 0 link a symlink itself, not its target.
    return ::linkat(from_dir, from, to_dir, to, 0);
}

int unlinkat(int dir, const char* name) {
    if (!allowed(Call::Unlink, name))
        return -1;
    return ::unlinkat(dir, name, 0);
}

int remove_dir_at(int dir, const char* name) {
    if (!allowed(Call::Unlink, name))
        return -1;
    return ::unlinkat(dir, name, AT_REMOVEDIR);
}

int fstatat(int dir, const char* name, struct stat* out) {
    if (!allowed(Call::Stat, name))
        return -1;
    return ::fstatat(dir, name, out, AT_SYMLINK_NOFOLLOW);
}

int create_at(int dir, const char* name, int flags, mode_t mode) {
    if (!allowed(Call::Create, name))
        return -1;
    // Only the kernel call is repeated on EINTR; the interposer is asked once, and an injected
    // EINTR reaches the caller.
    return zorvin::detail::retry_on_eintr([&] { return ::openat(dir, name, flags, mode); });
}

int fsync(int fd) {
    if (!allowed(Call::Sync, {}))
        return -1;
    return zorvin::detail::retry_on_eintr([&] { return ::fsync(fd); });
}

}  // namespace zorvin::fsops::sys
