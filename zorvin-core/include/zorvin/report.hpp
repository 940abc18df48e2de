// Scan reports: checking a report's JSON text against the report schema and
// contract, and rendering the self-contained HTML page of a report. The
// records are in zorvin/report_records.hpp, the error in report_error.hpp.
//
// The built-in schema and page template are the resources
// "zorvin-report-schema-v1.json" and "zorvin-report-final.html"; callers
// write them where they want and pass their path or text in.
//
// Every function is a pure function of its arguments (apart from reading the
// named file); any thread may call them, also at once.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "zorvin/report_error.hpp"
#include "zorvin/report_records.hpp"

namespace zorvin::report {

inline constexpr std::string_view kSchemaResource = "zorvin-report-schema-v1.json";
inline constexpr std::string_view kTemplateResource = "zorvin-report-final.html";
inline constexpr std::string_view kTemplateDataToken = "__ZORVIN_REPORT_DATA__";

// Parses the schema, checks it against the 2020-12 meta-schema, builds its
// validator (formats asserted), checks the report against it (the first
// three violations, first in document order first), reads the record and
// checks the contract. Schema or Contract on failure.
std::expected<void, ReportError> validate_report_json_against_schema_str(
    std::string_view report_json, std::string_view schema_json);

// The same with the schema read from a file (Io when it cannot be read).
std::expected<void, ReportError> validate_report_json_against_schema(
    std::string_view report_json, const std::filesystem::path& schema_path);

// The page: the template with its data token replaced by the report text,
// made safe to sit inside a script element. The report must read as a
// ZorvinReportV1 (Serialization otherwise); schema and contract are not
// checked here.
std::expected<std::string, ReportError> render_report_html_str(std::string_view report_json,
                                                               std::string_view template_html);

// The same with the template read from a file (Io when it cannot be read).
std::expected<std::string, ReportError> render_report_html(
    std::string_view report_json, const std::filesystem::path& template_path);

}  // namespace zorvin::report
