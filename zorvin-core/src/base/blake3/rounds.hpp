// The seven rounds of the compression function, written once over a word
// type `W` and its operations `Ops` (add, xor_, rotr16/12/8/7): plain 32-bit
// words for the portable path, vectors of words from several chunks for the
// SIMD kernels. A kernel file includes this after its `#pragma GCC target`,
// so the instances it makes are compiled for that instruction set.
#pragma once

#include <cstddef>

#include "base/blake3/constants.hpp"

namespace zorvin::blake3::impl {

template <class Ops, class W>
__attribute__((always_inline)) inline void mix(W* v, std::size_t a, std::size_t b, std::size_t c,
                                               std::size_t d, W x, W y) {
    v[a] = Ops::add(Ops::add(v[a], v[b]), x);
    v[d] = Ops::rotr16(Ops::xor_(v[d], v[a]));
    v[c] = Ops::add(v[c], v[d]);
    v[b] = Ops::rotr12(Ops::xor_(v[b], v[c]));
    v[a] = Ops::add(Ops::add(v[a], v[b]), y);
    v[d] = Ops::rotr8(Ops::xor_(v[d], v[a]));
    v[c] = Ops::add(v[c], v[d]);
    v[b] = Ops::rotr7(Ops::xor_(v[b], v[c]));
}

// Runs the rounds on the 16-word state `v` with message words `m`.
template <class Ops, class W>
__attribute__((always_inline)) inline void seven_rounds(W* v, const W* m) {
    // Unrolled so every message index below is a constant.
#pragma GCC unroll 7
    for (const auto& s : schedule) {
        mix<Ops>(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        mix<Ops>(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        mix<Ops>(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        mix<Ops>(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        mix<Ops>(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        mix<Ops>(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        mix<Ops>(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        mix<Ops>(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
}

}  // namespace zorvin::blake3::impl
