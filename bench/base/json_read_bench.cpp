// Reading JSON: a 50 MB report, a listing of 100,000 file nodes and a 1 MB
// plan, each read as a value tree (json::parse) and straight into its
// records (record::from_json); the nodes also one row at a time, as the
// store lists them, and the report also through the schema check it meets
// when it is opened.
//
// "MB_per_s" is the text's size over the processor time of one read (this
// thread's, so a busy machine's waits do not count). Every allocation
// of the process is counted: "tree_ratio" is the bytes the value tree holds
// once read over the text's size, "peak_ratio" the peak of the read beyond
// what was live before it, over the text's size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "allocation_count.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/graph/graph.hpp"
#include "zorvin/planning/plan.hpp"
#include "zorvin/report/report.hpp"
#include "zorvin/report/report_records.hpp"

namespace {

using namespace zorvin;
using zorvin::bench::live_bytes;
using zorvin::bench::peak_bytes;

double thread_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

constexpr std::size_t kReportBytes = 50'000'000;
constexpr std::size_t kNodes = 100'000;
constexpr std::size_t kPlanBytes = 1'000'000;

// The example report with its long lists (protected paths, projects, the
// top clusters' paths, the audio clusters) grown by copies, each copy's
// strings made distinct, until the text reaches `bytes`.
std::string report_text(std::size_t bytes) {
    std::ifstream in(std::string(ZORVIN_TEST_DATA) + "/report/example-report.json");
    std::stringstream text;
    text << in.rdbuf();
    const json::Value example = json::parse(text.str()).value();
    json::Value report = example;
    std::vector<json::Array*> lists;
    std::vector<json::Array> seeds;
    const auto collect = [&](auto& self, json::Value& v, std::string_view key) -> void {
        if (json::Array* a = v.if_array()) {
            if (!a->empty() && key != "findings" && key != "top_clusters" && key != "unresolved") {
                lists.push_back(a);
                seeds.push_back(*a);
            }
            for (json::Value& e : *a)
                self(self, e, key);
        } else if (json::Object* o = v.if_object()) {
            for (json::Member& m : *o)
                self(self, m.value, m.key);
        }
    };
    collect(collect, report, "");
    // Paths get the copy's number; names of closed sets stay as they are.
    const auto renamed = [](auto& self, json::Value& v, const std::string& suffix) -> void {
        if (const std::string* s = v.if_string()) {
            if (s->starts_with('/'))
                v = json::Value(*s + suffix);
        } else if (json::Array* a = v.if_array()) {
            for (json::Value& e : *a)
                self(self, e, suffix);
        } else if (json::Object* o = v.if_object()) {
            for (json::Member& m : *o)
                self(self, m.value, suffix);
        }
    };
    const auto grow = [&](std::size_t round) {
        for (std::size_t i = 0; i < lists.size(); ++i)
            for (json::Value copy : seeds[i]) {
                renamed(renamed, copy, " " + std::to_string(round));
                lists[i]->push_back(std::move(copy));
            }
    };
    const std::size_t base = json::to_string(report, json::Style::Pretty).size();
    grow(1);
    const std::size_t round_size = json::to_string(report, json::Style::Pretty).size() - base;
    for (std::size_t r = 2; base + r * round_size <= bytes; ++r)
        grow(r);
    return json::to_string(report, json::Style::Pretty);
}

std::vector<graph::FileNode> file_nodes(std::size_t count) {
    std::vector<graph::FileNode> files;
    files.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        graph::FileNode f;
        f.id = {"file-" + std::to_string(i * 2654435761U % 1'000'003)};
        const std::string folder =
            "/home/user/d" + std::to_string(i % 1000) + "/s" + std::to_string(i / 1000 % 10);
        const bool audio = i % 50 == 0;
        const std::string name = "file " + std::to_string(i) + (audio ? ".mp3" : ".dat");
        f.path = folder + "/" + name;
        f.relative_path = "d" + std::to_string(i % 1000) + "/" + name;
        f.extension = audio ? "mp3" : "dat";
        f.size = 1 + i % 4096;
        f.allocated_size = 4096;
        f.mime_type = "application/octet-stream";
        f.blake3_hash = std::string(64, "0123456789abcdef"[i % 16]);
        f.modified_at = timefmt::parse_rfc3339("2024-05-01T10:00:00Z").value();
        f.volume_id = {"volume-1"};
        if (audio)
            f.audio_metadata = audio_metadata::AudioMetadata{};
        if (i % 997 == 0) {
            f.is_sacred = true;
            f.sacred_provenance = assessment::SacredProvenance{
                {assessment::SacredReason::DirectPatternMatch}, "**/s3/**", std::nullopt};
        }
        files.push_back(std::move(f));
    }
    return files;
}

std::string listing_text(std::size_t count) {
    return record::to_json(file_nodes(count)).value();
}

// The same nodes as the store holds them: one text per row.
std::vector<std::string> listing_rows(std::size_t count) {
    std::vector<std::string> rows;
    for (const graph::FileNode& node : file_nodes(count))
        rows.push_back(record::to_json(node).value());
    return rows;
}

std::string plan_text(std::size_t bytes) {
    plan::ActionPlan p;
    p.plan_id = "3f6c1e2a-9b7d-4c1e-8f00-1234567890ab";
    p.schema_version = plan::kSchemaVersion;
    p.created_at = timefmt::parse_rfc3339("2024-05-01T10:00:00Z").value();
    p.source_run_id = "run-1";
    p.engine_version = plan::kEngineVersion;
    p.bundle_id = "vnx.zorvin.base.v1";
    p.bundle_version = plan::kBundleVersion;
    p.volume_root = "/home/user";
    p.volume_id = {"volume-1"};
    p.filesystem_type = plan::kFilesystemType;
    std::size_t size = 0;
    for (std::size_t i = 0; size < bytes; ++i) {
        plan::PlannedAction a;
        a.action_id = "action-" + std::to_string(i);
        a.action_type = plan::ActionType::Move;
        a.source_path = "/home/user/d" + std::to_string(i % 1000) + "/file " + std::to_string(i);
        a.target_path = "/home/user/.zorvin-quarantine/file " + std::to_string(i);
        a.inverse = plan::InverseAction{plan::ActionType::Move, *a.target_path, a.source_path};
        a.confidence = 0.97;
        a.evidence_refs = {{"file-" + std::to_string(i)}, {"cluster-" + std::to_string(i / 2)}};
        a.rationale = "Exact duplicate of a kept copy; quarantined, never deleted.";
        a.preconditions = {std::string(plan::kSourceExists),
                           std::string(plan::kTargetParentWritable)};
        size += record::to_json(a, json::Style::Pretty).value().size();
        p.actions.push_back(std::move(a));
    }
    return record::to_json(p, json::Style::Pretty).value();
}

// Each text is made the first time a benchmark asks for it, so a filtered
// run makes only those it reads.
const std::string& report() {
    static const std::string text = report_text(kReportBytes);
    return text;
}
const std::string& listing() {
    static const std::string text = listing_text(kNodes);
    return text;
}
const std::vector<std::string>& rows() {
    static const std::vector<std::string> texts = listing_rows(kNodes);
    return texts;
}
const std::string& plan() {
    static const std::string text = plan_text(kPlanBytes);
    return text;
}

// Runs `read` once per iteration over texts of `bytes` in all, with the
// counters above.
template <class Read>
void measure(benchmark::State& state, std::size_t bytes, Read read) {
    double seconds = 0;
    std::int64_t held = 0;
    std::int64_t peak = 0;
    for (auto _ : state) {
        const std::int64_t base = live_bytes.load();
        peak_bytes.store(base);
        const double start = thread_seconds();
        auto result = read();
        seconds += thread_seconds() - start;
        held = live_bytes.load() - base;
        peak = peak_bytes.load() - base;
        if (!result) {
            state.SkipWithError(result.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    const auto size = static_cast<double>(bytes);
    state.counters["MB"] = size / 1e6;
    state.counters["MB_per_s"] = size * static_cast<double>(state.iterations()) / seconds / 1e6;
    state.counters["tree_ratio"] = static_cast<double>(held) / size;
    state.counters["peak_ratio"] = static_cast<double>(peak) / size;
}

template <class Read>
void measure(benchmark::State& state, const std::string& text, Read read) {
    measure(state, text.size(), [&] { return read(text); });
}

auto parse_tree = [](const std::string& text) { return json::parse(text); };

void BM_ReportTree(benchmark::State& state) {
    measure(state, report(), parse_tree);
}
BENCHMARK(BM_ReportTree)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReportRecord(benchmark::State& state) {
    measure(state, report(),
            [](const std::string& t) { return record::from_json<report::ZorvinReportV1>(t); });
}
BENCHMARK(BM_ReportRecord)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReportSchemaCheck(benchmark::State& state) {
    const std::string schema(*resources::find("zorvin-report-schema-v1.json"));
    measure(state, report(), [&](const std::string& t) {
        return report::validate_report_json_against_schema_text(t, schema);
    });
}
BENCHMARK(BM_ReportSchemaCheck)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_NodeListingTree(benchmark::State& state) {
    measure(state, listing(), parse_tree);
}
BENCHMARK(BM_NodeListingTree)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NodeListingRecords(benchmark::State& state) {
    measure(state, listing(), [](const std::string& t) {
        return record::from_json<std::vector<graph::FileNode>>(t);
    });
}
BENCHMARK(BM_NodeListingRecords)->Unit(benchmark::kMillisecond)->Iterations(5);

// Each row read on its own into the listing, as the store reads its table.
void BM_NodeRows(benchmark::State& state) {
    std::size_t bytes = 0;
    for (const std::string& row : rows())
        bytes += row.size();
    measure(state, bytes, [] {
        std::expected<std::vector<graph::FileNode>, record::Error> nodes(std::in_place);
        for (const std::string& row : rows()) {
            auto node = record::from_json<graph::FileNode>(row);
            if (!node)
                return decltype(nodes)(std::unexpect, std::move(node).error());
            nodes->push_back(std::move(*node));
        }
        return nodes;
    });
}
BENCHMARK(BM_NodeRows)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlanTree(benchmark::State& state) {
    measure(state, plan(), parse_tree);
}
BENCHMARK(BM_PlanTree)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PlanRecord(benchmark::State& state) {
    measure(state, plan(), [](const std::string& t) { return plan::read_plan_text(t); });
}
BENCHMARK(BM_PlanRecord)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
