// A lease that tells whether another program writes a held file.
#include <fcntl.h>
#include <signal.h>

#include <cerrno>

#include "base/fsops/io.hpp"
#include "zorvin/base/fsops.hpp"

namespace zorvin::fsops {

std::expected<WriteGuard, FsError> WriteGuard::take(const OpenedFile& held,
                                                    const std::filesystem::path& path) {
    // The kernel signals the lease holder when the lease is broken; SIGURG,
    // ignored unless a program asks for it, keeps that signal from ending
    // the process. The break is read by polling (F_GETLEASE) instead.
    if (::fcntl(held.fd(), F_SETSIG, SIGURG) != 0) {
        return WriteGuard(-1);
    }
    if (::fcntl(held.fd(), F_SETLEASE, F_RDLCK) == 0) {
        return WriteGuard(held.fd());
    }
    if (errno == EAGAIN || errno == EBUSY) {
        return std::unexpected(FsError(FsErrorKind::Io, "lease", path, EAGAIN));
    }
    // No leases here (a network or some FUSE file systems), or a file this
    // process neither owns nor may lease: nothing can tell, so the step goes
    // on with the checks by size and times alone.
    return WriteGuard(-1);
}

bool WriteGuard::broken() const {
    return fd_ >= 0 && ::fcntl(fd_, F_GETLEASE) != F_RDLCK;
}

WriteGuard::~WriteGuard() {
    if (fd_ >= 0) {
        (void)::fcntl(fd_, F_SETLEASE, F_UNLCK);
    }
}

}  // namespace zorvin::fsops
