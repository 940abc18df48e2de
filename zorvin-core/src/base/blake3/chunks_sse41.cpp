// Four chunks at a time in 128-bit vectors (SSE4.1), picked at run time.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "base/blake3/chunk_kernels.hpp"
#include "base/blake3/constants.hpp"

#pragma GCC push_options
#pragma GCC target("sse4.1")

#include "base/blake3/lanes.hpp"

namespace zorvin::blake3::impl {
namespace {

// Supplies the 128-bit word operations for the shared lane templates and wraps them in two
// functions that hash four chunks or four parent nodes per call. With four words to a vector, a
// 16-word block takes four transposes to load and the chaining values take two to store. The
// struct is stateless and local to this file. The processor must support SSE4.1 before either
// function is called.
struct Sse41 {
    using Vec = __m128i;
    static constexpr std::size_t lanes = 4;

    static Vec set1(std::uint32_t w) { return _mm_set1_epi32(static_cast<int>(w)); }
    static Vec loadu(const void* p) { return _mm_loadu_si128(static_cast<const Vec*>(p)); }
    static void storeu(void* p, Vec v) { _mm_storeu_si128(static_cast<Vec*>(p), v); }
    static Vec add(Vec a, Vec b) { return _mm_add_epi32(a, b); }
    static Vec xor_(Vec a, Vec b) { return _mm_xor_si128(a, b); }
    // Rotations by whole bytes are one byte shuffle.
    static Vec rotr16(Vec v) {
        // Little-endian bytes 2, 3, 0, 1 turn 0xAABBCCDD into 0xCCDDAABB.
        return _mm_shuffle_epi8(
            v, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
    }
    static Vec rotr8(Vec v) {
        return _mm_shuffle_epi8(
            v, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
    }
    static Vec rotr12(Vec v) { return _mm_or_si128(_mm_srli_epi32(v, 12), _mm_slli_epi32(v, 20)); }
    static Vec rotr7(Vec v) { return _mm_or_si128(_mm_srli_epi32(v, 7), _mm_slli_epi32(v, 25)); }

    static void transpose(Vec* r) {
        // All four rows are read before r[0] is overwritten, which the in-place result depends on.
        const Vec ab_low = _mm_unpacklo_epi32(r[0], r[1]);
        const Vec cd_low = _mm_unpacklo_epi32(r[2], r[3]);
        const Vec ab_high = _mm_unpackhi_epi32(r[0], r[1]);
        const Vec cd_high = _mm_unpackhi_epi32(r[2], r[3]);
        // ab_low is a0 b0 a1 b1 and cd_low is c0 d0 c1 d1, so this gives column 0: a0 b0 c0 d0.
        r[0] = _mm_unpacklo_epi64(ab_low, cd_low);
        r[1] = _mm_unpackhi_epi64(ab_low, cd_low);
        r[2] = _mm_unpacklo_epi64(ab_high, cd_high);
        r[3] = _mm_unpackhi_epi64(ab_high, cd_high);
    }
};

}  // namespace

void hash_chunks_sse41(const std::uint8_t* input, std::uint64_t counter, std::uint32_t* cvs) {
    hash_chunks_in_lanes<Sse41>(input, counter, cvs);
}

void hash_parents_sse41(const std::uint8_t* input, std::uint32_t* cvs) {
    // Reads 256 bytes and writes 128; cvs may be the input buffer itself, as each block is loaded
    // before any store.
    hash_parents_in_lanes<Sse41>(input, cvs);
}

}  // namespace zorvin::blake3::impl

#pragma GCC pop_options

#endif
