// Files at the edge of a scan that must not be followed: Finder aliases and
// bookmark files, which point elsewhere like symbolic links do.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorvin::edge {

// The extended attribute "com.apple.FinderInfo" of a path (up to 32 bytes),
// or none when the path has none or it cannot be read.
using FinderInfoReader = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// The platform's reader. Linux has no such attribute (its attribute names
// need a namespace such as "user."), so it always gives none
// (src/scan/platform/finder_info.cpp).
std::optional<std::string> read_finder_info(const std::filesystem::path& path);

// True when `path` is a Finder alias, decided by the first of these checks
// that answers: a symbolic link is not (its own status, not followed); an
// extension "alias" in any ASCII case is; a path holding a NUL byte is not;
// content starting with "alis" (alias magic) or with "book", four bytes,
// "mark" (the whole bookmark header, as "book" alone opens ordinary files
// here), from one read of up to 16 bytes, is; else a Finder info of more
// than 7 bytes whose file type (first four bytes) is "alis" is. Errors count
// as "no". Touches only the file's status, its first bytes (opened without
// blocking, so a named pipe cannot stall the caller) and `finder_info`; safe
// from any thread.
bool is_macos_alias_file(const std::filesystem::path& path,
                         const FinderInfoReader& finder_info = read_finder_info);

// How many first bytes the content checks look at.
inline constexpr std::size_t kHeadBytes = 16;

// The same decision for a file the caller has already found not to be a
// symbolic link and whose first bytes (`head`, up to kHeadBytes; fewer when
// the file is shorter or could not be read) it has read, as a directory walk
// holding the file's directory open does.
bool is_macos_alias_file_with_head(const std::filesystem::path& path, std::string_view head,
                                   const FinderInfoReader& finder_info = read_finder_info);

}  // namespace zorvin::edge
