// Writing and listing file nodes through a GraphStore: nodes per second both
// ways and the size of the database file. Run once with the default arguments
// (10,000 and 1,000,000 nodes); each run writes a fresh database in a
// temporary folder and removes it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_scan.hpp"
#include "zorvin/store.hpp"

namespace {

using namespace zorvin;

// Nodes shaped like a full scan's: a digest on every node, a few shared.
std::vector<graph::FileNode> make_nodes(std::size_t count) {
    std::vector<graph::FileNode> nodes;
    nodes.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        nodes.push_back(bench::photo_node(i, i % (count - count / 20)));
    return nodes;
}

using bench::TempDb;

void BM_WriteFileNodes(benchmark::State& state) {
    const auto nodes = make_nodes(static_cast<std::size_t>(state.range(0)));
    std::uintmax_t db_bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TempDb temp;
        auto store = store::GraphStore::open(temp.db());
        state.ResumeTiming();
        if (!store || !store->put_file_nodes_batch(nodes))
            state.SkipWithError("write failed");
        state.PauseTiming();
        db_bytes = std::filesystem::file_size(temp.db());
        state.ResumeTiming();
    }
    state.counters["nodes_per_s"] =
        benchmark::Counter(static_cast<double>(nodes.size()), benchmark::Counter::kIsRate);
    state.counters["db_MB"] = static_cast<double>(db_bytes) / 1e6;
}

void BM_ListFileNodes(benchmark::State& state) {
    const auto nodes = make_nodes(static_cast<std::size_t>(state.range(0)));
    TempDb temp;
    auto store = store::GraphStore::open(temp.db());
    if (!store || !store->put_file_nodes_batch(nodes)) {
        state.SkipWithError("write failed");
        return;
    }
    for (auto _ : state) {
        auto listed = store->list_file_nodes();
        if (!listed || listed->size() != nodes.size())
            state.SkipWithError("list failed");
        benchmark::DoNotOptimize(listed);
    }
    state.counters["nodes_per_s"] =
        benchmark::Counter(static_cast<double>(nodes.size()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_WriteFileNodes)->Arg(10'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ListFileNodes)->Arg(10'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
