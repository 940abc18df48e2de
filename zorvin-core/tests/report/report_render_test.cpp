#include <gtest/gtest.h>

#include <string>

#include "support/report_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/report/report.hpp"

namespace zorvin::report {

namespace {

std::string builtin_template() {
    const auto page = resources::find(kTemplateResource);
    EXPECT_TRUE(page);
    return page ? std::string(*page) : std::string();
}

// The example report with `name` as the target root and as a sacred path.
std::string report_naming(const std::string& name) {
    auto tree = json::parse(zorvin::testing::example_report_text());
    EXPECT_TRUE(tree);
    json::Object& top = *tree->if_object();
    for (json::Member& m : top) {
        if (m.key == "scan")
            for (json::Member& s : *m.value.if_object())
                if (s.key == "target_root")
                    s.value = name;
        if (m.key == "sacred_paths")
            for (json::Member& s : *(*m.value.if_array())[0].if_object())
                if (s.key == "path")
                    s.value = name;
    }
    return json::to_string(*tree, json::Style::Pretty);
}

// What the page holds between "const DATA = " and the ";" that ends it, for a
// template that is nothing but that statement.
std::string embedded(const std::string& page) {
    const std::string head = "const DATA = ";
    EXPECT_TRUE(page.starts_with(head) && page.ends_with(";"));
    return page.substr(head.size(), page.size() - head.size() - 1);
}

}  // namespace

TEST(ReportRender, EveryLessThanIsEscapedAndTheDataIsUnchanged) {
    for (const char* hostile :
         {"/x/</script><img src=x onerror=alert(1)>", "/x/</SCRIPT><img src=x onerror=alert(1)>",
          "/x/</script >", "/x/<!--<script>", "/x/__ZORVIN_REPORT_DATA__", "/x/\\u003c & é"}) {
        SCOPED_TRACE(hostile);
        const std::string report = report_naming(hostile);
        auto page =
            render_report_html_with_template_text(report, "const DATA = __ZORVIN_REPORT_DATA__;");
        ASSERT_TRUE(page) << page.error().message();
        const std::string data = embedded(*page);
        EXPECT_EQ(data.find('<'), std::string::npos);
        auto original = json::parse(report);
        auto in_page = json::parse(data);
        ASSERT_TRUE(in_page) << in_page.error().message();
        EXPECT_EQ(*in_page, *original);
    }
}

TEST(ReportRender, TheGivenTextIsEmbeddedAsItIs) {
    // Key order and white space of the caller's text survive: the page holds
    // that text, not a writing of the record read from it.
    const std::string report = zorvin::testing::example_report_text();
    auto page =
        render_report_html_with_template_text(report, "const DATA = __ZORVIN_REPORT_DATA__;");
    ASSERT_TRUE(page);
    EXPECT_EQ(embedded(*page), report);  // the example holds no "<"
}

TEST(ReportRender, ARecordByPositionIsEmbeddedByName) {
    // The page's script reads members by name: whichever form the report was
    // given in, the page holds the object form of the same report.
    const std::string report = zorvin::testing::example_report_text();
    const auto by_name = json::parse(report);
    ASSERT_TRUE(by_name);
    // The record's own writing: the example's absent optional members as null.
    const auto written = json::parse(
        *record::to_json(*record::from_json<ZorvinReportV1>(report), record::Style::Pretty));
    const auto positional = [](const json::Object& members) {
        json::Array values;
        for (const json::Member& m : members)
            values.push_back(m.value);
        return json::Value(std::move(values));
    };
    json::Value top_by_position = positional(*by_name->if_object());
    json::Value scan_by_position = *by_name;
    for (json::Member& m : *scan_by_position.if_object())
        if (m.key == "scan")
            m.value = positional(*m.value.if_object());
    for (const auto& [label, form] :
         {std::pair{"the whole report", top_by_position}, {"its scan section", scan_by_position}}) {
        SCOPED_TRACE(label);
        auto page = render_report_html_with_template_text(
            json::to_string(form, json::Style::Pretty), "const DATA = __ZORVIN_REPORT_DATA__;");
        ASSERT_TRUE(page) << page.error().message();
        auto in_page = json::parse(embedded(*page));
        ASSERT_TRUE(in_page) << in_page.error().message();
        EXPECT_EQ(*in_page, *written);
    }
}

TEST(ReportRender, TokenEverywhereItStands) {
    const std::string report = zorvin::testing::example_report_text();
    auto page = render_report_html_with_template_text(
        report, "a __ZORVIN_REPORT_DATA__ b __ZORVIN_REPORT_DATA__");
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, "a " + report + " b " + report);
}

TEST(ReportRender, Failures) {
    const std::string report = zorvin::testing::example_report_text();
    auto no_token =
        render_report_html_with_template_text(report, "<html>const DATA = null;</html>");
    ASSERT_FALSE(no_token);
    EXPECT_EQ(no_token.error(), ReportError::template_data_token_missing());

    // The report is checked first, and a missing member is enough to refuse it.
    std::string lacking = report;
    lacking.replace(lacking.find("\"truth_flags\""), 13, "\"truth_flagz\"");
    auto bad_both = render_report_html_with_template_text(lacking, "no token here");
    ASSERT_FALSE(bad_both);
    EXPECT_EQ(bad_both.error().kind(), ReportError::Kind::Serialization);
    EXPECT_TRUE(bad_both.error().message().starts_with(
        "serialization error: unknown field `truth_flagz`, expected one of `_meta`"))
        << bad_both.error().message();

    auto not_json = render_report_html_with_template_text("{", builtin_template());
    ASSERT_FALSE(not_json);
    EXPECT_EQ(not_json.error().kind(), ReportError::Kind::Serialization);

    zorvin::testing::TempDir dir;
    auto missing = render_report_html(report, dir / "absent.html");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ReportError::Kind::Io);
    EXPECT_TRUE(missing.error().message().starts_with("io error: No such file or directory"))
        << missing.error().message();

    zorvin::testing::write_file(dir / "latin1.html", "caf\xE9 __ZORVIN_REPORT_DATA__");
    auto latin1 = render_report_html(report, dir / "latin1.html");
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().kind(), ReportError::Kind::Io);
}

TEST(ReportRender, FromTheTemplateFile) {
    zorvin::testing::TempDir dir;
    zorvin::testing::write_file(dir / "zorvin-report-final.html", builtin_template());
    const std::string report = zorvin::testing::example_report_text();
    auto from_file = render_report_html(report, dir / "zorvin-report-final.html");
    ASSERT_TRUE(from_file) << from_file.error().message();
    EXPECT_EQ(*from_file, *render_report_html_with_template_text(report, builtin_template()));
}

TEST(ReportRender, BuiltInTemplateIsSelfContained) {
    const std::string page = builtin_template();
    // The token once, inside the one data statement.
    const auto first = page.find(kTemplateDataToken);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(page.find(kTemplateDataToken, first + 1), std::string::npos);
    EXPECT_NE(page.find("const DATA = __ZORVIN_REPORT_DATA__;"), std::string::npos);
    // Nothing fetched from anywhere: no linked files, no remote or imported styles.
    for (const char* outside : {"src=", "href=", "url(", "@import", "http:", "https:", "fetch("})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    EXPECT_NE(page.find("<title>Quillmoor Zorvin — Volume Report</title>"), std::string::npos);
    EXPECT_NE(page.find(R"(content="width=device-width, initial-scale=1.0")"), std::string::npos);
}

}  // namespace zorvin::report
