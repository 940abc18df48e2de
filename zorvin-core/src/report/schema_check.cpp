// Checking a report text against a report schema and the contract. Nothing
// is cached: every call parses, checks and compiles the schema anew, so a
// changed schema file takes effect at once.
#include "report/read_text.hpp"
#include "zorvin/base/json_schema.hpp"
#include "zorvin/report/report.hpp"

namespace zorvin::report {
namespace {

constexpr std::size_t kViolationsShown = 3;

std::unexpected<ReportError> schema_error(std::string text) {
    return std::unexpected(ReportError::schema(std::move(text)));
}

}  // namespace

std::expected<void, ReportError> validate_report_json_against_schema_str(
    std::string_view report_json, std::string_view schema_json) {
    const auto schema = json::parse(schema_json);
    if (!schema)
        return schema_error(schema.error().message());
    if (const auto fault = json_schema::check_against_meta_schema(*schema))
        return schema_error("invalid report schema: " + fault->message);
    const auto validator = json_schema::Validator::build(*schema, {.assert_formats = true});
    if (!validator)
        return schema_error("failed to build report validator: " + validator.error().message());

    auto report = json::parse(report_json);
    if (!report)
        return schema_error(report.error().message());
    const auto violations = validator->violations(*report, kViolationsShown);
    if (!violations.empty()) {
        std::string text = "schema validation failed at ";
        for (std::size_t i = 0; i < violations.size(); ++i) {
            if (i > 0)
                text += " | ";
            text += violations[i].instance_location + ": " + violations[i].message;
        }
        return schema_error(std::move(text));
    }

    // The record is read out of the tree, which empties as it goes: the two
    // are never both held whole.
    const auto record = record::take_from_value<ZorvinReportV1>(std::move(*report));
    if (!record)
        return schema_error(record.error().message());
    return record->validate_contract();
}

std::expected<void, ReportError> validate_report_json_against_schema(
    std::string_view report_json, const std::filesystem::path& schema_path) {
    const std::string schema = ZORVIN_TRY(detail::read_text_file(schema_path));
    return validate_report_json_against_schema_str(report_json, schema);
}

}  // namespace zorvin::report
