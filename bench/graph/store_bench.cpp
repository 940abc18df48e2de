// Writing and listing file nodes through a GraphStore: nodes per second both
// ways and the size of the database file, and edges per second into a store
// that holds the nodes, in random order and in key order. Run once with the default arguments
// (10,000 and 1,000,000 nodes and edges); each run writes a fresh database in a temporary folder
// ($TMPDIR, so it can be put on a real disk) and removes it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_scan.hpp"
#include "zorvin/graph/store.hpp"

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

// What an open store's database holds on disk: the file and its log.
std::uintmax_t stored_bytes(const std::filesystem::path& db) {
    std::error_code ignored;
    const std::uintmax_t log = std::filesystem::file_size(db.string() + "-wal", ignored);
    return std::filesystem::file_size(db) + (log == static_cast<std::uintmax_t>(-1) ? 0 : log);
}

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
        db_bytes = stored_bytes(temp.db());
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

// Edges shaped like a duplicate cluster's: each member to its keeper.
std::vector<graph::Edge> make_edges(std::size_t count) {
    std::vector<graph::Edge> edges;
    edges.reserve(count);
    graph::NodeId keeper = graph::new_node_id();
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 50 == 0)
            keeper = graph::new_node_id();
        edges.push_back(graph::make_edge(graph::new_node_id(), keeper,
                                         graph::EdgeType::ExactDuplicateOf, 1.0,
                                         {"blake3:" + blake3::hex_digest(std::to_string(i / 50))}));
    }
    return edges;
}

// Writes `edges` into a store that already holds the file nodes, as in a
// scan; edges_MB is what the edges added to the database file.
void write_edges_after_nodes(benchmark::State& state, const std::vector<graph::Edge>& edges) {
    const auto nodes = make_nodes(static_cast<std::size_t>(state.range(0)));
    double edge_bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TempDb temp;
        auto store = store::GraphStore::open(temp.db());
        if (!store || !store->put_file_nodes_batch(nodes))
            state.SkipWithError("node write failed");
        const auto nodes_only = stored_bytes(temp.db());
        state.ResumeTiming();
        if (!store || !store->put_edges_batch(edges))
            state.SkipWithError("edge write failed");
        state.PauseTiming();
        edge_bytes = static_cast<double>(stored_bytes(temp.db()) - nodes_only);
        state.ResumeTiming();
    }
    state.counters["edges_per_s"] =
        benchmark::Counter(static_cast<double>(edges.size()), benchmark::Counter::kIsRate);
    state.counters["edges_MB"] = edge_bytes / 1e6;
}

void BM_WriteEdges(benchmark::State& state) {
    write_edges_after_nodes(state, make_edges(static_cast<std::size_t>(state.range(1))));
}

// The same edges sorted by their key across the whole batch, as the
// temporal stage writes its chain edges: each chunk then lands on
// neighbouring pages of the edges' key index.
void BM_WriteEdgesInKeyOrder(benchmark::State& state) {
    auto edges = make_edges(static_cast<std::size_t>(state.range(1)));
    std::ranges::sort(edges, {}, [](const graph::Edge& e) {
        return e.source.value + ":" + e.target.value + ":" +
               std::string(graph::key_name(e.edge_type));
    });
    write_edges_after_nodes(state, edges);
}

// Rates are per second of wall time: a commit's wait for the disk counts.
BENCHMARK(BM_WriteFileNodes)
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_ListFileNodes)->Arg(10'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WriteEdges)
    ->Args({10'000, 100'000})
    ->Args({1'000'000, 1'000'000})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_WriteEdgesInKeyOrder)
    ->Args({1'000'000, 1'000'000})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
