// Review findings and the quarantine plan of a large scan: 100,000 file nodes
// with 10,000 duplicate groups (8,000 exact, 2,000 perceptual, two to five
// copies each), 1,000 backup snapshots outside the groups, and half of the
// groups already answered Delete. Both measurements read the whole scan
// database (a real SQLite file in the temporary folder; TMPDIR chooses
// where), so the time includes listing and decoding every stored row.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_scan.hpp"
#include "zorvin/graph/store.hpp"
#include "zorvin/planning/planner.hpp"
#include "zorvin/planning/review.hpp"

namespace {

using namespace zorvin;

constexpr std::size_t kFiles = 100'000;
constexpr std::size_t kGroups = 10'000;
constexpr std::size_t kBackups = 1'000;

struct Scan {
    bench::TempDb temp;
    std::unique_ptr<store::GraphStore> store;

    Scan() {
        store = std::make_unique<store::GraphStore>(
            std::move(store::GraphStore::open(temp.db()).value()));

        std::vector<graph::FileNode> nodes;
        nodes.reserve(kFiles);
        for (std::size_t i = 0; i < kFiles; ++i)
            nodes.push_back(bench::photo_node(i, i));

        std::vector<graph::ClusterNode> clusters;
        std::size_t next = 0;
        for (std::size_t g = 0; g < kGroups; ++g) {
            const std::size_t copies = 2 + g % 4;
            std::vector<graph::NodeId> members;
            for (std::size_t c = 0; c < copies; ++c)
                members.push_back(nodes[next++].id);
            const auto type = g % 5 == 4 ? graph::ClusterType::PerceptualDuplicate
                                         : graph::ClusterType::ExactDuplicate;
            graph::ClusterNode cluster =
                graph::make_cluster(type, members, 0.95, "identical content");
            cluster.canonical = members.front();
            clusters.push_back(std::move(cluster));
        }
        for (std::size_t b = 0; b < kBackups; ++b) {
            assessment::NodeAssessment assessed;
            assessed.classification = classifier::Classification::BackupSnapshot;
            assessed.classification_confidence = 0.7;
            assessed.rationale = "backup folder name";
            nodes[next++].assessment = assessed;
        }
        if (!store->put_file_nodes_batch(nodes) || !store->put_clusters_batch(clusters))
            std::abort();

        // Half of the groups answered Delete.
        const auto findings = review::build_review_findings(*store, "vnx.zorvin.base.v1").value();
        std::size_t answered = 0;
        for (const review::ReviewFinding& f : findings) {
            if (f.item.id.starts_with("file:") || answered++ % 2 != 0)
                continue;
            if (!review::record_decision(*store, f, review::Decision::Delete, std::nullopt))
                std::abort();
        }
    }
    // The store lets go of the database before its folder is removed.
    ~Scan() { store.reset(); }
};

Scan& scan() {
    static Scan s;
    return s;
}

void BM_BuildReviewFindings(benchmark::State& state) {
    store::GraphStore& store = *scan().store;
    std::size_t count = 0;
    for (auto _ : state) {
        auto findings = review::build_review_findings(store, "vnx.zorvin.base.v1");
        if (!findings)
            state.SkipWithError("findings failed");
        else
            count = findings->size();
    }
    state.counters["findings"] = static_cast<double>(count);
}

void BM_QuarantinePlan(benchmark::State& state) {
    store::GraphStore& store = *scan().store;
    std::size_t actions = 0;
    for (auto _ : state) {
        auto made = planner::generate_plan(store, "/home/user/.quillmoor-quarantine");
        if (!made)
            state.SkipWithError("plan failed");
        else
            actions = made->actions.size();
    }
    state.counters["actions"] = static_cast<double>(actions);
}

// The parts: reading the three tables, the findings from tables in memory,
// and sealing the plan made above.
void BM_ReadReviewTables(benchmark::State& state) {
    store::GraphStore& store = *scan().store;
    for (auto _ : state) {
        if (!review::read_review_tables(store))
            state.SkipWithError("listing failed");
    }
}

void BM_FindingsFromTables(benchmark::State& state) {
    const review::ReviewTables tables = review::read_review_tables(*scan().store).value();
    for (auto _ : state) {
        auto findings = review::findings_from_tables(tables, "vnx.zorvin.base.v1", {});
        benchmark::DoNotOptimize(findings);
    }
}

void BM_SealQuarantinePlan(benchmark::State& state) {
    const plan::ActionPlan made =
        planner::generate_plan(*scan().store, "/home/user/.quillmoor-quarantine").value();
    for (auto _ : state) {
        // Copying the plan (its paths above all) costs about as much as
        // sealing it; only the sealing is timed.
        state.PauseTiming();
        plan::ActionPlan copy = made;
        state.ResumeTiming();
        if (!copy.seal_checksum())
            state.SkipWithError("sealing failed");
    }
}

BENCHMARK(BM_ReadReviewTables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindingsFromTables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealQuarantinePlan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildReviewFindings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuarantinePlan)->Unit(benchmark::kMillisecond);

}  // namespace
