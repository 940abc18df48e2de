// Checking a report against a report schema and the contract. A schema given
// as text is parsed, checked and compiled anew at every call, so a changed
// schema file takes effect at once; the built-in schema is compiled once per
// process.
#include "report/read_text.hpp"
#include "zorvin/base/json_schema.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/report/report.hpp"

namespace zorvin::report {
namespace {

constexpr std::size_t kViolationsShown = 3;

std::unexpected<ReportError> schema_error(std::string text) {
    return std::unexpected(ReportError::schema(std::move(text)));
}

std::expected<json_schema::Validator, ReportError> compile_schema(std::string_view schema_json) {
    const auto schema = json::parse(schema_json);
    if (!schema)
        return schema_error(schema.error().message());
    if (const auto fault = json_schema::check_against_meta_schema(*schema))
        return schema_error("invalid report schema: " + fault->message);
    auto validator = json_schema::Validator::build(*schema, {.assert_formats = true});
    if (!validator)
        return schema_error("failed to build report validator: " + validator.error().message());
    return std::move(*validator);
}

const std::expected<json_schema::Validator, ReportError>& builtin_validator() {
    static const auto compiled = compile_schema(*resources::find(kSchemaResource));
    return compiled;
}

// The first violations of the report text's tree, in one error.
std::expected<void, ReportError> check_tree(const json_schema::Validator& validator,
                                            const json::Value& report) {
    const auto violations = validator.violations(report, kViolationsShown);
    if (violations.empty())
        return {};
    std::string text = "schema validation failed at ";
    for (std::size_t i = 0; i < violations.size(); ++i) {
        if (i > 0)
            text += " | ";
        text += violations[i].instance_location + ": " + violations[i].message;
    }
    return schema_error(std::move(text));
}

}  // namespace

std::expected<void, ReportError> validate_report_json_against_schema_text(
    std::string_view report_json, std::string_view schema_json) {
    const json_schema::Validator validator = ZORVIN_TRY(compile_schema(schema_json));
    auto report = json::parse(report_json);
    if (!report)
        return schema_error(report.error().message());
    ZORVIN_TRY_VOID(check_tree(validator, *report));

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
    return validate_report_json_against_schema_text(report_json, schema);
}

std::expected<void, ReportError> validate_written_report(const WrittenReport& report) {
    const auto& validator = builtin_validator();
    if (!validator)
        return std::unexpected(validator.error());
    // The record is at hand: the tree is only for the schema.
    {
        const auto tree = json::parse(report.json);
        if (!tree)
            return schema_error(tree.error().message());
        ZORVIN_TRY_VOID(check_tree(*validator, *tree));
    }
    return report.record.validate_contract();
}

}  // namespace zorvin::report
