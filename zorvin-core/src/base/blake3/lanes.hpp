// The chunk and parent kernels written once over a vector type: `V` supplies the word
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

#include "base/blake3/constants.hpp"
#include "base/blake3/rounds.hpp"

namespace zorvin::blake3::impl {

// Compresses `blocks` consecutive blocks of each of `lanes` inputs that lie
// `stride` bytes apart, lane i starting from the key words with counter
// words low[i], high[i]; block b's flags are `every`, with `first` on the
// first block and `last` on the last. Writes input i's chaining value to
// cvs[8 * i .. 8 * i + 7]. All of an input is read before anything is
// written, so the chaining values may overwrite the inputs they come from.
template <class V>
__attribute__((always_inline)) inline void hash_in_lanes(const std::uint8_t* input,
                                                         std::size_t stride, std::size_t blocks,
                                                         typename V::Vec low, typename V::Vec high,
                                                         std::uint32_t every, std::uint32_t first,
                                                         std::uint32_t last, std::uint32_t* cvs) {
    using Vec = typename V::Vec;
    constexpr std::size_t lanes = V::lanes;
    static_assert(16 % lanes == 0);

    Vec h[8];
    for (std::size_t i = 0; i < 8; ++i) {
        h[i] = V::set1(iv[i]);
    }
    for (std::size_t block = 0; block < blocks; ++block) {
        Vec m[16];
        for (std::size_t word = 0; word < 16; word += lanes) {
            Vec rows[lanes];
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                rows[lane] = V::loadu(input + lane * stride + block * block_size + 4 * word);
            }
            V::transpose(rows);
            for (std::size_t i = 0; i < lanes; ++i) {
                m[word + i] = rows[i];
            }
        }
        const std::uint32_t flags =
            every | (block == 0 ? first : 0u) | (block == blocks - 1 ? last : 0u);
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
    // Back from word-per-vector to input-per-row.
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
        for (std::size_t word = 0; word < 8; word += lanes) {
            Vec rows[lanes];
            for (std::size_t i = 0; i < lanes; ++i) {
                rows[i] = h[word + i];
            }
            V::transpose(rows);
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                V::storeu(cvs + 8 * lane + word, rows[lane]);
            }
        }
    }
}

// `lanes` whole chunks, the first numbered `counter`.
template <class V>
__attribute__((always_inline)) inline void hash_chunks_in_lanes(const std::uint8_t* input,
                                                                std::uint64_t counter,
                                                                std::uint32_t* cvs) {
    constexpr std::size_t lanes = V::lanes;
    std::uint32_t counter_low[lanes];
    std::uint32_t counter_high[lanes];
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        counter_low[lane] = static_cast<std::uint32_t>(counter + lane);
        counter_high[lane] = static_cast<std::uint32_t>((counter + lane) >> 32);
    }
    hash_in_lanes<V>(input, chunk_size, blocks_per_chunk, V::loadu(counter_low),
                     V::loadu(counter_high), 0, chunk_start, chunk_end, cvs);
}

// `lanes` parent nodes, each a block of two chaining values.
template <class V>
__attribute__((always_inline)) inline void hash_parents_in_lanes(const std::uint8_t* input,
                                                                 std::uint32_t* cvs) {
    hash_in_lanes<V>(input, block_size, 1, V::set1(0), V::set1(0), parent, 0, 0, cvs);
}

}  // namespace zorvin::blake3::impl
