// The scan report read back: checked against the built-in schema and the
// contract, read as the report record, and put into the page. Seeds are the
// reports the report tests keep: the generator's golden output and the
// example. A report that reads must write out and read back the same (not
// the same text: members left out read as their defaults and are written);
// the page may gain no "<" from the report, or its data could end the script
// element it sits in, whether it embeds the given text or, for a report
// given by position, the record's own writing.
#include <algorithm>

#include "driver.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/report/report.hpp"

namespace zorvin::fuzz {
namespace {

std::string_view resource(std::string_view name) {
    return resources::find(name).value();
}

void round_trip(std::string_view input) {
    auto read = record::from_json<report::ZorvinReportV1>(input);
    if (!read)
        return;
    auto text = record::to_json(*read, record::Style::Pretty);
    require(text.has_value(), "a report that reads does not write");
    auto again = record::from_json<report::ZorvinReportV1>(*text);
    require(again && *again == *read, "a report written out reads back different");
    require(record::to_json(*again, record::Style::Pretty).value_or("") == *text,
            "a report's text is not a fixed point");
}

void render(std::string_view input) {
    const std::string_view page_template = resource(report::kTemplateResource);
    auto page = report::render_report_html_with_template_text(input, page_template);
    if (page)
        require(std::ranges::count(*page, '<') == std::ranges::count(page_template, '<'),
                "the report's data brought a \"<\" into the page");
}

}  // namespace

std::vector<std::string> seeds() {
    const std::filesystem::path folder = std::filesystem::path(ZORVIN_TEST_DATA) / "report";
    const std::string golden = read_bytes(folder / "golden-report.json");
    std::string compact =
        record::to_json(*record::from_json<report::ZorvinReportV1>(golden)).value();
    // The same report by position, which the page re-writes by name.
    const json::Value by_name = json::parse(compact).value();
    json::Array by_position;
    for (const json::Member& m : *by_name.if_object())
        by_position.push_back(m.value);
    std::string positional = json::to_string(json::Value(std::move(by_position)));
    return {golden, read_bytes(folder / "example-report.json"), std::move(compact),
            std::move(positional)};
}

void feed(std::string_view input) {
    (void)report::validate_report_json_against_schema_text(input,
                                                           resource(report::kSchemaResource));
    round_trip(input);
    render(input);
}

}  // namespace zorvin::fuzz
