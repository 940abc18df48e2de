// Test tool: renders the page of a report file with the built-in template,
// for the browser test of the page.
//   report-render-page <report.json> <page.html>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "zorvin/base/resources.hpp"
#include "zorvin/report/report.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: report-render-page <report.json> <page.html>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string report{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto page_template = zorvin::resources::find(zorvin::report::kTemplateResource);
    if (!in || !page_template) {
        std::fprintf(stderr, "cannot read %s or the built-in template\n", argv[1]);
        return 1;
    }
    auto page = zorvin::report::render_report_html_with_template_text(report, *page_template);
    if (!page) {
        std::fprintf(stderr, "%s\n", page.error().message().c_str());
        return 1;
    }
    std::ofstream(argv[2], std::ios::binary | std::ios::trunc) << *page;
    return 0;
}
