/*
 * Builds the processor's kernel list once and hands out views of it, or an empty view while a
 * process-wide flag forces the portable path.
 */
#include "base/blake3/chunk_kernels.hpp"

#include <atomic>
#include <vector>

namespace zorvin::blake3::impl {
namespace {

std::vector<ChunkKernel> supported_kernels() {
    std::vector<ChunkKernel> kernels;
#if defined(__x86_64__)
    // Also true only when the OS saves the wide registers, so AVX2 is usable.
    __builtin_cpu_init();
    // Separate tests, widest first, keep the narrower kernels too: with AVX2 and SSE4.1 but no
    // AVX-512F the lanes are 8, 4.
    if (__builtin_cpu_supports("avx512f")) {
        kernels.push_back({16, hash_chunks_avx512, hash_parents_avx512});
    }
    if (__builtin_cpu_supports("avx2")) {
        kernels.push_back({8, hash_chunks_avx2, hash_parents_avx2});
    }
    if (__builtin_cpu_supports("sse4.1")) {
        kernels.push_back({4, hash_chunks_sse41, hash_parents_sse41});
    }
#endif
    return kernels;
}

std::atomic<bool> portable_forced{false};

}  // namespace

std::span<const ChunkKernel> chunk_kernels() {
    // Never changed after its thread-safe initialization, so returned spans stay valid.
    static const std::vector<ChunkKernel> kernels = supported_kernels();
    if (portable_forced.load(std::memory_order_relaxed)) {
        return {};
    }
    return kernels;
}

void force_portable(bool portable) {
    // Relaxed suffices because the flag publishes no other data; spans already handed out keep
    // their kernels.
    portable_forced.store(portable, std::memory_order_relaxed);
}

}  // namespace zorvin::blake3::impl
