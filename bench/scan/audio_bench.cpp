// Tag reading over the audio-named files of the tree named by
// ZORVIN_SCAN_ROOT (most of a bench tree's are not audio at all), as the
// audio stage does it: on the worker pool, and on one thread for the cost of
// a file without contention. Without the variable the benchmarks skip.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "zorvin/scan/audio_tags.hpp"

namespace {

using namespace zorvin;

const std::vector<std::filesystem::path>& audio_files() {
    static const std::vector<std::filesystem::path> files = [] {
        std::vector<std::filesystem::path> out;
        const char* root = std::getenv("ZORVIN_SCAN_ROOT");
        if (root == nullptr)
            return out;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file(ec) && audio_metadata::is_supported_audio_path(it->path()))
                out.push_back(it->path());
        return out;
    }();
    return files;
}

template <bool Parallel>
void BM_ReadTags(benchmark::State& state) {
    const auto& files = audio_files();
    if (files.empty()) {
        state.SkipWithError("set ZORVIN_SCAN_ROOT to a tree with audio-named files");
        return;
    }
    std::vector<audio_metadata::AudioMetadata> got(files.size());
    for (auto _ : state) {
        if constexpr (Parallel)
            tbb::parallel_for(std::size_t{0}, files.size(),
                              [&](std::size_t i) { got[i] = audio_metadata::read_id3(files[i]); });
        else
            for (std::size_t i = 0; i < files.size(); ++i)
                got[i] = audio_metadata::read_id3(files[i]);
        benchmark::DoNotOptimize(got.data());
    }
    std::size_t with_source = 0;
    for (const auto& m : got)
        with_source += m.source != audio_metadata::AudioSource::None;
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["with_tags"] = static_cast<double>(with_source);
    state.counters["files_per_s"] = benchmark::Counter(
        static_cast<double>(files.size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ReadTags<true>)
    ->Name("BM_ReadTagsOnPool")
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_ReadTags<false>)
    ->Name("BM_ReadTagsOneThread")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
