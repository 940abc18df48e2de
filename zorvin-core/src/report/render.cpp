// The HTML page: the template with the report text in place of its data
// token. The report text sits inside a script element, where "</script" in
// any letter case, "<!--" or "<script" in a file name would end or change the
// element; every "<" is therefore written as the JSON escape \u003c, which
// stands for the same character inside a JSON string (the only place valid
// JSON can hold one), so the page's data is unchanged.
#include <string>

#include "report/read_text.hpp"
#include "zorvin/report.hpp"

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

}  // namespace

std::expected<std::string, ReportError> render_report_html_str(std::string_view report_json,
                                                               std::string_view template_html) {
    // Only a check that the text is a report; the page embeds the text itself.
    if (auto read = record::from_json<ZorvinReportV1>(report_json); !read)
        return std::unexpected(ReportError::serialization(read.error().message()));
    if (template_html.find(kTemplateDataToken) == std::string_view::npos)
        return std::unexpected(ReportError::template_data_token_missing());

    const std::string data = script_safe(report_json);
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

std::expected<std::string, ReportError> render_report_html(
    std::string_view report_json, const std::filesystem::path& template_path) {
    const std::string template_html = ZORVIN_TRY(detail::read_text_file(template_path));
    return render_report_html_str(report_json, template_html);
}

}  // namespace zorvin::report
