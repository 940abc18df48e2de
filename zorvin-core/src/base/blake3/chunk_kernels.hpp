// Hashing several whole chunks side by side with SIMD: each vector lane
// holds one chunk's state, so `lanes` chunks cost about one chunk's rounds.
// Which kernels exist is decided once, at first use, from the processor's
// features (__builtin_cpu_supports: AVX-512F with 16 lanes, AVX2 with 8,
// SSE4.1 with 4). Each kernel file is compiled for its own instruction set
// (see lanes.hpp) and to nothing off x86-64; on processors (or builds)
// without them the list is empty and the hasher stays on its portable path,
// so the library runs on any x86-64 and elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zorvin::blake3::impl {

// Hashes `lanes` whole chunks laid out one after another at `input`, the
// first with chunk counter `counter`, none of them the root. Writes chunk i's
// chaining value to cvs[8 * i .. 8 * i + 7].
using ChunkKernelFn = void (*)(const std::uint8_t* input, std::uint64_t counter,
                               std::uint32_t* cvs);

// Hashes `lanes` parent nodes, each 64 bytes (its two children's chaining
// values) laid out one after another at `input`, none of them the root.
// Writes parent i's chaining value to cvs[8 * i .. 8 * i + 7]; `cvs` may be
// `input` itself.
using ParentKernelFn = void (*)(const std::uint8_t* input, std::uint32_t* cvs);

struct ChunkKernel {
    std::size_t lanes;
    ChunkKernelFn hash;
    ParentKernelFn parents;
};

inline constexpr std::size_t max_kernel_lanes = 16;

// The kernels this processor can run, widest first; empty when none can or
// when the portable path is forced.
std::span<const ChunkKernel> chunk_kernels();

// Makes every Hasher use the portable path (true) or the kernels again
// (false). Lets tests compare the two paths; not for production use.
void force_portable(bool portable);

#if defined(__x86_64__)
void hash_chunks_sse41(const std::uint8_t* input, std::uint64_t counter, std::uint32_t* cvs);
void hash_chunks_avx2(const std::uint8_t* input, std::uint64_t counter, std::uint32_t* cvs);
void hash_chunks_avx512(const std::uint8_t* input, std::uint64_t counter, std::uint32_t* cvs);
void hash_parents_sse41(const std::uint8_t* input, std::uint32_t* cvs);
void hash_parents_avx2(const std::uint8_t* input, std::uint32_t* cvs);
void hash_parents_avx512(const std::uint8_t* input, std::uint32_t* cvs);
#endif

}  // namespace zorvin::blake3::impl
