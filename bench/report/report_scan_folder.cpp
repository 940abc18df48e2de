// Bench tool: a whole scan of one folder (full mode, profile full, the
// built-in protection patterns) into a fresh database, its report checked
// with our validator against the built-in schema, written, and its page
// rendered. Prints the times and our verdict; report_real_folder.sh adds
// python3-jsonschema's.
//   report-scan-folder <folder> <scan.db> <report.json> <report.html>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "scan_folder.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/report/report.hpp"

using namespace zorvin;
using bench::fail;
using Clock = std::chrono::steady_clock;

namespace {

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        return fail("usage: report-scan-folder <folder> <scan.db> <report.json> <report.html>");
    auto store = store::GraphStore::open(argv[2]);
    if (!store)
        return fail(store.error().message());
    const std::filesystem::path root = argv[1];
    const auto started = Clock::now();
    auto result = bench::scan_folder(root, *store);
    if (!result)
        return fail(result.error());
    const auto elapsed = static_cast<std::uint64_t>(ms_since(started));
    const auto pipeline_ms = ms_since(started);

    auto start = Clock::now();
    auto text = report::generate_report_json_with_elapsed(*result, *store, root, elapsed);
    if (!text)
        return fail(text.error().message());
    const auto generate_ms = ms_since(start);
    start = Clock::now();
    auto checked = report::validate_report_json_against_schema_text(
        *text, *resources::find(report::kSchemaResource));
    const auto check_ms = ms_since(start);
    start = Clock::now();
    auto page = report::render_report_html_with_template_text(
        *text, *resources::find(report::kTemplateResource));
    const auto render_ms = ms_since(start);
    if (!page)
        return fail(page.error().message());
    std::ofstream(argv[3], std::ios::binary) << *text;
    std::ofstream(argv[4], std::ios::binary) << *page;
    std::printf(
        "files %llu  pipeline %lld ms  generate %lld ms  check %lld ms  render %lld ms  report %zu "
        "bytes\n",
        static_cast<unsigned long long>(result->stats.file_count), pipeline_ms, generate_ms,
        check_ms, render_ms, text->size());
    std::printf("ours: %s\n", checked ? "valid" : checked.error().message().c_str());
    return checked ? 0 : 1;
}
