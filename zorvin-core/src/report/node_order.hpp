// The order in which the report lists file and directory nodes: by path,
// component by component, then by id. Sorting a whole scan is the costly
// part of the report, so paths in the plain form the scanner writes
// (absolute, no empty, "." or ".." components, no trailing slash) are
// compared in one pass over their bytes; any other path goes through
// paths::compare, which gives the same order for plain paths.
#pragma once

#include <algorithm>
#include <compare>
#include <string_view>
#include <vector>

#include "zorvin/paths.hpp"

namespace zorvin::report::detail {

bool is_plain_path(std::string_view path);
// For two plain paths: the component order, with "/" below every name byte.
std::strong_ordering compare_plain_paths(std::string_view a, std::string_view b);

template <class Node>
std::vector<const Node*> in_path_order(const std::vector<Node>& nodes) {
    struct Entry {
        const Node* node;
        bool plain;
    };
    std::vector<Entry> entries;
    entries.reserve(nodes.size());
    for (const Node& n : nodes)
        entries.push_back({&n, is_plain_path(n.path.native())});
    // Ids are unique, so the order is total and needs no stable sort.
    std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
        const auto order = a.plain && b.plain
                               ? compare_plain_paths(a.node->path.native(), b.node->path.native())
                               : paths::compare(a.node->path, b.node->path);
        if (order != 0)
            return order < 0;
        return a.node->id.value < b.node->id.value;
    });
    std::vector<const Node*> out;
    out.reserve(entries.size());
    for (const Entry& e : entries)
        out.push_back(e.node);
    return out;
}

}  // namespace zorvin::report::detail
