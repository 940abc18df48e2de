// The order in which the report lists file and directory nodes: by path,
// component by component, then by id. Sorting a whole scan is the costly
// part of the report, so paths in the plain form the scanner writes
// (absolute, no empty, "." or ".." components, no trailing slash) are
// compared in one pass over their bytes; any other path goes through
// paths::compare, which gives the same order for plain paths.
#pragma once

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "zorvin/base/paths.hpp"

namespace zorvin::report::detail {

bool is_plain_path(std::string_view path);
// For two plain paths: the component order, with "/" below every name byte.
std::strong_ordering compare_plain_paths(std::string_view a, std::string_view b);
// Seven bytes of a plain path from `offset` on as a number that orders like
// compare_plain_paths over those bytes: the end below "/", "/" below names.
std::uint64_t order_key(std::string_view path, std::size_t offset);

template <class Node>
std::vector<const Node*> in_path_order(const std::vector<Node>& nodes) {
    // The path's bytes and a key of the bytes after the prefix every plain
    // path shares (the scan root, mostly) beside the node, so that most
    // comparisons stay inside the entries.
    struct Entry {
        std::uint64_t key;
        std::string_view path;  // of a plain path, the bytes after the shared ones
        const Node* node;
        bool plain;
    };
    std::vector<Entry> entries;
    entries.reserve(nodes.size());
    std::optional<std::string_view> first_plain;
    std::size_t shared = 0;
    for (const Node& n : nodes) {
        const std::string_view path = n.path.native();
        const bool plain = is_plain_path(path);
        entries.push_back({0, path, &n, plain});
        if (!plain)
            continue;
        if (!first_plain) {
            first_plain = path;
            shared = path.size();
        } else {
            const auto [a, b] = std::ranges::mismatch(*first_plain, path);
            shared =
                std::min<std::size_t>(shared, static_cast<std::size_t>(a - first_plain->begin()));
        }
    }
    // Of two plain paths only the bytes after the shared ones are compared:
    // the order is decided where they first differ.
    for (Entry& e : entries) {
        if (e.plain) {
            e.key = order_key(e.path, shared);
            e.path.remove_prefix(shared);
        }
    }
    // Ids are unique, so the order is total: any sort gives it, on the pool.
    tbb::parallel_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        std::strong_ordering order = std::strong_ordering::equal;
        if (a.plain && b.plain)
            order = a.key != b.key ? a.key <=> b.key : compare_plain_paths(a.path, b.path);
        else
            order = paths::compare(a.node->path, b.node->path);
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
