// Removing a file only while it is the very file a step recorded, and naming
// the private files such a step puts beside a user's file.
//
// No system call unlinks "this name if it still is inode N", so the name is
// first renamed aside to a fresh name only this step knows; what is checked
// and then unlinked is whatever that rename moved, never a file that took the
// name in between. Everything goes through the FileOps seam.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "zorvin/execution/action_ops.hpp"

namespace zorvin::executor::detail {

// "<device>:<inode>", the form the journal records.
std::string identity_text(const struct stat& info);

// Same device and inode.
bool same_file(const struct stat& a, const struct stat& b);

// A fresh name beside `path` in its folder: "." + its name (cut to fit a
// file name) + "." + `tag` + "-" + a new UUID.
std::filesystem::path private_sibling(const std::filesystem::path& path, std::string_view tag);

enum class Removal { Removed, OtherFile };

// Removes the file at `path` when it is still the file `expected` describes
// (device and inode). Another file found there is put back under its name
// and OtherFile is returned; should that name have been taken meanwhile, it
// stays under the aside name, which the error names. Nothing but the checked
// file is ever unlinked.
std::expected<Removal, fsops::FsError> remove_if_still(FileOps& ops,
                                                       const std::filesystem::path& path,
                                                       const struct stat& expected);

}  // namespace zorvin::executor::detail
