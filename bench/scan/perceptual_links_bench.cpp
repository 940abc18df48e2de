// The perceptual detector alone on synthetic images: fingerprints and looks
// made up, no files read (every node carries its dimensions). Two sets:
//   Random/n       n random fingerprints, a tenth of them near copies (1 to
//                  3 bits off) of another, as photos give;
//   NearBlank/n    n near-blank icons: fingerprints of a few set bits,
//                  looks that share one cosine hash, colours of all kinds,
//                  as a folder of small symbols gives.
// The figure to watch is how the time grows from 100,000 to 1,000,000.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "zorvin/scan/duplicate.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace {

using namespace zorvin;

struct Synthetic {
    std::vector<graph::FileNode> nodes;
    std::vector<fingerprint::IndexedLook> looks;
};

// What a build's look holds beyond the cosine hash, aspect and mean colour
// (a build of before the view hash and colour layout has only those).
template <class Look>
void set_compared(Look& look, std::uint64_t fingerprint) {
    if constexpr (requires { look.view_hash; }) {
        look.view_hash = fingerprint;
        look.colourfulness = std::hypot(look.chroma_blue, look.chroma_red);
        look.strongest_colour = look.colourfulness;
        for (std::size_t i = 0; i < look.chroma_layout.size(); ++i)
            look.chroma_layout[i] =
                static_cast<std::int8_t>(i % 2 == 0 ? look.chroma_blue : look.chroma_red);
    }
}

Synthetic synthetic(std::size_t n, bool near_blank) {
    std::mt19937_64 rng(n + (near_blank ? 1 : 0));
    Synthetic out;
    out.nodes.reserve(n);
    out.looks.reserve(n);
    std::vector<std::uint64_t> fingerprints;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t f = 0;
        std::uint64_t cosine = near_blank ? 0x8000'0000'0000'0001ULL : rng();
        if (near_blank) {
            for (int bits = 1 + int(rng() % 4); bits > 0; --bits)
                f |= std::uint64_t{1} << (rng() % 64);
        } else if (!fingerprints.empty() && rng() % 10 == 0) {
            const std::size_t original = rng() % fingerprints.size();
            f = fingerprints[original];
            for (int bits = 1 + int(rng() % 3); bits > 0; --bits)
                f ^= std::uint64_t{1} << (rng() % 64);
            cosine = out.looks[original].look.cosine_hash ^ (std::uint64_t{1} << (rng() % 64));
        } else {
            f = rng();
        }
        fingerprints.push_back(f);
        graph::FileNode node;
        node.id = graph::NodeId{"n" + std::to_string(i)};
        node.path = "/images/" + std::to_string(i) + ".png";
        node.size = 1000 + rng() % 100000;
        node.perceptual_hash = fingerprint::format_perceptual_hash(f);
        node.media_metadata = graph::MediaMeta{640, 480, {}, {}, {}};
        out.nodes.push_back(std::move(node));
        fingerprint::ImageLook look;
        look.cosine_hash = cosine;
        look.aspect = 4.0f / 3.0f;
        look.chroma_blue = near_blank ? float(int(rng() % 120) - 60) : 0.0f;
        look.chroma_red = near_blank ? float(int(rng() % 120) - 60) : 0.0f;
        set_compared(look, f);
        out.looks.push_back({i, look});
    }
    return out;
}

void run(benchmark::State& state, bool near_blank) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Synthetic set = synthetic(n, near_blank);
    std::uint64_t groups = 0;
    for (auto _ : state) {
        auto result = duplicate::detect_perceptual_duplicates(
            set.nodes, 0.95, set.looks, [](const auto&) { return std::nullopt; });
        groups = result.groups;
        benchmark::DoNotOptimize(result);
    }
    state.counters["groups"] = double(groups);
    state.counters["us_per_image"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PerceptualRandom(benchmark::State& state) {
    run(state, false);
}
void BM_PerceptualNearBlank(benchmark::State& state) {
    run(state, true);
}

BENCHMARK(BM_PerceptualRandom)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_PerceptualNearBlank)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
