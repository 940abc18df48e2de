// Whole scans of a tree named by ZORVIN_SCAN_ROOT: a metadata scan, a full
// scan followed by exact-duplicate detection (what a duplicate finder does),
// and the whole pipeline (full mode, profile full) into a fresh database. scan_vs_dupe_finders.sh
// builds the tree and times these next to jdupes, rmlint and find. Without the variable the
// benchmarks skip.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "zorvin/scan/duplicate.hpp"
#include "zorvin/scan/pipeline.hpp"
#include "zorvin/scan/scanner.hpp"

namespace {

using namespace zorvin;

std::optional<scanner::ScanResult> scan(scanner::ScanMode mode) {
    scanner::ScanConfig config;
    config.root = std::getenv("ZORVIN_SCAN_ROOT");
    config.mode = mode;
    return scanner::scan_with_controls(config, std::nullopt, {});
}

bool have_root(benchmark::State& state) {
    if (std::getenv("ZORVIN_SCAN_ROOT") == nullptr) {
        state.SkipWithError("set ZORVIN_SCAN_ROOT to a tree to scan");
        return false;
    }
    return true;
}

void BM_MetadataScan(benchmark::State& state) {
    if (!have_root(state)) {
        return;
    }
    for (auto _ : state) {
        auto result = scan(scanner::MetadataOnly{});
        benchmark::DoNotOptimize(result);
        state.counters["files"] = static_cast<double>(result->file_count);
    }
}

void BM_FullScanWithExactDuplicates(benchmark::State& state) {
    if (!have_root(state)) {
        return;
    }
    for (auto _ : state) {
        auto result = scan(scanner::Full{});
        std::vector<graph::FileNode> nodes;
        nodes.reserve(result->files.size());
        for (const auto& file : result->files) {
            nodes.push_back(scanner::scanned_to_file_node(file, "bench"));
        }
        auto duplicates = duplicate::detect_exact_duplicates(nodes);
        benchmark::DoNotOptimize(duplicates);
        state.counters["groups"] = static_cast<double>(duplicates.groups);
    }
}

void BM_FullPipeline(benchmark::State& state) {
    if (!have_root(state)) {
        return;
    }
    for (auto _ : state) {
        std::filesystem::path db = std::filesystem::temp_directory_path() /
                                   ("zorvin-bench-" + std::to_string(::getpid()) + ".db");
        std::filesystem::remove(db);
        {  // the store closes before its files are removed
            auto store = store::GraphStore::open(db);
            if (!store) {
                state.SkipWithError(store.error().message().c_str());
                return;
            }
            scanner::ScanConfig config;
            config.root = std::getenv("ZORVIN_SCAN_ROOT");
            config.mode = scanner::Full{};
            auto result = pipeline::scan_into_store(config, *store, {}, {});
            if (!result) {
                state.SkipWithError(result.error().message().c_str());
            } else {
                state.counters["clusters"] = static_cast<double>(result->total_clusters);
            }
        }
        std::filesystem::remove(db);
        std::filesystem::remove(db.string() + ".zorvin.lock");
    }
}

}  // namespace

BENCHMARK(BM_FullPipeline)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MetadataScan)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FullScanWithExactDuplicates)->Unit(benchmark::kMillisecond)->Iterations(1);
