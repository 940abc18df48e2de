// The page's file access is limited to the application data directory. A path
// is inside when, after lexical clean-up, it has no ".." and the real location
// of its longest existing prefix (symbolic links resolved) lies under the real
// location of the data directory.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zorvin::desktop {

/// The path to use for the request, or the refusal text. `root` need not exist yet.
std::expected<std::filesystem::path, std::string> resolve_in_scope(
    const std::filesystem::path& root, const std::filesystem::path& requested);

}  // namespace zorvin::desktop
