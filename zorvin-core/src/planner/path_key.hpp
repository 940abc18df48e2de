// A hashable text that is equal for two paths exactly when they are equal
// component by component ("a//b/" and "a/./b" both give "a/b"), so path sets
// and maps over a whole scan stay hash lookups on plain strings.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace zorvin::planner::detail {

// The components as paths.hpp reads them, joined by single "/": a leading "/"
// stays (the root), a leading "." stays only as the first component of a
// relative path, later "." components, repeated and trailing "/" go. Names
// hold no "/", so two paths give the same text only when their components
// are equal.
inline std::string path_key(std::string_view text) {
    std::string key;
    key.reserve(text.size());
    std::size_t i = 0;
    if (text.starts_with('/')) {
        key += '/';
    } else if (text == "." || text.starts_with("./")) {
        key += '.';
        i = 1;
    }
    while (i < text.size()) {
        while (i < text.size() && text[i] == '/')
            ++i;
        const std::size_t end = std::min(text.find('/', i), text.size());
        const std::string_view name = text.substr(i, end - i);
        if (!name.empty() && name != ".") {
            if (!key.empty() && key.back() != '/')
                key += '/';
            key += name;
        }
        i = end;
    }
    return key;
}

}  // namespace zorvin::planner::detail
