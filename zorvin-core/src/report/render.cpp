// The HTML page: the template with the report text in place of its data
// token. The report text sits inside a script element, where "</script" in
// any letter case, "<!--" or "<script" in a file name would end or change the
// element; every "<" is therefore written as the JSON escape \u003c, which
// stands for the same character inside a JSON string (the only place valid
// JSON can hold one), so the page's data is unchanged.
#include <string>

#include "report/read_text.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/report/report.hpp"

namespace zorvin::report {
namespace {

std::string script_safe(std::string_view json_text) {
    std::string out;
    out.reserve(json_text.size() + json_text.size() / 16);
    for (const char c : json_text) {
        if (c == '<')
            out += "\\u003c";
        else
            out += c;
    }
    return out;
}

// Whether `given` holds every record by name wherever `written` (the record's
// own writing of it) does: same kinds all the way down, members looked up by
// key. An optional member the given text leaves out is no difference.
bool by_name_throughout(const json::Value& given, const json::Value& written) {
    if (given.kind() != written.kind())
        return false;
    if (const json::Object* members = given.if_object()) {
        for (const json::Member& m : *members) {
            const json::Value* own = written.find(m.key);
            if (own == nullptr || !by_name_throughout(m.value, *own))
                return false;
        }
    } else if (const json::Array* items = given.if_array()) {
        const json::Array& own = *written.if_array();
        if (items->size() != own.size())
            return false;
        for (std::size_t i = 0; i < items->size(); ++i)
            if (!by_name_throughout((*items)[i], own[i]))
                return false;
    }
    return true;
}

// The report as the page's script reads it: members by name. A text that
// already is in that form is embedded as it is (its key order, white space
// and escapes kept); one that holds a record by position anywhere, or an
// enumeration in its object form, is replaced by the record's own writing.
std::expected<std::string, ReportError> object_form(std::string_view report_json) {
    auto read = record::from_json<ZorvinReportV1>(report_json);
    if (!read)
        return std::unexpected(ReportError::serialization(read.error().message()));
    auto written = record::to_json(*read, record::Style::Pretty);
    if (!written)
        return std::unexpected(ReportError::serialization(written.error().message()));
    const auto given = json::parse(report_json);
    const auto own = json::parse(*written);
    if (given && own && by_name_throughout(*given, *own))
        return std::string(report_json);
    return std::move(*written);
}

// The template with every data token replaced by `report` made script-safe.
std::expected<std::string, ReportError> fill_template(std::string_view report,
                                                      std::string_view template_html) {
    if (template_html.find(kTemplateDataToken) == std::string_view::npos)
        return std::unexpected(ReportError::template_data_token_missing());

    const std::string data = script_safe(report);
    std::string page;
    page.reserve(template_html.size() + data.size());
    std::size_t from = 0;
    for (std::size_t at;
         (at = template_html.find(kTemplateDataToken, from)) != std::string_view::npos;
         from = at + kTemplateDataToken.size()) {
        page.append(template_html.substr(from, at - from));
        page.append(data);
    }
    page.append(template_html.substr(from));
    return page;
}

}  // namespace

std::expected<std::string, ReportError> render_report_html_with_template_text(
    std::string_view report_json, std::string_view template_html) {
    const std::string report = ZORVIN_TRY(object_form(report_json));
    return fill_template(report, template_html);
}

std::expected<std::string, ReportError> render_report_html(
    std::string_view report_json, const std::filesystem::path& template_path) {
    const std::string template_html = ZORVIN_TRY(detail::read_text_file(template_path));
    return render_report_html_with_template_text(report_json, template_html);
}

std::expected<std::string, ReportError> render_written_report_html(
    const WrittenReport& report, const std::filesystem::path& template_path) {
    const std::string template_html = ZORVIN_TRY(detail::read_text_file(template_path));
    return fill_template(report.json, template_html);
}

}  // namespace zorvin::report
