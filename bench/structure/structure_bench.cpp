// The destination rule as the planners call it: once per file of a scan.
// Paths come from a real folder (/usr/share, skipped when absent), the rules
// from a template-sized profile; plus the glob matcher on patterns with many
// stars, where a matcher that tries every split would blow up.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zorvin/scan/census.hpp"
#include "zorvin/structure/structure_rule.hpp"

namespace {

namespace fs = std::filesystem;
using zorvin::structure_profile::StructureProfile;

const std::vector<fs::path>& real_paths() {
    // Built on the first call and kept for the process, so repeated runs of the benchmark walk the
    // disk once and measure the same list.
    static const std::vector<fs::path> paths = [] {
        std::vector<fs::path> out;
        std::error_code ec;
        // The error_code forms keep a missing folder from throwing: the iterator then equals the
        // end and the list stays empty. The size test stops the walk at 100,000 files.
        for (auto it = fs::recursive_directory_iterator(
                 "/usr/share", fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator() && out.size() < 100000; it.increment(ec)) {
            if (ec)
                break;
            // An entry whose type cannot be read counts as not regular and is left out.
            if (it->is_regular_file(ec))
                out.push_back(it->path());
        }
        return out;
    }();
    return paths;
}

StructureProfile ruled_profile() {
    StructureProfile profile = StructureProfile::media_archive_default();
    // These come on top of the default profile and mix shapes: a suffix, a prefix, a star on both
    // sides, and patterns that span folders.
    for (const char* pattern : {"*.pdf", "Docs/*.txt", "*/doc/*/copyright", "*.mp4", "IMG_*.jpg",
                                "*/locale/*/LC_MESSAGES/*.mo", "2019-*", "*backup*"})
        profile.glob_rules.push_back({pattern, "ruled"});
    profile.date_bucket_rules.push_back({"20*-*-*", "dated"});
    return profile;
}

void BM_DestinationForRealPaths(benchmark::State& state) {
    const std::vector<fs::path>& paths = real_paths();
    if (paths.empty()) {
        state.SkipWithError("/usr/share is absent");
        return;
    }
    const StructureProfile profile = ruled_profile();
    std::vector<std::string> categories;
    // Categories are worked out before the timed loop, so classifying is not measured;
    // categories[i] must stay the category of paths[i].
    categories.reserve(paths.size());
    for (const fs::path& path : paths)
        categories.push_back(zorvin::census::classify_path_for_structure(path, false));
    for (auto _ : state) {
        std::size_t routed = 0;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            // The cheaper exit comes first in order: a path already profiled never reaches the
            // rule lookup. Both calls are inside the measured time.
            if (!zorvin::structure_profile::path_already_profiled(paths[i]) &&
                zorvin::structure_profile::destination_for_path(profile, paths[i], categories[i]))
                ++routed;
        }
        // Using the count keeps the optimiser from dropping the calls whose results it sums up.
        benchmark::DoNotOptimize(routed);
    }
    // Counting every path in every pass makes the reported rate one of files, not of passes over
    // the list.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(BM_DestinationForRealPaths)->Unit(benchmark::kMillisecond);

void BM_GlobManyStars(benchmark::State& state) {
    const auto stars = static_cast<std::size_t>(state.range(0));
    std::string pattern;
    // Two stars give "*a*ab". The text holds no b, so the match has to fail, and a matcher that
    // backtracks over every split would try them all first.
    for (std::size_t i = 0; i < stars; ++i)
        pattern += "*a";
    pattern += "b";
    const std::string text(255, 'a');  // the longest file name
    for (auto _ : state)
        benchmark::DoNotOptimize(zorvin::structure_profile::simple_glob_matches(pattern, text));
}
// The patterns are 5, 17 and 65 characters long against the same text, so the three times show how
// the cost grows with the stars.
BENCHMARK(BM_GlobManyStars)->Arg(2)->Arg(8)->Arg(32);

}  // namespace
