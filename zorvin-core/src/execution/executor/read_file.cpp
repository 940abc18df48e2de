/*
 * Reads a whole record file into memory and puts a refusal into words for the caller's message,
 * with a flag that sets an absent file apart from one that cannot be read.
 */
#include "execution/executor/read_file.hpp"

#include <cerrno>

#include "zorvin/base/fsops.hpp"

namespace zorvin::executor::detail {

std::expected<std::string, RecordReadError> read_record_file(const std::filesystem::path& path) {
    auto bytes = fsops::read_regular(path, fsops::LinkRule::RefuseLast, kMaxRecordFileBytes);
    if (bytes) {
        return std::move(*bytes);
    }
    const fsops::FsError& e = bytes.error();
    if (e.kind() == fsops::FsErrorKind::NotRegularFile && e.errnum() == ELOOP) {
        return std::unexpected(RecordReadError{false, "a symbolic link, which is not followed"});
    }
    if (e.kind() == fsops::FsErrorKind::NotRegularFile && e.errnum() != EISDIR) {
        return std::unexpected(
            RecordReadError{false, "not a regular file (a pipe or device is never read)"});
    }
    // A folder (EISDIR) also ends here, with the system's own text.
    return std::unexpected(RecordReadError{e.errnum() == ENOENT, e.os_text()});
}

}  // namespace zorvin::executor::detail
