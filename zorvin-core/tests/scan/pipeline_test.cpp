/*
 * Runs the scan pipeline over small generated folder trees and checks what it returns, logs,
 * reports and leaves in the store. Most tests build a tree in a temp folder, open a database
 * beside it and go through run(), which captures standard error so that the log can be compared as
 * well. Later tests call single stages or helpers directly and hold them against the plain
 * detectors, often by reading raw database rows once the stores are closed. Databases lie outside
 * the scanned root, so a run never meets its own store as a file.
 */
#include "zorvin/scan/pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <thread>

#include "scan/pipeline/node_list.hpp"
#include "scan/pipeline/sacred_inheritance.hpp"
#include "scan/pipeline/stage_runner.hpp"
#include "scan/pipeline/stages.hpp"
#include "support/audio_fixtures.hpp"
#include "support/builtin_bundle.hpp"
#include "support/image_files.hpp"
#include "support/raw_sqlite.hpp"
#include "support/tree.hpp"
#include "zorvin/base/diag.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/planning/review.hpp"
#include "zorvin/scan/project.hpp"
#include "zorvin/scan/summary.hpp"

namespace zorvin::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::make_file;
using testing::TempDir;

// Brighter to the left, so every fingerprint bit is set (an image without
// any would count as flat and take no part).
void write_gradient(const fs::path& path, std::uint8_t bump) {
    fs::create_directories(path.parent_path());
    testing::write_png(path, testing::grey_image(32, 32, [&](std::uint32_t x, std::uint32_t y) {
                           const std::uint32_t m = 31 - x;
                           // The grey value falls by 7 per pixel from left to right: 217 at the
                           // top left corner and at most 31 * 7 + 31 = 248, so it fits a byte. The
                           // bump touches the single pixel x = 28, y = 3, which goes from 24 to 64
                           // for a bump of 40. Two images with different bumps therefore differ in
                           // their bytes but hardly in their look.
                           return std::uint8_t(m * 7 + y + (m == 3 && y == 3 ? bump : 0));
                       }));
}

// The fixture tree: an exact pair (one copy under "backup"), two equal-sized
// different files, a Rust project, two near-identical images, three tagged
// tracks, a protected folder and a git folder.
void build_fixture(const fs::path& root) {
    make_file(root / "docs" / "report.txt", "quarterly report\n");
    make_file(root / "backup" / "report.txt", "quarterly report\n");
    // Both files are 2000 bytes long and share no content, so they match by size and must be told
    // apart by what they hold.
    make_file(root / "sizes" / "x.dat", std::string(2000, 'x'));
    make_file(root / "sizes" / "y.dat", std::string(2000, 'y'));
    make_file(root / "proj" / "Cargo.toml", "[package]\nname = \"p\"\n");
    make_file(root / "proj" / "src" / "main.rs", "fn main() {}\n");
    write_gradient(root / "photos" / "a.png", 0);
    write_gradient(root / "photos" / "b.png", 40);
    make_file(root / "certs.pem" / "readme.txt", "certificates\n");
    make_file(root / "repo" / ".git" / "config", "[core]\n");
    fs::path track = root / "music" / "t1.flac";
    fs::create_directories(track.parent_path());
    testing::make_with_sox(track, 1);
    // The track is copied first and tagged afterwards: the sound is generated once, while the
    // differing BPM and GENRE tags give the three files different bytes. Left untagged, they would
    // form an exact group of their own and upset the group counts in the tests.
    fs::copy_file(track, root / "music" / "t2.flac");
    fs::copy_file(track, root / "music" / "t3.flac");
    testing::tag_flac(root / "music" / "t1.flac", {{"BPM", "124"}, {"GENRE", "House"}});
    testing::tag_flac(root / "music" / "t2.flac", {{"BPM", "123"}, {"GENRE", "House"}});
    testing::tag_flac(root / "music" / "t3.flac", {{"BPM", "90"}, {"GENRE", "Jazz"}});
}

// A temp folder for a scan whose outcome hangs on the words in its files'
// paths. Those words are looked for in the whole path, the folders above the
// scan root too, so a random name such as "zorvin-test-xBaKq2" would make
// every file a backup copy: names are drawn until one carries no such word.
std::unique_ptr<TempDir> unmarked_temp_dir() {
    // The real detector judges each draw through a single probe node placed directly in the new
    // folder. An empty answer means that neither the random name nor a folder above it carries a
    // marking word. The probe file need not exist, since only its path is set.
    for (int attempt = 0; attempt < 64; ++attempt) {
        auto dir = std::make_unique<TempDir>();
        graph::FileNode probe;
        probe.path = dir->path() / "file";
        if (project::detect_migration_artifacts(std::span(&probe, 1)).empty()) {
            return dir;
        }
    }
    // ADD_FAILURE marks the test as failed but lets it go on, which a function returning a value
    // needs, because the fatal GoogleTest macros work only in functions returning void. A folder
    // is still returned, so callers can dereference the pointer without a check.
    ADD_FAILURE() << "the temp folder's own path marks every file in it: "
                  << fs::temp_directory_path();
    return std::make_unique<TempDir>();
}

// Root and volume id hold the same text, and the tests look a checkpoint up by that text too. The
// protected path patterns come from the built-in bundle, so a fixture folder such as certs.pem is
// judged by the shipped rules and not by patterns made up here.
scanner::ScanConfig config_for(const fs::path& root, scanner::ScanMode mode) {
    scanner::ScanConfig config;
    config.root = root;
    config.volume_id = root.string();
    config.sacred_paths = testing::builtin_bundle().sacred_paths;
    config.mode = mode;
    return config;
}

struct Outcome {
    std::expected<PipelineResult, PipelineError> result;
    std::string log;  // standard error of the run
};

// The profile argument overwrites whatever stage_profile the options carry, so callers set only
// the other fields. GoogleTest allows one standard error capture at a time: a test must not call
// this between its own CaptureStderr and GetCapturedStderr.
Outcome run(const scanner::ScanConfig& config, store::GraphStore& store, StageProfile profile,
            scanner::ScanControls controls = {}, PipelineOptions options = {}) {
    options.stage_profile = profile;
    ::testing::internal::CaptureStderr();
    auto result = scan_into_store(config, store, options, std::move(controls));
    // The capture is read after scan_into_store has returned, so the log holds everything the run
    // wrote before that, on failed and cancelled runs as well.
    return {std::move(result), ::testing::internal::GetCapturedStderr()};
}

// Keeps the lines that start with "[pipeline]" and drops the scanner's own, such as "[walk]".
// Elapsed times vary between runs, so " | 0:03" becomes " | m:ss" and a heartbeat " | 0:03
// elapsed" becomes " | m:ss elapsed"; the lines can then be compared as fixed text.
std::vector<std::string> pipeline_lines(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    static const std::regex timing(R"( \| \d+:\d\d)");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("[pipeline]")) {
            out.push_back(std::regex_replace(line, timing, " | m:ss"));
        }
    }
    return out;
}

// Filesystem-dependent allocation is the one varying value in both texts.
std::string normalised(std::string text) {
    // The first group keeps the label, and the match stops before a comma or newline, so the text
    // around the value survives. For example, "total_allocated_bytes": 8192, turns into
    // "total_allocated_bytes": <allocated>, with its comma in place. The result is for comparing
    // as text and is no longer valid JSON.
    static const std::regex allocated(R"((Allocated on disk: |"total_allocated_bytes": )[^\n,]+)");
    return std::regex_replace(text, allocated, "$1<allocated>");
}

// Returns the expected text for a comparison with actual. When ZORVIN_UPDATE_GOLDEN is set, to any
// value, the file is first rewritten from actual, so the comparison then holds by construction.
// Without it, a file that does not exist reads as an empty string and fails against any text with
// content. Binary mode on both sides keeps line endings as they are.
std::string read_golden(const std::string& name, const std::string& actual) {
    fs::path path = fs::path(ZORVIN_TEST_DATA) / "pipeline" / name;
    if (std::getenv("ZORVIN_UPDATE_GOLDEN") != nullptr) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is opened again for reading below.
        std::ofstream(path, std::ios::binary) << actual;
    }
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PipelineGolden, SummaryAndStatisticsForEachModeAndProfile) {
    const auto home = unmarked_temp_dir();
    const TempDir& dir = *home;
    build_fixture(dir / "root");
    struct Row {
        std::string name;
        scanner::ScanMode mode;
        StageProfile profile;
    } rows[] = {
        {"full_full", scanner::Full{}, StageProfile::Full},
        {"metadata_full", scanner::MetadataOnly{}, StageProfile::Full},
        {"quick_full", scanner::QuickInventory{1}, StageProfile::Full},
        {"full_scan", scanner::Full{}, StageProfile::Scan},
        {"full_project", scanner::Full{}, StageProfile::Project},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh database per row keeps the rows independent: in a shared one, a metadata scan
        // would reuse the hashes of the full scan before it and give other numbers.
        auto store = store::GraphStore::open(dir / (row.name + ".db")).value();
        Outcome r = run(config_for(dir / "root", row.mode), store, row.profile);
        // Fatal on purpose, since the lines below dereference the result.
        ASSERT_TRUE(r.result) << r.result.error().message();
        std::string summary = normalised(summary::generate_summary(*r.result, store));
        std::string stats = normalised(summary::generate_stats_json(*r.result));
        EXPECT_EQ(summary, read_golden(row.name + ".summary.txt", summary));
        EXPECT_EQ(stats, read_golden(row.name + ".stats.json", stats));
    }
}

TEST(PipelineLog, StagesOfEachProfileInOrder) {
    TempDir dir;
    build_fixture(dir / "root");
    // Expands a list of stage names into the started and complete lines they must log. Because the
    // whole list is compared at once, a missing stage, an extra one, a changed order or two
    // overlapping stages all show up as a difference.
    auto stage_lines = [](std::initializer_list<const char*> names) {
        std::vector<std::string> out;
        for (const char* name : names) {
            out.push_back(std::string("[pipeline] ") + name + " started");
            out.push_back(std::string("[pipeline] ") + name + " complete | m:ss");
        }
        return out;
    };
    auto store = store::GraphStore::open(dir / "scan.db").value();
    Outcome full = run(config_for(dir / "root", scanner::Full{}), store, StageProfile::Full);
    ASSERT_TRUE(full.result);
    EXPECT_EQ(pipeline_lines(full.log),
              stage_lines({"load_checkpoint", "clear_store", "save_checkpoint",
                           "persist_file_nodes", "audio_metadata", "exact_duplicates",
                           "perceptual_duplicates", "temporal_clusters", "project_detection",
                           "migration_assessment", "candidate_confirmation"}));
    // The scanner's own lines come between clear_store and save_checkpoint.
    EXPECT_LT(full.log.find("[pipeline] clear_store complete"), full.log.find("[walk]"));
    EXPECT_LT(full.log.find("[scan]"), full.log.find("[pipeline] save_checkpoint started"));

    // With skip_checkpoint set, load_checkpoint disappears from the log but save_checkpoint still
    // runs. The store is the one the full run filled, so this run also has to clear the earlier
    // graph before it writes its own.
    PipelineOptions skip;
    skip.skip_checkpoint = true;
    Outcome project =
        run(config_for(dir / "root", scanner::Full{}), store, StageProfile::Project, {}, skip);
    ASSERT_TRUE(project.result);
    EXPECT_EQ(pipeline_lines(project.log),
              stage_lines({"clear_store", "save_checkpoint", "persist_file_nodes",
                           "project_detection", "migration_assessment"}));
    // Stages outside the profile leave their counters at the defaults; nothing of the full run
    // made just before on the same store may show through.
    EXPECT_EQ(project.result->audio, AudioCounters{});
    EXPECT_EQ(project.result->exact.groups, 0u);
    EXPECT_EQ(project.result->project_dirs, 1u);
}

// Every step of the run reaches the callback, in the order of run_steps and
// numbered by it; after the per-file phase every report carries the scan's
// own counts, so what a watcher is shown agrees with the result.
TEST(PipelineProgress, EveryStepIsReportedInOrderWithTheScansCounts) {
    TempDir dir;
    build_fixture(dir / "root");
    auto store = store::GraphStore::open(dir / "scan.db").value();
    const struct {
        StageProfile profile;
        bool skip_checkpoint;
    } rows[] = {
        {StageProfile::Full, false}, {StageProfile::Project, true}, {StageProfile::Scan, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(stage_profile_text(row.profile)));
        // The callback takes this lock so that reports may arrive from more than one thread. The
        // vector is read without it further down, after the run has returned.
        std::mutex mutex;
        std::vector<scanner::ScanProgress> reports;
        scanner::ScanControls controls;
        controls.progress = std::make_shared<std::function<void(scanner::ScanProgress)>>(
            [&](scanner::ScanProgress p) {
                const std::lock_guard lock(mutex);
                reports.push_back(std::move(p));
            });
        // Asked with the same profile and skip flag as the run below. The list serves twice, as
        // the numbering given to number_steps and as the expected order, so a mismatch would
        // number steps that the run does not take.
        const std::vector<std::string> steps = run_steps(row.profile, row.skip_checkpoint);
        PipelineOptions options;
        options.skip_checkpoint = row.skip_checkpoint;
        Outcome r = run(config_for(dir / "root", scanner::Full{}), store, row.profile,
                        number_steps(controls, steps), options);
        ASSERT_TRUE(r.result) << r.result.error().message();
        const ScanStats& stats = r.result->stats;

        std::vector<std::string> seen;
        std::uint64_t last_step = 0;
        bool past_scan = false;
        for (const scanner::ScanProgress& p : reports) {
            // Collapses neighbouring reports of one stage: walk, walk, scan gives walk, scan. A
            // stage that came back after another had started would be added a second time, and the
            // comparison with steps at the end would fail.
            if (seen.empty() || seen.back() != p.stage) {
                seen.push_back(p.stage);
            }
            ASSERT_TRUE(p.step.has_value()) << p.stage;
            // Step numbers start at one, hence the subtraction; at() throws if a number falls
            // outside the list.
            EXPECT_EQ(steps.at(*p.step - 1), p.stage);
            EXPECT_EQ(p.steps, steps.size());
            // Numbers may repeat while a stage sends several reports, but they must never go
            // backwards.
            EXPECT_GE(*p.step, last_step);
            last_step = *p.step;
            // Once this message has been seen the flag stays set, and the report carrying it is
            // checked as well. Earlier reports are exempt because the totals are not settled while
            // files are still being walked and hashed.
            past_scan = past_scan || p.message == "scan metadata complete";
            if (past_scan) {
                EXPECT_EQ(p.processed_files, stats.file_count) << p.stage;
                EXPECT_EQ(p.total_files, stats.file_count) << p.stage;
                EXPECT_EQ(p.logical_bytes, stats.total_size_bytes) << p.stage;
                EXPECT_EQ(p.allocated_bytes, stats.total_allocated_bytes) << p.stage;
            }
        }
        EXPECT_EQ(seen, steps);
        // Each named stage says what it does.
        const auto named = [&](std::string_view stage) {
            // Takes the first report of the stage and dereferences the find directly, so the stage
            // must have reported at least once.
            return std::find_if(reports.begin(), reports.end(),
                                [&](const auto& p) { return p.stage == stage; })
                ->message;
        };
        EXPECT_EQ(named("clear_store"), "clearing the scan database");
        EXPECT_EQ(named("persist_file_nodes"),
                  "saving " + std::to_string(stats.file_count) + " files");
        // Guarded by profile because the lookup needs a report to find, and the Project profile
        // runs no exact_duplicates stage.
        if (row.profile == StageProfile::Full) {
            EXPECT_EQ(named("exact_duplicates"), "finding exact duplicates");
        }
    }

    // A report of a stage the list does not name goes on unnumbered.
    std::vector<scanner::ScanProgress> got;
    scanner::ScanControls plain;
    plain.progress = std::make_shared<std::function<void(scanner::ScanProgress)>>(
        [&](scanner::ScanProgress p) { got.push_back(std::move(p)); });
    scanner::ScanProgress other;
    other.stage = "elsewhere";
    // The wrapped controls still pass the report to the callback of plain. Equality with the
    // original shows that no field was altered, the step number and the step total included.
    number_steps(plain, {"walk", "scan"}).report(other);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], other);
}

TEST(PipelineLog, HeartbeatWhileAStageRuns) {
    ::testing::internal::CaptureStderr();
    // The body sleeps 350 ms against an interval of 100 ms, which leaves room for about three
    // heartbeats. The test asks for just one, that is three lines with started and complete,
    // because a busy machine may deliver fewer.
    auto value = run_pipeline_stage(
        "slow",
        [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(350));
            return std::expected<int, PipelineError>(7);
        },
        StageLog{std::chrono::milliseconds(100)});
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(value, 7);
    std::vector<std::string> lines = pipeline_lines(log);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "[pipeline] slow started");
    EXPECT_EQ(lines[1], "[pipeline] slow | m:ss elapsed");
    EXPECT_EQ(lines.back(), "[pipeline] slow complete | m:ss");
    // Searches the raw log, since pipeline_lines has already replaced the time: a stage of 350 ms
    // is shown as 0:00.
    EXPECT_NE(log.find("[pipeline] slow complete | 0:00\n"), std::string::npos);

    // A failing body still writes its complete line and gives its error.
    ::testing::internal::CaptureStderr();
    auto failed = run_pipeline_stage("failing", [] {
        return std::expected<int, PipelineError>(
            std::unexpected(PipelineError::invalid_config("x")));
    });
    EXPECT_EQ(pipeline_lines(::testing::internal::GetCapturedStderr()).back(),
              "[pipeline] failing complete | m:ss");
    EXPECT_EQ(failed.error().message(), "invalid config: x");
}

TEST(PipelineCheckpoint, AnUnreadableCheckpointIsWarnedAboutAndPassedBy) {
    TempDir dir;
    build_fixture(dir / "root");
    const auto config = config_for(dir / "root", scanner::Full{});
    {
        // The inner scope closes the store before raw_put writes to the same database file
        // directly. This first run leaves a valid checkpoint, so the broken row added next is the
        // one thing wrong with it.
        auto store = store::GraphStore::open(dir / "scan.db").value();
        ASSERT_TRUE(run(config, store, StageProfile::Full).result);
    }
    testing::raw_put(dir / "scan.db", "scan_checkpoint", "::file::odd.bin", "{not json");

    std::vector<std::string> warnings;
    std::mutex mutex;
    // The guard is declared after the vector and the mutex that the sink refers to, so it is
    // destroyed before them. It is also installed before the direct load below, which means that a
    // warning raised there would be counted too.
    const auto guard = diag::install_sink([&](const diag::Event& event) {
        if (event.level != diag::Level::Warn)
            return;
        std::string text(event.message);
        // Appends the text fields as " | name=value" in the order they come, so that message and
        // fields can be checked with one comparison. Fields holding other types are left out.
        for (const diag::Field& field : event.fields)
            if (const auto* value = std::get_if<std::string_view>(&field.value))
                text += " | " + std::string(field.name) + "=" + std::string(*value);
        const std::lock_guard lock(mutex);
        warnings.push_back(std::move(text));
    });
    auto store = store::GraphStore::open(dir / "scan.db").value();
    // The store's own load still fails, naming the row.
    const auto loaded = store.load_scan_checkpoint(config.root.string());
    // The store reports the bad row as an error with its table and key. The run further down meets
    // the same error and has to carry on regardless.
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().table(), "scan_checkpoint");
    EXPECT_EQ(loaded.error().key(), "::file::odd.bin");

    const Outcome again = run(config, store, StageProfile::Full);
    ASSERT_TRUE(again.result) << again.result.error().message();
    // No file has changed since the first run, so a readable checkpoint would have let files be
    // skipped. Zero shows that one bad row discards the whole checkpoint and not just its own
    // entry.
    EXPECT_NE(again.log.find("[scan] checkpoint: 0 files skipped"), std::string::npos) << again.log;
    // One warning in total, although the checkpoint was loaded twice: the direct load tells its
    // caller by the returned error, and the run is what warns. The check is fatal because
    // warnings[0] is read next.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with(
        "scan checkpoint could not be loaded; every file is hashed afresh | "
        "table=scan_checkpoint | key=::file::odd.bin | error=serialization: "))
        << warnings[0];
    // The run saved a fresh checkpoint in its place.
    EXPECT_TRUE(store.load_scan_checkpoint(config.root.string()).value().has_value());
}

TEST(PipelineCancel, BeforeDuringAndAfterTheScanAndStages) {
    TempDir dir;
    build_fixture(dir / "root");
    auto config = config_for(dir / "root", scanner::Full{});
    auto store = store::GraphStore::open(dir / "scan.db").value();
    // A complete run first, so that the store holds a graph and a checkpoint whose fate the
    // cancelled runs below can be measured against.
    ASSERT_TRUE(run(config, store, StageProfile::Full).result);
    const std::uint64_t files = store.file_node_count().value();

    // Set before the start: no line, nothing touched.
    auto flag = std::make_shared<std::atomic<bool>>(true);
    // The empty log and the unchanged node count together show that the flag is looked at before
    // clear_store, the first step that would destroy anything.
    Outcome before = run(config, store, StageProfile::Full, {nullptr, flag});
    EXPECT_EQ(before.result.error().kind(), PipelineError::Kind::Cancelled);
    EXPECT_EQ(before.log, "");
    EXPECT_EQ(store.file_node_count().value(), files);

    // Set while the scanner runs: the graph is cleared, the old checkpoint stays.
    flag->store(false);
    // The flag is raised from the progress callback as soon as the walk reports. That moment lies
    // after clear_store and before save_checkpoint, which explains both outcomes checked below: an
    // empty graph and the earlier checkpoint still in place.
    auto progress = std::make_shared<std::function<void(scanner::ScanProgress)>>(
        [flag](const scanner::ScanProgress& p) {
            if (p.stage == "walk") {
                flag->store(true);
            }
        });
    // Read before the run, since the same row is loaded and compared again afterwards.
    auto old_checkpoint = store.load_scan_checkpoint(config.root.string()).value();
    Outcome during = run(config, store, StageProfile::Full, {progress, flag});
    EXPECT_EQ(during.result.error().message(), "pipeline cancelled");
    // Default stats mean that the graph is empty. The checkpoint surviving next to it shows that
    // clear_store leaves checkpoints alone.
    EXPECT_EQ(store.stats().value(), store::StoreStats{});
    EXPECT_EQ(store.load_scan_checkpoint(config.root.string()).value(), old_checkpoint);
    EXPECT_EQ(pipeline_lines(during.log).back(), "[pipeline] clear_store complete | m:ss");

    // Set by a stage's body: its writes stay, its value is dropped.
    flag->store(false);
    scanner::ScanControls controls{nullptr, flag};
    ::testing::internal::CaptureStderr();
    // Runs the stage wrapper directly, so that the flag can be raised from inside a body that
    // itself succeeds. The body returns 1, yet the caller gets Cancelled, so the flag is looked at
    // again after the body has finished.
    auto stage = run_cancelable_pipeline_stage("exact_duplicates", controls, [&] {
        std::vector<graph::ClusterNode> cluster{
            graph::make_cluster(graph::ClusterType::ExactDuplicate, {}, 1.0, "c")};
        EXPECT_TRUE(store.put_clusters_batch(cluster));
        flag->store(true);
        return std::expected<int, PipelineError>(1);
    });
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stage.error().kind(), PipelineError::Kind::Cancelled);
    // Exactly one, because the run cancelled during the walk had left the store without clusters.
    // The count depends on that earlier part of the test.
    EXPECT_EQ(store.cluster_count().value(), 1u);
}

TEST(PipelineCandidates, ExactClustersFromReusedHashesAreNotCountedTwice) {
    TempDir dir;
    build_fixture(dir / "root");
    // Both runs share this store; that is how the metadata scan comes by the hashes which the full
    // scan computed.
    auto store = store::GraphStore::open(dir / "scan.db").value();
    ASSERT_TRUE(run(config_for(dir / "root", scanner::Full{}), store, StageProfile::Full).result);
    // The metadata scan reuses every hash: the report pair is an exact group
    // again and must not come back as a confirmed candidate.
    Outcome meta =
        run(config_for(dir / "root", scanner::MetadataOnly{}), store, StageProfile::Full);
    ASSERT_TRUE(meta.result);
    const PipelineResult& r = *meta.result;
    ASSERT_TRUE(r.confirmed_candidates);
    // Zero covers two cases: the report pair is already an exact group, and x.dat and y.dat agree
    // in size but not in content.
    EXPECT_EQ(r.confirmed_candidates->confirmed_groups, 0u);
    EXPECT_EQ(r.exact.groups, 1u);
    EXPECT_EQ(r.exact.total_files, 2u);
}

// Copies whose names are not UTF-8 cannot be stored: the run counts them
// apart, so the summary says they were not compared.
TEST(PipelineNames, FilesWhoseNamesAreNotUtf8AreCountedAsNotCompared) {
    TempDir dir;
    fs::create_directories(dir / "root");
    // The three files hold the same bytes, so they would form one exact group if their names could
    // be stored. The bytes 0xff and 0xfe occur in no valid UTF-8 text, which makes the other two
    // names invalid on any reading.
    testing::write_file(dir / "root" / "good.txt", "same");
    testing::write_file(dir / "root" / "copy\xff.txt", "same");
    testing::write_file(dir / "root" / "copy\xfe.txt", "same");
    auto store = store::GraphStore::open(dir / "scan.db").value();
    Outcome full = run(config_for(dir / "root", scanner::Full{}), store, StageProfile::Full);
    ASSERT_TRUE(full.result);
    // The two unstorable files are missing from file_count but appear in both names_not_utf8 and
    // error_count, so these numbers overlap and must not be added up.
    EXPECT_EQ(full.result->stats.file_count, 1u);
    EXPECT_EQ(full.result->stats.names_not_utf8, 2u);
    EXPECT_EQ(full.result->stats.error_count, 2u);
    EXPECT_NE(summary::generate_summary(*full.result, store)
                  .find("- Not compared: 2 files whose names are not valid UTF-8"),
              std::string::npos);
}

// A home folder with a planted "Backup 2023" copy of its files, one photo
// also kept at half size: the copies are exact groups, the half-size photo
// is a perceptual group with the photo the exact group keeps and with no
// other copy, so the findings count every file's bytes once. The summary's
// backup artifacts are the files classified as backup snapshots; the
// findings ask about those only when no duplicate finding does already.
TEST(PipelineEndToEnd, CopiesAreDecidedOnceAndTheirBytesCountedOnce) {
    const auto home = unmarked_temp_dir();
    const TempDir& dir = *home;
    const fs::path root = dir / "home";
    // Draws 9 by 8 square blocks of one grey each, so side changes the size and not the pattern:
    // 32 gives 288 by 256 pixels, 16 gives 144 by 128. The block in column 1, row 2 has (2 + 6) %
    // 7 = 1 and so the grey 40 + 30 = 70. The largest value is 40 + 6 * 30 = 220, which fits a
    // byte.
    auto photo = [](std::uint32_t side) {
        return testing::grey_image(9 * side, 8 * side, [side](std::uint32_t x, std::uint32_t y) {
            return static_cast<std::uint8_t>(40 + ((x / side) * 2 + (y / side) * 3) % 7 * 30);
        });
    };
    fs::create_directories(root / "Pictures");
    fs::create_directories(root / "Backup 2023");
    testing::write_png(root / "Pictures" / "photo.png", photo(32));
    testing::write_png(root / "Pictures" / "photo-small.png", photo(16));
    make_file(root / "notes.txt", "shopping list\n");
    fs::copy_file(root / "Pictures" / "photo.png", root / "Backup 2023" / "photo.png");
    fs::copy_file(root / "notes.txt", root / "Backup 2023" / "notes.txt");

    auto store = store::GraphStore::open(dir / "scan.db").value();
    Outcome full = run(config_for(root, scanner::Full{}), store, StageProfile::Full);
    ASSERT_TRUE(full.result) << full.result.error().message();
    // The two exact groups are the photo and the notes, each with its copy under "Backup 2023".
    // Those same two copies are the backup artifacts counted below, so one file can appear in both
    // numbers.
    EXPECT_EQ(full.result->exact.groups, 2u);
    EXPECT_EQ(full.result->perceptual.groups, 1u);
    EXPECT_EQ(full.result->backup_artifacts, 2u);

    auto findings = review::build_review_findings(store, "vnx.zorvin.base.v1").value();
    std::map<review::ReviewFindingKind, int> kinds;
    std::set<fs::path> actionable;
    std::uint64_t recoverable = 0;
    for (const review::ReviewFinding& finding : findings) {
        ++kinds[finding.kind];
        recoverable += finding.recoverable_bytes;
        // The set spans all findings, so insert() refuses a path that an earlier finding already
        // asked about. That is how a file offered for two decisions is caught.
        for (const fs::path& path : finding.actionable_paths)
            EXPECT_TRUE(actionable.insert(path).second) << path << " is asked about twice";
        // The group must pair the small photo with the copy in Pictures. If the backup copy were
        // listed here as well, its bytes would be counted by the exact finding and by this one.
        if (finding.kind == review::ReviewFindingKind::PerceptualDuplicate) {
            EXPECT_EQ(finding.member_paths,
                      (std::vector<fs::path>{root / "Pictures" / "photo-small.png",
                                             root / "Pictures" / "photo.png"}));
        }
    }
    EXPECT_EQ(kinds, (std::map<review::ReviewFindingKind, int>{
                         {review::ReviewFindingKind::ExactDuplicate, 2},
                         {review::ReviewFindingKind::PerceptualDuplicate, 1}}));
    // One of the two photos, one of the two notes and the small photo can go. It does not matter
    // which copy is kept, since exact copies have the same size.
    EXPECT_EQ(recoverable, fs::file_size(root / "Backup 2023" / "photo.png") +
                               fs::file_size(root / "Backup 2023" / "notes.txt") +
                               fs::file_size(root / "Pictures" / "photo-small.png"));
}

// A generated tree of 20,000 small files: copies, near-identical images, a
// project folder, files left by a migration and tracks, scanned in full under
// the full profile. The batches span many chunks of the store's writers.
TEST(PipelineEndToEnd, TwentyThousandFiles) {
    const auto home = unmarked_temp_dir();
    const TempDir& dir = *home;
    fs::path root = dir / "root";
    // The tree adds up to 20,000: 19,990 text files here, then 4 images, 3 project files and 3
    // tracks. File 9 repeats the content of file 8, file 19 that of file 18, and so on up to
    // 19,989, which makes 1,999 pairs.
    for (int i = 0; i < 19'990; ++i) {
        // Every tenth file is a copy of the file before it.
        int content = i % 10 == 9 ? i - 1 : i;
        // Multiples of 1000 go to a marked folder, 20 files from 0 to 19,000. Since i % 50 is 0
        // for them, they all land in transfer-d0, while the other files spread over d0 to d49.
        std::string folder = (i % 1000 == 0 ? "transfer-d" : "d") + std::to_string(i % 50);
        make_file(root / folder / ("f" + std::to_string(i) + ".txt"),
                  "file " + std::to_string(content));
    }
    for (int i = 0; i < 4; ++i) {
        // The bumps 0, 30, 60 and 90 change one pixel, so the four images differ as files but
        // count as a single perceptual group.
        write_gradient(root / "photos" / ("p" + std::to_string(i) + ".png"), std::uint8_t(i * 30));
    }
    make_file(root / "proj" / "Cargo.toml", "[package]\n");
    make_file(root / "proj" / "src" / "main.rs", "fn main() {}\n");
    make_file(root / "proj" / "src" / "lib.rs", "pub fn f() {}\n");
    fs::path track = root / "music" / "t0.flac";
    fs::create_directories(track.parent_path());
    testing::make_with_sox(track, 1);
    for (int i = 1; i < 3; ++i) {
        fs::copy_file(track, root / "music" / ("t" + std::to_string(i) + ".flac"));
    }
    for (int i = 0; i < 3; ++i) {
        // As in build_fixture, tagging after copying keeps the tracks from being exact duplicates.
        // The tempos 120, 121 and 122 are close enough to end in one BPM cluster.
        testing::tag_flac(root / "music" / ("t" + std::to_string(i) + ".flac"),
                          {{"BPM", std::to_string(120 + i)}, {"GENRE", "Techno"}});
    }

    auto store = store::GraphStore::open(dir / "scan.db").value();
    Outcome full = run(config_for(root, scanner::Full{}), store, StageProfile::Full);
    ASSERT_TRUE(full.result) << full.result.error().message();
    const PipelineResult& r = *full.result;
    EXPECT_EQ(r.stats.file_count, 20'000u);
    EXPECT_FALSE(r.stats.is_partial);
    EXPECT_TRUE(r.duplicates_verified);
    // 1,999 pairs make 3,998 files. Images, tracks and project files add nothing, because no two
    // of them hold the same bytes.
    EXPECT_EQ(r.exact.groups, 1'999u);
    EXPECT_EQ(r.exact.total_files, 3'998u);
    EXPECT_EQ(r.perceptual.groups, 1u);
    EXPECT_EQ(r.project_dirs, 1u);
    EXPECT_EQ(r.audio.tracks_with_metadata, 3u);
    EXPECT_EQ(r.audio.bpm_clusters, 1u);
    EXPECT_EQ(r.migration_artifacts, 20u);
    EXPECT_EQ(store.file_node_count().value(), 20'000u);
    // The totals in the result must match the rows in the store, which ties the returned counters
    // to what was written in batches.
    EXPECT_EQ(store.cluster_count().value(), r.total_clusters);
    EXPECT_EQ(store.edge_count().value(), r.total_edges);
    // The nodes the audio and migration stages changed are stored changed.
    std::size_t tracks = 0;
    std::size_t artifacts = 0;
    const std::vector<graph::FileNode> stored = store.list_file_nodes().value();
    for (const graph::FileNode& node : stored) {
        const std::string path = node.path.string();
        // Only the three tracks lie under a folder named music, so this is the place to see that
        // metadata read by a later stage was written back to nodes already stored.
        if (path.find("/music/") != std::string::npos) {
            ++tracks;
            ASSERT_TRUE(node.audio_metadata) << path;
            EXPECT_TRUE(node.audio_metadata->bpm) << path;
        }
        // The else branch demands that no other node has an assessment. That holds only while the
        // temp folder's own path is free of marking words, which is why this test uses
        // unmarked_temp_dir.
        if (path.find("/transfer-d") != std::string::npos) {
            ++artifacts;
            ASSERT_TRUE(node.assessment) << path;
            EXPECT_EQ(node.assessment->classification,
                      classifier::Classification::MigrationArtifact);
        } else {
            EXPECT_FALSE(node.assessment) << path;
        }
    }
    EXPECT_EQ(tracks, 3u);
    EXPECT_EQ(artifacts, 20u);
}

// For a quick inventory, either limit is enough: at most 5 GiB (5,368,709,120 bytes) or at most
// 5,000 files. Row one passes by size despite 20,000 files, row two exceeds both limits by one,
// and row three passes by its file count. The last two rows show that the mode comes first: full
// is not exhaustive even with nothing to group.
TEST(PipelineFacts, ExhaustiveGroupingAndVerifiedBoundaries) {
    struct Row {
        std::string mode;
        std::uint64_t bytes;
        std::size_t files;
        bool exhaustive;
    } rows[] = {
        {"quick_inventory", 5'368'709'120, 20'000, true},
        {"quick_inventory", 5'368'709'121, 5'001, false},
        {"quick_inventory", 5'368'709'121, 5'000, true},
        {"metadata_only", 0, 0, true},
        {"full", 0, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.bytes) + " " + std::to_string(row.files));
        ScanStats stats;
        stats.scan_mode = row.mode;
        stats.total_size_bytes = row.bytes;
        ScanFacts facts = scan_facts(stats, row.files);
        EXPECT_EQ(facts.exhaustive_grouping, row.exhaustive);
        EXPECT_EQ(facts.full_mode, row.mode == "full");
    }
    // The first value has the full mode alone, the second exhaustive grouping alone, the third
    // neither. Under the Full profile one of the two facts is enough, but a third argument of 1
    // takes the verified answer away again. The Scan and Project profiles give false even with the
    // strongest input.
    ScanFacts full{true, false}, exhaustive{false, true}, bounded{false, false};
    EXPECT_TRUE(duplicates_verified(StageProfile::Full, full, 0));
    EXPECT_TRUE(duplicates_verified(StageProfile::Full, exhaustive, 0));
    EXPECT_FALSE(duplicates_verified(StageProfile::Full, exhaustive, 1));
    EXPECT_FALSE(duplicates_verified(StageProfile::Full, bounded, 0));
    EXPECT_FALSE(duplicates_verified(StageProfile::Scan, full, 0));
    EXPECT_FALSE(duplicates_verified(StageProfile::Project, full, 0));
}

TEST(PipelineNodeList, NodesInScanOrderAndTheScannedListFreed) {
    // Sizes run from an empty list to 40,000 entries, so the empty case, tiny lists and long ones
    // go through the same checks.
    for (const std::size_t count : {0u, 1u, 2u, 3u, 1000u, 1025u, 40000u}) {
        SCOPED_TRACE(count);
        std::vector<scanner::ScannedFile> files(count);
        files.reserve(count * 3);  // a list with room to spare shrinks as well
        for (std::size_t i = 0; i < count; ++i) {
            files[i].path = "/root/f" + std::to_string(i) + ".bin";
            files[i].relative_path = "f" + std::to_string(i) + ".bin";
            files[i].size = i;
            files[i].is_sacred = i % 7 == 0;
        }
        const std::vector<graph::FileNode> nodes = detail::take_file_nodes(files, "/root");
        EXPECT_TRUE(files.empty());
        // An empty vector can still hold its memory, as clear() leaves the capacity alone.
        // Requiring zero capacity checks that the storage was given back, spare room included.
        EXPECT_EQ(files.capacity(), 0u);
        ASSERT_EQ(nodes.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(nodes[i].relative_path, "f" + std::to_string(i) + ".bin");
            EXPECT_EQ(nodes[i].size, i);
            EXPECT_EQ(nodes[i].is_sacred, i % 7 == 0);
            // A protected node must carry its provenance and an unprotected one must have none, so
            // that the flag and the record cannot disagree.
            EXPECT_EQ(nodes[i].sacred_provenance.has_value(), i % 7 == 0);
            EXPECT_EQ(nodes[i].volume_id.value(), "/root");
            EXPECT_EQ(nodes[i].path, "/root/f" + std::to_string(i) + ".bin");
            // The name is split at the dot: f12.bin gives the tokens f12 and bin.
            EXPECT_EQ(nodes[i].filename_tokens,
                      (std::vector<std::string>{"f" + std::to_string(i), "bin"}));
        }
        // A set drops repeats, so its size equals count only if no two nodes received the same id.
        std::set<std::string> ids;
        for (const graph::FileNode& node : nodes) {
            ids.insert(node.id.value);
        }
        EXPECT_EQ(ids.size(), count);
    }
}

// The finds made side by side on the pool are the detectors' own, called one
// after another on the same nodes; finds no stage asks for go with the run.
TEST(PipelineFindsAhead, TheDetectorsFindsAndDroppedUnasked) {
    TempDir dir;
    build_fixture(dir / "root");
    const auto config = config_for(dir / "root", scanner::Full{});
    auto store = store::GraphStore::open(dir / "scan.db").value();
    // A finished run comes first because the nodes read back from its store already carry the
    // data, such as fingerprints, that the detectors work on.
    ASSERT_TRUE(run(config, store, StageProfile::Full).result);
    const std::vector<graph::FileNode> nodes = store.list_file_nodes().value();
    const PipelineOptions options;
    { stages::FindsAhead unasked(nodes, {}, options, config, true); }

    // Borrows the same nodes, options and config that the plain detector calls below use, so any
    // difference in the finds must come from making them ahead.
    stages::FindsAhead ahead(nodes, {}, options, config, true);
    // Reduces a result to its groups of member ids. The outer set makes the order of clusters
    // irrelevant, while the order of members inside a cluster still counts.
    const auto members = [](const duplicate::DuplicateDetectionResult& found) {
        std::set<std::vector<std::string>> groups;
        for (const graph::ClusterNode& cluster : found.clusters) {
            std::vector<std::string> ids;
            for (const graph::NodeId& id : cluster.members) {
                ids.push_back(id.value);
            }
            groups.insert(ids);
        }
        return groups;
    };
    const auto perceptual = ahead.perceptual();
    const auto alone = duplicate::detect_perceptual_duplicates(
        nodes, options.perceptual_threshold, std::span<const fingerprint::IndexedLook>());
    // Guards the comparison: without it, two empty results would agree and prove nothing. The
    // non-empty checks on the temporal runs and the projects below do the same.
    EXPECT_GT(alone.groups, 0u);
    EXPECT_EQ(perceptual.groups, alone.groups);
    EXPECT_EQ(perceptual.total_files, alone.total_files);
    EXPECT_EQ(perceptual.edges.size(), alone.edges.size());
    EXPECT_EQ(members(perceptual), members(alone));

    const temporal::TemporalRuns runs = ahead.temporal();
    const temporal::TemporalRuns runs_alone =
        temporal::find_temporal_runs(nodes, temporal::TemporalClusterConfig{});
    EXPECT_FALSE(runs_alone.runs.empty());
    EXPECT_EQ(runs.runs, runs_alone.runs);
    // Fatal, because the loop below indexes both lists with the same i.
    ASSERT_EQ(runs.order.size(), runs_alone.order.size());
    for (std::size_t i = 0; i < runs.order.size(); ++i) {
        EXPECT_EQ(runs.order[i].node, runs_alone.order[i].node);
    }

    // Projects are compared by path, in the order found; the other fields of the directory nodes
    // are not looked at.
    const auto path_list = [](const std::vector<graph::DirectoryNode>& dirs) {
        std::vector<std::string> paths;
        for (const graph::DirectoryNode& d : dirs) {
            paths.push_back(d.path.string());
        }
        return paths;
    };
    const auto projects = ahead.projects();
    EXPECT_FALSE(projects.empty());
    EXPECT_EQ(path_list(projects),
              path_list(project::detect_projects(nodes, config.root, config.volume_id)));
}

// The temporal stage hands its chain edges to the store a slice at a time:
// the stored rows must be those of one batch of every edge the detector
// makes, and the clusters those it makes, however the runs meet the slices.
TEST(PipelineTemporalStage, StoresTheDetectorsRecordsSliceBySlice) {
    // 2024-03-01 00:00:00 UTC; runs cut by gaps of two days.
    constexpr std::int64_t kBase = 1'709'251'200;
    // A run of n files gives a chain of n - 1 edges, and the rows place those against slices of
    // 10. 36 files give 35 edges, three full slices and a rest of 5. 11 files give 10 edges,
    // ending exactly on a boundary. 13 and 9 files give 12 and 8, so the second run begins inside
    // a slice. 5 files stay below one slice.
    constexpr std::size_t kSlice = 10;
    struct Row {
        std::string name;
        std::vector<std::size_t> runs;  // files per stretch
    } rows[] = {
        {"one run across slice boundaries", {36}},
        {"a run ending exactly at a boundary, then more", {11, 4}},
        {"short stretches left out around long ones", {2, 13, 1, 9, 2, 3}},
        {"fewer edges than a slice", {5}},
        {"nothing long enough", {2, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stages::Nodes nodes;
        std::int64_t time = kBase;
        for (std::size_t files : row.runs) {
            // Time moves on after every third file: files 0, 1 and 2 fall in the same second, file
            // 3 comes 40 seconds later.
            for (std::size_t i = 0; i < files; ++i) {
                graph::FileNode node;
                node.id = graph::new_node_id();
                node.path = "/t/f" + std::to_string(nodes.size());
                // A few files share a second; the detector keeps them in input order.
                node.modified_at = {time + std::int64_t(i / 3) * 40, std::uint32_t(i % 3)};
                // A protected file in some runs, so that a run's flag is its own.
                node.is_sacred = nodes.size() % 17 == 5;
                nodes.push_back(std::move(node));
            }
            // The next stretch begins more than two days after the last file of this one. With 11
            // files the last lies 120 seconds in, and the next stretch starts at 440 + 172,800
            // seconds.
            time += std::int64_t(files) * 40 + 2 * 86'400;
        }
        // Input order is not time order.
        std::mt19937 random(7);
        // A fixed seed gives the same shuffle whenever the test runs, so a failure can be
        // repeated.
        std::ranges::shuffle(nodes, random);

        TempDir dir;
        // Computed after the shuffle, from the very list the stage receives. Files sharing a
        // second keep their input order, so another order could give other chains.
        auto expected =
            temporal::detect_temporal_clusters(nodes, temporal::TemporalClusterConfig{});
        {
            // Both stores live in scopes of their own, so they are closed before raw_sql reads the
            // two database files at the end.
            auto reference = store::GraphStore::open(dir / "reference.db").value();
            ASSERT_TRUE(reference.put_edges_batch(expected.edges));
        }
        std::vector<graph::ClusterNode> stored;
        {
            auto store = store::GraphStore::open(dir / "scan.db").value();
            auto counts = stages::temporal_clusters(nodes, store, kSlice);
            ASSERT_TRUE(counts) << counts.error().message();
            EXPECT_EQ(counts->clusters, expected.clusters.size());
            EXPECT_EQ(counts->edges, expected.edges.size());
            EXPECT_EQ(store.edge_count().value(), expected.edges.size());
            stored = store.list_clusters().value();
        }
        ASSERT_EQ(stored.size(), expected.clusters.size());
        // Fresh ids aside, the clusters are the detector's, in any stored order.
        auto without_id = [](std::vector<graph::ClusterNode> clusters) {
            for (graph::ClusterNode& cluster : clusters) {
                cluster.id = {};
            }
            // With the ids blanked, the first member's id serves as the sort key. A file belongs
            // to one run at most, so no two clusters share that key; it needs clusters that are
            // not empty.
            std::ranges::sort(clusters, {},
                              [](const graph::ClusterNode& c) { return c.members.front().value; });
            return clusters;
        };
        EXPECT_TRUE(without_id(stored) == without_id(expected.clusters));
        const std::string rows_sql = "SELECT key, value FROM edges ORDER BY key";
        // Edges are compared as raw keys and values, without blanking anything, so an edge row may
        // not hold anything drawn afresh on each call.
        EXPECT_TRUE(testing::raw_sql(dir / "scan.db", rows_sql) ==
                    testing::raw_sql(dir / "reference.db", rows_sql));
    }
}

// The exact stage writes each cluster from its group's numbers and the
// edges a slice at a time: the stored rows must be those of one batch of
// the detector's records (fresh cluster ids aside), its counts the
// detector's, and the clusters it keeps those it stored.
TEST(PipelineExactStage, StoresTheDetectorsRecordsSliceBySlice) {
    TempDir dir;
    stages::Nodes nodes;
    // The file must exist already, as its size is read from disk. The hash is not computed but
    // taken from the caller, which lets the test declare files equal, or equal only by a sampled
    // hash, as it likes. Every eleventh node, starting with index 4, is protected, so some
    // clusters carry the protected flag.
    auto add = [&](const fs::path& path, const std::string& hash, bool sampled = false) {
        graph::FileNode node;
        node.id = graph::new_node_id();
        node.path = path;
        node.relative_path = fs::relative(path, dir.path()).string();
        node.size = fs::file_size(path);
        node.blake3_hash = hash;
        node.blake3_hash_is_sampled = sampled;
        node.is_sacred = nodes.size() % 11 == 4;
        nodes.push_back(std::move(node));
    };
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
    // A large group spread over folders, among files seen once.
    for (int i = 0; i < 25; ++i) {
        add(make_file(dir / ("d" + std::to_string(i % 4)) / ("big" + std::to_string(i)), "big"), a);
        // The letter repeats after six files, so the number at the end is what makes each hash
        // unique: files 1 and 7 both get "b", followed by 1 and 7.
        add(make_file(dir / "once" / ("f" + std::to_string(i)), std::to_string(i)),
            std::string(63, 'e') + char('a' + i % 6) + std::to_string(i));
    }
    // Pairs, one of them a hard link and its name: that group keeps one
    // member and leaves no cluster; a triple with a link keeps two.
    for (int i = 0; i < 7; ++i) {
        add(make_file(dir / "pairs" / ("p" + std::to_string(i)), "pair" + std::to_string(i)),
            std::string(63, 'd') + char('a' + i));
        const fs::path second = dir / "pairs" / ("q" + std::to_string(i));
        if (i == 3) {
            fs::create_hard_link(dir / "pairs" / "p3", second);
        } else {
            make_file(second, "pair" + std::to_string(i));
        }
        add(second, std::string(63, 'd') + char('a' + i));
    }
    add(make_file(dir / "links" / "one", "linked"), b);
    fs::create_hard_link(dir / "links" / "one", dir / "links" / "two");
    add(dir / "links" / "two", b);
    add(make_file(dir / "links" / "three", "linked"), b);
    // Sampled hashes that agree over contents that differ: two groups.
    for (int i = 0; i < 5; ++i) {
        // Files 0, 2 and 4 hold "even", 1 and 3 hold "odd", all under one sampled hash. The
        // detector has to look at the full contents and split them into groups of three and two.
        add(make_file(dir / "sampled" / ("s" + std::to_string(i)), i % 2 ? "odd" : "even"), c,
            true);
    }

    const duplicate::DuplicateDetectionResult expected = duplicate::detect_exact_duplicates(nodes);
    // One large group, six of the seven pairs, one triple with a link and two sampled groups make
    // ten. The pair missing here is the one joined by a hard link.
    ASSERT_EQ(expected.groups, 1u + 6u + 1u + 2u);
    {
        auto reference = store::GraphStore::open(dir / "reference.db").value();
        ASSERT_TRUE(persist_duplicate_result(reference, expected));
    }
    // Cluster rows with the fresh id taken out of each.
    auto cluster_rows = [](const fs::path& db) {
        std::vector<std::string> values;
        // A cluster's key is its id, and the id occurs inside the value too, so it is replaced
        // wherever it turns up. The loop ends because "<id>" does not contain the key.
        for (auto [key, value] : testing::raw_sql(db, "SELECT key, value FROM clusters")) {
            for (std::size_t at; (at = value.find(key)) != std::string::npos;) {
                value.replace(at, key.size(), "<id>");
            }
            values.push_back(std::move(value));
        }
        // Fresh ids put the rows of two databases in different orders, so they are sorted by their
        // content once the ids are gone.
        std::ranges::sort(values);
        return values;
    };
    auto counters = [](const duplicate::DuplicateCounters& c) {
        return std::tuple{c.nodes_considered, c.distinct_hashes,         c.groups,
                          c.total_files,      c.space_recoverable_bytes, c.sacred_clusters};
    };
    const std::string edges_sql = "SELECT key, value FROM edges ORDER BY key";
    // A slice of 1 writes every edge by itself, 4 cuts through the larger groups, and the constant
    // is the stage's own size. Rows and counts must not depend on the choice.
    for (const std::size_t slice : {std::size_t{1}, std::size_t{4}, stages::kExactEdgeSlice}) {
        for (const bool keep : {false, true}) {
            SCOPED_TRACE(std::to_string(slice) + (keep ? " keeping clusters" : ""));
            // Each combination gets a database of its own, named by slice and keep flag: slice 4
            // with clusters kept is scan-41. A shared file would still hold the rows of the
            // combination before.
            const fs::path db = dir / ("scan-" + std::to_string(slice) + std::to_string(keep));
            std::vector<graph::ClusterNode> stored;
            {
                auto store = store::GraphStore::open(db).value();
                auto outcome = stages::exact_duplicates(nodes, store, keep, slice);
                ASSERT_TRUE(outcome) << outcome.error().message();
                EXPECT_EQ(counters(outcome->counters), counters(expected));
                EXPECT_EQ(outcome->clusters, expected.clusters.size());
                EXPECT_EQ(outcome->edges, expected.edges.size());
                stored = store.list_clusters().value();
                if (keep) {
                    std::vector<graph::ClusterNode> kept = outcome->kept_clusters;
                    // Kept clusters come in the order they were made, so they are sorted by id
                    // before the comparison. The stored list is used as it comes, which relies on
                    // list_clusters returning them in id order.
                    std::ranges::sort(kept, {}, &graph::ClusterNode::id);
                    EXPECT_TRUE(kept == stored);
                } else {
                    EXPECT_TRUE(outcome->kept_clusters.empty());
                }
            }
            EXPECT_EQ(stored.size(), expected.clusters.size());
            EXPECT_EQ(cluster_rows(db), cluster_rows(dir / "reference.db"));
            EXPECT_TRUE(testing::raw_sql(db, edges_sql) ==
                        testing::raw_sql(dir / "reference.db", edges_sql));
        }
    }
}

// The exact groups searched for ahead, while the nodes are written, are
// those of the stage's own search; a warning of that search (a sampled copy
// gone before its full hash) is given inside the stage, where it always
// came, not when the search met it.
TEST(PipelineExactStage, GroupsFoundAheadGiveTheirWarningsInTheStage) {
    TempDir dir;
    stages::Nodes nodes;
    for (const char* name : {"a", "b", "c", "d"}) {
        const fs::path path = make_file(dir / "sampled" / name, "same");
        graph::FileNode node;
        node.id = graph::new_node_id();
        node.path = path;
        node.relative_path = fs::relative(path, dir.path()).string();
        node.size = fs::file_size(path);
        node.blake3_hash = std::string(64, 'c');
        node.blake3_hash_is_sampled = true;
        nodes.push_back(std::move(node));
    }
    // Removed after its node was filled in, so the node still names a file, with size and sampled
    // hash, that can no longer be read for its full hash.
    fs::remove(dir / "sampled" / "d");
    std::vector<std::string> warnings;
    std::mutex warnings_mutex;
    const auto guard = diag::install_sink([&](const diag::Event& event) {
        std::lock_guard lock(warnings_mutex);
        warnings.emplace_back(event.message);
    });
    // Takes the lock, since the search made ahead may raise its warnings on another thread.
    const auto count = [&] {
        std::lock_guard lock(warnings_mutex);
        return warnings.size();
    };
    stages::ExactAhead ahead(nodes);
    // Waiting first makes the check below meaningful: the search has met the missing file by now,
    // and its warning must still be held back.
    ahead.wait();
    EXPECT_EQ(count(), 0u);
    const fs::path db = dir / "ahead.db";
    std::uint64_t edges = 0;
    {
        auto store = store::GraphStore::open(db).value();
        // take() hands over the finished groups together with the warnings held for them, so the
        // stage does not search again and gives the warning itself.
        auto outcome = stages::exact_duplicates(ahead.take(), store);
        ASSERT_TRUE(outcome) << outcome.error().message();
        EXPECT_EQ(outcome->counters.groups, 1u);
        // Files a, b and c remain after d has dropped out. A group of three is joined by two
        // edges, which both the returned count and the stored rows must show.
        EXPECT_EQ(outcome->counters.total_files, 3u);
        edges = outcome->edges;
    }
    ASSERT_EQ(count(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("full-hash confirmation failed for " +
                                        (dir / "sampled" / "d").string()));
    EXPECT_EQ(edges, 2u);
    EXPECT_EQ(testing::raw_sql(db, "SELECT key FROM edges").size(), 2u);
}

TEST(SacredInheritance, NearestProtectedAncestorUpToTheRoot) {
    policy::SacredPathConfig sacred{{"**/vault/**", "**/*.pem"}, {}, {}};
    // With direct set, the node looks like a file that matched a pattern itself: the flag is on
    // and the provenance names that one reason. Otherwise it starts unprotected and without
    // provenance.
    auto node = [](const std::string& path, bool direct) {
        graph::FileNode n;
        n.path = path;
        n.is_sacred = direct;
        if (direct) {
            n.sacred_provenance = assessment::SacredProvenance{
                {assessment::SacredReason::DirectPatternMatch}, {}, {}};
        }
        return n;
    };
    using R = assessment::SacredReason;
    // The rows pin the rules. The nearest matching folder wins, so b under vault is named and not
    // vault itself. A direct reason is kept and the inherited one added after it. The scan root
    // counts as an ancestor, is judged by its whole path, as in /vault/r, and is reported without
    // its trailing slash.
    struct Row {
        std::string root;
        graph::FileNode node;
        std::optional<std::string> inherited_from;
        std::vector<R> reasons;
    } rows[] = {
        {"/r", node("/r/a/vault/b/f.txt", false), "/r/a/vault/b", {R::InheritedFromAncestor}},
        {"/r",
         node("/r/keys.pem/f.pem", true),
         "/r/keys.pem",
         {R::DirectPatternMatch, R::InheritedFromAncestor}},
        {"/r/vault/", node("/r/vault/f.txt", false), "/r/vault", {R::InheritedFromAncestor}},
        {"/r/x", node("/r/x/f.txt", false), std::nullopt, {}},
        {"/vault/r", node("/vault/r/f.txt", false), "/vault/r", {R::InheritedFromAncestor}},
        {"/r", node("/r/f.txt", false), std::nullopt, {}},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.node.path.string());
        std::vector<graph::FileNode> nodes{row.node};
        propagate_sacred_inheritance(nodes, row.root, sacred);
        if (!row.inherited_from) {
            EXPECT_FALSE(nodes[0].is_sacred);
            continue;
        }
        EXPECT_TRUE(nodes[0].is_sacred);
        ASSERT_TRUE(nodes[0].sacred_provenance);
        EXPECT_EQ(nodes[0].sacred_provenance->inherited_from, row.inherited_from);
        EXPECT_EQ(nodes[0].sacred_provenance->reasons, row.reasons);
    }
}

// Directories are judged once and the answer reused for the files below
// them: a whole list in walk order must come out as each node taken alone.
TEST(SacredInheritance, AListComesOutAsEachNodeAlone) {
    policy::SacredPathConfig sacred{{"**/vault/**", "**/*.pem"}, {}, {}};
    // Covers what could confuse a reused answer: leaving a protected folder and coming back to it,
    // a name that merely begins with vault, doubled and trailing slashes, dot and dot-dot parts,
    // relative paths and a bare file name.
    const std::vector<std::string> paths{
        "/r/a/f1",
        "/r/a/f2",
        "/r/a/vault/f3",
        "/r/a/vault/f4",
        "/r/a/vault/b/f5",
        "/r/a/f6",
        "/r/a/vaults/f7",
        "/r/k.pem/f8",
        "/r/k.pem/d/f9",
        "/r/a//vault/f10",
        "/r/a/vault/",
        "/r/a/vault/./f11",
        "/r/a/vault/../f12",
        "/r/f13",
        "rel/vault/f14",
        "rel/f15",
        "f16",
        "/r/x/vault/f17",
        "/r/x/f18",
        "/r/x/vault/f19",
    };
    // The roots include a trailing slash, a subfolder, the filesystem root and a relative folder.
    // Under several of them some paths lie outside the root, and those too must come out the same
    // in a list as alone.
    for (const std::string root : {"/r", "/r/", "/r/a", "/", "rel"}) {
        SCOPED_TRACE(root);
        std::vector<graph::FileNode> nodes;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            graph::FileNode node;
            node.path = paths[i];
            // Indexes 0, 5, 10 and 15 start with a direct match, one of them being /r/a/vault/, so
            // a direct reason meets an inherited one in the list as well.
            if (i % 5 == 0) {
                node.is_sacred = true;
                node.sacred_provenance = assessment::SacredProvenance{
                    {assessment::SacredReason::DirectPatternMatch}, {}, {}};
            }
            nodes.push_back(node);
        }
        // Propagation changes the nodes in place, so the list works on a copy and the originals
        // stay untouched for the runs on single nodes below.
        std::vector<graph::FileNode> together = nodes;
        propagate_sacred_inheritance(together, root, sacred);
        std::size_t inherited = 0;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            SCOPED_TRACE(paths[i]);
            std::vector<graph::FileNode> alone{nodes[i]};
            propagate_sacred_inheritance(alone, root, sacred);
            EXPECT_EQ(together[i], alone[0]);
            // Adds 1 for a node that names an ancestor; the provenance is tested first because it
            // may be absent.
            inherited += together[i].sacred_provenance &&
                         together[i].sacred_provenance->inherited_from.has_value();
        }
        // Makes sure that at least one path inherits under each root, since nodes left unchanged
        // on both sides would match as well.
        EXPECT_GT(inherited, 0u);
    }
}

}  // namespace
}  // namespace zorvin::pipeline
