// A copy that stands in for a rename across file systems, so it keeps what a
// rename keeps: the bytes with their holes, the owner and group, the mode
// with its special bits, the extended attributes (POSIX ACLs among them) and
// the times.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "zorvin/base/fsops.hpp"

namespace zorvin::fsops::detail {

// A finished copy under a fresh temp name in a folder.
struct CopyAt {
    std::string name;
    struct stat status;  // the copy's own
};

// Copies the open regular file `source` (from its first byte) into a new
// temp file beside `target` in the folder `dir` (named `target_name` there):
// content with its holes, then the metadata below, flushed and closed. The
// caller renames it into place; until then a crash can leave only a stray
// temp file, never a partial file under a name anyone reads. On failure the
// temp file is gone; errors name `from` and `target`.
std::expected<CopyAt, FsError> whole_copy_to_temp(const OpenedFile& source,
                                                  const std::filesystem::path& from,
                                                  const std::filesystem::path& target, int dir,
                                                  const std::string& target_name);

// Copies the content of `from_fd` (a regular file, from its first byte) into
// the new, empty file `to_fd`, leaving the source's holes as holes where the
// target's file system can hold them (SEEK_DATA / SEEK_HOLE, each data run by
// copy_file_range or, where the kernel refuses it between these file systems,
// by reads and writes). Returns 0 or the errno.
int copy_content_keeping_holes(int from_fd, const struct stat& from, int to_fd);

// Gives `to_fd` the source's owner and group (where this process may), its
// extended attributes, its mode with the setuid, setgid and sticky bits (set
// after the owner, as changing the owner clears them) and its access and
// modification times. A file system that cannot hold one of them keeps the
// rest: nothing here fails the copy, and `not_kept` names what is missing.
void copy_metadata(int from_fd, const struct stat& from, int to_fd);

// The metadata of the open file `fd` (`status` its fstat) as copy_metadata
// reads it; attribute values beyond kMaxKeptAttributeBytes in all are left
// out.
FileMetadata read_metadata(int fd, const struct stat& status);

// Gives `to_fd` that metadata as copy_metadata gives a copy its source's
// (the access time is left as it is).
void apply_metadata(int to_fd, const FileMetadata& metadata);

// What of the source `from_fd` the file `to_fd` does not hold, one short
// text each ("owner 1234:1234", "mode 4755", "extended attribute
// user.origin", "modification time", "holes"), compared after the copy from
// both descriptors. Empty when the copy kept everything. Times are compared
// to the second where the target's file system keeps no finer ones.
std::vector<std::string> not_kept(int from_fd, const struct stat& from, int to_fd);

}  // namespace zorvin::fsops::detail
