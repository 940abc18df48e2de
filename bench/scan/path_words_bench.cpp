// The path tests that run once per file node of a scan: project detection,
// migration and backup words, the protection test and the keeper's word
// tests. Files come from a real folder (ZORVIN_SCAN_ROOT, else /usr/share,
// at most 200,000 files, in the walk's order as a scan lists them), so the
// paths, names and non-ASCII share are what a disk holds.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zorvin/base/paths.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/graph/graph.hpp"
#include "zorvin/policy/policy.hpp"
#include "zorvin/scan/duplicate.hpp"
#include "zorvin/scan/project.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zorvin;

fs::path scan_root() {
    const char* root = std::getenv("ZORVIN_SCAN_ROOT");
    return root ? root : "/usr/share";
}

const std::vector<graph::FileNode>& real_nodes() {
    static const std::vector<graph::FileNode> nodes = [] {
        std::vector<graph::FileNode> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(
                 scan_root(), fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator() && out.size() < 200000; it.increment(ec)) {
            if (ec)
                break;
            if (!it->is_regular_file(ec))
                continue;
            graph::FileNode node;
            node.id = graph::new_node_id();
            node.path = it->path();
            node.size = it->file_size(ec);
            node.extension = paths::extension(node.path);
            out.push_back(std::move(node));
        }
        return out;
    }();
    return nodes;
}

bool have_nodes(benchmark::State& state) {
    if (real_nodes().empty()) {
        state.SkipWithError("no files under the folder");
        return false;
    }
    return true;
}

void finish(benchmark::State& state) {
    state.SetItemsProcessed(std::int64_t(state.iterations() * real_nodes().size()));
}

void BM_DetectProjects(benchmark::State& state) {
    if (!have_nodes(state))
        return;
    const fs::path root = scan_root();
    for (auto _ : state)
        benchmark::DoNotOptimize(project::detect_projects(real_nodes(), root, "vol"));
    finish(state);
}

void BM_DetectMigrationArtifacts(benchmark::State& state) {
    if (!have_nodes(state))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(project::detect_migration_artifacts(real_nodes()));
    finish(state);
}

void BM_IsSacredPath(benchmark::State& state) {
    if (!have_nodes(state))
        return;
    const auto rules = policy::parse_bundle(*resources::find("bundle.toml"), "bundle.toml");
    if (!rules) {
        state.SkipWithError("built-in bundle did not load");
        return;
    }
    for (auto _ : state) {
        std::size_t sacred = 0;
        for (const graph::FileNode& node : real_nodes())
            sacred += policy::is_sacred_path(node.path, rules->sacred_paths);
        benchmark::DoNotOptimize(sacred);
    }
    finish(state);
}

// The keeper's two path tests, once per node.
void BM_KeeperPathTests(benchmark::State& state) {
    if (!have_nodes(state))
        return;
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const graph::FileNode& node : real_nodes())
            hits += duplicate::is_backup_path(node.path) + duplicate::is_active_root(node.path);
        benchmark::DoNotOptimize(hits);
    }
    finish(state);
}

}  // namespace

BENCHMARK(BM_DetectProjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectMigrationArtifacts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsSacredPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeeperPathTests)->Unit(benchmark::kMillisecond);
