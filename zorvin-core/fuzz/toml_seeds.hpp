// Seeds every TOML reader's driver adds to its own: keys of many dotted parts
// and deep nesting, in front of "=", in headers and inside inline tables, so
// mutation works from the shapes that once overflowed the parser's stack.
#pragma once

#include <string>
#include <vector>

namespace zorvin::fuzz {

inline std::string toml_dotted_key(std::size_t parts) {
    std::string key = "k";
    for (std::size_t i = 1; i < parts; ++i)
        key += ".k";
    return key;
}

inline std::vector<std::string> toml_shape_seeds() {
    return {
        toml_dotted_key(16) + " = 1\n",
        toml_dotted_key(40000) + " = 1\n",
        "[" + toml_dotted_key(16) + "]\nv = { " + toml_dotted_key(16) + " = [[1]] }\n",
        "[[" + toml_dotted_key(4000) + "]]\n",
        "a = " + std::string(256, '[') + std::string(256, ']') + "\n",
    };
}

}  // namespace zorvin::fuzz
