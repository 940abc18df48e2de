// The exact-duplicate and temporal stages alone, over the file nodes of one
// full scan of the tree named by ZORVIN_SCAN_ROOT (scanned once, before the
// first benchmark): each stage into a fresh database (TMPDIR chooses where),
// and each detector without the store, so that the store's share of a stage
// shows. Without the variable the benchmarks skip.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "bench_scan.hpp"
#include "scan/pipeline/stages.hpp"
#include "zorvin/graph/store.hpp"
#include "zorvin/scan/duplicate.hpp"
#include "zorvin/scan/scanner.hpp"
#include "zorvin/scan/temporal.hpp"

namespace {

using namespace zorvin;

// The nodes of the scan, made once; empty without a tree.
const std::vector<graph::FileNode>& scanned_nodes() {
    static const std::vector<graph::FileNode> nodes = [] {
        std::vector<graph::FileNode> made;
        const char* root = std::getenv("ZORVIN_SCAN_ROOT");
        if (root == nullptr) {
            return made;
        }
        scanner::ScanConfig config;
        config.root = root;
        config.mode = scanner::Full{};
        auto result = scanner::scan_with_controls(config, std::nullopt, {});
        if (!result) {
            return made;
        }
        made.reserve(result->files.size());
        for (auto& file : result->files) {
            made.push_back(
                scanner::scanned_to_file_node(std::move(file), graph::VolumeId{"bench"}));
        }
        return made;
    }();
    return nodes;
}

bool have_nodes(benchmark::State& state) {
    if (scanned_nodes().empty()) {
        state.SkipWithError("set ZORVIN_SCAN_ROOT to a tree to scan");
        return false;
    }
    return true;
}

// Runs `stage` into a fresh database per iteration; opening and removing the
// database are not timed.
template <class Stage>
void run_stage(benchmark::State& state, const Stage& stage) {
    if (!have_nodes(state)) {
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<bench::TempDb> dir(std::in_place);
        std::optional<store::GraphStore> store(store::GraphStore::open(dir->db()).value());
        state.ResumeTiming();
        if (!stage(*store)) {
            state.SkipWithError("the stage failed");
        }
        state.PauseTiming();
        store.reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.counters["nodes"] = static_cast<double>(scanned_nodes().size());
}

void BM_ExactDuplicatesStage(benchmark::State& state) {
    run_stage(state, [](store::GraphStore& store) {
        auto result = pipeline::stages::exact_duplicates(scanned_nodes(), store);
        return result.has_value();
    });
}

void BM_TemporalClustersStage(benchmark::State& state) {
    run_stage(state, [](store::GraphStore& store) {
        auto counts = pipeline::stages::temporal_clusters(scanned_nodes(), store);
        return counts.has_value();
    });
}

void BM_ExactDuplicatesDetector(benchmark::State& state) {
    if (!have_nodes(state)) {
        return;
    }
    for (auto _ : state) {
        auto result = duplicate::detect_exact_duplicates(scanned_nodes());
        benchmark::DoNotOptimize(result);
        state.counters["edges"] = static_cast<double>(result.edges.size());
    }
}

void BM_TemporalClustersDetector(benchmark::State& state) {
    if (!have_nodes(state)) {
        return;
    }
    for (auto _ : state) {
        auto result =
            temporal::detect_temporal_clusters(scanned_nodes(), temporal::TemporalClusterConfig{});
        benchmark::DoNotOptimize(result);
        state.counters["edges"] = static_cast<double>(result.edges.size());
    }
}

}  // namespace

BENCHMARK(BM_ExactDuplicatesStage)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_TemporalClustersStage)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ExactDuplicatesDetector)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_TemporalClustersDetector)->Unit(benchmark::kMillisecond)->MinTime(2);
