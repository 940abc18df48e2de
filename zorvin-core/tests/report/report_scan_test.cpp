// A real scan of a generated tree, reported, checked against the built-in
// schema and rendered into the page.
#include <gtest/gtest.h>

#include "support/audio_fixtures.hpp"
#include "support/image_files.hpp"
#include "support/tree.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/report/report.hpp"
#include "zorvin/scan/pipeline.hpp"

namespace fs = std::filesystem;
namespace zorvin {

namespace {

// Brighter to the left, so every fingerprint bit is set (an image without
// any would count as flat and take no part in near-duplicate grouping).
void write_gradient(const fs::path& path, std::uint8_t bump) {
    fs::create_directories(path.parent_path());
    zorvin::testing::write_png(
        path, zorvin::testing::grey_image(32, 32, [&](std::uint32_t x, std::uint32_t y) {
            const std::uint32_t m = 31 - x;
            return std::uint8_t(m * 7 + y + (m == 3 && y == 3 ? bump : 0));
        }));
}

// Exact copies (one under "backup"), near-identical images, a Rust project,
// protected files, tagged tracks and a name built to break out of a script.
void build_tree(const fs::path& root) {
    zorvin::testing::make_file(root / "docs" / "report.txt", "quarterly report\n");
    zorvin::testing::make_file(root / "backup" / "report.txt", "quarterly report\n");
    zorvin::testing::make_file(root / "docs" / "</SCRIPT><img src=x onerror=alert(1)>.txt",
                               "quarterly report\n");
    write_gradient(root / "photos" / "a.png", 0);
    write_gradient(root / "photos" / "b.png", 40);
    zorvin::testing::make_file(root / "proj" / "Cargo.toml", "[package]\nname = \"p\"\n");
    zorvin::testing::make_file(root / "proj" / "src" / "main.rs", "fn main() {}\n");
    zorvin::testing::make_file(root / "keys" / "id_ed25519",
                               "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    zorvin::testing::make_file(root / "certs.pem" / "readme.txt", "certificates\n");
    const fs::path track = root / "music" / "t1.flac";
    fs::create_directories(track.parent_path());
    zorvin::testing::make_with_sox(track, 1);
    fs::copy_file(track, root / "music" / "t2.flac");
    zorvin::testing::tag_flac(root / "music" / "t1.flac", {{"BPM", "124"}, {"GENRE", "House"}});
    zorvin::testing::tag_flac(root / "music" / "t2.flac", {{"BPM", "-3"}, {"GENRE", "House"}});
}

// A full scan of `root` into `store`, its progress lines kept off the output.
std::expected<pipeline::PipelineResult, pipeline::PipelineError> full_scan(
    const fs::path& root, store::GraphStore& store) {
    scanner::ScanConfig config;
    config.root = root;
    config.volume_id = root.string();
    config.sacred_paths =
        policy::parse_bundle(*resources::find("bundle.toml"), "bundle.toml")->sacred_paths;
    config.mode = scanner::Full{};
    pipeline::PipelineOptions options;
    options.stage_profile = pipeline::StageProfile::Full;
    ::testing::internal::CaptureStderr();
    auto result = pipeline::scan_into_store(config, store, options, {});
    ::testing::internal::GetCapturedStderr();
    return result;
}

}  // namespace

TEST(ReportScan, GenerateValidateAndRender) {
    zorvin::testing::TempDir dir;
    const fs::path root = dir / "tree";
    build_tree(root);
    auto store = store::GraphStore::open_with_timeout(dir / "scan.db", std::chrono::seconds(0));
    ASSERT_TRUE(store);

    auto result = full_scan(root, *store);
    ASSERT_TRUE(result) << result.error().message();

    auto text = report::generate_report_json_with_elapsed(*result, *store, root, 1234);
    ASSERT_TRUE(text) << text.error().message();
    auto valid = report::validate_report_json_against_schema_text(
        *text, *resources::find(report::kSchemaResource));
    EXPECT_TRUE(valid) << valid.error().message();

    auto report = record::from_json<report::ZorvinReportV1>(*text);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->scan.target_root, fs::canonical(root).string());
    EXPECT_FALSE(report->scan.is_partial);
    EXPECT_GE(report->duplicates.exact_confirmed.groups, 1U);
    EXPECT_GE(report->duplicates.perceptual.groups, 1U);
    EXPECT_GE(report->sacred_summary.total, 1U);
    ASSERT_FALSE(report->projects.empty());
    EXPECT_EQ(report->projects[0].type, report::ReportProjectType::Rust);
    EXPECT_EQ(report->audio_metadata.tracks.size(), 2U);
    for (const auto& t : report->audio_metadata.tracks)
        EXPECT_TRUE(!t.bpm || *t.bpm >= 0.0F) << t.path;

    auto page = report::render_report_html_with_template_text(
        *text, *resources::find(report::kTemplateResource));
    ASSERT_TRUE(page) << page.error().message();
    const auto data = page->find("const DATA = ");
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(page->find("</SCRIPT><img", data), std::string::npos);
    EXPECT_NE(page->find("\\u003c/SCRIPT>\\u003cimg src=x onerror=alert(1)>.txt", data),
              std::string::npos);
}

// The scan's own road (the record written once, checked by the compiled
// validator, the page from that writing) gives the very bytes that writing,
// checking and rendering the text gave.
TEST(ReportScan, TheWrittenRecordGivesTheSameJsonAndPageAsItsText) {
    zorvin::testing::TempDir dir;
    const fs::path root = dir / "tree";
    build_tree(root);
    auto store = store::GraphStore::open_with_timeout(dir / "scan.db", std::chrono::seconds(0));
    ASSERT_TRUE(store);
    auto result = full_scan(root, *store);
    ASSERT_TRUE(result) << result.error().message();
    const fs::path page_template = dir / "page.html";
    zorvin::testing::make_file(page_template,
                               std::string(*resources::find(report::kTemplateResource)));

    auto text = report::generate_report_json_with_elapsed(*result, *store, root, 1234);
    ASSERT_TRUE(text) << text.error().message();
    ASSERT_TRUE(report::validate_report_json_against_schema_text(
        *text, *resources::find(report::kSchemaResource)));
    auto page_from_text = report::render_report_html(*text, page_template);
    ASSERT_TRUE(page_from_text) << page_from_text.error().message();

    auto record = report::generate_report_with_elapsed(*result, *store, root, 1234);
    ASSERT_TRUE(record) << record.error().message();
    auto written = report::write_report(std::move(*record));
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_TRUE(report::validate_written_report(*written));
    EXPECT_EQ(written->json, *text);
    auto page = report::render_written_report_html(*written, page_template);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(*page, *page_from_text);
    EXPECT_EQ(report::render_written_report_html(*written, dir / "absent.html").error().kind(),
              report::ReportError::Kind::Io);
}

}  // namespace zorvin
