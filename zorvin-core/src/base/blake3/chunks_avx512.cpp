// Sixteen chunks at a time in 512-bit vectors (AVX-512F), picked at run time.
#if defined(__x86_64__)

// GCC 12's AVX-512 headers start unmasked operations from a deliberately
// undefined vector, which its own warning then reports as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "base/blake3/chunk_kernels.hpp"
#include "base/blake3/constants.hpp"

#pragma GCC push_options
#pragma GCC target("avx512f")

#include "base/blake3/lanes.hpp"

namespace zorvin::blake3::impl {
namespace {

struct Avx512 {
    using Vec = __m512i;
    static constexpr std::size_t lanes = 16;

    static Vec set1(std::uint32_t w) { return _mm512_set1_epi32(static_cast<int>(w)); }
    static Vec zero() { return _mm512_setzero_si512(); }
    static Vec loadu(const void* p) { return _mm512_loadu_si512(p); }
    static void storeu(void* p, Vec v) { _mm512_storeu_si512(p, v); }
    // The low eight words: one chaining value.
    static void store_low8(void* p, Vec v) {
        _mm256_storeu_si256(static_cast<__m256i*>(p), _mm512_castsi512_si256(v));
    }
    static Vec add(Vec a, Vec b) { return _mm512_add_epi32(a, b); }
    static Vec xor_(Vec a, Vec b) { return _mm512_xor_si512(a, b); }
    static Vec rotr16(Vec v) { return _mm512_ror_epi32(v, 16); }
    static Vec rotr12(Vec v) { return _mm512_ror_epi32(v, 12); }
    static Vec rotr8(Vec v) { return _mm512_ror_epi32(v, 8); }
    static Vec rotr7(Vec v) { return _mm512_ror_epi32(v, 7); }

    // 16 × 16: rows interleave by words and by word pairs into 4 × 4 blocks
    // in each 128-bit quarter; two rounds of quarter shuffles put the blocks
    // of column j = 4k + q (quarter k of block q) side by side.
    static void transpose(Vec* r) {
        Vec words[16];
        for (std::size_t i = 0; i < 16; i += 2) {
            words[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
            words[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
        }
        // blocks[4 * g + q]: column 4k + q of rows 4g .. 4g + 3, in quarter k.
        Vec blocks[16];
        for (std::size_t g = 0; g < 4; ++g) {
            const Vec* w = words + 4 * g;
            blocks[4 * g + 0] = _mm512_unpacklo_epi64(w[0], w[2]);
            blocks[4 * g + 1] = _mm512_unpackhi_epi64(w[0], w[2]);
            blocks[4 * g + 2] = _mm512_unpacklo_epi64(w[1], w[3]);
            blocks[4 * g + 3] = _mm512_unpackhi_epi64(w[1], w[3]);
        }
        for (std::size_t q = 0; q < 4; ++q) {
            // Quarters 0, 1 (low) or 2, 3 (high) of the row groups 0 and 1,
            // and of 2 and 3.
            const Vec top_low = _mm512_shuffle_i32x4(blocks[q], blocks[4 + q], 0x44);
            const Vec top_high = _mm512_shuffle_i32x4(blocks[q], blocks[4 + q], 0xEE);
            const Vec bottom_low = _mm512_shuffle_i32x4(blocks[8 + q], blocks[12 + q], 0x44);
            const Vec bottom_high = _mm512_shuffle_i32x4(blocks[8 + q], blocks[12 + q], 0xEE);
            r[q] = _mm512_shuffle_i32x4(top_low, bottom_low, 0x88);
            r[4 + q] = _mm512_shuffle_i32x4(top_low, bottom_low, 0xDD);
            r[8 + q] = _mm512_shuffle_i32x4(top_high, bottom_high, 0x88);
            r[12 + q] = _mm512_shuffle_i32x4(top_high, bottom_high, 0xDD);
        }
    }
};

}  // namespace

void hash_chunks_avx512(const std::uint8_t* input, std::uint64_t counter, std::uint32_t* cvs) {
    hash_chunks_in_lanes<Avx512>(input, counter, cvs);
}

void hash_parents_avx512(const std::uint8_t* input, std::uint32_t* cvs) {
    hash_parents_in_lanes<Avx512>(input, cvs);
}

}  // namespace zorvin::blake3::impl

#pragma GCC pop_options
#pragma GCC diagnostic pop

#endif
