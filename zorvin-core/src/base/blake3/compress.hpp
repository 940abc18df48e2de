// The portable BLAKE3 compression function. Kept inline in a header
// so the hasher's block loop compiles to straight-line code.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/blake3/constants.hpp"
#include "base/blake3/rounds.hpp"

namespace zorvin::blake3::impl {

using BlockWords = std::array<std::uint32_t, 16>;

// One 32-bit word: the portable instance of the round function.
struct ScalarOps {
    static std::uint32_t add(std::uint32_t a, std::uint32_t b) { return a + b; }
    static std::uint32_t xor_(std::uint32_t a, std::uint32_t b) { return a ^ b; }
    static std::uint32_t rotr16(std::uint32_t w) { return std::rotr(w, 16); }
    static std::uint32_t rotr12(std::uint32_t w) { return std::rotr(w, 12); }
    static std::uint32_t rotr8(std::uint32_t w) { return std::rotr(w, 8); }
    static std::uint32_t rotr7(std::uint32_t w) { return std::rotr(w, 7); }
};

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

inline BlockWords load_block(const std::uint8_t* bytes) {
    BlockWords words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = load_le32(bytes + 4 * i);
    }
    return words;
}

// The 16-word state after the seven rounds, before the feed-forward.
__attribute__((always_inline)) inline BlockWords rounds(const std::uint32_t* cv,
                                                        const BlockWords& m, std::uint64_t counter,
                                                        std::uint32_t block_length,
                                                        std::uint32_t flags) {
    BlockWords v;
    std::copy_n(cv, 8, v.begin());
    std::copy_n(iv.begin(), 4, v.begin() + 8);
    v[12] = static_cast<std::uint32_t>(counter);
    v[13] = static_cast<std::uint32_t>(counter >> 32);
    v[14] = block_length;
    v[15] = flags;
    seven_rounds<ScalarOps>(v.data(), m.data());
    return v;
}

// Compresses one block into the chaining value `cv` (8 words), in place.
__attribute__((always_inline)) inline void compress_in_place(std::uint32_t* cv, const BlockWords& m,
                                                             std::uint64_t counter,
                                                             std::uint32_t block_length,
                                                             std::uint32_t flags) {
    const BlockWords v = rounds(cv, m, counter, block_length, flags);
    for (std::size_t i = 0; i < 8; ++i) {
        cv[i] = v[i] ^ v[i + 8];
    }
}

// The full 64-byte output of one compression, used for extended output.
inline BlockWords compress_xof(const std::uint32_t* cv, const BlockWords& m, std::uint64_t counter,
                               std::uint32_t block_length, std::uint32_t flags) {
    BlockWords v = rounds(cv, m, counter, block_length, flags);
    for (std::size_t i = 0; i < 8; ++i) {
        v[i] ^= v[i + 8];
        v[i + 8] ^= cv[i];
    }
    return v;
}

}  // namespace zorvin::blake3::impl
