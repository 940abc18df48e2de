// Whole-file hashing throughput and difference hashes per second on JPEGs
// generated here (a 12 MP camera-sized one and a 1 MP one).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "support/image_files.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace {

namespace fp = zorvin::fingerprint;

// A private folder for the generated files, removed at exit.
const std::filesystem::path& bench_dir() {
    static const std::filesystem::path dir = [] {
        // mkdtemp needs the six trailing X's and overwrites them in place, so the string must be
        // writable and afterwards holds the real folder name. The initialiser runs once per
        // process, so every generated file lands in the same folder.
        std::string pattern = std::filesystem::temp_directory_path() / "zorvin-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        std::atexit([] { std::filesystem::remove_all(bench_dir()); });
        return std::filesystem::path(pattern);
    }();
    return dir;
}

// The size is part of the name, so each size gets its own file: 1 << 20 gives "data-1048576". The
// fixed seed makes the bytes the same on every run, which keeps timings comparable.
std::filesystem::path file_of_size(std::size_t bytes) {
    const auto path = bench_dir() / ("data-" + std::to_string(bytes));
    // Google Benchmark may call a benchmark function several times while it settles the iteration
    // count; later calls reuse the file.
    if (!std::filesystem::exists(path)) {
        std::mt19937_64 gen(7);
        std::string content(bytes, '\0');
        for (char& c : content)
            c = static_cast<char>(gen());
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        // Closing flushes what stdio still buffers, so it must come before the path is handed out
        // for hashing.
        std::fclose(f);
    }
    return path;
}

void BM_FullBlake3(benchmark::State& state) {
    // Made before the timed loop, so generating the file does not count towards the throughput.
    const auto path = file_of_size(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(fp::full_blake3(path));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FullBlake3)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

std::filesystem::path jpeg_of(std::uint32_t width, std::uint32_t height) {
    const auto path =
        bench_dir() / ("photo-" + std::to_string(width) + "x" + std::to_string(height) + ".jpg");
    if (!std::filesystem::exists(path)) {
        // The product term bends the plain diagonal ramp, and the remainder wraps it into a grey
        // byte: x = 100, y = 50 gives 300 + 250 + 51 = 601, stored as 89.
        const auto image = zorvin::testing::grey_image(width, height, [](auto x, auto y) {
            return static_cast<std::uint8_t>((x * 3 + y * 5 + (x * y) / 97) % 256);
        });
        zorvin::testing::write_jpeg(path, image, false, 90);
    }
    return path;
}

void BM_PerceptualHashJpeg(benchmark::State& state) {
    const auto path = jpeg_of(static_cast<std::uint32_t>(state.range(0)),
                              static_cast<std::uint32_t>(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(fp::perceptual_hash_image(path));
    state.counters["fingerprints/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Width, then height: 12,000,000 and 1,080,000 pixels.
BENCHMARK(BM_PerceptualHashJpeg)
    ->Args({4000, 3000})
    ->Args({1200, 900})
    ->Unit(benchmark::kMillisecond);

// Real icons with alpha, the bulk of the images a scan of /usr/share meets.
void BM_PerceptualHashPngIcons(benchmark::State& state) {
    const std::filesystem::path dir = "/usr/share/icons/Adwaita";
    std::vector<std::filesystem::path> icons;
    std::error_code error;
    // A missing folder yields the end iterator, so the list stays empty and the benchmark skips.
    // An error part way ends the walk but keeps the icons found so far; 400 caps the set.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         !error && it != std::filesystem::recursive_directory_iterator() && icons.size() < 400;
         it.increment(error)) {
        if (it->is_regular_file() && it->path().extension() == ".png")
            icons.push_back(it->path());
    }
    if (icons.empty()) {
        state.SkipWithError("no PNG icons under /usr/share/icons/Adwaita");
        return;
    }
    // One iteration hashes the whole set, so the reported time is per set and the rate below
    // multiplies by its size: 10 iterations over 400 icons count as 4,000 fingerprints.
    for (auto _ : state)
        for (const auto& icon : icons)
            benchmark::DoNotOptimize(fp::perceptual_hash_image(icon));
    state.counters["fingerprints/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * icons.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PerceptualHashPngIcons)->Unit(benchmark::kMillisecond);

}  // namespace
