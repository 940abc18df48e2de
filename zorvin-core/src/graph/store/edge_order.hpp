// The order in which a batch of edges is written: by the bytes of their
// stored keys, source ":" target ":" type name, as the edges table keeps
// them. A batch in that order fills neighbouring pages of the table's key
// index chunk after chunk; in the order a caller found its edges each chunk
// of random ids touched about as many pages as it had rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorvin/graph/graph.hpp"

namespace zorvin::store {

// The place of one edge of the batch in key order, with the first eight
// bytes of its key (zero padded) that settle most comparisons.
struct EdgePlace {
    std::uint64_t leading;
    std::size_t index;
};

// The edges' indices in key order; of two edges with one key the earlier
// in the batch comes first, so the later is written last and wins. No key
// is built: the parts are compared where they lie.
std::vector<EdgePlace> edges_in_key_order(std::span<const graph::Edge> edges);

}  // namespace zorvin::store
