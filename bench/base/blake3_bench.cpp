// Throughput of our BLAKE3 (with its SIMD kernels where the processor has
// them) on a buffer far larger than the caches, in one call and in the 64 KiB
// reads with which files are hashed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "zorvin/base/blake3.hpp"

namespace {

constexpr std::size_t buffer_size = std::size_t{256} << 20;
constexpr std::size_t file_read_size = 65536;

const std::vector<std::uint8_t>& buffer() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(buffer_size);
        std::uint32_t x = 2463534242u;  // xorshift: cheap, not compressible-looking
        for (auto& byte : b) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            byte = static_cast<std::uint8_t>(x);
        }
        return b;
    }();
    return bytes;
}

void BM_Blake3OneShot256MiB(benchmark::State& state) {
    const auto& bytes = buffer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(zorvin::blake3::hash(bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Blake3OneShot256MiB)->Unit(benchmark::kMillisecond);

// Inputs the size of most files on a disk (up to a few tens of KiB): a
// file's last chunk, and every chunk of one under four chunks, goes through
// the single-block compression, as do the parents the kernels leave.
void BM_Blake3SmallInputs(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::span<const std::uint8_t> input(buffer().data(), size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(zorvin::blake3::hash(input));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Blake3SmallInputs)->Arg(64)->Arg(1024)->Arg(3000)->Arg(4096)->Arg(16384)->Arg(65536);

void BM_Blake3Streaming64KiB256MiB(benchmark::State& state) {
    const std::span<const std::uint8_t> bytes = buffer();
    for (auto _ : state) {
        zorvin::blake3::Hasher hasher;
        for (std::size_t at = 0; at < bytes.size(); at += file_read_size) {
            hasher.update(bytes.subspan(at, file_read_size));
        }
        benchmark::DoNotOptimize(hasher.finalize());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Blake3Streaming64KiB256MiB)->Unit(benchmark::kMillisecond);

}  // namespace
