#include "graph/store/edge_order.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace zorvin::store {
namespace {

// An edge's key as the parts it is made of, end to end.
using KeyParts = std::array<std::string_view, 5>;

KeyParts key_parts(const graph::Edge& edge) {
    return {edge.source.value, ":", edge.target.value, ":", graph::key_name(edge.edge_type)};
}

// The two keys' bytes compared as if each were one text: a part of one key
// is met against whatever parts of the other lie at the same offsets, so
// ids of any length order as their built keys would (one memcmp per part
// when the ids have one length).
int compare_keys(const KeyParts& a, const KeyParts& b) {
    std::size_t part_a = 0, at_a = 0, part_b = 0, at_b = 0;
    while (true) {
        while (part_a < a.size() && at_a == a[part_a].size()) {
            ++part_a;
            at_a = 0;
        }
        while (part_b < b.size() && at_b == b[part_b].size()) {
            ++part_b;
            at_b = 0;
        }
        if (part_a == a.size() || part_b == b.size())
            return int(part_b == b.size()) - int(part_a == a.size());
        const std::size_t n = std::min(a[part_a].size() - at_a, b[part_b].size() - at_b);
        if (const int c = a[part_a].substr(at_a, n).compare(b[part_b].substr(at_b, n)); c != 0)
            return c;
        at_a += n;
        at_b += n;
    }
}

// The first eight bytes of the key, big-endian, zeros past its end: a
// smaller number means a smaller key, equal numbers leave it open.
std::uint64_t leading_bytes(const KeyParts& key) {
    std::uint64_t value = 0;
    std::size_t taken = 0;
    for (std::string_view part : key)
        for (std::size_t i = 0; i < part.size() && taken < 8; ++i, ++taken)
            value = value << 8 | static_cast<unsigned char>(part[i]);
    for (; taken < 8; ++taken)
        value <<= 8;
    return value;
}

}  // namespace

std::vector<EdgePlace> edges_in_key_order(std::span<const graph::Edge> edges) {
    std::vector<EdgePlace> places;
    places.reserve(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i)
        places.push_back({leading_bytes(key_parts(edges[i])), i});
    // The index settles equal keys, so the order is total and the sort
    // needs no buffer of its own, as a stable one would.
    std::ranges::sort(places, [edges](const EdgePlace& a, const EdgePlace& b) {
        if (a.leading != b.leading)
            return a.leading < b.leading;
        if (const int c = compare_keys(key_parts(edges[a.index]), key_parts(edges[b.index]));
            c != 0)
            return c < 0;
        return a.index < b.index;
    });
    return places;
}

}  // namespace zorvin::store
