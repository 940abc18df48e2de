// The chunk kernel written once over a vector type: `V` supplies the word
// operations of the round function plus set1, loadu/storeu and an in-place
// transpose of a lanes × lanes matrix of words (wider than eight lanes, also
// zero and store_low8, as a chaining value fills only part of a row). Message words are transposed
// so vector i holds word i of the same block of every chunk; the rounds then
// run on all chunks at once, one chaining value per lane.
//
// Include this after `#pragma GCC target(...)` and instantiate it only with a
// type of internal linkage, so no code compiled for the wider instruction set
// can be shared with (and picked by the linker for) the rest of the program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blake3/constants.hpp"
#include "blake3/rounds.hpp"

namespace zorvin::blake3::impl {

template <class V>
__attribute__((always_inline)) inline void hash_chunks_in_lanes(const std::uint8_t* input,
                                                                std::uint64_t counter,
                                                                std::uint32_t* cvs) {
    using Vec = typename V::Vec;
    constexpr std::size_t lanes = V::lanes;
    static_assert(16 % lanes == 0);

    std::uint32_t counter_low[lanes];
    std::uint32_t counter_high[lanes];
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        counter_low[lane] = static_cast<std::uint32_t>(counter + lane);
        counter_high[lane] = static_cast<std::uint32_t>((counter + lane) >> 32);
    }
    const Vec low = V::loadu(counter_low);
    const Vec high = V::loadu(counter_high);

    Vec h[8];
    for (std::size_t i = 0; i < 8; ++i) {
        h[i] = V::set1(iv[i]);
    }
    for (std::size_t block = 0; block < blocks_per_chunk; ++block) {
        Vec m[16];
        for (std::size_t first = 0; first < 16; first += lanes) {
            Vec rows[lanes];
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                rows[lane] = V::loadu(input + lane * chunk_size + block * block_size + 4 * first);
            }
            V::transpose(rows);
            for (std::size_t i = 0; i < lanes; ++i) {
                m[first + i] = rows[i];
            }
        }
        const std::uint32_t flags =
            (block == 0 ? chunk_start : 0u) | (block == blocks_per_chunk - 1 ? chunk_end : 0u);
        Vec v[16];
        for (std::size_t i = 0; i < 8; ++i) {
            v[i] = h[i];
        }
        for (std::size_t i = 0; i < 4; ++i) {
            v[8 + i] = V::set1(iv[i]);
        }
        v[12] = low;
        v[13] = high;
        v[14] = V::set1(static_cast<std::uint32_t>(block_size));
        v[15] = V::set1(flags);
        seven_rounds<V>(v, m);
        for (std::size_t i = 0; i < 8; ++i) {
            h[i] = V::xor_(v[i], v[i + 8]);
        }
    }
    // Back from word-per-vector to chunk-per-row.
    if constexpr (lanes > 8) {
        // Eight words fill half a row: the other half is zeros, not stored.
        Vec rows[lanes];
        for (std::size_t i = 0; i < lanes; ++i) {
            rows[i] = i < 8 ? h[i] : V::zero();
        }
        V::transpose(rows);
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            V::store_low8(cvs + 8 * lane, rows[lane]);
        }
    } else {
        for (std::size_t first = 0; first < 8; first += lanes) {
            Vec rows[lanes];
            for (std::size_t i = 0; i < lanes; ++i) {
                rows[i] = h[first + i];
            }
            V::transpose(rows);
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                V::storeu(cvs + 8 * lane + first, rows[lane]);
            }
        }
    }
}

}  // namespace zorvin::blake3::impl
