// The schema check that runs on every scan: compiling the report schema,
// checking it against the meta-schema, validating a full report (ten
// findings, ten top clusters, the lists filled) and a large array of
// records. Time per call is what the figures give (µs).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "zorvin/base/json_schema.hpp"
#include "zorvin/base/resources.hpp"

namespace {

using namespace zorvin;

json::Value report_schema() {
    return json::parse(*resources::find("zorvin-report-schema-v1.json")).value();
}

// The example report with every list grown by repeating its elements, so
// the document is as large as a report gets (ten findings, ten clusters).
json::Value full_report() {
    std::ifstream in(std::string(ZORVIN_TEST_DATA) + "/report/example-report.json");
    std::stringstream text;
    text << in.rdbuf();
    json::Value report = json::parse(text.str()).value();
    auto grow = [](json::Value* list, std::size_t size) {
        if (list == nullptr || list->if_array() == nullptr || list->if_array()->empty())
            return;
        json::Array& items = *list->if_array();
        for (std::size_t i = 0; items.size() < size; ++i)
            items.push_back(items[i]);
    };
    json::Object& root = *report.if_object();
    for (auto& member : root) {
        if (member.key == "findings") {
            grow(&member.value, 10);
            for (std::size_t i = 0; i < 10; ++i)
                (*member.value.if_array())[i].if_object()->front().value = json::Value(i + 1);
        }
        if (json::Object* section = member.value.if_object())
            for (auto& inner : *section)
                grow(&inner.value, inner.key == "top_clusters" ? 10 : 50);
        else
            grow(&member.value, member.key == "findings" ? 10 : 50);
    }
    return report;
}

void BM_CompileReportSchema(benchmark::State& state) {
    const json::Value schema = report_schema();
    for (auto _ : state)
        benchmark::DoNotOptimize(json_schema::Validator::build(schema));
}
BENCHMARK(BM_CompileReportSchema)->Unit(benchmark::kMicrosecond);

void BM_MetaCheckReportSchema(benchmark::State& state) {
    const json::Value schema = report_schema();
    for (auto _ : state)
        benchmark::DoNotOptimize(json_schema::check_against_meta_schema(schema));
}
BENCHMARK(BM_MetaCheckReportSchema)->Unit(benchmark::kMicrosecond);

void BM_ValidateFullReport(benchmark::State& state) {
    const auto validator = json_schema::Validator::build(report_schema()).value();
    const json::Value report = full_report();
    if (!validator.is_valid(report))
        state.SkipWithError("the grown report is not valid");
    state.SetLabel(std::to_string(json::to_string(report).size()) + " bytes");
    for (auto _ : state)
        benchmark::DoNotOptimize(validator.violations(report, 3));
}
BENCHMARK(BM_ValidateFullReport)->Unit(benchmark::kMicrosecond);

// Records of a file listing: a typical object schema applied per element.
void BM_ValidateLargeArray(benchmark::State& state) {
    const auto validator = json_schema::Validator::build(json::parse(R"({"type": "array", "items": {
                "type": "object", "additionalProperties": false,
                "required": ["path", "size", "modified", "kind"],
                "properties": {
                    "path": {"type": "string", "maxLength": 4096},
                    "size": {"type": "integer", "minimum": 0},
                    "modified": {"type": "string", "format": "date-time"},
                    "kind": {"enum": ["file", "dir", "link"]},
                    "hash": {"type": ["string", "null"]}}}})")
                                                             .value())
                               .value();
    json::Array records;
    const auto count = static_cast<std::size_t>(state.range(0));
    for (std::size_t i = 0; i < count; ++i)
        records.push_back(json::Value(json::Object{
            {"path", json::Value("/home/user/photos/2024/IMG_" + std::to_string(i) + ".JPG")},
            {"size", json::Value(1'000'000 + i)},
            {"modified", json::Value("2024-03-01T09:30:00.250Z")},
            {"kind", json::Value("file")},
            {"hash", json::Value(nullptr)}}));
    const json::Value instance(std::move(records));
    for (auto _ : state)
        benchmark::DoNotOptimize(validator.violations(instance, 3));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(BM_ValidateLargeArray)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
