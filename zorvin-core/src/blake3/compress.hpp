// The BLAKE3 compression function and its constants. Kept inline in a header
// so the hasher's block loop compiles to straight-line code.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zorvin::blake3::impl {

inline constexpr std::size_t block_size = 64;
// A full chunk is 1024 / 64 = 16 blocks.
inline constexpr std::size_t chunk_size = 1024;

// One bit each, so they can be combined with OR into the flags word: a chunk that fits in one
// block carries chunk_start | chunk_end, which is 3.
enum Flag : std::uint32_t {
    chunk_start = 1u << 0,
    chunk_end = 1u << 1,
    parent = 1u << 2,
    root = 1u << 3,
};

// The same eight words as SHA-256's initial hash value. The first four also fill state words 8 to
// 11 in each compression.
inline constexpr std::array<std::uint32_t, 8> iv{0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                                 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

using BlockWords = std::array<std::uint32_t, 16>;

// Message word order of each of the seven rounds: round r applies the
// message permutation r times. Precomputed so no round shuffles words.
inline constexpr std::array<std::array<std::uint8_t, 16>, 7> schedule = [] {
    constexpr std::array<std::uint8_t, 16> permutation{2, 6,  3,  10, 7, 0,  4,  13,
                                                       1, 11, 12, 5,  9, 14, 15, 8};
    std::array<std::array<std::uint8_t, 16>, 7> rounds{};
    // Round 0 takes the words in their natural order.
    for (std::uint8_t i = 0; i < 16; ++i) {
        rounds[0][i] = i;
    }
    for (std::size_t r = 1; r < rounds.size(); ++r) {
        for (std::size_t i = 0; i < 16; ++i) {
            // Looks up the previous round through the permutation: rounds[1][0] is rounds[0][2] =
            // 2, and rounds[2][0] is rounds[1][2] = 3.
            rounds[r][i] = rounds[r - 1][permutation[i]];
        }
    }
    return rounds;
}();

// BLAKE3 words are little-endian, so bytes 01 02 03 04 give 0x04030201 on any host. memcpy allows
// an unaligned pointer.
inline std::uint32_t load_le32(const std::uint8_t* bytes) {
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap32(word);
    }
    return word;
}

inline void store_le32(std::uint8_t* bytes, std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap32(word);
    }
    std::memcpy(bytes, &word, sizeof word);
}

// Reads a full 64 bytes whatever the block's real length, so a short block must be padded by the
// caller.
inline BlockWords load_block(const std::uint8_t* bytes) {
    BlockWords words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = load_le32(bytes + 4 * i);
    }
    return words;
}

// Stirs two message words into four state words. Additions wrap modulo 2^32, and each step uses
// the result of the one before, so neither the order nor the rotation counts can change without
// changing the hash.
__attribute__((always_inline)) inline void mix(std::uint32_t* v, std::size_t a, std::size_t b,
                                               std::size_t c, std::size_t d, std::uint32_t x,
                                               std::uint32_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = std::rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = std::rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = std::rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = std::rotr(v[b] ^ v[c], 7);
}

// The 16-word state after the seven rounds, before the feed-forward.
__attribute__((always_inline)) inline BlockWords rounds(const std::uint32_t* cv,
                                                        const BlockWords& m, std::uint64_t counter,
                                                        std::uint32_t block_length,
                                                        std::uint32_t flags) {
    BlockWords v;
    std::copy_n(cv, 8, v.begin());
    std::copy_n(iv.begin(), 4, v.begin() + 8);
    // The 64-bit counter is split low word first: 2^32 + 5 puts 5 in word 12 and 1 in word 13.
    v[12] = static_cast<std::uint32_t>(counter);
    v[13] = static_cast<std::uint32_t>(counter >> 32);
    v[14] = block_length;
    v[15] = flags;
    // Unrolled so every message index below is a constant.
#pragma GCC unroll 7
    for (const auto& s : schedule) {
        // The first four calls mix the columns of the state seen as a 4 by 4 matrix; they touch
        // separate words.
        mix(v.data(), 0, 4, 8, 12, m[s[0]], m[s[1]]);
        mix(v.data(), 1, 5, 9, 13, m[s[2]], m[s[3]]);
        mix(v.data(), 2, 6, 10, 14, m[s[4]], m[s[5]]);
        mix(v.data(), 3, 7, 11, 15, m[s[6]], m[s[7]]);
        // The next four mix the diagonals, spreading each column's changes to the others. Over the
        // eight calls each message word is used once.
        mix(v.data(), 0, 5, 10, 15, m[s[8]], m[s[9]]);
        mix(v.data(), 1, 6, 11, 12, m[s[10]], m[s[11]]);
        mix(v.data(), 2, 7, 8, 13, m[s[12]], m[s[13]]);
        mix(v.data(), 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    return v;
}

// Compresses one block into the chaining value `cv` (8 words), in place.
__attribute__((always_inline)) inline void compress_in_place(std::uint32_t* cv, const BlockWords& m,
                                                             std::uint64_t counter,
                                                             std::uint32_t block_length,
                                                             std::uint32_t flags) {
    // The rounds work on their own copy of the state, so cv can be overwritten afterwards.
    const BlockWords v = rounds(cv, m, counter, block_length, flags);
    for (std::size_t i = 0; i < 8; ++i) {
        // Folding the two halves gives the same eight words as the first half of compress_xof.
        cv[i] = v[i] ^ v[i + 8];
    }
}

// The full 64-byte output of one compression, used for extended output.
inline BlockWords compress_xof(const std::uint32_t* cv, const BlockWords& m, std::uint64_t counter,
                               std::uint32_t block_length, std::uint32_t flags) {
    BlockWords v = rounds(cv, m, counter, block_length, flags);
    for (std::size_t i = 0; i < 8; ++i) {
        // This line has to come first: it needs the upper word as the rounds left it, before the
        // next line mixes cv into it. cv itself stays unchanged, so a caller can compress again
        // from the same input with another counter.
        v[i] ^= v[i + 8];
        v[i + 8] ^= cv[i];
    }
    return v;
}

}  // namespace zorvin::blake3::impl
