// A hashable text that is equal for two paths exactly when they are equal
// component by component ("a//b/" and "a/b"), so path sets and maps over a
// whole scan stay hash lookups.
#pragma once

#include <filesystem>
#include <string>

#include "zorvin/paths.hpp"

namespace zorvin::planner::detail {

inline std::string path_key(const std::filesystem::path& path) {
    std::string key;
    key.reserve(path.native().size() + 8);
    for (const paths::Component& component : paths::components(path)) {
        key += static_cast<char>('0' + static_cast<int>(component.kind));
        key += component.name;
        key += '\0';  // no name holds a NUL, so keys never run together
    }
    return key;
}

}  // namespace zorvin::planner::detail
