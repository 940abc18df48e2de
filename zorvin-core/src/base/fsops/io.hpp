// Small system-call steps shared by the file operations.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>

#include "base/unique_fd.hpp"
#include "zorvin/base/fsops.hpp"

namespace zorvin::fsops::detail {

// The error kind an errno stands for.
FsErrorKind kind_for(int errnum);

// The failure of `step` with `errnum`, told for the pair of paths.
std::unexpected<FsError> step_failure(const char* step, int errnum,
                                      const std::filesystem::path& from,
                                      const std::filesystem::path& to);

// A file this process just created under a fresh name.
struct TempFile {
    std::filesystem::path path;
    zorvin::detail::UniqueFd fd;
};

// A new file ".<target name>.tmp-<random hex>" in the target's own directory,
// so a later rename onto the target stays on one file system and is atomic.
// O_EXCL|O_NOFOLLOW makes a name clash (or a planted file or link) a retry,
// never a write into someone else's file. Errors name the step "create temp".
std::expected<TempFile, FsError> create_temp(const std::filesystem::path& target, mode_t mode);

// A fresh name of the same form, for entries made by link(). Only as much
// of the target's name is kept as lets the whole stay within NAME_MAX.
std::filesystem::path temp_name_for(const std::filesystem::path& target);
std::string temp_name(const std::string& target_name);

// create_temp within an already opened folder: the new file's name and
// descriptor.
struct TempAt {
    std::string name;
    zorvin::detail::UniqueFd fd;
};
std::expected<TempAt, FsError> create_temp_at(int dir_fd, const std::filesystem::path& target,
                                              const std::string& target_name, mode_t mode);

// The directory an entry lives in; "." for a bare name.
std::filesystem::path parent_dir(const std::filesystem::path& path);

// Writes every byte, continuing after short writes and interruptions.
// Returns 0 or the errno of the failing write.
int write_all(int fd, std::string_view bytes);

// fsync, repeated while interrupted. Returns 0 or the errno.
int sync_fd(int fd);

// Unlinks a file this process just created unless the operation reached the
// point where the file is meant to stay (an open descriptor does not stop
// the removal). The folder form keeps its own duplicate of the folder's
// descriptor, so it stays valid however the caller orders its values.
class RemoveUnlessKept {
  public:
    explicit RemoveUnlessKept(std::filesystem::path path) : path_(std::move(path)) {}
    RemoveUnlessKept(int dir_fd, std::string name);
    ~RemoveUnlessKept();
    RemoveUnlessKept(const RemoveUnlessKept&) = delete;
    RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;

    void keep() { kept_ = true; }

  private:
    bool in_folder_ = false;        // `path_` is a name in `dir_`, else a path
    zorvin::detail::UniqueFd dir_;  // invalid when it could not be duplicated
    std::filesystem::path path_;
    bool kept_ = false;
};

}  // namespace zorvin::fsops::detail
