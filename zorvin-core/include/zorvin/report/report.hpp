// Scan reports: generating the volume report of a finished scan from its
// pipeline result and its still-open store, checking a report's JSON text
// against the report schema and contract, and rendering the self-contained
// HTML page of a report. The records are in zorvin/report/report_records.hpp, the
// error in report_error.hpp.
//
// The built-in schema and page template are the resources
// "zorvin-report-schema-v1.json" and "zorvin-report-final.html"; callers
// write them where they want and pass their path or text in.
//
// The scan worker generates the record once, writes it once, checks it and
// renders the page from that writing; the command that reads a stored report
// back checks its text again. The schema states the records' constraints in
// closed objects (no references, patterns or combinators): a change to a
// record wants the same change there.
//
// Every function is a pure function of its arguments (apart from reading the
// named file, resolving the scan root and reading the store it is handed);
// any thread may call them, also at once, each with its own store. The only
// thing kept between calls is the built-in schema's validator, compiled on
// first use. Generation sorts the scan's files and directories on the oneTBB
// pool; everything else runs on the caller's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zorvin/graph/store.hpp"
#include "zorvin/report/report_error.hpp"
#include "zorvin/report/report_records.hpp"
#include "zorvin/scan/pipeline.hpp"

namespace zorvin::report {

inline constexpr std::string_view kSchemaResource = "zorvin-report-schema-v1.json";
inline constexpr std::string_view kTemplateResource = "zorvin-report-final.html";
inline constexpr std::string_view kTemplateDataToken = "__ZORVIN_REPORT_DATA__";

// The report of a finished scan: the pipeline's result, the scan's store (only
// read: every file node, directory node and cluster once), the target root
// and the measured elapsed time. The same inputs give the same report: it
// carries no clock reading of its own (with `elapsed_ms`, completed_at is
// started_at plus it; without, both instants come from the statistics), and
// it lists files and directories by path, component by component, then id,
// clusters by id. Sums of sizes saturate, and stored values the schema bounds
// (a tempo, a confidence) are held inside them, so a node with such values
// still gives a report that passes the schema. Store when a listing fails,
// Serialization when started_at plus the elapsed time passes the year 9999,
// Contract when the finished report breaks the contract.
std::expected<ZorvinReportV1, ReportError> generate_report_with_elapsed(
    const pipeline::PipelineResult& result, const store::GraphStore& store,
    const std::filesystem::path& target_root, std::optional<std::uint64_t> elapsed_ms);

// The same report as indented JSON text (two spaces, no final line break).
std::expected<std::string, ReportError> generate_report_json_with_elapsed(
    const pipeline::PipelineResult& result, const store::GraphStore& store,
    const std::filesystem::path& target_root, std::optional<std::uint64_t> elapsed_ms);

// A report record with its own writing, the indented JSON text that
// generate_report_json_with_elapsed gives: written once, so that checking
// and rendering neither write it again nor read it back.
struct WrittenReport {
    ZorvinReportV1 record;
    std::string json;
};

// Serialization when the record has no JSON form.
std::expected<WrittenReport, ReportError> write_report(ZorvinReportV1 report);

// Checks a written report as validate_report_json_against_schema_text checks
// its text against the built-in schema, with the same errors; the built-in
// schema is parsed, checked against the meta-schema and compiled once per
// process, on first use.
std::expected<void, ReportError> validate_written_report(const WrittenReport& report);

// How the report shows a path: "/" for the root itself, "/" and the rest for
// a path below it, the whole path for anything else; judged by components,
// invalid UTF-8 shown as U+FFFD.
std::string display_relative_path(const std::filesystem::path& path,
                                  const std::filesystem::path& root);

// The bounds in a tempo cluster's label "BPM bucket [lo, hi]"; none when the
// label is not of that form.
struct BpmBucketBounds {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    friend bool operator==(const BpmBucketBounds&, const BpmBucketBounds&) = default;
};
std::optional<BpmBucketBounds> parse_bpm_bucket_bounds(std::string_view label);

// Parses the schema, checks it against the 2020-12 meta-schema, builds its
// validator (formats asserted), checks the report against it (the first
// three violations, first in document order first: "schema validation failed
// at {pointer}: {message} | ..."), reads the record and checks the contract.
// Schema on any failure up to the record (the schema or the report not JSON,
// a broken schema, a violation, a report that does not read), then Contract.
std::expected<void, ReportError> validate_report_json_against_schema_text(
    std::string_view report_json, std::string_view schema_json);

// The same with the schema read from a file (Io when it cannot be read as
// UTF-8 text of at most 64 MiB).
std::expected<void, ReportError> validate_report_json_against_schema(
    std::string_view report_json, const std::filesystem::path& schema_path);

// The page: the template with every data token replaced by the report text,
// each "<" in it written as \u003c (the same JSON value), so nothing in it can
// end or change the script element it sits in. The report must read as a
// ZorvinReportV1 (Serialization otherwise); schema and contract are not
// checked here. TemplateDataTokenMissing when the template has no token. The
// page always holds the object form: a text already in it is embedded as
// given, one with any record by position as the record's own writing.
std::expected<std::string, ReportError> render_report_html_with_template_text(
    std::string_view report_json, std::string_view template_html);

// The same with the template read from a file (Io as for the schema file).
std::expected<std::string, ReportError> render_report_html(
    std::string_view report_json, const std::filesystem::path& template_path);

// The page of a written report: its writing is the object form already, so it
// is embedded as it is, without reading it back. The same page as
// render_report_html gives for that text; the template read from a file.
std::expected<std::string, ReportError> render_written_report_html(
    const WrittenReport& report, const std::filesystem::path& template_path);

}  // namespace zorvin::report
