/*
 * Checks the summary text and the stats JSON produced for a pipeline run. The tests fill a
 * PipelineResult by hand and look for particular lines in the output, so wording elsewhere can
 * change without failing them. The text also needs the store opened by the fixture, while the JSON
 * is made from the result alone.
 */
#include "zorvin/scan/summary.hpp"

#include <gtest/gtest.h>

#include "support/open_store.hpp"

namespace zorvin::summary {
namespace {

using pipeline::PipelineResult;

// Groups differ only in their method, the field the reported basis depends on.
duplicate::CandidateDuplicateGroup group(std::string method) {
    return {std::move(method), "", {"a", "b"}, 10, 2, false};
}

class Summary : public testing::OpenStore {
  protected:
    std::string text(const PipelineResult& r) { return generate_summary(r, *store); }
};

TEST_F(Summary, SingularAndPluralLinesAndTheCandidateBasis) {
    struct Row {
        std::string method;
        std::uint64_t groups;
        std::string finding;
        std::string savings;
        std::string basis;
    } rows[] = {
        {"size_extension", 1, "1. 1 candidate duplicate group remains unverified",
         "- Potential space savings: 10 B (estimated, based on size+extension match)",
         "size_extension"},
        {"size_exhaustive", 2, "1. 2 candidate duplicate groups remain unverified",
         "- Potential space savings: 10 B (estimated, based on size match)", "size"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method);
        PipelineResult r;
        r.candidate_groups.assign(row.groups, group(row.method));
        // Two groups still print 10 B, so the savings come from these totals and are not added up
        // over the groups.
        r.candidate_stats = {row.groups, 2 * row.groups, 10};
        std::string summary = text(r);
        // The added newline makes the match run to the end of the line, so extra words after the
        // expected text would fail.
        EXPECT_NE(summary.find(row.finding + "\n"), std::string::npos) << summary;
        EXPECT_NE(summary.find(row.savings + "\n"), std::string::npos) << summary;
        EXPECT_NE(summary.find(std::string(row.groups == 1 ? "1 candidate duplicate group ("
                                                           : "2 candidate duplicate groups (")),
                  std::string::npos);
        // The method "size_exhaustive" is reported as "size", while "size_extension" keeps its
        // name; the JSON must agree with candidate_basis.
        EXPECT_EQ(candidate_basis(r), row.basis);
        EXPECT_NE(generate_stats_json(r).find("\"basis\": \"" + row.basis + "\""),
                  std::string::npos);
    }
}

TEST_F(Summary, FindingsAndSectionsFollowTheirCounts) {
    PipelineResult r;
    r.stats.sacred_count = 3;
    // Read back below as 1 group, 2 files, 2048 recoverable bytes and 1 group with sacred files.
    // Sizes use steps of 1024, so 2048 prints as 2.0 KB.
    r.exact = {0, 0, 1, 2, 2048, 1};
    r.backup_artifacts = 1;
    r.stats.error_count = 2;
    r.stats.names_not_utf8 = 2;
    std::string summary = text(r);
    EXPECT_NE(summary.find("- Scan errors: 2 (permission denied, broken symlinks)\n"
                           "- Not compared: 2 files whose names are not valid UTF-8 (such a name "
                           "cannot be stored, so their duplicates are not looked for; each is "
                           "named among the scan errors)\n"),
              std::string::npos)
        << summary;
    // Findings are numbered in order of appearance, with recoverable space ahead of sacred paths.
    EXPECT_NE(summary.find("1. 2.0 KB recoverable from 1 exact duplicate groups\n"
                           "2. 3 sacred/protected paths inventoried\n"),
              std::string::npos);
    EXPECT_NE(summary.find("- 1 exact duplicate group found (2 files)\n"), std::string::npos);
    EXPECT_NE(summary.find("- 1 group contains sacred files (review required)\n"),
              std::string::npos);
    EXPECT_NE(summary.find("## Migration & Backup Artifacts\n- 1 backup artifacts detected\n\n"),
              std::string::npos);
    // Only backups were counted, so the shared section appears without a migration line.
    EXPECT_EQ(summary.find("migration artifacts"), std::string::npos);
    EXPECT_TRUE(summary.ends_with("scan\n"));

    // With nothing counted, a placeholder takes the first finding and optional sections vanish,
    // but the sacred line is still printed with 0.
    PipelineResult empty;
    std::string nothing = text(empty);
    EXPECT_NE(nothing.find("## Top Findings\n1. No major findings yet.\n\n"), std::string::npos);
    EXPECT_NE(nothing.find("- Sacred/protected: 0\n"), std::string::npos);
    EXPECT_EQ(nothing.find("## Temporal"), std::string::npos);
    EXPECT_EQ(nothing.find("Not compared"), std::string::npos);
    EXPECT_EQ(nothing.find("## Projects"), std::string::npos);
    // The JSON has no final newline, unlike the summary text, so a caller that wants one must add
    // it.
    EXPECT_FALSE(generate_stats_json(empty).ends_with("\n"));
}

}  // namespace
}  // namespace zorvin::summary
