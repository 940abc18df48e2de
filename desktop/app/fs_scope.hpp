// The page's file access is limited to the application data directory. A path
// is inside when it is absolute, has no ".." component, and the real location
// of its longest existing prefix (symbolic links resolved) lies under the real
// location of the data directory.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zorvin::desktop {

/// The path to use for the request (lexically cleaned, no trailing "/"), or the
/// refusal "forbidden path: {requested} is outside the application data
/// directory". `root` need not exist yet.
std::expected<std::filesystem::path, std::string> resolve_in_scope(
    const std::filesystem::path& root, const std::filesystem::path& requested);

}  // namespace zorvin::desktop
