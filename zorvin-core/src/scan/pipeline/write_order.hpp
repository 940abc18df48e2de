// The order in which the temporal and exact stages make their edges. The
// store writes each batch in key order itself, but a stage hands its edges
// over in slices, and only slices that follow one another in key order make
// the chunks of the whole batch key-ordered; so it sorts its sources by
// their ids up front, through this small key.
#pragma once

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zorvin/graph/graph.hpp"

namespace zorvin::pipeline {

// How many steps ahead a walk over nodes in an order of their own asks for
// the node it will read. A stage that reads the nodes in time order or in
// key order waits on memory at nearly every node once a scan's nodes
// outgrow the cache (a million nodes are hundreds of megabytes), so each
// read cost more the larger the scan; fetched this far ahead, the node is
// there when it is read.
inline constexpr std::size_t kFetchAhead = 16;

// Asks for `node`'s id, the part of it the walks read, without waiting.
inline void fetch_id(const graph::FileNode& node) {
    const char* id = reinterpret_cast<const char*>(&node.id);
    __builtin_prefetch(id);
    __builtin_prefetch(id + sizeof(node.id) - 1);  // it may straddle two lines
}

// Asks for `value` (a place in an index the walk reads through) without waiting.
template <class T>
void fetch(const T& value) {
    __builtin_prefetch(&value);
}

// The first eight bytes of `text` as a number that orders as the bytes do
// (a shorter text padded with zeros): a key to sort ids by that settles most
// comparisons without reaching the texts.
inline std::uint64_t leading_bytes(std::string_view text) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        value = value << 8 | (i < text.size() ? std::uint8_t(text[i]) : 0u);
    }
    return value;
}

// An edge by the place of its source among the nodes a stage holds, with
// the group (or run) it belongs to and its source id's leading bytes.
struct EdgeSource {
    std::uint64_t prefix;
    std::uint32_t position;
    std::uint32_t group;
};

// Sorts `sources` by the ids `id_of` gives them (their leading bytes first,
// which settle most comparisons without reaching the texts), ties by position.
// A total order, so the sort on the pool gives the one order there is.
template <class IdOf>
void sort_by_id(std::vector<EdgeSource>& sources, const IdOf& id_of) {
    tbb::parallel_sort(sources.begin(), sources.end(),
                       [&](const EdgeSource& a, const EdgeSource& b) {
                           if (a.prefix != b.prefix) {
                               return a.prefix < b.prefix;
                           }
                           if (int c = id_of(a).compare(id_of(b)); c != 0) {
                               return c < 0;
                           }
                           return a.position < b.position;
                       });
}

}  // namespace zorvin::pipeline
