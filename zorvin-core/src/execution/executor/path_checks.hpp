// The checks a path read from outside (a plan, a journal) passes before any
// system call acts on it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zorvin::executor::detail {

// Why `path` cannot be acted on, or nothing: a NUL byte (the system calls
// would stop at it and act on another file than the one judged), or a
// relative path (it would name a file under whatever folder the process is
// in).
std::optional<std::string> unusable_path(const std::filesystem::path& path);

// Whether something is at `path` whose metadata can be read, links followed:
// how the simulation, and execution for a Hardlink's target, judge that a
// path is there.
bool exists_following_links(const std::filesystem::path& path);

}  // namespace zorvin::executor::detail
