// Saving a scan checkpoint: entries per second into a fresh database, and
// replacing a checkpoint of the same size (the next scan of the same root).
// Entries are shaped like a scan's (nested relative paths, a 64-digit hash)
// and come in no key order, as a parallel walk hands them over. The database
// goes to $TMPDIR, so it can be put on a real disk.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_scan.hpp"
#include "zorvin/graph/store.hpp"

namespace {

using namespace zorvin;

std::vector<store::CheckpointEntry> make_entries(std::size_t count) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::vector<store::CheckpointEntry> entries;
    entries.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t i = (n * 7919) % count;  // a fixed shuffle
        std::string hash(64, '0');
        for (std::size_t d = 0, v = i * 2654435761u; d < hash.size(); ++d, v = v * 31 + d)
            hash[d] = kHex[v % 16];
        entries.push_back({"d" + std::to_string(i % 97) + "/s" + std::to_string(i / 97 % 31) +
                               "/file_" + std::to_string(i) + ".dat",
                           std::int64_t(1'700'000'000 + i), std::uint32_t(i % 1'000'000'000),
                           i * 37, std::move(hash), i % 50 == 0});
    }
    return entries;
}

void BM_SaveCheckpoint(benchmark::State& state) {
    const auto entries = make_entries(static_cast<std::size_t>(state.range(0)));
    const bool replace = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::TempDb temp;
        auto store = store::GraphStore::open(temp.db());
        if (!store || (replace && !store->save_scan_checkpoint("/root", entries)))
            state.SkipWithError("setup failed");
        state.ResumeTiming();
        if (!store || !store->save_scan_checkpoint("/root", entries))
            state.SkipWithError("checkpoint save failed");
    }
    state.counters["entries_per_s"] =
        benchmark::Counter(static_cast<double>(entries.size()), benchmark::Counter::kIsRate);
}

// Rates are per second of wall time: the commit's wait for the disk counts.
BENCHMARK(BM_SaveCheckpoint)
    ->ArgNames({"entries", "replace"})
    ->Args({200'000, 0})
    ->Args({200'000, 1})
    ->Args({1'000'000, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
