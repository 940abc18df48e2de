// The identity text the journal records for a file, and the names of the
// private files a step puts beside a user's file. Removing such a file again
// is fsops's (remove_if_same, by the identity recorded here).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace zorvin::executor::detail {

// "<device>:<inode>", the form the journal records.
std::string identity_text(const struct stat& info);

// A fresh name beside `path` in its folder: "." + its name (cut to fit a
// file name) + "." + `tag` + "-" + a new UUID.
std::filesystem::path private_sibling(const std::filesystem::path& path, std::string_view tag);

}  // namespace zorvin::executor::detail
