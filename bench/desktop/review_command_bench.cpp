// Answering through the command layer at scale: a scan database of N exact
// duplicate pairs (a photo library and its copy under /home/user/backup), so
// N open findings, as the Decide screen meets it. Measured: one
// `record_decision` (each iteration answers the next open finding Delete),
// one `get_findings` of the whole queue, and one bulk answer by folder of
// every pair (`record_bulk_decision`). The database is a real SQLite file
// in the temporary folder (TMPDIR chooses where).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_scan.hpp"
#include "commands/review_commands.hpp"
#include "zorvin/graph/store.hpp"

namespace {

using namespace zorvin;
using desktop::commands::DecisionRequest;

// A scan of `pairs` duplicate pairs, no finding answered yet.
struct PairScan {
    bench::TempDb temp;
    std::vector<std::string> review_ids;  // in the queue's order
    std::size_t answered = 0;

    explicit PairScan(std::size_t pairs) {
        auto store = store::GraphStore::open(temp.db()).value();
        std::vector<graph::FileNode> nodes;
        std::vector<graph::ClusterNode> clusters;
        nodes.reserve(2 * pairs);
        for (std::size_t i = 0; i < pairs; ++i) {
            graph::FileNode original = bench::photo_node(i, i);
            graph::FileNode copy = bench::photo_node(i, i);
            copy.path = "/home/user/backup/" + copy.relative_path;
            graph::ClusterNode cluster = graph::make_cluster(
                graph::ClusterType::ExactDuplicate, {original.id, copy.id}, 1.0, "same content");
            cluster.canonical = original.id;
            nodes.push_back(std::move(original));
            nodes.push_back(std::move(copy));
            clusters.push_back(std::move(cluster));
        }
        if (!store.put_file_nodes_batch(nodes) || !store.put_clusters_batch(clusters))
            std::abort();
    }

    // The queue's review ids, read once (outside the timing).
    void read_ids() {
        auto response = desktop::commands::findings_response_for(temp.db());
        if (!response)
            std::abort();
        for (const auto& finding : response->findings)
            review_ids.push_back(finding.item.id);
    }
};

PairScan& scan_of(std::size_t pairs) {
    static std::map<std::size_t, std::unique_ptr<PairScan>> scans;
    auto& scan = scans[pairs];
    if (!scan) {
        scan = std::make_unique<PairScan>(pairs);
        scan->read_ids();
    }
    return *scan;
}

void BM_RecordDecision(benchmark::State& state) {
    PairScan& scan = scan_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        if (scan.answered == scan.review_ids.size()) {
            state.SkipWithError("every finding answered");
            break;
        }
        const DecisionRequest request{scan.temp.db(), scan.review_ids[scan.answered++], "delete"};
        auto reply = desktop::commands::record_review_decision(request);
        if (!reply) {
            state.SkipWithError(reply.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}

void BM_GetFindings(benchmark::State& state) {
    PairScan& scan = scan_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto response = desktop::commands::findings_response_for(scan.temp.db());
        if (!response) {
            state.SkipWithError(response.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(response);
    }
}

// Every pair answered at once by folder, on a fresh scan whose queue was
// already read once (as Decide reads it before B is pressed).
void BM_RecordBulkDecision(benchmark::State& state) {
    const desktop::commands::BulkDecisionRequest request_shape{
        {}, std::filesystem::path("/home/user/backup"), std::nullopt};
    for (auto _ : state) {
        state.PauseTiming();
        PairScan scan(static_cast<std::size_t>(state.range(0)));
        if (!desktop::commands::review_queue_head({scan.temp.db(), 1})) {
            state.SkipWithError("queue not built");
            break;
        }
        auto request = request_shape;
        request.db_path = scan.temp.db();
        state.ResumeTiming();
        auto reply = desktop::commands::record_bulk_decision(request);
        if (!reply || reply->findings != static_cast<std::uint64_t>(state.range(0))) {
            state.SkipWithError("bulk answer failed");
            break;
        }
    }
}

}  // namespace

BENCHMARK(BM_RecordBulkDecision)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordDecision)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetFindings)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
