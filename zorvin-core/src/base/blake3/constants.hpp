// BLAKE3 constants, shared by the portable compression function and the
// vector kernels. Data only: nothing here is compiled as code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zorvin::blake3::impl {

inline constexpr std::size_t block_size = 64;
inline constexpr std::size_t chunk_size = 1024;
inline constexpr std::size_t blocks_per_chunk = chunk_size / block_size;

enum Flag : std::uint32_t {
    chunk_start = 1u << 0,
    chunk_end = 1u << 1,
    parent = 1u << 2,
    root = 1u << 3,
};

inline constexpr std::array<std::uint32_t, 8> iv{0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                                 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Message word order of each of the seven rounds: round r applies the
// message permutation r times. Precomputed so no round shuffles words.
inline constexpr std::array<std::array<std::uint8_t, 16>, 7> schedule = [] {
    constexpr std::array<std::uint8_t, 16> permutation{2, 6,  3,  10, 7, 0,  4,  13,
                                                       1, 11, 12, 5,  9, 14, 15, 8};
    std::array<std::array<std::uint8_t, 16>, 7> rounds{};
    for (std::uint8_t i = 0; i < 16; ++i) {
        rounds[0][i] = i;
    }
    for (std::size_t r = 1; r < rounds.size(); ++r) {
        for (std::size_t i = 0; i < 16; ++i) {
            rounds[r][i] = rounds[r - 1][permutation[i]];
        }
    }
    return rounds;
}();

}  // namespace zorvin::blake3::impl
