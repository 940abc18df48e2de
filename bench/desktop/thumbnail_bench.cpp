// Thumbnails of a 60-member finding of 12-megapixel camera JPEGs, as Decide
// asks for them: every member at once through the shell's thumbnail service
// (a few decodes at a time, DCT-scaled), until the last picture is ready; and
// one picture alone, for comparison with the difference hash of the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "support/image_files.hpp"
#include "thumbnails.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace {

namespace fs = std::filesystem;
namespace zd = zorvin::desktop;

constexpr int kMembers = 60;

const fs::path& bench_dir() {
    static const fs::path dir = [] {
        std::string pattern = fs::temp_directory_path() / "zorvin-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        std::atexit([] { fs::remove_all(bench_dir()); });
        return fs::path(pattern);
    }();
    return dir;
}

// 60 separate files (copies of one camera-sized JPEG: each is its own file to
// the cache, so each is decoded).
const std::vector<fs::path>& members() {
    static const std::vector<fs::path> paths = [] {
        const fs::path first = bench_dir() / "photo-0.jpg";
        const auto image = zorvin::testing::grey_image(4000, 3000, [](auto x, auto y) {
            return static_cast<std::uint8_t>((x * 3 + y * 5 + (x * y) / 97) % 256);
        });
        zorvin::testing::write_jpeg(first, image, false, 90);
        std::vector<fs::path> out{first};
        for (int i = 1; i < kMembers; ++i) {
            out.push_back(bench_dir() / ("photo-" + std::to_string(i) + ".jpg"));
            fs::copy_file(first, out.back(), fs::copy_options::overwrite_existing);
        }
        return out;
    }();
    return paths;
}

void BM_ThumbnailsOfSixtyMemberFinding(benchmark::State& state) {
    zorvin::review::ReviewFinding finding;
    finding.member_paths = members();
    zd::FindingPaths shown;
    shown.add({finding});
    for (auto _ : state) {
        // A fresh service each round: nothing cached yet, as when a finding first shows.
        const zd::Thumbnails thumbnails(shown);
        std::vector<std::promise<zd::ThumbnailReply>> replies(members().size());
        for (std::size_t i = 0; i < replies.size(); ++i)
            thumbnails.serve(
                zd::thumbnail_address(members()[i].native()),
                [&reply = replies[i]](zd::ThumbnailReply r) { reply.set_value(std::move(r)); });
        for (auto& reply : replies)
            if (reply.get_future().get().outcome != zd::ThumbnailOutcome::image)
                state.SkipWithError("a thumbnail failed");
    }
    state.counters["thumbnails/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kMembers, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThumbnailsOfSixtyMemberFinding)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneThumbnailOfTwelveMegapixels(benchmark::State& state) {
    const fs::path& path = members().front();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : state)
        benchmark::DoNotOptimize(zorvin::fingerprint::image_thumbnail(path, fd));
    ::close(fd);
}
BENCHMARK(BM_OneThumbnailOfTwelveMegapixels)->Unit(benchmark::kMillisecond);

}  // namespace
