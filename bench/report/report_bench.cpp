// The scan report of a 100,000-file scan: generating it from the store,
// checking its text against the built-in schema, and rendering its page.
//
// With ZORVIN_SCAN_ROOT set, the store comes from a real pipeline run over
// that tree (full mode, profile full; bench/scan_vs_dupe_finders.sh builds a
// 100,000-file tree) and the pipeline's time is reported beside the report's;
// without it, from 100,000 generated file nodes shaped like a real disk:
// folders of a hundred files, a fifth of them exact copies, audio-named
// files whose tags nothing resolved, a few protected files and projects.
//
// Memory: every allocation of the process is counted, so "peak_extra_B_per_file"
// is the peak of the generation beyond the peak of the three node listings
// alone (which it must make once), per file node; "listing_ms" is the time of
// those listings, part of the generation's time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "allocation_count.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/report/report.hpp"
#include "zorvin/scan/pipeline.hpp"

namespace {

using namespace zorvin;
using zorvin::bench::live_bytes;
using zorvin::bench::peak_bytes;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFiles = 100'000;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void fill_generated(store::GraphStore& store) {
    std::vector<graph::FileNode> files;
    std::vector<graph::ClusterNode> clusters;
    std::vector<graph::DirectoryNode> dirs;
    files.reserve(kFiles);
    for (std::size_t i = 0; i < kFiles; ++i) {
        graph::FileNode f;
        f.id = {"file-" + std::to_string(i * 2654435761U % 1'000'003)};
        const std::string folder =
            "/home/user/d" + std::to_string(i % 1000) + "/s" + std::to_string(i / 1000 % 10);
        const bool audio = i % 50 == 0;
        f.path = folder + "/file " + std::to_string(i) + (audio ? ".mp3" : ".dat");
        f.size = 1 + i % 4096;
        f.mime_type = "application/octet-stream";
        if (audio)
            f.audio_metadata = audio_metadata::AudioMetadata{};
        if (i % 997 == 0) {
            f.is_sacred = true;
            f.sacred_provenance = assessment::SacredProvenance{
                {assessment::SacredReason::DirectPatternMatch}, "**/s3/**", std::nullopt};
        }
        files.push_back(std::move(f));
    }
    // A fifth of the files are copies: pairs of the same size in two folders.
    for (std::size_t i = 0; i + 1 < kFiles / 5; i += 2) {
        graph::ClusterNode c;
        c.id = {"cluster-" + std::to_string(i)};
        c.cluster_type = graph::ClusterType::ExactDuplicate;
        c.members = {files[i].id, files[i + 1].id};
        c.canonical = files[i].id;
        clusters.push_back(std::move(c));
    }
    for (std::size_t d = 0; d < 1000; ++d) {
        graph::DirectoryNode dir;
        dir.id = {"dir-" + std::to_string(d)};
        dir.path = "/home/user/d" + std::to_string(d);
        dir.file_count = 100;
        dir.total_size = 204'800;
        if (d % 100 == 0) {
            dir.dominant_type = "rs";
            dir.structure_signals = {"Cargo.toml"};
            assessment::NodeAssessment a;
            a.classification = classifier::Classification::ActiveProject;
            a.classification_confidence = 0.9;
            dir.assessment = a;
        }
        dirs.push_back(std::move(dir));
    }
    (void)store.put_file_nodes_batch(files);
    (void)store.put_clusters_batch(clusters);
    (void)store.put_dir_nodes_batch(dirs);
}

// One store for every benchmark, filled once.
struct Scan {
    std::filesystem::path db;
    std::optional<store::GraphStore> store;
    pipeline::PipelineResult result;
    std::filesystem::path root = "/home/user";
    double pipeline_ms = 0;
    std::string text;  // the generated report

    Scan() {
        db = std::filesystem::temp_directory_path() /
             ("zorvin-report-bench-" + std::to_string(::getpid()) + ".db");
        store.emplace(std::move(*store::GraphStore::open(db)));
        result.stats.scan_mode = "full";
        result.stats.stage_profile = "full";
        if (const char* tree = std::getenv("ZORVIN_SCAN_ROOT")) {
            root = tree;
            scanner::ScanConfig config;
            config.root = root;
            config.mode = scanner::Full{};
            const auto start = Clock::now();
            auto run = pipeline::scan_into_store(config, *store, {}, {});
            pipeline_ms = ms_since(start);
            if (run)
                result = std::move(*run);
        } else {
            fill_generated(*store);
            result.stats.file_count = kFiles;
        }
        text = report::generate_report_json_with_elapsed(result, *store, root, 1000).value_or("");
    }
    ~Scan() {
        store.reset();
        std::filesystem::remove(db);
        std::filesystem::remove(db.string() + ".zorvin.lock");
    }
};

Scan& scan() {
    static Scan s;
    return s;
}

void BM_GenerateReport(benchmark::State& state) {
    Scan& s = scan();
    // What the listings alone take at their peak, and how long: generation
    // must list every node once.
    std::int64_t listing_bytes = 0;
    double listing_ms = 0;
    {
        const std::int64_t base = live_bytes.load();
        peak_bytes.store(base);
        const auto start = Clock::now();
        auto files = s.store->list_file_nodes();
        auto dirs = s.store->list_dir_nodes();
        auto clusters = s.store->list_clusters();
        listing_ms = ms_since(start);
        listing_bytes = peak_bytes.load() - base;
    }
    for (auto _ : state) {
        const std::int64_t base = live_bytes.load();
        peak_bytes.store(base);
        auto text = report::generate_report_json_with_elapsed(s.result, *s.store, s.root, 1000);
        benchmark::DoNotOptimize(text);
        const double files =
            static_cast<double>(std::max<std::uint64_t>(s.result.stats.file_count, 1));
        state.counters["files"] = files;
        state.counters["peak_MB"] = static_cast<double>(peak_bytes.load() - base) / 1e6;
        state.counters["listings_MB"] = static_cast<double>(listing_bytes) / 1e6;
        state.counters["peak_extra_B_per_file"] =
            static_cast<double>(peak_bytes.load() - base - listing_bytes) / files;
        state.counters["listing_ms"] = listing_ms;
        state.counters["report_MB"] = static_cast<double>(text ? text->size() : 0) / 1e6;
    }
    if (s.pipeline_ms > 0)
        state.counters["pipeline_ms"] = s.pipeline_ms;
}

void BM_ValidateReport(benchmark::State& state) {
    Scan& s = scan();
    const auto schema = *resources::find(report::kSchemaResource);
    for (auto _ : state) {
        auto checked = report::validate_report_json_against_schema_text(s.text, schema);
        if (!checked)
            state.SkipWithError(checked.error().message().c_str());
    }
}

void BM_RenderReport(benchmark::State& state) {
    Scan& s = scan();
    const auto page = *resources::find(report::kTemplateResource);
    for (auto _ : state) {
        auto html = report::render_report_html_with_template_text(s.text, page);
        benchmark::DoNotOptimize(html);
    }
}

}  // namespace

BENCHMARK(BM_GenerateReport)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ValidateReport)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RenderReport)->Unit(benchmark::kMillisecond)->Iterations(3);
