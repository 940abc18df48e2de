// The order in which a stage hands records to the store's batch writers.
//
// The store keeps each table's keys in an index and commits each chunk of a
// batch on its own, copying and syncing every index page the chunk touched. Node, cluster and edge
// ids are random, so a batch in the order a detector found its records scatters each chunk over
// about as many index pages as it has rows; the same batch in key order touches a few pages per
// chunk. Where the order of the rows is not visible (edges are never read
// back), a stage writes in key order; nodes it rewrites under ids the store
// already holds go in the order GraphStore::order_for_rewrite gives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvin/graph.hpp"

namespace zorvin::pipeline {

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

// Edges in the order of the store's edge key, source ":" target ":" type
// name: compared part by part, which for ids of one length (every id is a
// UUID text) is the key's order, without building a key per edge. Stable,
// so of two edges with one key the later one is still written last and wins.
// Small keys (the source's leading bytes and the edge's place) are sorted
// and the edges moved once into their order, rather than whole edges moved
// about by a merge that reaches into their ids at every step.
inline void order_edges_by_key(std::vector<graph::Edge>& edges) {
    struct Key {
        std::uint64_t prefix;
        std::size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) {
        keys.push_back({leading_bytes(edges[i].source.value), i});
    }
    std::ranges::sort(keys, [&edges](const Key& a, const Key& b) {
        if (a.prefix != b.prefix) {
            return a.prefix < b.prefix;
        }
        const graph::Edge& x = edges[a.index];
        const graph::Edge& y = edges[b.index];
        if (int c = x.source.value.compare(y.source.value); c != 0) {
            return c < 0;
        }
        if (int c = x.target.value.compare(y.target.value); c != 0) {
            return c < 0;
        }
        if (x.edge_type != y.edge_type) {
            return graph::key_name(x.edge_type) < graph::key_name(y.edge_type);
        }
        return a.index < b.index;
    });
    std::vector<graph::Edge> ordered;
    ordered.reserve(edges.size());
    for (const Key& key : keys) {
        ordered.push_back(std::move(edges[key.index]));
    }
    edges = std::move(ordered);
}

}  // namespace zorvin::pipeline
