/*
 * Checks what the report generator makes of a pipeline result and a graph store. Most tests fill a
 * store with files, clusters and directories, generate a report with a fixed elapsed time, and
 * compare single sections of it; the statistics come from the result, the listed items from the
 * stored nodes. Cut-off lists, tie-breaking, rounding, overflow and odd input each have cases with
 * hand-worked numbers. Whole JSON texts are also checked against the schema and, in one test, byte
 * for byte against a golden file. Nodes must be written before a report is generated, since the
 * generator reads them from the store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "support/open_store.hpp"
#include "support/report_fixture.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/report/report.hpp"

namespace zorvin::report {
using graph::ClusterType;

namespace {

// Serves as the extreme input: an elapsed time too long to be added to a start time, and file
// sizes whose sum cannot fit into 64 bits.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Assessment, sacred flag and audio data keep their defaults; a test sets only those it is about.
// A file without an assessment counts as unresolved in the decision sources.
graph::FileNode file(std::string id, std::string path, std::uint64_t size = 0) {
    graph::FileNode f;
    f.id = {std::move(id)};
    f.path = std::move(path);
    f.size = size;
    return f;
}

// Members keep the given order and any repeats, which matters where the first member found becomes
// the canonical one. No canonical is set here; tests that need one assign it afterwards.
graph::ClusterNode cluster(std::string id, ClusterType type, std::vector<std::string> members,
                           std::string rationale = "") {
    graph::ClusterNode c;
    c.id = {std::move(id)};
    c.cluster_type = type;
    for (auto& m : members)
        c.members.push_back({std::move(m)});
    c.rationale = std::move(rationale);
    return c;
}

// The defaults suit tests that care only about the decision source: with an Unknown classification
// a directory is not listed as a project.
assessment::NodeAssessment assessed(
    assessment::DecisionSource source,
    classifier::Classification c = classifier::Classification::Unknown, double confidence = 0.5) {
    assessment::NodeAssessment a;
    a.source = source;
    a.classification = c;
    a.classification_confidence = confidence;
    return a;
}

audio_metadata::AudioMetadata audio(audio_metadata::AudioSource source,
                                    std::optional<float> bpm = {},
                                    std::optional<std::uint32_t> cues = {}) {
    audio_metadata::AudioMetadata a;
    a.source = source;
    a.bpm = bpm;
    a.hot_cue_count = cues;
    return a;
}

// Start and end are 309.12 seconds apart, so a duration worked out from them is 309120 ms. All
// counters stay at their defaults, and with an empty store that yields no findings.
pipeline::PipelineResult fixed_result() {
    pipeline::PipelineResult r;
    r.stats.scan_mode = "full";
    r.stats.stage_profile = "full";
    r.stats.is_partial = false;
    r.stats.started_at = {1'740'837'600, 0};  // 2025-03-01T14:00:00Z
    r.stats.completed_at = {1'740'837'909, 120'000'000};
    return r;
}

class ReportGenerate : public zorvin::testing::OpenStore {
  protected:
    // A failed ASSERT leaves only this helper, not the test that called it, so the test would go
    // on with a partly filled store and report further failures.
    void put(const std::vector<graph::FileNode>& files,
             const std::vector<graph::ClusterNode>& clusters = {},
             const std::vector<graph::DirectoryNode>& dirs = {}) {
        ASSERT_TRUE(store->put_file_nodes_batch(files));
        ASSERT_TRUE(store->put_clusters_batch(clusters));
        ASSERT_TRUE(store->put_dir_nodes_batch(dirs));
    }
    // The elapsed time defaults to 1000 ms so that results do not depend on the clock. Passing
    // nullopt makes the generator take the completion time from the statistics instead.
    ZorvinReportV1 generate(const pipeline::PipelineResult& r = fixed_result(),
                            std::optional<std::uint64_t> elapsed = 1000) {
        auto report = generate_report_with_elapsed(r, *store, root, elapsed);
        EXPECT_TRUE(report) << report.error().message();
        // On failure the expectation above has already been recorded; a default report lets the
        // caller carry on without reading an absent value.
        return report ? *report : ZorvinReportV1{};
    }
    // The elapsed time equals the gap between start and end in fixed_result, so the JSON shows the
    // same completion time whichever of the two it is taken from.
    std::string generate_json(const pipeline::PipelineResult& r = fixed_result()) {
        auto text = generate_report_json_with_elapsed(r, *store, root, 309'120);
        EXPECT_TRUE(text) << text.error().message();
        return text.value_or("");
    }
    // The root does not exist, so it is used as given.
    std::filesystem::path root = "/zorvin-absent";
};

// Returns the validator's message rather than a bool, so that a failed comparison with "" prints
// the reason. The schema is a bundled resource and must be present, as the lookup is dereferenced
// unchecked.
std::string schema_check(const std::string& text) {
    auto checked =
        validate_report_json_against_schema_text(text, *resources::find(kSchemaResource));
    return checked ? "" : checked.error().message();
}

TEST(ReportFormat, BpmBucketBounds) {
    // Blanks around a number and a leading plus are accepted, and the bounds need not be in order.
    // Each bound must fit into 32 bits: 4294967295 parses, 4294967296 does not. The prefix is
    // case-sensitive, and nothing, not even a blank, may follow the closing bracket.
    const std::vector<std::pair<std::string, std::optional<BpmBucketBounds>>> rows = {
        {"BPM bucket [120, 124]", BpmBucketBounds{120, 124}},
        {"BPM bucket [ 120 ,124 ]", BpmBucketBounds{120, 124}},
        {"BPM bucket [+120, 124]", BpmBucketBounds{120, 124}},
        {"BPM bucket [130, 120]", BpmBucketBounds{130, 120}},
        {"BPM bucket [0, 4294967295]", BpmBucketBounds{0, 4294967295U}},
        {"BPM bucket [120; 124]", std::nullopt},
        {"BPM bucket [120, 124, 128]", std::nullopt},
        {"BPM bucket [-5, 0]", std::nullopt},
        {"BPM bucket [120, 4294967296]", std::nullopt},
        {"bpm bucket [120, 124]", std::nullopt},
        {"BPM bucket [120, 124] ", std::nullopt},
        {"BPM bucket [120, 124]x", std::nullopt},
        {"BPM bucket [+, 124]", std::nullopt},
        {"BPM bucket [, 124]", std::nullopt},
        {"BPM bucket [1 2, 124]", std::nullopt},
        {"BPM bucket []", std::nullopt},
        {"BPM bucket [", std::nullopt},
    };
    for (const auto& [label, bounds] : rows)
        EXPECT_EQ(parse_bpm_bucket_bounds(label), bounds) << label;
}

TEST(ReportFormat, DisplayRelativePath) {
    // The base is matched by whole components, so "/r/ab" is not under "/r/a" and is shown in
    // full. Dots and trailing slashes in the match are ignored, while a double slash further on is
    // kept. Backslashes become slashes, and the lone byte E9, which is not valid UTF-8, becomes
    // the replacement character EF BF BD.
    const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
        {"/r", "/r", "/"},
        {"/r", "/r/", "/"},
        {"/r/./", "/r", "/"},
        {"/r/x/y.txt", "/r", "/x/y.txt"},
        {"/r//x//y.txt", "/r/", "/x//y.txt"},
        {"/r/a\\b", "/r", "/a/b"},
        {"/r/ab", "/r/a", "/r/ab"},
        {"/elsewhere/f", "/r", "/elsewhere/f"},
        {"/r/caf\xE9", "/r", "/caf\xEF\xBF\xBD"},
    };
    for (const auto& [path, base, shown] : rows)
        EXPECT_EQ(display_relative_path(path, base), shown) << path << " under " << base;
}

TEST_F(ReportGenerate, EmptyStoreGivesAValidReport) {
    pipeline::PipelineResult r = fixed_result();
    // These two counters belong to the pipeline result, so they produce findings although the
    // store holds no nodes.
    r.migration_artifacts = 2;
    r.temporal_clusters = 3;
    const ZorvinReportV1 report = generate(r);
    EXPECT_EQ(report.scan.target_root, root.string());
    EXPECT_TRUE(report.projects.empty());
    EXPECT_TRUE(report.sacred_paths.empty());
    EXPECT_EQ(report.sacred_summary.total, 0U);
    // With nothing to count, the percentages stay at 0 instead of being forced to sum to 100; the
    // contract allows this when all counts are 0.
    EXPECT_EQ(report.decision_sources, ReportDecisionSources{});
    EXPECT_FALSE(report.truth_flags.used_model);
    EXPECT_EQ(report.candidate_duplicates.basis, "none");
    EXPECT_EQ(report.candidate_duplicates.note,
              "No candidate duplicates detected at this scan depth.");
    // Findings drawn from the statistics alone, migration before temporal.
    ASSERT_EQ(report.findings.size(), 2U);
    EXPECT_EQ(report.findings[0].rank, 1U);
    EXPECT_EQ(report.findings[0].headline, "2 migration artifacts detected");
    EXPECT_EQ(report.findings[1].rank, 2U);
    EXPECT_EQ(report.findings[1].headline, "3 temporal clusters detected");
    EXPECT_EQ(report.audio_metadata, ReportAudioMetadata{});
    // An empty store must still give JSON that the schema accepts, with empty lists rather than
    // anything absent that it requires.
    EXPECT_EQ(schema_check(generate_json(r)), "");

    // All counters 0: no findings at all.
    EXPECT_TRUE(generate(fixed_result()).findings.empty());
}

TEST_F(ReportGenerate, Times) {
    const pipeline::PipelineResult r = fixed_result();
    // The completion time is the start plus the elapsed time: 1740837600 s + 1500 ms gives
    // 1740837601.5 s. The completion time in the statistics is not used.
    ZorvinReportV1 report = generate(r, 1'500);
    EXPECT_EQ(report.scan.completed_at, (timefmt::UtcInstant{1'740'837'601, 500'000'000}));
    EXPECT_EQ(report.meta.generated_at, report.scan.completed_at);
    EXPECT_EQ(report.scan.duration_ms, 1'500U);

    // Without an elapsed time the statistics decide: 1740837909.12 - 1740837600 is 309.12 s, or
    // 309120 ms.
    report = generate(r, std::nullopt);
    EXPECT_EQ(report.scan.completed_at, r.stats.completed_at);
    EXPECT_EQ(report.scan.duration_ms, 309'120U);

    // A clock set back during a scan can put the end before the start. The duration is then held
    // at 0, since an unsigned difference would wrap to a huge number.
    pipeline::PipelineResult backwards = r;
    backwards.stats.completed_at = {r.stats.started_at.seconds - 5, 0};
    EXPECT_EQ(generate(backwards, std::nullopt).scan.duration_ms, 0U);

    // Called directly because the helper would record the wanted error as a failure. An elapsed
    // time that cannot be added to the start must give an error, not a wrapped date.
    auto too_long = generate_report_with_elapsed(r, *store, root, kMax);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().kind(), ReportError::Kind::Serialization);
}

TEST_F(ReportGenerate, DecisionSourcePercentages) {
    using S = assessment::DecisionSource;
    // Three equal sources give 33.33 each; rounded down they sum to 99, and the missing point goes
    // to the first, hence 34, 33, 33. With 1, 1, 1, 4 out of 7 the floors 14, 14, 14, 57 also sum
    // to 99, so the rule share becomes 15.
    struct Case {
        std::array<int, 4> counts;  // rule, graph, model, unresolved
        std::array<std::uint32_t, 4> pct;
    };
    for (const Case c : {Case{{1, 1, 1, 0}, {34, 33, 33, 0}}, Case{{1, 1, 1, 1}, {25, 25, 25, 25}},
                         Case{{2, 1, 0, 0}, {67, 33, 0, 0}}, Case{{0, 0, 0, 7}, {0, 0, 0, 100}},
                         Case{{1, 1, 1, 4}, {15, 14, 14, 57}}, Case{{0, 0, 0, 0}, {0, 0, 0, 0}}}) {
        SCOPED_TRACE(::testing::PrintToString(c.counts));
        // All rows share the store of this one test, so nodes of the previous row must go first or
        // they would be counted again.
        ASSERT_TRUE(store->clear_all());
        std::vector<graph::FileNode> files;
        // Runs parallel to the counts. The last entry is empty because unresolved is not a stored
        // source: it is what a node without an assessment counts as.
        const std::array<std::optional<S>, 4> kinds{S::DeterministicRule, S::DeterministicGraph,
                                                    S::Model, std::nullopt};
        for (std::size_t k = 0; k < 4; ++k) {
            for (int i = 0; i < c.counts[k]; ++i) {
                // The id and the path both carry the kind and the running number, so no node
                // overwrites another within a row.
                auto f = file("f" + std::to_string(k) + "-" + std::to_string(i),
                              "/zorvin-absent/" + std::to_string(k) + "/" + std::to_string(i));
                if (kinds[k])
                    f.assessment = assessed(*kinds[k]);
                files.push_back(f);
            }
        }
        put(files);
        const ReportDecisionSources d = generate().decision_sources;
        EXPECT_EQ((std::array{d.deterministic_rule_pct, d.deterministic_graph_pct, d.model_pct,
                              d.unresolved_pct}),
                  c.pct);
        // Follows the count of model decisions, not their percentage.
        EXPECT_EQ(generate().truth_flags.used_model, c.counts[2] > 0);
    }
}

TEST_F(ReportGenerate, DecisionSourcesCountDirectoriesClustersAndHumanOverrides) {
    auto f = file("f", "/zorvin-absent/f");
    // A human override has no field of its own in the section and is counted with the
    // deterministic rules.
    f.assessment = assessed(assessment::DecisionSource::HumanOverride);
    graph::DirectoryNode d;
    d.id = {"d"};
    d.path = "/zorvin-absent";
    d.assessment = assessed(assessment::DecisionSource::DeterministicGraph);
    // The cluster has no assessment, so it supplies the unresolved count. That makes one node of
    // each type, each landing in a different counter.
    put({f}, {cluster("c", ClusterType::BackupFamily, {"f"})}, {d});
    const ReportDecisionSources s = generate().decision_sources;
    EXPECT_EQ(s.deterministic_rule_count, 1U);
    EXPECT_EQ(s.deterministic_graph_count, 1U);
    EXPECT_EQ(s.unresolved_count, 1U);
}

TEST(ReportCandidates, Notes) {
    struct Case {
        // Here u is the number of candidate groups left unverified, c the number confirmed and h
        // the number hashed, as the assignments in the loop below show. Only u decides the basis:
        // above 0 it is "size_extension", otherwise "none".
        std::uint64_t u, c, h;
        std::string basis, note;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, "none", "No candidate duplicates detected at this scan depth."},
        {0, 2, 5, "none",
         "All candidate groups were hash-checked. 2 exact duplicate groups confirmed via BLAKE3."},
        {0, 1, 1, "none",
         "All candidate groups were hash-checked. 1 exact duplicate group confirmed via BLAKE3."},
        {0, 0, 1, "none",
         "Top 1 candidate group was hash-checked and none were confirmed as exact duplicates."},
        {0, 0, 3, "none",
         "Top 3 candidate groups were hash-checked and none were confirmed as exact duplicates."},
        {3, 2, 5, "size_extension",
         "2 exact duplicate groups confirmed via BLAKE3 from the top 5 candidate groups. 3 "
         "candidate groups "
         "remain unverified."},
        {1, 0, 1, "size_extension",
         "Top 1 candidate group was hash-checked and none were confirmed. 1 candidate group "
         "remains "
         "unverified."},
        {4, 0, 0, "size_extension",
         "Candidates grouped by file size and extension. Run with --mode full to confirm with "
         "BLAKE3 hashing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        // Declared before the store, so it is destroyed after it and the directory outlives the
        // open database.
        zorvin::testing::TempDir dir;
        auto store = store::GraphStore::open_with_timeout(dir / "s.db", std::chrono::seconds(0));
        ASSERT_TRUE(store);
        pipeline::PipelineResult r = fixed_result();
        // The three values are groups, files and bytes; the last two are simply derived from the
        // first, as the notes do not mention them.
        r.candidate_stats = {c.u, c.u * 2, c.u * 100};
        // When nothing was hashed the optional stays empty, as in the row 4, 0, 0, whose note
        // tells the user to run a full scan.
        if (c.c > 0 || c.h > 0) {
            r.confirmed_candidates.emplace();
            r.confirmed_candidates->hashed_candidate_groups = c.h;
            r.confirmed_candidates->confirmed_groups = c.c;
        }
        auto report = generate_report_with_elapsed(r, *store, dir.path(), 0);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->candidate_duplicates.basis, c.basis);
        EXPECT_EQ(report->candidate_duplicates.note, c.note);
        // Only unverified groups are sure to yield this finding. It comes last here because the
        // empty store adds no sacred or project finding after it, and no temporal clusters are
        // set.
        if (c.u > 0) {
            const auto& last = report->findings.back();
            EXPECT_EQ(last.kind, ReportFindingKind::HashMatchedCandidate);
            // The note appears twice in a report, in the section and as the finding's detail, and
            // the two must agree.
            EXPECT_EQ(last.detail, c.note);
        }
    }
}

TEST_F(ReportGenerate, FindingsInOrderWithTheirTexts) {
    pipeline::PipelineResult r = fixed_result();
    // Every source of a finding is given something to report, so that the complete order can be
    // checked at once. The counts differ enough to show a text built from the wrong counter.
    r.exact.groups = 1;
    r.exact.total_files = 2;
    r.exact.space_recoverable_bytes = 4096;
    r.migration_artifacts = 1;
    r.backup_artifacts = 2;
    r.perceptual.groups = 3;
    r.perceptual.total_files = 7;
    // Zero bytes is still a value: the finding must carry 0, not an absent number as the findings
    // without a size do.
    r.perceptual.space_recoverable_bytes = 0;
    r.confirmed_candidates.emplace();
    r.confirmed_candidates->hashed_candidate_groups = 5;
    r.confirmed_candidates->confirmed_groups = 1;
    r.confirmed_candidates->confirmed_files = 2;
    // Sizes are shown in units of 1024 with one decimal: 1536 / 1024 is 1.5 KB, and the 4096 above
    // is 4.0 KB.
    r.confirmed_candidates->confirmed_bytes = 1536;
    // One group of 2 files and 10 bytes is left unverified next to the confirmed one, so the same
    // finding kind appears twice, confirmed first, with different bands and tags.
    r.candidate_stats = {1, 2, 10};
    r.temporal_clusters = 4;
    // The sacred flag alone is enough for the finding; this file has no provenance.
    auto sacred = file("s", "/zorvin-absent/keys/id_ed25519");
    sacred.is_sacred = true;
    graph::DirectoryNode d;
    d.id = {"d"};
    d.path = "/zorvin-absent/proj";
    // A project finding needs a directory classified as ActiveProject. The path alone would not
    // do.
    d.assessment = assessed(assessment::DecisionSource::DeterministicRule,
                            classifier::Classification::ActiveProject, 0.9);
    put({sacred}, {}, {d});

    const ZorvinReportV1 report = generate(r);
    // The optional value tells a finding that has no size from one whose size is 0.
    struct Want {
        ReportFindingKind kind;
        ReportConfidenceBand band;
        ReportFindingTag tag;
        std::string headline, detail;
        std::optional<std::uint64_t> value;
    };
    using K = ReportFindingKind;
    using B = ReportConfidenceBand;
    using T = ReportFindingTag;
    const std::vector<Want> want = {
        {K::ExactDuplicate, B::Confirmed, T::Recoverable,
         "4.0 KB recoverable from 1 confirmed duplicate group",
         "2 files across 1 group share identical content verified by full blake3 hash. Canonical "
         "copies remain "
         "preserved.",
         4096},
        {K::MigrationArtifact, B::HighConfidence, T::Review, "1 migration artifacts detected",
         "Path signals matched migration patterns. These detections are deterministic and should "
         "be reviewed "
         "before any action.",
         std::nullopt},
        {K::BackupArtifact, B::HighConfidence, T::Review, "2 backup artifacts detected",
         "Backup-like directory or file patterns were detected from engine/store truth.",
         std::nullopt},
        {K::PerceptualDuplicate, B::ReviewRequired, T::Review,
         "3 perceptual duplicate clusters detected",
         "7 files are visually similar and require review before any action.", 0},
        {K::HashMatchedCandidate, B::Confirmed, T::Recoverable,
         "1 exact duplicate group confirmed via targeted hashing",
         "1 exact duplicate group (2 files) were verified by BLAKE3 after hashing the top 5 "
         "candidate groups. "
         "Recoverable: 1.5 KB.",
         1536},
        {K::HashMatchedCandidate, B::NeedsConfirmation, T::Review,
         "1 candidate duplicate group (2 files, unverified)",
         "1 exact duplicate group confirmed via BLAKE3 from the top 5 candidate groups. 1 "
         "candidate group remains "
         "unverified.",
         10},
        {K::Sacred, B::Confirmed, T::Protected, "1 sacred paths protected",
         "Protected material was identified from sacred path policy or propagated sacred "
         "provenance and is "
         "locked from action surfaces.",
         std::nullopt},
        {K::Project, B::HighConfidence, T::Classified, "1 project directories classified",
         "Detected from structural signals recorded as EvidenceAtoms and persisted on directory "
         "nodes.",
         std::nullopt},
        {K::TemporalCluster, B::HighConfidence, T::Review, "4 temporal clusters detected",
         "Files modified close together were grouped into temporal clusters using deterministic "
         "time windows.",
         std::nullopt},
    };
    // Must stop the test on a mismatch, since the loop indexes the report by the length of the
    // expected list.
    ASSERT_EQ(report.findings.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].headline);
        const ReportFinding& f = report.findings[i];
        // Ranks start at 1 and follow the list position, as the contract's sequence rule demands.
        EXPECT_EQ(f.rank, i + 1);
        EXPECT_EQ(f.kind, want[i].kind);
        EXPECT_EQ(f.confidence_band, want[i].band);
        EXPECT_EQ(f.tag, want[i].tag);
        EXPECT_EQ(f.headline, want[i].headline);
        EXPECT_EQ(f.detail, want[i].detail);
        EXPECT_EQ(f.value_bytes, want[i].value);
    }
    EXPECT_TRUE(report.truth_flags.contains_review_only_findings);
    EXPECT_EQ(report.truth_flags.perceptual_review_groups, 3U);
}

TEST_F(ReportGenerate, TopClusters) {
    // Sizes are chosen so that the cluster totals can be told apart: 200 for the a files, 1900 for
    // the p files, 50 for each b file. The a and b clusters still meet at 200, where the folder
    // decides.
    std::vector<graph::FileNode> files = {
        file("a1", "/zorvin-absent/docs/a.txt", 100),
        file("a2", "/zorvin-absent/docs/a copy.txt", 100),
        file("b1", "/zorvin-absent/b.txt", 50),
        file("b2", "/zorvin-absent/x/b.txt", 50),
        file("b3", "/zorvin-absent/y/b.txt", 50),
        file("p1", "/zorvin-absent/photos/p.png", 1000),
        file("p2", "/zorvin-absent/photos/q.png", 900),
    };
    // This is b3. Its clusters do not set their own sacred flag, so contains_sacred in the report
    // has to come from the member.
    files[4].is_sacred = true;
    // Two files of the largest 64-bit size: their sum would overflow, so the total is held at the
    // maximum. It must come out first rather than wrap to a small number.
    files.push_back(file("big1", "/zorvin-absent/big/1", kMax));
    files.push_back(file("big2", "/zorvin-absent/big/2", kMax));
    auto exact_one_folder = cluster("c1", ClusterType::ExactDuplicate, {"a1", "a2"});
    exact_one_folder.canonical = graph::NodeId{"a1"};
    // The canonical and first member is not in the store, and b2 is listed twice. Both the
    // fallback and the counting of repeats are tested with this one cluster.
    auto exact_missing_canonical =
        cluster("c2", ClusterType::ExactDuplicate, {"gone", "b2", "b1", "b3", "b2"});
    exact_missing_canonical.canonical = graph::NodeId{"gone"};
    auto temporal = cluster("c3", ClusterType::TemporalGroup, {"b1", "b3"}, "window 2025-03-01");
    // Of the eight clusters five remain: semantic and audio types do not belong in this list, and
    // c7 has no member that the store knows.
    put(files, {exact_one_folder, exact_missing_canonical, temporal,
                cluster("c4", ClusterType::PerceptualDuplicate, {"p1", "p2"}),
                cluster("c5", ClusterType::SemanticDuplicate, {"p1", "p2"}),
                cluster("c6", ClusterType::AudioByKey, {"p1", "p2"}),
                cluster("c7", ClusterType::ExactDuplicate, {"none"}),
                cluster("c8", ClusterType::ExactDuplicate, {"big1", "big2"})});

    const auto top = generate().duplicates.top_clusters;
    ASSERT_EQ(top.size(), 5U);
    // Largest first: the saturated pair, the perceptual pair, then by size.
    EXPECT_EQ(top[0].size_bytes, kMax);
    // The second file is the recoverable one, and its size alone is already the maximum.
    // Subtracting the canonical size from the saturated total would give 0 instead.
    EXPECT_EQ(top[0].recoverable_bytes, kMax);
    EXPECT_EQ(top[1].type, ReportTopClusterType::Perceptual);
    EXPECT_EQ(top[1].confidence_band, ReportConfidenceBand::ReviewRequired);

    // Folder paths end in a slash and leave out the canonical folder. Both files are in "/docs/",
    // so no duplicate folder is left, while the file paths still name the second copy.
    const ReportTopCluster& one_folder = top[2];
    EXPECT_EQ(one_folder.canonical_path, "/docs/");
    EXPECT_TRUE(one_folder.duplicate_paths.empty());
    EXPECT_EQ(one_folder.canonical_file_path, "/docs/a.txt");
    EXPECT_EQ(one_folder.duplicate_file_paths, (std::vector<std::string>{"/docs/a copy.txt"}));
    // The total of 200 less the canonical file's 100.
    EXPECT_EQ(one_folder.recoverable_bytes, 100U);
    EXPECT_EQ(one_folder.review_checklist.size(), 3U);
    // An empty rationale becomes an absent note, not an empty one.
    EXPECT_FALSE(one_folder.note);

    // The missing canonical falls back to the first member found; a repeated
    // member is skipped as a duplicate only once per path.
    const ReportTopCluster& fallback = top[3];
    // Four of the five members are found, b2 twice, and each is counted: 4 * 50 = 200. The missing
    // one adds nothing.
    EXPECT_EQ(fallback.size_bytes, 200U);
    EXPECT_EQ(fallback.file_count, 4U);
    EXPECT_EQ(fallback.canonical_file_path, "/x/b.txt");
    EXPECT_EQ(fallback.canonical_path, "/x/");
    EXPECT_EQ(fallback.duplicate_paths, (std::vector<std::string>{"/", "/y/"}));
    // Neither entry of b2 is listed, since its path is that of the canonical file. The rest keep
    // the order of the members.
    EXPECT_EQ(fallback.duplicate_file_paths, (std::vector<std::string>{"/b.txt", "/y/b.txt"}));
    // Only b1 and b3 are recoverable, 50 bytes each; the repeated b2 is the canonical file itself
    // and frees nothing.
    EXPECT_EQ(fallback.recoverable_bytes, 100U);
    EXPECT_TRUE(fallback.contains_sacred);
    EXPECT_EQ(fallback.review_checklist.back(),
              "Contains sacred/no-touch material; action is blocked");

    const ReportTopCluster& time = top[4];
    // The smallest cluster, with 100 bytes from b1 and b3, hence last.
    EXPECT_EQ(time.type, ReportTopClusterType::Temporal);
    EXPECT_EQ(time.note, "window 2025-03-01");
    // The sacred entry is appended after those of the cluster type, here as in the exact cluster.
    EXPECT_EQ(time.review_checklist,
              (std::vector<std::string>{"Review temporal grouping context",
                                        "Do not infer duplicate status from timestamps alone",
                                        "Contains sacred/no-touch material; action is blocked"}));
}

TEST_F(ReportGenerate, TopClustersKeepTheTenLargestAndBreakTiesByFolder) {
    std::vector<graph::FileNode> files;
    std::vector<graph::ClusterNode> clusters;
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        // Two of equal size: "/f11/" sorts before "/f2/".
        const std::uint64_t size = i == 2 || i == 11 ? 5000 : 100 + i;
        files.push_back(file("x" + n, "/zorvin-absent/f" + n + "/x", size));
        files.push_back(file("y" + n, "/zorvin-absent/f" + n + "/y", size));
        clusters.push_back(cluster("c" + n, ClusterType::ExactDuplicate, {"x" + n, "y" + n}));
    }
    put(files, clusters);
    const auto top = generate().duplicates.top_clusters;
    ASSERT_EQ(top.size(), 10U);
    EXPECT_EQ(top[0].canonical_path, "/f11/");
    // In numeric order 2 would come before 11, but the folders are compared as text and '1' sorts
    // before '2'.
    EXPECT_EQ(top[1].canonical_path, "/f2/");
    EXPECT_EQ(top[9].canonical_path, "/f3/");  // 0 and 1 are the smallest, left out
}

TEST_F(ReportGenerate, TopClustersTiedAtTheTenthPlaceAreChosenByFolderThenId) {
    std::vector<graph::FileNode> files;
    std::vector<graph::ClusterNode> clusters;
    // Eight larger ones, then five of one size for the last two places
    // (three of them in one folder), then smaller ones.
    const std::pair<std::string_view, std::uint64_t> groups[] = {
        {"k", 900}, {"l", 800}, {"m", 700}, {"n", 600}, {"o", 500},
        {"p", 400}, {"q", 300}, {"r", 200}, {"e", 50},  {"d", 50},
        {"b", 50},  {"c", 50},  {"a", 50},  {"s", 10},  {"t", 1},
    };
    // The groups of equal size are stored in the order e, d, b, c, a, which matches neither the
    // folder nor the id order. Keeping whichever came first would therefore show up.
    for (const auto& [name, size] : groups) {
        const std::string n(name);
        // Groups a, b and d share a folder, so the folder cannot separate them and the cluster id
        // has to.
        const std::string folder = n == "a" || n == "b" || n == "d" ? "fab" : "f" + n;
        files.push_back(file(n + "1", "/zorvin-absent/" + folder + "/" + n + "1", size));
        files.push_back(file(n + "2", "/zorvin-absent/" + folder + "/" + n + "2", size));
        clusters.push_back(cluster("c" + n, ClusterType::ExactDuplicate, {n + "1", n + "2"}));
    }
    put(files, clusters);
    const auto top = generate().duplicates.top_clusters;
    ASSERT_EQ(top.size(), 10U);
    // The last of the eight larger groups. Places 8 and 9 are left for the five tied ones.
    EXPECT_EQ(top[7].canonical_path, "/fr/");
    // "/fab/" before "/fc/" and "/fe/"; in it, "ca" and "cb" before "cd".
    EXPECT_EQ(top[8].canonical_file_path, "/fab/a1");
    EXPECT_EQ(top[9].canonical_file_path, "/fab/b1");
}

TEST_F(ReportGenerate, SacredPathsAndSummary) {
    using R = assessment::SacredReason;
    std::vector<graph::FileNode> files;
    for (int i = 0; i < 11; ++i) {
        // Starting at 10 keeps the names at two digits, so their text order is also their numeric
        // order.
        auto f = file("d" + std::to_string(i), "/zorvin-absent/direct/" + std::to_string(10 + i));
        f.is_sacred = true;
        f.sacred_provenance =
            assessment::SacredProvenance{{R::DirectPatternMatch}, "**/direct/**", std::nullopt};
        files.push_back(f);
    }
    auto inherited = file("i", "/zorvin-absent/a/inherited");
    inherited.is_sacred = true;
    // Two reasons at once, with the override first. The report shows a single reason, and the
    // inherited one wins over the order of the list.
    inherited.sacred_provenance = assessment::SacredProvenance{
        {R::UserOverrideProtected, R::InheritedFromAncestor}, std::nullopt, "/zorvin-absent/a"};
    // Sacred without a recorded reason: it counts in the total but has nothing to show in the
    // list.
    auto bare = file("n", "/zorvin-absent/a/no-provenance");
    bare.is_sacred = true;
    auto user = file("u", "/zorvin-absent/a/user");
    user.is_sacred = true;
    user.sacred_provenance =
        assessment::SacredProvenance{{R::UserOverrideProtected}, std::nullopt, std::nullopt};
    files.push_back(inherited);
    files.push_back(bare);
    files.push_back(user);
    put(files);

    const ZorvinReportV1 report = generate();
    // 11 direct files plus the inherited, the bare and the user one. The total is not held to the
    // ten paths listed.
    EXPECT_EQ(report.sacred_summary.total, 14U);
    EXPECT_EQ(report.sacred_summary.by_reason.direct_pattern_match, 11U);
    EXPECT_EQ(report.sacred_summary.by_reason.inherited_from_ancestor, 1U);
    // 13 files have provenance, but the list stops at ten.
    ASSERT_EQ(report.sacred_paths.size(), 10U);
    // Node order: /r/a/... before /r/direct/...; the bare file is not listed.
    EXPECT_EQ(report.sacred_paths[0].path, "/a/inherited");
    EXPECT_EQ(report.sacred_paths[0].reason, ReportSacredReason::InheritedFromAncestor);
    EXPECT_EQ(report.sacred_paths[0].inherited_from, "/a");
    EXPECT_FALSE(report.sacred_paths[0].source_pattern);
    // By name "no-provenance" would stand between "inherited" and "user"; finding "user" in second
    // place proves that it was left out.
    EXPECT_EQ(report.sacred_paths[1].path, "/a/user");
    EXPECT_EQ(report.sacred_paths[1].reason, ReportSacredReason::UserOverride);
    EXPECT_EQ(report.sacred_paths[2].path, "/direct/10");
    EXPECT_EQ(report.sacred_paths[2].source_pattern, "**/direct/**");
    // Two files from "/a" leave eight places, filled by 10 to 17; 18 to 20 are cut off.
    EXPECT_EQ(report.sacred_paths[9].path, "/direct/17");
    // The finding uses the total of 14, not the length of the shortened list.
    EXPECT_EQ(report.findings.back().headline, "14 sacred paths protected");
}

// A stored confidence outside 0..1 is held to it (one that is not finite
// cannot be stored: its JSON is null).
TEST_F(ReportGenerate, ProjectsWithClampedConfidence) {
    using C = classifier::Classification;
    // Every directory gets the signal "Cargo.toml", so a project type other than Rust must come
    // from the dominant type and not from the signals.
    const auto dir = [](std::string id, std::string path, std::optional<std::string> type, C c,
                        double conf) {
        graph::DirectoryNode d;
        d.id = {std::move(id)};
        d.path = std::move(path);
        d.dominant_type = std::move(type);
        d.structure_signals = {"Cargo.toml"};
        d.file_count = 3;
        d.total_size = 30;
        d.assessment = assessed(assessment::DecisionSource::DeterministicRule, c, conf);
        return d;
    };
    // The ids run in another order than the paths, so the sorting is visible. The archive project
    // is there to be left out: only active projects are listed.
    put({}, {},
        {dir("1", "/zorvin-absent/web", "TS", C::ActiveProject, 0.7),
         dir("2", "/", "rs", C::ActiveProject, -0.5),
         dir("3", "/zorvin-absent/app", "tsx", C::ActiveProject, 1.5),
         dir("4", "/zorvin-absent/py", "py", C::ActiveProject, -2),
         dir("5", "/zorvin-absent/old", "rs", C::ArchiveProject, 0.9)});
    const auto projects = generate().projects;
    ASSERT_EQ(projects.size(), 4U);
    // Sorted by the shown path: "/" (outside the root, shown whole), "/app", "/py", "/web".
    EXPECT_EQ(projects[0].name, "root");
    EXPECT_EQ(projects[0].path, "/");
    EXPECT_EQ(projects[0].type, ReportProjectType::Rust);
    EXPECT_EQ(projects[0].confidence, 0.0);
    EXPECT_EQ(projects[1].name, "app");
    EXPECT_EQ(projects[1].type, ReportProjectType::Node);
    EXPECT_EQ(projects[1].confidence, 1.0);
    EXPECT_EQ(projects[2].type, ReportProjectType::Python);
    EXPECT_EQ(projects[2].confidence, 0.0);
    // The dominant type is compared case-sensitively: "TS" in capitals is not recognised, although
    // "tsx" gives Node above.
    EXPECT_EQ(projects[3].type, ReportProjectType::Unknown);
    EXPECT_EQ(projects[3].signals, std::vector<std::string>{"Cargo.toml"});
    EXPECT_EQ(schema_check(generate_json()), "");
}

TEST_F(ReportGenerate, AudioSection) {
    using S = audio_metadata::AudioSource;
    std::vector<graph::FileNode> files;
    // More than the 100 paths that the unresolved list holds. Numbers from 1000 keep a fixed
    // width, so text order equals numeric order.
    for (int i = 0; i < 150; ++i) {
        auto f = file("u" + std::to_string(i),
                      "/zorvin-absent/unknown/" + std::to_string(1000 + i) + ".wav");
        f.audio_metadata = audio(S::None);
        files.push_back(f);
    }
    // Named so that the ids and the paths sort differently: t2 has "a.mp3" and comes first in the
    // report.
    auto t1 = file("t1", "/zorvin-absent/music/b.mp3");
    t1.audio_metadata = audio(S::Rekordbox, 128.4F, 3);
    t1.audio_metadata->truth_conflict = std::vector{audio_metadata::AudioTruthConflict::Bpm};
    auto t2 = file("t2", "/zorvin-absent/music/a.mp3");
    t2.audio_metadata = audio(S::Id3, 131.0F, 2);
    auto bad = file("t3", "/zorvin-absent/music/c.mp3");
    // NaN, negative and infinite tempi cannot be shown as they are, but their source still counts,
    // which gives the three filename entries in the breakdown.
    bad.audio_metadata = audio(S::Filename, std::numeric_limits<float>::quiet_NaN());
    auto negative = file("t4", "/zorvin-absent/music/d.mp3");
    negative.audio_metadata = audio(S::Filename, -12.0F);
    auto infinite = file("t5", "/zorvin-absent/music/e.mp3");
    infinite.audio_metadata = audio(S::Filename, std::numeric_limits<float>::infinity());
    files.insert(files.end(), {t1, t2, bad, negative, infinite});
    // The label is not a readable bucket, one member is repeated and one is not in the store.
    auto unreadable =
        cluster("a1", ClusterType::AudioByBpm, {"t1", "t2", "t2", "missing"}, "tempo group");
    // Set on the cluster while none of its members is sacred, so the flag must be taken over from
    // the cluster itself.
    unreadable.contains_sacred = true;
    // a2 has a readable label but no track in the store; a3 has neither readable bounds nor a
    // usable tempo. Together with a1 they cover the three ways to a bucket.
    put(files,
        {unreadable, cluster("a2", ClusterType::AudioByBpm, {"missing"}, "BPM bucket [120, 124]"),
         cluster("a3", ClusterType::AudioByBpm, {"t3"}, "no bounds"),
         cluster("a4", ClusterType::AudioByKey, {"t1"}, "8A"),
         cluster("a5", ClusterType::AudioByGenre, {"t2"}, "Techno")});

    const ZorvinReportV1 report = generate();
    const ReportAudioMetadata& a = report.audio_metadata;
    EXPECT_EQ(a.source_breakdown, (ReportAudioSourceBreakdown{1, 1, 3, 150}));
    // The count covers all 150 files even though the list below stops at 100.
    EXPECT_EQ(a.unresolved_count, 150U);
    ASSERT_EQ(a.unresolved.size(), 100U);
    // Paths in the audio section are shown in full, unlike those of projects and clusters, which
    // are relative to the root.
    EXPECT_EQ(a.unresolved.front(), "/zorvin-absent/unknown/1000.wav");
    EXPECT_EQ(a.unresolved.back(), "/zorvin-absent/unknown/1099.wav");
    // 150 unresolved files and the five in music; unlike the unresolved list, this one is not cut
    // off.
    ASSERT_EQ(a.tracks.size(), 155U);
    EXPECT_EQ(a.tracks[0].path, "/zorvin-absent/music/a.mp3");
    EXPECT_EQ(a.tracks[1].truth_conflict, std::vector<audio_metadata::AudioTruthConflict>{
                                              audio_metadata::AudioTruthConflict::Bpm});
    EXPECT_FALSE(a.tracks[2].bpm);     // NaN: no tempo
    EXPECT_EQ(a.tracks[3].bpm, 0.0F);  // negative: held at 0
    EXPECT_FALSE(a.tracks[4].bpm);     // infinite: no tempo

    // Tempo rows first, then genre, then key; within a type by label.
    ASSERT_EQ(a.clusters.size(), 5U);
    // Labels are compared by byte, so the capital B comes before the small letters.
    EXPECT_EQ(a.clusters[0].label, "BPM bucket [120, 124]");
    // The bounds in the label are not passed off as measured tempi: without a track in the store
    // the minimum stays absent.
    EXPECT_FALSE(a.clusters[0].bpm_min);
    EXPECT_EQ(a.clusters[1].label, "no bounds");
    EXPECT_EQ(a.clusters[2].label, "tempo group");
    // Counts the member list as stored, including the repeated and the missing track.
    EXPECT_EQ(a.clusters[2].track_count, 4U);
    // Minimum and maximum come from the two tracks found, since the label gives no bounds.
    EXPECT_EQ(a.clusters[2].bpm_min, 128.4F);
    EXPECT_EQ(a.clusters[2].bpm_max, 131.0F);
    EXPECT_EQ(a.clusters[2].total_hot_cues, 7U);  // t2 twice
    EXPECT_TRUE(a.clusters[2].contains_sacred);
    EXPECT_EQ(a.clusters[3].cluster_type, "audio/by_genre");
    EXPECT_EQ(a.clusters[4].cluster_type, "audio/by_key");

    // Bucket rows by low bound: [0, 4] (no tempo), [120, 124], [125, 129] from 128.4.
    ASSERT_EQ(a.bpm_clusters.size(), 3U);
    EXPECT_EQ(std::pair(a.bpm_clusters[0].bucket_lo, a.bpm_clusters[0].bucket_hi),
              std::pair(0U, 4U));
    // The row needs a number, so a missing tempo is written as 0 here.
    EXPECT_EQ(a.bpm_clusters[0].bpm_min, 0.0F);
    EXPECT_EQ(std::pair(a.bpm_clusters[1].bucket_lo, a.bpm_clusters[1].bucket_hi),
              std::pair(120U, 124U));
    EXPECT_EQ(std::pair(a.bpm_clusters[2].bucket_lo, a.bpm_clusters[2].bucket_hi),
              std::pair(125U, 129U));
    EXPECT_EQ(a.bpm_clusters[2].bpm_min, 128.4F);

    // Tempi that are not numbers or are negative leave a valid report.
    EXPECT_EQ(schema_check(generate_json()), "");
}

TEST_F(ReportGenerate, StoreFailureIsAStoreError) {
    put({file("f", "/zorvin-absent/f")});
    // The row is changed behind the store's back, so the store is closed first and must read the
    // damaged value afresh when it is opened again.
    with_store_closed([&] {
        // Well-formed JSON, but not a file node: the failure comes from decoding, after the
        // database read itself has succeeded.
        zorvin::testing::raw_sql(db_path(), "UPDATE file_nodes SET value = '{\"id\": 5}'", {});
    });
    auto report = generate_report_with_elapsed(fixed_result(), *store, root, 0);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind(), ReportError::Kind::Store);
    // Only the start is compared, because the rest is the decoder's own wording. The store's
    // message is kept whole behind the report's prefix.
    EXPECT_TRUE(report.error().message().starts_with("store error: serialization: "))
        << report.error().message();
}

// Touches most sections at once with ordinary data: duplicates, a sacred file, a project and an
// audio track. Any change in field order, number format or wording shows up as a difference in the
// text.
TEST_F(ReportGenerate, GoldenReport) {
    using R = assessment::SacredReason;
    auto a = file("n-a", "/zorvin-absent/photos/a.png", 4096);
    a.assessment = assessed(assessment::DecisionSource::DeterministicRule);
    auto b = file("n-b", "/zorvin-absent/backup/photos/a.png", 4096);
    b.assessment = assessed(assessment::DecisionSource::DeterministicGraph);
    auto key = file("n-key", "/zorvin-absent/keys/id_ed25519", 411);
    key.is_sacred = true;
    key.sacred_provenance =
        assessment::SacredProvenance{{R::DirectPatternMatch}, "**/id_ed25519", std::nullopt};
    auto track = file("n-track", "/zorvin-absent/music/set/one.flac", 30'000);
    track.audio_metadata = audio(audio_metadata::AudioSource::Id3, 124.0F, 4);
    track.audio_metadata->initial_key = "8A";
    track.audio_metadata->duration_ms = 201'000;
    graph::DirectoryNode proj;
    proj.id = {"n-proj"};
    proj.path = "/zorvin-absent/code/zorvin";
    proj.dominant_type = "rs";
    proj.structure_signals = {"Cargo.toml", ".git"};
    proj.file_count = 12;
    proj.total_size = 65'536;
    proj.assessment = assessed(assessment::DecisionSource::DeterministicRule,
                               classifier::Classification::ActiveProject, 0.95);
    // The duplicate is listed before the canonical file, so the golden text shows that the
    // explicit canonical beats the member order.
    auto exact = cluster("c-exact", ClusterType::ExactDuplicate, {"n-b", "n-a"});
    exact.canonical = graph::NodeId{"n-a"};
    put({a, b, key, track},
        {exact, cluster("c-bpm", ClusterType::AudioByBpm, {"n-track"}, "BPM bucket [120, 124]")},
        {proj});
    // The statistics are set by hand and not derived from the store. The size is the sum of the
    // four files: 4096 + 4096 + 411 + 30000 = 38603.
    pipeline::PipelineResult r = fixed_result();
    r.stats.file_count = 4;
    r.stats.dir_count = 6;
    r.stats.total_size_bytes = 38'603;
    r.stats.total_allocated_bytes = 53'248;
    r.exact = {4, 3, 1, 2, 4096, 0};
    r.candidate_stats = {0, 0, 0};

    const std::string text = generate_json(r);
    const auto path = std::filesystem::path(ZORVIN_TEST_DATA) / "report" / "golden-report.json";
    // With the variable set, the golden file is rewritten first and the comparison then reads back
    // what was just written. Inspect the changed file before keeping it.
    if (std::getenv("ZORVIN_UPDATE_GOLDEN") != nullptr)
        zorvin::testing::write_file(path, text);
    EXPECT_EQ(text, zorvin::testing::read_file(path));
    EXPECT_EQ(schema_check(text), "");
    // The same inputs, the same bytes.
    EXPECT_EQ(generate_json(r), text);
}

// Nodes are listed by path component by component (then id): the
// unresolved tracks keep that order, so they show it for awkward names,
// plain and not.
TEST_F(ReportGenerate, NodeOrderIsByComponents) {
    // Bytes below '/' are what sets this order apart from a plain text sort. As text "/q!" comes
    // before "/q/b", since '!' is less than '/'; by component "q" comes before "q!", so "/q/b"
    // goes first. The other names add doubled slashes, dots, a trailing slash, a control byte and
    // non-ASCII letters.
    const std::vector<std::string> names = {
        "/zorvin-absent/a/b",
        "/zorvin-absent/a-b",
        "/zorvin-absent/a",
        "/zorvin-absent/a b/c",
        "/zorvin-absent/a\x01z",
        "/zorvin-absent/a/\xC3\xA9",
        "/zorvin-absent/a/b/c/d/e",
        "/zorvin-absent//a/./b2",
        "/zorvin-absent/a/b/",
        "/zorvin-absent/ab",
        "/zorvin-absent/a.b",
        "/zorvin-absent/A",
        "/zorvin-absent/a/../b",
        "/other/x",
        "/zorvin-absent/a!",
        "/zorvin-absent/a/bbbbbbbbbbbb1",
        "/zorvin-absent/a/bbbbbbbbbbbb",
        // Short ones, which differ within the first bytes after the root.
        "/q/b",
        "/q-b",
        "/q",
        "/q/b/c",
        "/qb",
        "/q\x01",
        "/q!",
        "/q/\xC3\xA9",
        "/q\x7F",
    };
    std::vector<graph::FileNode> files;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto f = file("id" + std::to_string(i), names[i]);
        // A source of None puts the file on the unresolved list. With 27 files the list stays
        // below its limit of 100, so the whole order can be seen.
        f.audio_metadata = audio(audio_metadata::AudioSource::None);
        files.push_back(f);
    }
    // The same path twice: the ids decide.
    auto twin = file("id-0-twin", names[0]);
    twin.audio_metadata = audio(audio_metadata::AudioSource::None);
    files.push_back(twin);
    put(files);

    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& f : files)
        expected.emplace_back(f.path.native(), f.id.value);
    // Mirrors the order expected of the store: the path first, by component, and the id only when
    // the paths compare equal.
    std::ranges::sort(expected, [](const auto& a, const auto& b) {
        if (const auto order = paths::compare(a.first, b.first); order != 0)
            return order < 0;
        return a.second < b.second;
    });
    std::vector<std::string> want;
    for (const auto& [path, id] : expected)
        want.push_back(paths::display(path));
    EXPECT_EQ(generate().audio_metadata.unresolved, want);
}

}  // namespace

}  // namespace zorvin::report
