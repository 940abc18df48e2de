/*
 * Pins down how a report's contract is checked and how report errors read. A table of changes is
 * applied, one row at a time, to a newly made example report, and the message from the contract
 * check is compared with the expected text, an empty string standing for a pass. Rows that break
 * two rules at once show which rule is checked first. Two smaller tests cover a default-built
 * report and the prefixes of the error messages.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/report_fixture.hpp"
#include "zorvin/report/report_records.hpp"

namespace zorvin::report {

namespace {

// One-byte texts stay far below the 120 and 300 byte limits, so a row breaks a rule only through
// the rank or through a field it overwrites.
ReportFinding finding(std::uint64_t rank) {
    ReportFinding f;
    f.rank = rank;
    f.headline = "h";
    f.detail = "d";
    return f;
}

// Ranks run from 1 without gaps, as the sequence rule wants, so the list can only break the count
// rule, and only from 11 findings up.
std::vector<ReportFinding> ranked(std::size_t n) {
    std::vector<ReportFinding> out;
    for (std::size_t i = 1; i <= n; ++i)
        out.push_back(finding(i));
    return out;
}

// The contract's message, or "" when the report keeps it.
std::string contract_error(const ZorvinReportV1& report) {
    auto checked = report.validate_contract();
    if (checked)
        return "";
    // A wrong kind is recorded without leaving the function, so the caller still gets the message
    // to compare.
    EXPECT_EQ(checked.error().kind(), ReportError::Kind::Contract);
    return checked.error().message();
}

}  // namespace

TEST(ReportContract, RulesInOrder) {
    struct Case {
        const char* name;
        std::function<void(ZorvinReportV1&)> change;
        std::string want;
    };
    const std::string p = "contract validation error: ";
    const std::string e120(120, 'e');
    // "é" is two bytes: 100 characters, 200 bytes.
    std::string accents;
    for (int i = 0; i < 100; ++i)
        accents += "\xC3\xA9";
    const std::vector<Case> cases = {
        {"the example", [](ZorvinReportV1&) {}, ""},
        {"11 findings and 11 clusters",
         [](ZorvinReportV1& r) {
             // Both lists are one too long, and the wanted message names the findings: their count
             // is checked before that of the clusters.
             r.findings = ranked(11);
             r.duplicates.top_clusters.resize(11);
         },
         p + "findings exceeds 10 ranked items"},
        {"10 findings and 10 clusters",
         [](ZorvinReportV1& r) {
             r.findings = ranked(10);
             r.duplicates.top_clusters.resize(10);
         },
         ""},
        {"11 clusters", [](ZorvinReportV1& r) { r.duplicates.top_clusters.resize(11); },
         p + "top_clusters exceeds 10 items"},
        {"ranks 1, 2, 4",
         [](ZorvinReportV1& r) {
             // Rank 4 stands where 3 is due, and the message names the rank found rather than the
             // one expected.
             r.findings = {finding(1), finding(2), finding(4)};
         },
         p + "finding rank 4 is out of sequence"},
        {"ranks 2, 3",
         [](ZorvinReportV1& r) {
             r.findings = {finding(2), finding(3)};
         },
         p + "finding rank 2 is out of sequence"},
        {"rank out of sequence and headline too long",
         [&](ZorvinReportV1& r) {
             r.findings = {finding(3)};
             r.findings[0].headline = e120 + "e";
         },
         p + "finding rank 3 is out of sequence"},
        {"headline of 120 bytes",
         [&](ZorvinReportV1& r) {
             r.findings = {finding(1)};
             r.findings[0].headline = e120;
         },
         ""},
        {"headline of 121 bytes",
         [&](ZorvinReportV1& r) {
             // The long headline is in the second finding, so the rank in the message has to come
             // from the finding that breaks the rule.
             r.findings = ranked(2);
             r.findings[1].headline = e120 + "e";
         },
         p + "headline too long at rank 2"},
        {"headline of 100 characters in 200 bytes",
         [&](ZorvinReportV1& r) {
             // Length is measured in bytes: 100 characters would fit into 120, but their 200 bytes
             // do not.
             r.findings = ranked(1);
             r.findings[0].headline = accents;
         },
         p + "headline too long at rank 1"},
        {"detail of 300 bytes",
         [](ZorvinReportV1& r) {
             r.findings = ranked(1);
             r.findings[0].detail.assign(300, 'd');
         },
         ""},
        {"detail of 301 bytes",
         [](ZorvinReportV1& r) {
             r.findings = ranked(1);
             r.findings[0].detail.assign(301, 'd');
         },
         p + "detail too long at rank 1"},
        {"a long headline before a long detail",
         [&](ZorvinReportV1& r) {
             r.findings = ranked(1);
             r.findings[0].headline = e120 + "e";
             r.findings[0].detail.assign(301, 'd');
         },
         p + "headline too long at rank 1"},
        {"percentages 25, 25, 25, 24",
         [](ZorvinReportV1& r) { r.decision_sources = {1, 25, 0, 25, 0, 25, 0, 24}; },
         p + "decision source percentages sum to 99, expected 100"},
        {"percentages that would wrap 32 bits",
         [](ZorvinReportV1& r) {
             r.decision_sources = {};
             // One nonzero count is needed to switch the percentage rule on; with all counts at 0
             // the sum is not checked.
             r.decision_sources.unresolved_count = 1;
             // 4294967295 + 101 is 4294967396, which 32-bit arithmetic would wrap to exactly 100
             // and accept, so the sum must be taken in a wider type.
             r.decision_sources.deterministic_rule_pct = 4294967295U;
             r.decision_sources.unresolved_pct = 101;
         },
         p + "decision source percentages sum to 4294967396, expected 100"},
        {"nothing counted, no percentages", [](ZorvinReportV1& r) { r.decision_sources = {}; }, ""},
        {"nothing counted, any percentages",
         [](ZorvinReportV1& r) { r.decision_sources = {0, 0, 0, 0, 0, 7, 0, 0}; }, ""},
        {"findings fine, percentages broken",
         [](ZorvinReportV1& r) { r.decision_sources.model_pct = 1; },
         p + "decision source percentages sum to 101, expected 100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so that one row's change cannot reach the next.
        ZorvinReportV1 report = zorvin::testing::example_report();
        c.change(report);
        EXPECT_EQ(contract_error(report), c.want);
    }
}

// A default report has no findings or clusters to check, and its zero counts lift the demand that
// percentages sum to 100.
TEST(ReportContract, EmptyReportPasses) {
    EXPECT_EQ(contract_error(ZorvinReportV1{}), "");
}

TEST(ReportError, DisplayTexts) {
    EXPECT_EQ(ReportError::store("serialization: x").message(), "store error: serialization: x");
    EXPECT_EQ(ReportError::io("No such file or directory").message(),
              "io error: No such file or directory");
    EXPECT_EQ(ReportError::serialization("m").message(), "serialization error: m");
    EXPECT_EQ(ReportError::template_data_token_missing().message(), "template data token missing");
    EXPECT_EQ(ReportError::schema("s").message(), "schema error: s");
    EXPECT_EQ(ReportError::contract("c").message(), "contract validation error: c");
}

}  // namespace zorvin::report
