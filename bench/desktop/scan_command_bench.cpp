// The scan command's cost over the pipeline alone, on the tree named by
// ZORVIN_SCAN_ROOT: the whole pipeline (full mode, profile full) into a fresh
// database, against the scan worker doing the same scan and writing its
// summary, statistics, validated report JSON and report page under staged
// names and promoting them. Without the variable the benchmarks skip.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "commands/runtime_assets.hpp"
#include "commands/scan_worker.hpp"
#include "zorvin/graph/store.hpp"
#include "zorvin/scan/pipeline.hpp"

namespace {

using namespace zorvin;
namespace fs = std::filesystem;

const char* scan_root() {
    return std::getenv("ZORVIN_SCAN_ROOT");
}

fs::path fresh_out_dir() {
    std::string pattern = (fs::temp_directory_path() / "zorvin-scan-bench-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

void BM_PipelineAlone(benchmark::State& state) {
    if (scan_root() == nullptr) {
        state.SkipWithError("set ZORVIN_SCAN_ROOT to a tree to scan");
        return;
    }
    const auto bundle = desktop::commands::load_runtime_bundle();
    for (auto _ : state) {
        const fs::path out = fresh_out_dir();
        scanner::ScanConfig config;
        config.root = fs::canonical(scan_root());
        config.volume_id = desktop::commands::path_scoped_volume_id(config.root);
        config.sacred_paths = bundle->sacred_paths;
        config.mode = scanner::Full{};
        {
            auto store = store::GraphStore::open(out / "graph.db");
            auto result = pipeline::scan_into_store(config, *store,
                                                    pipeline::options_from_bundle(*bundle), {});
            benchmark::DoNotOptimize(result);
        }  // closed, as the worker closes it
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
}

void BM_ScanCommand(benchmark::State& state) {
    if (scan_root() == nullptr) {
        state.SkipWithError("set ZORVIN_SCAN_ROOT to a tree to scan");
        return;
    }
    for (auto _ : state) {
        const fs::path out = fresh_out_dir();
        desktop::commands::ScanRequest request;
        request.target_root = scan_root();
        request.db_path = out / "graph.db";
        request.summary_path = out / "summary.md";
        request.stats_path = out / "stats.json";
        request.report_json_path = out / "report.json";
        request.report_html_path = out / "report.html";
        request.mode = "full";
        auto completed = desktop::commands::run_scan(request, {}, "bench");
        if (!completed)
            state.SkipWithError(completed.error().message().c_str());
        benchmark::DoNotOptimize(completed);
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_PipelineAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanCommand)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
