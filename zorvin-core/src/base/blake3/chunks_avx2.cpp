// Eight chunks at a time in 256-bit vectors (AVX2), picked at run time.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "base/blake3/chunk_kernels.hpp"
#include "base/blake3/constants.hpp"

#pragma GCC push_options
#pragma GCC target("avx2")

#include "base/blake3/lanes.hpp"

namespace zorvin::blake3::impl {
namespace {

// Supplies the 256-bit word operations that the shared lane templates need, and wraps those
// templates in two functions that hash eight chunks or eight parent nodes per call. The templates
// load message words, transpose them, run the rounds through add, xor_ and the rotations, then
// transpose the chaining values back. The struct holds no state, and the unnamed namespace keeps
// its instantiations local. The processor must support AVX2 before either function is called.
struct Avx2 {
    using Vec = __m256i;
    static constexpr std::size_t lanes = 8;

    static Vec set1(std::uint32_t w) { return _mm256_set1_epi32(static_cast<int>(w)); }
    static Vec loadu(const void* p) { return _mm256_loadu_si256(static_cast<const Vec*>(p)); }
    static void storeu(void* p, Vec v) { _mm256_storeu_si256(static_cast<Vec*>(p), v); }
    static Vec add(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
    static Vec xor_(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
    // Rotations by whole bytes are one byte shuffle (within each 128-bit half).
    static Vec rotr16(Vec v) {
        return _mm256_shuffle_epi8(
            v, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6,
                                7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
    }
    static Vec rotr8(Vec v) {
        return _mm256_shuffle_epi8(
            v, _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3, 0, 5,
                                6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
    }
    static Vec rotr12(Vec v) {
        // AVX2 has no 32-bit rotate; the shifts by 12 and 20 leave disjoint bits, so OR joins
        // them.
        return _mm256_or_si256(_mm256_srli_epi32(v, 12), _mm256_slli_epi32(v, 20));
    }
    static Vec rotr7(Vec v) {
        return _mm256_or_si256(_mm256_srli_epi32(v, 7), _mm256_slli_epi32(v, 25));
    }

    // 8 × 8: pairs of rows interleave by words, then by word pairs, giving
    // 4 × 4 blocks in each 128-bit half; swapping halves finishes the job.
    static void transpose(Vec* r) {
        Vec words[8];
        for (std::size_t i = 0; i < 8; i += 2) {
            // With rows a and b this gives a0 b0 a1 b1 | a4 b4 a5 b5, as unpacking never crosses
            // the 128-bit halves.
            words[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
            words[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
        }
        Vec pairs[8];
        for (std::size_t i = 0; i < 8; i += 4) {
            // pairs[0] is a0 b0 c0 d0 | a4 b4 c4 d4: columns 0 and 4 of the first four rows.
            pairs[i] = _mm256_unpacklo_epi64(words[i], words[i + 2]);
            pairs[i + 1] = _mm256_unpackhi_epi64(words[i], words[i + 2]);
            pairs[i + 2] = _mm256_unpacklo_epi64(words[i + 1], words[i + 3]);
            pairs[i + 3] = _mm256_unpackhi_epi64(words[i + 1], words[i + 3]);
        }
        for (std::size_t i = 0; i < 4; ++i) {
            // 0x20 joins the two low halves (column i), 0x31 the two high halves (column i + 4).
            r[i] = _mm256_permute2x128_si256(pairs[i], pairs[i + 4], 0x20);
            r[i + 4] = _mm256_permute2x128_si256(pairs[i], pairs[i + 4], 0x31);
        }
    }
};

}  // namespace

void hash_chunks_avx2(const std::uint8_t* input, std::uint64_t counter, std::uint32_t* cvs) {
    // Reads 8 KiB and writes 64 words, eight per chunk in input order.
    hash_chunks_in_lanes<Avx2>(input, counter, cvs);
}

void hash_parents_avx2(const std::uint8_t* input, std::uint32_t* cvs) {
    hash_parents_in_lanes<Avx2>(input, cvs);
}

}  // namespace zorvin::blake3::impl

#pragma GCC pop_options

#endif
