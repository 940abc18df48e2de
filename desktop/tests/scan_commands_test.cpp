// The scan commands through the dispatcher, with JSON arguments as the page
// sends them; the registry, the worker, staged outputs and runtime assets
// with real files, a real scan database and real scans.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "command_fixture.hpp"
#include "commands/read_report.hpp"
#include "commands/runtime_assets.hpp"
#include "commands/scan_job_error.hpp"
#include "commands/scan_registry.hpp"
#include "commands/scan_worker.hpp"
#include "commands/staged_outputs.hpp"
#include "dispatcher.hpp"
#include "support/temp_dir.hpp"
#include "support/tree.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/graph/store.hpp"

namespace zorvin::desktop::commands {
namespace {

namespace fs = std::filesystem;
using zorvin::testing::make_file;
using zorvin::testing::read_file;
using zorvin::testing::TempDir;
using zorvin::testing::write_file;

// Drives scans in two ways: through the dispatcher, where start_scan answers with a queued job
// whose scan_id the tests poll or wait on, and by calling run_scan, StagedOutputPaths and the
// helpers directly where a test needs exact control. Both meet at the output files: a scan writes
// staged files beside the final paths and promotion puts them in place, so many tests compare a
// folder before and after. The job records in registry_->state are shared with the commands, and
// tests plant records there to stand for active jobs. A started job goes on after the answer, so
// its results are read only once it has ended.
class ScanCommandsTest : public DispatcherTest {
  protected:
    // The extra text is spliced in just before the closing braces, so it has to begin with a comma
    // and hold whole JSON members. No quotes are added round the paths here; quoted supplies them.
    std::string outputs_json(const fs::path& root, const fs::path& db, const fs::path& summary,
                             const std::string& extra = "") const {
        return R"({"request":{"target_root":)" + quoted(root) + R"(,"db_path":)" + quoted(db) +
               R"(,"summary_path":)" + quoted(summary) + extra + "}}";
    }

    // Shorthand for the usual case of one output folder, with the fixed names graph.db and
    // summary.md that the tests look for later.
    std::string request_json(const fs::path& root, const fs::path& out,
                             const std::string& extra = "") const {
        return outputs_json(root, out / "graph.db", out / "summary.md", extra);
    }
};

// Two files with the same 5000 bytes and one that differs: a full scan finds 3 files and 1 group
// of exact duplicates, and several tests rely on these two numbers.
fs::path make_tree(const fs::path& root) {
    make_file(root / "a/one.txt", std::string(5000, 'x'));
    make_file(root / "b/copy-of-one.txt", std::string(5000, 'x'));
    make_file(root / "c/other.txt", "different");
    return root;
}

// Looks at one folder, not below it, and only at names that end in .tmp or .bak. Lock files and
// names such as x.tmp-wal are not reported, so tests that care about those compare the whole
// folder. The folder must exist, or the iterator throws.
std::vector<std::string> staged_leftovers(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".tmp") || name.ends_with(".bak"))
            names.push_back(name);
    }
    return names;
}

// Each row sends one bad request and expects the whole error text, with the path spelled as it was
// sent. What follows the loop shows that the refusals left no job and touched none of the folders.
TEST_F(ScanCommandsTest, RefusesBadRequestsBeforeAnyJobExists) {
    const fs::path root = make_tree(dir_ / "root");
    make_file(dir_ / "plain-file");
    const fs::path out = dir_ / "out";
    const fs::path empty_folder = zorvin::testing::make_dir(dir_ / "o1/summary.md");
    const fs::path full_folder = dir_ / "o2/graph.db";
    // Gives graph.db, here a folder, some content, so that moving or emptying it would show; the
    // empty folder above covers the other case.
    make_file(full_folder / "keep.txt", "kept");
    fs::create_directory_symlink(dir_ / "o2", dir_ / "o2-link");
    const fs::path folder_link = dir_ / "o2-link/graph.db";
    // The name only labels a failing row; args is the complete JSON sent to start_scan, and error
    // is compared in full, not by its beginning.
    const struct {
        std::string name;
        std::string args;
        std::string error;
    } rows[] = {
        {"missing folder", request_json(dir_ / "nope", out),
         "target root does not exist: " + (dir_ / "nope").string()},
        {"not a folder", request_json(dir_ / "plain-file", out),
         "target root is not a directory: " + (dir_ / "plain-file").string()},
        {"blank around mode", request_json(root, out, R"(,"mode":" quick")"),
         "unknown mode:  quick. Use quick, metadata, or full"},
        {"empty mode", request_json(root, out, R"(,"mode":"")"),
         "unknown mode: . Use quick, metadata, or full"},
        {"empty profile", request_json(root, out, R"(,"stage_profile":"  ")"),
         "unknown stage_profile: . Use full, scan, report, or project"},
        {"short array", R"({"request":["/a","/b"]})",
         "invalid args `request` for command `start_scan`: invalid length 2, expected struct "
         "ScanRequest with 9 elements"},
        {"no request", "{}",
         "invalid args `request` for command `start_scan`: command start_scan missing required "
         "key request"},
        // Promotion would move a folder at an output path aside: refused, naming it.
        {"empty folder at the summary path", outputs_json(root, dir_ / "o1/graph.db", empty_folder),
         "output path names a folder: " + empty_folder.string()},
        {"folder with files at the database path", outputs_json(root, full_folder, out / "s.md"),
         "output path names a folder: " + full_folder.string()},
        {"link to a folder at the report path",
         outputs_json(root, out / "graph.db", out / "s.md",
                      R"(,"report_html_path":)" + quoted(folder_link)),
         "output path names a folder: " + folder_link.string()},
        {"trailing slash", outputs_json(root, out / "graph.db", out.string() + "/summary.md/"),
         "output path names a folder: " + out.string() + "/summary.md/"},
        {"no file name", outputs_json(root, out / "graph.db", out / "x/.."),
         "output path names a folder: " + (out / "x/..").string()},
        {"two outputs with one final path",
         outputs_json(root, out / "graph.db", out / "summary.md",
                      R"(,"stats_path":)" + quoted(out.string() + "//./summary.md")),
         "two outputs name one path: " + out.string() + "//./summary.md"},
        {"two outputs through a linked folder",
         outputs_json(root, full_folder / "keep.txt", out / "s.md",
                      R"(,"report_json_path":)" + quoted(dir_ / "o2-link/graph.db/keep.txt")),
         "two outputs name one path: " + (dir_ / "o2-link/graph.db/keep.txt").string()},
    };
    // The ASSERT leaves the whole test at the first request that is accepted, since the later
    // checks on the registry and the folders would then mean nothing.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto answer = call("start_scan", row.args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), row.error);
    }
    EXPECT_TRUE(registry_->state.jobs.empty());
    EXPECT_TRUE(fs::is_directory(empty_folder));
    EXPECT_EQ(read_file(full_folder / "keep.txt"), "kept");
    // One entry means that only the graph.db folder is there: no staged file, backup or lock was
    // made beside it while the requests were checked.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "o2"), {}), 1);
    EXPECT_EQ(call("get_scan_status", R"({"scanId":"x"})").error(), "unknown scan_id: x");
    // Cancelling gives one message for an id never seen and for a job already over, while a status
    // query speaks of unknown ids alone.
    EXPECT_EQ(call("cancel_scan", R"({"scanId":"x"})").error(), "unknown or terminal scan_id: x");
}

// Each conflict is tried on its own: first the same root with other outputs, then another root
// with the same database. Otherwise one check could hide the lack of the other.
TEST_F(ScanCommandsTest, ConflictsWithAnActiveScanOfTheSameRootOrDatabase) {
    const fs::path root = make_tree(dir_ / "root");
    const fs::path out = dir_ / "out";
    {
        // A job still running, as start_scan registers it.
        ScanJobRecord active;
        // Planted by hand with no worker behind it, so the job stays active until the test itself
        // changes its status.
        active.scan_id = "job-1";
        active.status = ScanJobStatus::Running;
        active.artifacts.target_root = root;
        active.artifacts.db_path = out / "graph.db";
        registry_->state.jobs["job-1"] = active;
    }
    // The doubled slash makes the text differ from the stored root while the folder is the same,
    // so the match cannot be on plain text. The message still repeats the path as it was sent.
    auto answer = call("start_scan", request_json(root.string() + "//", dir_ / "elsewhere"));
    EXPECT_EQ(answer.error(),
              "a scan is already active for " + root.string() + "// (scan_id job-1)");
    make_tree(dir_ / "other");
    answer = call("start_scan", request_json(dir_ / "other", out));
    EXPECT_EQ(answer.error(),
              "a scan is already writing " + (out / "graph.db").string() + " (scan_id job-1)");

    // A job that has ended no longer blocks its root or its database: the very same paths are now
    // accepted.
    registry_->state.jobs["job-1"].status = ScanJobStatus::Failed;
    answer = call("start_scan", request_json(root, out, R"(,"mode":"Quick")"));
    ASSERT_TRUE(answer) << answer.error();
    // Letter case in the mode is folded, so "Quick" comes back as "quick"; blanks are not trimmed,
    // as the refused " quick" in the test above shows.
    EXPECT_EQ(*answer->find("mode")->if_string(), "quick");
    EXPECT_EQ(*answer->find("status")->if_string(), "queued");
    // Lets the scan run to its end, so it is not still writing below dir_ when the test is over.
    wait_until_ended(*answer->find("scan_id")->if_string());
}

// A folder chosen through a link: the record keeps the path as typed and
// names the folder the scan walked, which every stored path starts from.
TEST_F(ScanCommandsTest, AScanThroughALinkNamesTheFolderItWalked) {
    const fs::path real = make_tree(dir_ / "disk/tree");
    const fs::path chosen = dir_ / "home-link";
    // The link stands in the middle of the chosen path: home-link leads to disk, and tree below it
    // is a real folder. Checking only the last part of the path for a link would miss it.
    fs::create_directory_symlink(dir_ / "disk", chosen);
    const fs::path out = dir_ / "run";
    const auto started = call("start_scan", request_json(chosen / "tree", out));
    ASSERT_TRUE(started) << started.error();
    // The walked folder is not known when the job is queued, so scan_root is null in the first
    // answer and filled in the finished record.
    EXPECT_TRUE(started->find("artifacts")->find("scan_root")->is_null());
    const json::Value ended = wait_until_ended(*started->find("scan_id")->if_string());
    ASSERT_EQ(*ended.find("status")->if_string(), "completed") << json::to_string(ended);
    const json::Value& artifacts = *ended.find("artifacts");
    // The two fields must differ here: target_root goes through home-link, scan_root is the
    // canonical path below disk.
    EXPECT_EQ(*artifacts.find("target_root")->if_string(), (chosen / "tree").string());
    EXPECT_EQ(*artifacts.find("scan_root")->if_string(), fs::canonical(real).string());
    const auto store = store::GraphStore::open(out / "graph.db").value();
    const std::vector<graph::FileNode> nodes = store.list_file_nodes().value();
    EXPECT_EQ(nodes.size(), 3u);
    // The slash added to the prefix matters: without it a path in a sibling folder such as tree2
    // would pass as well.
    for (const graph::FileNode& node : nodes)
        EXPECT_TRUE(node.path.native().starts_with(fs::canonical(real).string() + "/"))
            << node.path.native();
}

TEST_F(ScanCommandsTest, FullScanWritesAllFiveOutputsAndTheReportReadsBack) {
    const fs::path root = make_tree(dir_ / "root");
    const fs::path out = dir_ / "run";
    // The upper-case mode is deliberate and must be accepted like "full". The two report paths and
    // the statistics path are optional members, so they travel in the extra text.
    const std::string extra = R"(,"mode":"FULL","stage_profile":"full","stats_path":)" +
                              quoted(out / "stats.json") + R"(,"report_json_path":)" +
                              quoted(out / "report.json") + R"(,"report_html_path":)" +
                              quoted(out / "report.html");
    const auto started = call("start_scan", request_json(root, out, extra));
    ASSERT_TRUE(started) << started.error();
    const json::Value ended = wait_until_ended(*started->find("scan_id")->if_string());
    ASSERT_EQ(*ended.find("status")->if_string(), "completed") << json::to_string(ended);
    const json::Value& artifacts = *ended.find("artifacts");
    EXPECT_EQ(*artifacts.find("artifact_state")->if_string(), "complete");
    EXPECT_EQ(*artifacts.find("report_html_path")->if_string(), (out / "report.html").string());
    const json::Value& result = *ended.find("result");
    EXPECT_EQ(result.find("file_count")->if_number()->unsigned_value(), 3u);
    // The one group is a/one.txt with b/copy-of-one.txt; c/other.txt has no partner.
    EXPECT_EQ(result.find("exact_duplicate_groups")->if_number()->unsigned_value(), 1u);
    EXPECT_NE(ended.find("progress")->if_object(), nullptr);
    EXPECT_NE(ended.find("started_at")->if_string(), nullptr);

    for (const char* name : {"graph.db", "summary.md", "stats.json", "report.json", "report.html"})
        EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
    // Promotion has to use up each staged file and remove each backup, so a finished scan leaves
    // neither kind of name in the folder.
    EXPECT_TRUE(staged_leftovers(out).empty());

    const auto stats = json::parse(read_file(out / "stats.json"));
    ASSERT_TRUE(stats);
    EXPECT_EQ(*stats->find("stage_profile")->if_string(), "full");
    // The statistics name the canonical root, unlike target_root in the job's artifacts, which
    // keeps the path as typed.
    EXPECT_EQ(*stats->find("target_root")->if_string(), fs::canonical(root).string());
    EXPECT_NE(stats->find("elapsed_ms")->if_number(), nullptr);
    std::string previous;
    // Each key is compared with the one before it, starting from the empty string. The keys must
    // rise strictly, so a repeated key fails as well as one out of order.
    for (const json::Member& member : *stats->if_object()) {
        EXPECT_LT(previous, member.key);
        previous = member.key;
    }

    // Reads the written report back through the command the page uses, which also validates it
    // against the report schema, so writer and reader are tested against each other.
    const auto report =
        call("read_zorvin_report", R"({"reportJsonPath":)" + quoted(out / "report.json") + "}");
    ASSERT_TRUE(report) << report.error();
    EXPECT_NE(report->find("scan"), nullptr);
    EXPECT_NE(read_file(out / "report.html").find("<html"), std::string::npos);
}

// A copy whose name is not UTF-8 cannot be stored: the scan's result and
// its summary say how many files were not compared.
TEST_F(ScanCommandsTest, FilesWhoseNamesAreNotUtf8AreNamedAsNotCompared) {
    const fs::path root = make_tree(dir_ / "root");
    // The byte 0xFF never occurs in valid UTF-8, and the dot after it ends the hex escape. The
    // content equals that of one.txt, so this file would be a third copy if it could be stored.
    make_file(root / "b/copy-\xff.txt", std::string(5000, 'x'));
    const fs::path out = dir_ / "run";
    const auto started = call("start_scan", request_json(root, out, R"(,"mode":"full")"));
    ASSERT_TRUE(started) << started.error();
    const json::Value ended = wait_until_ended(*started->find("scan_id")->if_string());
    ASSERT_EQ(*ended.find("status")->if_string(), "completed") << json::to_string(ended);
    const json::Value& result = *ended.find("result");
    // Four files are on disk, but the count stays at 3: the file that cannot be stored is left out
    // here and counted in names_not_utf8 instead.
    EXPECT_EQ(result.find("file_count")->if_number()->unsigned_value(), 3u);
    EXPECT_EQ(result.find("names_not_utf8")->if_number()->unsigned_value(), 1u);
    EXPECT_NE(read_file(out / "summary.md")
                  .find("- Not compared: 1 files whose names are not valid UTF-8"),
              std::string::npos);
}

TEST_F(ScanCommandsTest, CancelledScansLeaveEarlierOutputsAndNoStagedFiles) {
    const fs::path root = make_tree(dir_ / "root");
    const fs::path out = dir_ / "run";
    make_file(out / "summary.md", "earlier summary");
    // run_scan is called directly, in the test's own thread, because the typed error with its kind
    // is wanted here and not the job's JSON.
    ScanRequest request{root, out / "graph.db", out / "summary.md"};
    request.mode = "full";

    // The task records a job as cancelled by this kind, never by its text.
    scanner::ScanControls controls;
    // The flag is up before the scan begins, so this run covers the check made before any work is
    // done.
    controls.cancel = std::make_shared<std::atomic<bool>>(true);
    const auto before = run_scan(request, controls, "before");
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().kind(), ScanJobError::Kind::Cancelled);
    EXPECT_EQ(before.error().message(), "scan cancelled");

    // Raised from inside the scan, as cancel_scan does from another thread.
    controls.cancel = std::make_shared<std::atomic<bool>>(false);
    // The first progress report raises the flag, so the scan has begun but cannot end normally.
    // The callback holds its own copy of the shared pointer, which keeps the flag alive as long as
    // the callback.
    controls.progress = std::make_shared<std::function<void(scanner::ScanProgress)>>(
        [flag = controls.cancel](scanner::ScanProgress) { flag->store(true); });
    const auto during = run_scan(request, controls, "during");
    ASSERT_FALSE(during);
    EXPECT_EQ(during.error().kind(), ScanJobError::Kind::Cancelled);
    EXPECT_EQ(during.error().message(), "scan cancelled");

    // Neither cancelled run may reach the final paths: the earlier summary keeps its text, and no
    // database appears where there was none.
    EXPECT_EQ(read_file(out / "summary.md"), "earlier summary");
    EXPECT_FALSE(fs::exists(out / "graph.db"));
    EXPECT_TRUE(staged_leftovers(out).empty());
}

// Only the pipeline's own cancellation makes a cancelled job; its other
// failures are failed jobs with the pipeline's message.
TEST(ScanWorker, PipelineFailuresAsJobErrors) {
    using Kind = ScanJobError::Kind;
    // Each row gives a pipeline error with the kind and the text expected of the job error made
    // from it.
    const struct {
        pipeline::PipelineError error;
        Kind kind;
        std::string message;
    } rows[] = {
        {pipeline::PipelineError::cancelled(), Kind::Cancelled, "scan cancelled"},
        {pipeline::PipelineError::store("disk I/O error"), Kind::Failed,
         "pipeline failed: store error: disk I/O error"},
        {pipeline::PipelineError::invalid_config("no roots"), Kind::Failed,
         "pipeline failed: invalid config: no roots"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        // Failures gain a prefix while cancellation keeps its short text: store("disk I/O error")
        // turns into "pipeline failed: store error: disk I/O error", but cancelled() stays "scan
        // cancelled".
        const ScanJobError job = pipeline_failure(row.error);
        EXPECT_EQ(job.kind(), row.kind);
        EXPECT_EQ(job.message(), row.message);
    }
}

// Three scan ids stand for three owners: gone has neither a process nor a job behind it, locked
// has its database held open, and running has a job in the registry. Only files staged under gone
// may be removed.
TEST_F(ScanCommandsTest, AScanStartRemovesStagedFilesOfScansThatEndedWithTheApplication) {
    const fs::path root = make_tree(dir_ / "root");
    const fs::path out = dir_ / "run";
    // A name counts as staged only if an id of this form stands between the file name and .tmp;
    // .summary.md.notes.tmp has none and is kept.
    const std::string gone = "0b5e1f7a-3c2d-4e5f-8a9b-0c1d2e3f4a5b";
    const std::string locked = "1c6f2a8b-4d3e-4f60-9bac-1d2e3f4a5b6c";
    const std::string running = "2d7a3b9c-5e4f-4071-8cbd-2e3f4a5b6c7d";
    std::vector<std::string> kept_names = {
        ".summary.md.notes.tmp",         // not a scan's staged name
        ".summary.md." + gone + ".bak",  // a backup, not a staged file
        ".summary.md." + locked + ".tmp",
        ".summary.md." + running + ".tmp",
    };
    // Each of these has its own reason to survive, so a name that disappears points at the rule
    // that was broken.
    for (const std::string& name : kept_names)
        make_file(out / name, "kept");
    // A folder that bears a staged name exactly. Cleaning up is for files, so it has to be left
    // standing.
    zorvin::testing::make_dir(out / (".stats.json." + gone + ".tmp"));
    // The database's -journal and -wal files go with it. The last name has text after .tmp, which
    // makes it no staged name; it is expected to stay, as checked further down.
    for (const std::string& name :
         {".graph.db." + gone + ".tmp", ".graph.db." + gone + ".tmp-journal",
          ".graph.db." + gone + ".tmp-wal", ".summary.md." + gone + ".tmp",
          ".stats.json." + gone + ".tmp.x"})
        write_file(out / name, "left over");
    // Another process's scan still holds its staged database; a job of this
    // process is still registered.
    const auto holder = store::GraphStore::open(out / (".graph.db." + locked + ".tmp"));
    ASSERT_TRUE(holder) << holder.error().message();
    // The held database protects the whole scan: .summary.md with the same id is kept too, though
    // nobody has that file open. The holder lives to the end of the test, so the lock is there
    // when start_scan looks.
    kept_names.push_back(".graph.db." + locked + ".tmp");
    registry_->state.jobs[running].status = ScanJobStatus::Running;
    // A root of its own, with no database path set, keeps this planted job from conflicting with
    // the scan started below.
    registry_->state.jobs[running].artifacts.target_root = dir_ / "elsewhere";

    // Statistics are requested as well, so the names staged for stats.json lie beside an output of
    // this scan just like those of the database and the summary.
    const auto started = call(
        "start_scan", request_json(root, out, R"(,"stats_path":)" + quoted(out / "stats.json")));
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*wait_until_ended(*started->find("scan_id")->if_string()).find("status")->if_string(),
              "completed");
    for (const std::string& name : kept_names)
        EXPECT_TRUE(fs::exists(out / name)) << name;
    EXPECT_TRUE(fs::is_directory(out / (".stats.json." + gone + ".tmp")));
    EXPECT_TRUE(fs::exists(out / (".stats.json." + gone + ".tmp.x")));
    // The same names as were written above, less the one ending in .tmp.x, which has to remain.
    for (const std::string& name :
         {".graph.db." + gone + ".tmp", ".graph.db." + gone + ".tmp-journal",
          ".graph.db." + gone + ".tmp-wal", ".summary.md." + gone + ".tmp"})
        EXPECT_FALSE(fs::exists(out / name)) << name;
}

// The cancel request races with a small scan, so either outcome is correct. The test checks that
// the answer to the request and the final state fit together.
TEST_F(ScanCommandsTest, CancelScanThroughTheCommands) {
    const fs::path root = make_tree(dir_ / "root");
    const auto started = call("start_scan", request_json(root, dir_ / "out"));
    ASSERT_TRUE(started);
    const std::string id = *started->find("scan_id")->if_string();
    // The answer is kept and judged only after the job has ended, since what it should say depends
    // on whether the job was still active at that moment.
    const auto cancelled = call("cancel_scan", R"({"scanId":")" + id + "\"}");
    const json::Value ended = wait_until_ended(id);
    const std::string state = *ended.find("status")->if_string();
    if (cancelled) {
        // Raised in time: cancelled, or completed when the worker had passed its last check.
        EXPECT_EQ(*cancelled->find("status")->if_string(), "cancel_requested");
        EXPECT_TRUE(state == "cancelled" || state == "completed") << state;
    } else {
        EXPECT_EQ(cancelled.error(), "unknown or terminal scan_id: " + id);
    }
    // A cancelled job keeps its record, but its database path is cleared because no database was
    // put in place. The error stays null, as being cancelled is not a failure.
    if (state == "cancelled") {
        EXPECT_EQ(*ended.find("artifacts")->find("artifact_state")->if_string(), "partial");
        EXPECT_TRUE(ended.find("artifacts")->find("db_path")->is_null());
        EXPECT_TRUE(ended.find("error")->is_null());
    }
    // Holds in both branches: once the job is over, however it ended, a further request is
    // refused.
    EXPECT_EQ(call("cancel_scan", R"({"scanId":")" + id + "\"}").error(),
              "unknown or terminal scan_id: " + id);
}

// A status query must not wait for the scan to finish. If it did, the poller would see only the
// final state and never a running job with progress.
TEST_F(ScanCommandsTest, StatusPollsAreAnsweredWhileAScanRuns) {
    const fs::path root = dir_ / "big";
    // 20 folders with 200 files each, 4000 in all, give the scan enough work for polls a
    // millisecond apart to meet it while it runs.
    for (int d = 0; d < 20; ++d) {
        fs::create_directories(root / std::to_string(d));
        for (int i = 0; i < 200; ++i)
            write_file(root / std::to_string(d) / (std::to_string(i) + ".txt"), std::to_string(i));
    }
    const auto started = call("start_scan", request_json(root, dir_ / "out", R"(,"mode":"full")"));
    ASSERT_TRUE(started);
    const std::string id = *started->find("scan_id")->if_string();
    // A plain bool is enough: the poller alone writes it, and it is read only after join(), which
    // orders the two.
    bool saw_progress_while_running = false;
    std::thread poller([&] {
        for (;;) {
            auto status = call("get_scan_status", R"({"scanId":")" + id + "\"}");
            if (!status)
                return;
            const std::string state = *status->find("status")->if_string();
            // Both conditions are needed, because a job can be running before its first report has
            // come in, with no progress object yet.
            if (state == "running" && status->find("progress")->if_object())
                saw_progress_while_running = true;
            // Whatever is neither queued nor running ends the loop. Nothing cancels this job, so
            // that means it has finished.
            if (state != "queued" && state != "running")
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    poller.join();
    EXPECT_TRUE(saw_progress_while_running);
    EXPECT_EQ(*wait_until_ended(id).find("status")->if_string(), "completed");
}

// Every step of a scan reaches the job's callback in order, numbered among
// all of them: the pipeline's, then the worker's own for the outputs the
// request names. Once the files are looked at, every report carries the
// result's file count and bytes.
TEST_F(ScanCommandsTest, EveryStepOfTheWorkerIsReportedInOrderWithTheResultsCounts) {
    const fs::path root = make_tree(dir_ / "root");
    // The order is part of the test, not just the set of names. These 13 steps come before the
    // worker's own, whatever outputs are requested.
    const std::vector<std::string> pipeline_steps = {"load_checkpoint",
                                                     "clear_store",
                                                     "walk",
                                                     "scan",
                                                     "save_checkpoint",
                                                     "persist_file_nodes",
                                                     "audio_metadata",
                                                     "exact_duplicates",
                                                     "perceptual_duplicates",
                                                     "temporal_clusters",
                                                     "project_detection",
                                                     "migration_assessment",
                                                     "candidate_confirmation"};
    // Works on a copy, so each row gets the same 13 pipeline steps with its own ending: 18 steps
    // with every output, 16 with database and summary only.
    const auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> steps = pipeline_steps;
        steps.insert(steps.end(), tail.begin(), tail.end());
        return steps;
    };
    // The total has to follow the request: without statistics and report, write_stats and
    // write_report are neither reported nor counted.
    const struct {
        std::string name;
        bool outputs;
        std::vector<std::string> steps;
    } rows[] = {
        {"every output", true,
         with({"write_summary", "write_stats", "write_report", "build_review_queue",
               "promote_outputs"})},
        {"database and summary", false,
         with({"write_summary", "build_review_queue", "promote_outputs"})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path out = dir_ / row.name;
        ScanRequest request{root, out / "graph.db", out / "summary.md"};
        request.mode = "full";
        if (row.outputs) {
            request.stats_path = out / "stats.json";
            request.report_json_path = out / "report.json";
            request.report_html_path = out / "report.html";
        }
        // Guards the list in case reports come from more than one thread. The checks below take no
        // lock, as they begin after run_scan has returned.
        std::mutex mutex;
        std::vector<scanner::ScanProgress> reports;
        scanner::ScanControls controls;
        controls.cancel = std::make_shared<std::atomic<bool>>(false);
        controls.progress = std::make_shared<std::function<void(scanner::ScanProgress)>>(
            [&](scanner::ScanProgress p) {
                const std::lock_guard lock(mutex);
                reports.push_back(std::move(p));
            });
        const auto done = run_scan(request, controls, "steps");
        ASSERT_TRUE(done) << done.error().message();

        std::vector<std::string> seen;
        std::uint64_t last_step = 0;
        for (const scanner::ScanProgress& p : reports) {
            // Folds neighbouring reports of one stage into a single entry. A stage that came back
            // later would be entered twice and fail the comparison with row.steps.
            if (seen.empty() || seen.back() != p.stage)
                seen.push_back(p.stage);
            // Both numbers are optional in the type, so they are asserted before they are
            // dereferenced below.
            ASSERT_TRUE(p.step && p.steps) << p.stage;
            EXPECT_EQ(*p.steps, row.steps.size());
            // Steps count from 1: step 3 must be "walk", at index 2. A step of 0 would wrap round
            // to a huge index, and at() would throw instead of reading out of bounds.
            EXPECT_EQ(row.steps.at(*p.step - 1), p.stage);
            // Equal numbers are allowed because one step may report many times; only going back is
            // wrong.
            EXPECT_GE(*p.step, last_step);
            last_step = *p.step;
            EXPECT_FALSE(p.message.empty()) << p.stage;
        }
        EXPECT_EQ(seen, row.steps);
        // Finds the first report after the files have been looked at; up to there the counts may
        // still be growing. With no such report the loop would check nothing, but the comparison
        // of seen above has failed by then.
        const auto after_scan = std::find_if(reports.begin(), reports.end(), [](const auto& p) {
            return p.stage == "save_checkpoint";
        });
        for (auto p = after_scan; p != reports.end(); ++p) {
            // Processed and total must both equal the final count, so a bar drawn from the two
            // stands at its end during all the later steps.
            EXPECT_EQ(p->processed_files, done->result.file_count) << p->stage;
            EXPECT_EQ(p->total_files, done->result.file_count) << p->stage;
            EXPECT_EQ(p->logical_bytes, done->result.total_size_bytes) << p->stage;
            EXPECT_EQ(p->allocated_bytes, done->result.total_allocated_bytes) << p->stage;
        }
    }
}

// What the page polls: steps that never go back, and a finished job whose
// last report is its last step with the result's count.
TEST_F(ScanCommandsTest, TheJobsProgressMovesOnToItsLastStep) {
    const fs::path root = make_tree(dir_ / "root");
    const auto started = call("start_scan", request_json(root, dir_ / "out", R"(,"mode":"full")"));
    ASSERT_TRUE(started);
    const std::string id = *started->find("scan_id")->if_string();
    // Starts at 0, below the first step's number, so the first poll that brings a step passes and
    // each later one is held against its forerunner.
    std::uint64_t last_step = 0;
    json::Value ended;
    for (;;) {
        auto status = call("get_scan_status", R"({"scanId":")" + id + "\"}");
        ASSERT_TRUE(status);
        // A job that has not reported yet has no step, and such a poll is passed over. Polling can
        // also miss steps altogether, so only the direction is checked here, not the full list.
        if (const json::Value* step = status->find("progress")->find("step")) {
            EXPECT_GE(step->if_number()->unsigned_value(), last_step);
            last_step = step->if_number()->unsigned_value();
        }
        const std::string state = *status->find("status")->if_string();
        if (state != "queued" && state != "running") {
            // Keeps the very answer that showed the end, so that state, progress and result below
            // all come from one snapshot.
            ended = *status;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(*ended.find("status")->if_string(), "completed");
    const json::Value& progress = *ended.find("progress");
    EXPECT_EQ(*progress.find("stage")->if_string(), "promote_outputs");
    EXPECT_EQ(*progress.find("message")->if_string(), "saving the scan's files");
    // Compares the step with the total and not with a fixed number, so the test still holds when
    // steps are added to the pipeline.
    EXPECT_EQ(progress.find("step")->if_number()->unsigned_value(),
              progress.find("steps")->if_number()->unsigned_value());
    const std::uint64_t files =
        ended.find("result")->find("file_count")->if_number()->unsigned_value();
    EXPECT_EQ(files, 3u);
    EXPECT_EQ(progress.find("processed_files")->if_number()->unsigned_value(), files);
    EXPECT_EQ(progress.find("total_files")->if_number()->unsigned_value(), files);
}

// A staged name is a dot, the final file name, the scan id and .tmp, in the final path's own
// folder. The backup has the same form with .bak in place of .tmp.
TEST(StagedOutputs, NamesBesideTheFinalPath) {
    const std::string id = "5b0c6c1e-8f0e-4a57-9a53-0f3c2b7d9e11";
    EXPECT_EQ(staged_path("/Users/ana/Scans/run-1/report.json", id),
              "/Users/ana/Scans/run-1/.report.json." + id + ".tmp");
    EXPECT_EQ(backup_path(staged_path("/r/report.json", id)), "/r/.report.json." + id + ".bak");
    // Where the final path has no usable name, the word artifact stands in: here the name is not
    // valid UTF-8, and in the next line "/" has no file name at all.
    EXPECT_EQ(staged_path("/r/\xff.db", id), "/r/.artifact." + id + ".tmp");
    EXPECT_EQ(staged_path("/", id), "/.artifact." + id + ".tmp");
}

// A file of `kind` at `path` as this application writes it, told apart by
// `tag`; its bytes. (A database's lock file stays beside it.)
std::string write_own(const fs::path& path, OutputKind kind, const std::string& tag) {
    // What is written has to pass for the application's own, because promotion refuses to move
    // aside a file it does not recognize. Each kind therefore gets the beginning or the structure
    // such a file has.
    switch (kind) {
        case OutputKind::ScanDatabase: {
            // Made through the real store, with the tag in the checkpoint's root so that two
            // databases differ. It is closed before its bytes are read, so that they are the
            // finished file.
            auto store = store::GraphStore::open(path);
            EXPECT_TRUE(store && store->save_scan_checkpoint("/" + tag, {}));
            if (store) {
                EXPECT_TRUE(store::GraphStore::close(std::move(*store)));
            }
            break;
        }
        case OutputKind::ScanSummary:
            write_file(path, "# Quillmoor Zorvin \u2014 Volume Summary\n" + tag + "\n");
            break;
        case OutputKind::ScanStatistics:
            // The same three keys, in the same ascending order, that the full scan's statistics
            // are checked for above.
            write_file(path,
                       R"({"elapsed_ms":1,"stage_profile":")" + tag + R"(","target_root":"/r"})");
            break;
        default:
            write_file(
                path,
                "<!doctype html>\n<title>Quillmoor Zorvin \u2014 Volume Report</title>\n" + tag);
            break;
    }
    // Read back from disk because a database's bytes cannot be known beforehand; the other kinds
    // take the same way.
    return read_file(path);
}

// Four promotions in turn on one folder: a missing staged file, a success, a cancellation, and a
// stranger's file at a final path. Each starts from what the one before left, so their order
// matters.
TEST(StagedOutputs, FailedPromotionPutsEveryEarlierFileBack) {
    TempDir dir;
    ScanRequest request{dir / "root", dir / "graph.db", dir / "summary.md"};
    request.stats_path = dir / "stats.json";
    request.report_html_path = dir / "report.html";
    // Lists the outputs the request names. The report JSON is left out, and report_json_path stays
    // unset to match.
    const std::pair<const char*, OutputKind> outputs[] = {
        {"graph.db", OutputKind::ScanDatabase},
        {"summary.md", OutputKind::ScanSummary},
        {"stats.json", OutputKind::ScanStatistics},
        {"report.html", OutputKind::ReportHtml}};
    std::map<std::string, std::string> old;
    for (const auto& [name, kind] : outputs)
        old[name] = write_own(dir / name, kind, "old");
    {
        StagedOutputPaths staged(request, "id1");
        // Only the files at the final paths must look like the application's own; plain text will
        // do for the staged summary and statistics.
        write_own(staged.database, OutputKind::ScanDatabase, "new");
        write_file(staged.summary, "new summary");
        write_file(*staged.statistics, "new stats");
        // The report page's staged file is missing: its promotion fails.
        const auto promoted = StagedOutputPaths::promote(std::move(staged), request, {});
        ASSERT_FALSE(promoted);
        EXPECT_EQ(promoted.error().message(),
                  "staged artifact missing: " + (dir / ".report.html.id1.tmp").string());
    }
    // Covers all four outputs, also the three whose staged files were there and might already have
    // been moved when the fourth failed.
    for (const auto& [name, kind] : outputs)
        EXPECT_EQ(read_file(dir / name), old[name]) << name;
    EXPECT_TRUE(staged_leftovers(dir.path()).empty());

    // The failure must not block the next attempt: the same request with a new id goes through,
    // and the files put back serve as the old outputs it replaces.
    StagedOutputPaths again(request, "id2");
    const std::string db2 = write_own(again.database, OutputKind::ScanDatabase, "db2");
    write_file(again.summary, "summary 2");
    write_file(*again.statistics, "stats 2");
    write_file(*again.report_html, "report 2");
    ASSERT_TRUE(StagedOutputPaths::promote(std::move(again), request, {}));
    EXPECT_EQ(read_file(dir / "report.html"), "report 2");
    EXPECT_EQ(read_file(dir / "graph.db"), db2);
    EXPECT_TRUE(staged_leftovers(dir.path()).empty());

    // The flag is already up, and only the database has been staged. The error must be the
    // cancellation and not a missing summary, so the flag has to be looked at before the staged
    // files are.
    scanner::ScanControls cancelled;
    cancelled.cancel = std::make_shared<std::atomic<bool>>(true);
    StagedOutputPaths late(request, "id3");
    write_file(late.database, "db 3");
    EXPECT_EQ(StagedOutputPaths::promote(std::move(late), request, cancelled).error().kind(),
              ScanJobError::Kind::Cancelled);
    EXPECT_EQ(read_file(dir / "graph.db"), db2);
    EXPECT_TRUE(staged_leftovers(dir.path()).empty());

    // A file put at a final path after the scan was asked for, that this
    // application did not write, is never moved aside, and nothing moves.
    write_file(dir / "summary.md", "the user's notes");
    // Everything is staged properly this time, so the notes at summary.md are the reason for the
    // refusal and not a missing file.
    StagedOutputPaths swapped(request, "id4");
    write_own(swapped.database, OutputKind::ScanDatabase, "db4");
    write_file(swapped.summary, "summary 4");
    write_file(*swapped.statistics, "stats 4");
    write_file(*swapped.report_html, "report 4");
    EXPECT_EQ(StagedOutputPaths::promote(std::move(swapped), request, {}).error().message(),
              "output path holds a file this application did not write: " +
                  (dir / "summary.md").string());
    EXPECT_EQ(read_file(dir / "summary.md"), "the user's notes");
    // The old database is the application's own and could have been moved, yet it stays: one
    // refused path holds back the whole set.
    EXPECT_EQ(read_file(dir / "graph.db"), db2);
    EXPECT_TRUE(staged_leftovers(dir.path()).empty());
}

// The files in `dir`, name and content; lock files aside.
std::map<std::string, std::string> folder_files(const fs::path& dir) {
    // Staged and backup names are not filtered out, so comparing this map with an expected one
    // also proves that none were left. Lock files are skipped because opening a store leaves one
    // behind.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && !entry.path().string().ends_with(".zorvin.lock"))
            files[entry.path().filename().string()] = read_file(entry.path());
    return files;
}

// The log and journal beside the database at the final path belong to the
// old database: they go aside with it and come back with it, never staying
// beside the new one; those beside the staged database follow it.
TEST(StagedOutputs, ADatabasesLogAndJournalMoveWithIt) {
    TempDir dir;
    ScanRequest request{dir / "root", dir / "graph.db", dir / "summary.md"};
    request.stats_path = dir / "stats.json";
    // The log and the journal are entered here only as expected content. They are written after
    // write_own has closed the database, since SQLite would look at files with these names while
    // opening it.
    const std::map<std::string, std::string> old_files{
        {"graph.db", write_own(dir / "graph.db", OutputKind::ScanDatabase, "old")},
        {"graph.db-wal", "old log"},
        {"graph.db-journal", "old journal"},
        {"summary.md", write_own(dir / "summary.md", OutputKind::ScanSummary, "old")},
        {"stats.json", write_own(dir / "stats.json", OutputKind::ScanStatistics, "old")},
    };
    write_file(dir / "graph.db-wal", "old log");
    write_file(dir / "graph.db-journal", "old journal");
    {
        StagedOutputPaths staged(request, "id1");
        write_file(staged.database, "new db");
        write_file(staged.summary, "new summary");
        // The statistics are missing: the promotion fails after the database.
        const auto promoted = StagedOutputPaths::promote(std::move(staged), request, {});
        ASSERT_FALSE(promoted);
    }
    // The whole folder must be as before, including the log and journal with their old bytes, and
    // no staged or backup file may be left over.
    EXPECT_EQ(folder_files(dir.path()), old_files);

    // First a staged database without a log: the old log and journal must vanish. Then one with a
    // log, which must take the place of the old log.
    for (const bool staged_log : {false, true}) {
        SCOPED_TRACE(staged_log ? "the staged database has a log" : "the staged database is whole");
        const std::string id = staged_log ? "id3" : "id2";
        StagedOutputPaths staged(request, id);
        const std::string db = write_own(staged.database, OutputKind::ScanDatabase, id);
        if (staged_log)
            write_file(staged.database.string() + "-wal", "log " + id);
        // Summary and statistics are written in the application's own form because the first pass
        // leaves them at the final paths, where the second pass has to recognize them before it
        // may replace them.
        const std::string summary = write_own(staged.summary, OutputKind::ScanSummary, id);
        const std::string stats = write_own(*staged.statistics, OutputKind::ScanStatistics, id);
        const auto promoted = StagedOutputPaths::promote(std::move(staged), request, {});
        ASSERT_TRUE(promoted) << promoted.error().message();
        // Three files in the first pass; the second adds graph.db-wal with "log id3". An old log
        // or journal still beside the new database would be an extra entry and fail.
        std::map<std::string, std::string> expected{
            {"graph.db", db}, {"summary.md", summary}, {"stats.json", stats}};
        if (staged_log)
            expected["graph.db-wal"] = "log " + id;
        EXPECT_EQ(folder_files(dir.path()), expected);
        // Puts an old log beside the new database again, so the second pass has one to clear away.
        // After the last pass it has no effect.
        write_file(dir / "graph.db-wal", "old log");
    }
}

TEST(StagedOutputs, AFolderMadeAtAFinalPathMeanwhileIsNeverMoved) {
    TempDir dir;
    ScanRequest request{dir / "root", dir / "graph.db", dir / "summary.md"};
    const std::string old_db = write_own(dir / "graph.db", OutputKind::ScanDatabase, "old");
    StagedOutputPaths staged(request, "id1");
    write_file(staged.database, "new db");
    write_file(staged.summary, "new summary");
    // Making the file inside also makes summary.md a folder, after the staged paths were chosen.
    // start_scan refuses folders too, but one that appears during the scan can only be noticed at
    // promotion.
    make_file(dir / "summary.md/inside.txt", "inside");
    EXPECT_EQ(StagedOutputPaths::promote(std::move(staged), request, {}).error().message(),
              "output path names a folder: " + (dir / "summary.md").string());
    EXPECT_EQ(read_file(dir / "summary.md/inside.txt"), "inside");
    // The database could have been promoted, but it must wait for the whole set: the folder at the
    // summary's path stops both.
    EXPECT_EQ(read_file(dir / "graph.db"), old_db);
    EXPECT_TRUE(staged_leftovers(dir.path()).empty());
}

// Walks one job by hand from queued through a cancel request to cancelled, on a bare state without
// a worker, so each transition is seen alone.
TEST(ScanRegistry, JobTransitions) {
    ZorvinState state;
    ScanJobRecord job;
    job.scan_id = "j";
    job.artifacts.target_root = "/r";
    job.artifacts.db_path = "/o/graph.db";
    state.jobs["j"] = job;
    // The flag is kept under the same id as the job; it is what a running scan would watch.
    state.cancel_flags["j"] = std::make_shared<std::atomic<bool>>(false);

    EXPECT_TRUE(state.mark_cancel_requested("j"));
    EXPECT_TRUE(state.cancel_flags["j"]->load());
    // Asking twice is fine while the job is not over: the second request is accepted like the
    // first.
    EXPECT_TRUE(state.mark_cancel_requested("j"));
    state.mark_running("j");  // cancelled while queued: never running
    EXPECT_EQ(state.get_scan("j")->status, ScanJobStatus::CancelRequested);
    state.mark_cancelled("j");
    const ScanJobRecord ended = *state.get_scan("j");
    // The end is stamped although the job never ran, so completed_at is set while started_at stays
    // empty. The database path is cleared and the cancel flag's entry is gone.
    EXPECT_EQ(ended.status, ScanJobStatus::Cancelled);
    EXPECT_FALSE(ended.started_at);
    EXPECT_TRUE(ended.completed_at);
    EXPECT_FALSE(ended.artifacts.db_path);
    EXPECT_EQ(ended.artifacts.artifact_state, ArtifactState::Partial);
    EXPECT_TRUE(state.cancel_flags.empty());
    EXPECT_FALSE(state.mark_cancel_requested("j"));
    // Same root and same database path as the job had, yet no conflict: an ended job frees both.
    EXPECT_FALSE(state.active_scan_conflict("/r", "/o/graph.db"));
    // Fixes the order of the keys and that absent values are written as null, not left out. The
    // request time was never set and shows as the epoch; the completion time is the one value that
    // changes per run, so it is spliced in.
    EXPECT_EQ(
        *record::to_json(ended),
        R"({"scan_id":"j","mode":"","status":"cancelled","requested_at":"1970-01-01T00:00:00Z","started_at":null,"completed_at":)" +
            json::to_string(json::Value(timefmt::format_rfc3339(*ended.completed_at))) +
            R"(,"artifacts":{"target_root":"/r","db_path":null,"summary_path":null,"stats_path":null,"report_json_path":null,"report_html_path":null,"artifact_state":"partial","scan_root":null},"progress":null,"result":null,"error":null})");
}

TEST(ScanWorker, VolumeIds) {
    // Letters are lowered, slashes and underscores become single hyphens, dots and non-ASCII
    // letters drop out, and hyphens at the ends go: "/Users/ana/--Old--" gives users-ana-old.
    // Eight hex digits follow. The bare "/" leaves no text and gets scan-root instead.
    const struct {
        std::string path;
        std::string id;
    } rows[] = {
        {"/", "scan-root-2a0c975e"},
        {"/Volumes/Photo_Archive.2019", "volumes-photo-archive2019-92c72c53"},
        {"/Users/ana/Música", "users-ana-msica-e3c9eea6"},
        {"/Users/ana/--Old--", "users-ana-old-188becd1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(path_scoped_volume_id(row.path), row.id);
    }
}

// Damages one asset in several ways and asks for it again after each. Valid text that differs and
// a link are replaced, while content that is not UTF-8 or a folder in its place is reported as an
// error.
TEST_F(ScanCommandsTest, RuntimeAssetsAreWrittenPrivatelyAndRepaired) {
    const auto path = ensure_runtime_asset(kBundleAsset);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path->parent_path(), runtime_.path() / "quillmoor-zorvin-runtime-assets");
    EXPECT_EQ(read_file(*path), *resources::find(kBundleAsset));
    // Only the asset asked for is written; the second one must not appear as a side effect.
    EXPECT_FALSE(fs::exists(path->parent_path() / kReportSchemaAsset));
    struct stat info {};
    ASSERT_EQ(::stat(path->parent_path().c_str(), &info), 0);
    // The mask removes the file type bits and leaves the permissions: read, write and enter for
    // the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The path already exists here, so the call has to look at the content and not merely at
    // whether a file is there.
    write_file(*path, "edited by hand");
    ASSERT_TRUE(ensure_runtime_asset(kBundleAsset));
    EXPECT_EQ(read_file(*path), *resources::find(kBundleAsset));

    // A link planted in the folder is replaced, never written through.
    write_file(dir_ / "victim", "keep me");
    // The file must go first, since a link cannot be created over an existing name. Writing
    // through the link would overwrite victim, which is why its text is checked afterwards.
    fs::remove(*path);
    fs::create_symlink(dir_ / "victim", *path);
    ASSERT_TRUE(ensure_runtime_asset(kBundleAsset));
    EXPECT_EQ(read_file(dir_ / "victim"), "keep me");
    EXPECT_FALSE(fs::is_symlink(*path));

    // Neither byte can occur in valid UTF-8, so reading fails before there is any text to compare,
    // and the call gives an error instead of repairing the file.
    write_file(*path, "\xff\xfe");
    EXPECT_EQ(
        ensure_runtime_asset(kBundleAsset).error(),
        "failed to read runtime asset " + path->string() + ": stream did not contain valid UTF-8");
    fs::remove(*path);
    fs::create_directory(*path);
    // Only the beginning is compared, as the rest of the message comes from the failed read of a
    // folder.
    EXPECT_TRUE(
        ensure_runtime_asset(kBundleAsset).error().starts_with("failed to read runtime asset "));
}

TEST_F(ScanCommandsTest, RuntimeAssetsFolderMustBePrivate) {
    const char* tmpdir = std::getenv("TMPDIR");
    // Copied into a string because the setenv below may make the pointer from getenv invalid. No
    // value is kept apart from an empty one, so that it can be unset again at the end.
    const std::optional<std::string> saved =
        tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
    // Without XDG_RUNTIME_DIR the folder lies below TMPDIR, a place that users may share, so its
    // name carries the user id.
    const fs::path expected =
        dir_ / ("quillmoor-zorvin-runtime-assets-" + std::to_string(::geteuid()));
    // The call creates the folder as well as naming it; the chmod after it and the remove further
    // down both need it to exist.
    ASSERT_EQ(runtime_assets_dir(), expected);
    ::chmod(expected.c_str(), 0755);
    // With mode 0755 others can enter, and the call refuses the folder instead of tightening its
    // mode.
    EXPECT_TRUE(
        runtime_assets_dir().error().ends_with("it is not a folder that only this user can open"));
    fs::remove(expected);
    // The link leads to a real folder of the same user, and it must still be refused, because the
    // link itself is not the private folder.
    fs::create_directory_symlink(dir_.path(), expected);
    EXPECT_FALSE(runtime_assets_dir());
    // The environment belongs to the whole process, so the old TMPDIR has to be put back for the
    // tests that run after this one.
    if (saved)
        ::setenv("TMPDIR", saved->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST_F(ScanCommandsTest, SharedHelpers) {
    EXPECT_EQ(open_existing_store(dir_ / "none.db").error(),
              "graph db does not exist: " + (dir_ / "none.db").string());
    // SQLite creates a missing file on a plain open, so the error alone is not enough: nothing may
    // have been made at the path.
    EXPECT_FALSE(fs::exists(dir_ / "none.db"));
    EXPECT_TRUE(open_existing_store(dir_.path()).error().starts_with("failed to open graph db: "));
    // The parent is there already, which counts as success; the next case has to create two
    // levels.
    EXPECT_TRUE(ensure_parent(dir_ / "file.txt"));
    ASSERT_TRUE(ensure_parent(dir_ / "a/b/file.txt"));
    EXPECT_TRUE(fs::is_directory(dir_ / "a/b"));
    write_file(dir_ / "f", "x");
    // f is a plain file, so no folder can be made below it. The message names the parent that
    // could not be made, f/x, and not the path passed in.
    EXPECT_TRUE(ensure_parent(dir_ / "f/x/y")
                    .error()
                    .starts_with("failed to create " + (dir_ / "f/x").string() + ": "));
    write_file(dir_ / "not-a-report.json", "{\"a\":1}");
    // The file is valid JSON of the wrong shape, so it gets past reading and parsing and fails at
    // the schema; the missing file below fails earlier, at the read.
    EXPECT_TRUE(read_zorvin_report(dir_ / "not-a-report.json")
                    .error()
                    .starts_with("report schema validation failed: schema error: "));
    EXPECT_TRUE(read_zorvin_report(dir_ / "missing.json")
                    .error()
                    .starts_with("failed to read report JSON " + (dir_ / "missing.json").string()));
}

// A file another program made (a browser's history, say), as SQLite makes it.
void make_foreign_database(const fs::path& path) {
    // A true SQLite file with a table of its own, so telling it from a scan database takes more
    // than the file header. The ASSERTs need a function that returns void; after a failure the
    // caller still goes on.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE visits(url TEXT); INSERT INTO visits VALUES('a')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Sorted because a folder's entries come in no fixed order. Hidden names and subfolders are
    // included.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ScanCommandsTest, OutputsNeverReplaceAFileTheApplicationDidNotWrite) {
    const fs::path root = make_tree(dir_ / "root");
    const fs::path out = dir_ / "run";
    const fs::path mine = zorvin::testing::make_dir(dir_ / "mine");
    make_file(mine / "notes.txt", "my notes");
    make_foreign_database(mine / "history.sqlite");
    // The records the application keeps: a journal, and the signing key.
    make_file(mine / "journal.json", "[]");
    make_file(mine / "signing_key.json", R"({"secret":"x"})");
    // The text files can be compared with literals later, but this one was made by SQLite, so its
    // bytes are saved now.
    const std::string before_history = read_file(mine / "history.sqlite");
    // Builds one more JSON member with its leading comma, ready to be passed as the extra text of
    // request_json.
    const auto with = [&](const char* key, const fs::path& path) {
        return std::string(",\"") + key + "\":" + quoted(path);
    };
    // The database, the summary, the statistics and both report forms each get at least one row,
    // so no kind of output can skip the check. The refused path is spelled as it was sent, also
    // where it goes through the link.
    const struct {
        std::string name;
        std::string args;
        fs::path refused;
    } rows[] = {
        {"database at a user's file", outputs_json(root, mine / "notes.txt", out / "s.md"),
         mine / "notes.txt"},
        {"database at another program's database",
         outputs_json(root, mine / "history.sqlite", out / "s.md"), mine / "history.sqlite"},
        {"database at a journal", outputs_json(root, mine / "journal.json", out / "s.md"),
         mine / "journal.json"},
        {"summary at the signing key", outputs_json(root, out / "g.db", mine / "signing_key.json"),
         mine / "signing_key.json"},
        {"statistics at a user's file",
         request_json(root, out, with("stats_path", mine / "notes.txt")), mine / "notes.txt"},
        {"report JSON at a journal",
         request_json(root, out, with("report_json_path", mine / "journal.json")),
         mine / "journal.json"},
        {"report page through a link to a user's file",
         request_json(root, out, with("report_html_path", dir_ / "mine-link/notes.txt")),
         dir_ / "mine-link/notes.txt"},
    };
    // May come after the rows, since they hold only text; it has to be there before the first call
    // resolves the path through it.
    fs::create_directory_symlink(mine, dir_ / "mine-link");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto answer = call("start_scan", row.args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "output path holds a file this application did not write: " +
                                      row.refused.string());
    }
    EXPECT_TRUE(registry_->state.jobs.empty());
    EXPECT_EQ(read_file(mine / "notes.txt"), "my notes");
    EXPECT_EQ(read_file(mine / "journal.json"), "[]");
    EXPECT_EQ(read_file(mine / "signing_key.json"), R"({"secret":"x"})");
    EXPECT_EQ(read_file(mine / "history.sqlite"), before_history);
    // The exact list shows that nothing was added either: no staged file, backup or lock beside
    // the user's files.
    EXPECT_EQ(names_in(mine), (std::vector<std::string>{"history.sqlite", "journal.json",
                                                        "notes.txt", "signing_key.json"}));
}

// The second run finds the real outputs of the first at all five paths and has to accept them as
// the application's own. A change to a format that breaks this recognition fails here.
TEST_F(ScanCommandsTest, ASecondScanReplacesTheOutputsOfTheFirstAndLeavesNoBackup) {
    const fs::path root = make_tree(dir_ / "root");
    const fs::path out = dir_ / "run";
    const std::string extra = R"(,"mode":"full","stats_path":)" + quoted(out / "stats.json") +
                              R"(,"report_json_path":)" + quoted(out / "report.json") +
                              R"(,"report_html_path":)" + quoted(out / "report.html");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // A fourth file makes the second result differ: 3u + run expects 3 and then 4, so results
        // left from the first run would be noticed.
        if (run == 1)
            make_file(root / "d/new.txt", "new");
        const auto started = call("start_scan", request_json(root, out, extra));
        ASSERT_TRUE(started) << started.error();
        const json::Value ended = wait_until_ended(*started->find("scan_id")->if_string());
        ASSERT_EQ(*ended.find("status")->if_string(), "completed") << json::to_string(ended);
        EXPECT_EQ(ended.find("result")->find("file_count")->if_number()->unsigned_value(),
                  3u + run);
    }
    EXPECT_TRUE(staged_leftovers(out).empty());
    std::vector<std::string> shown = names_in(out);
    // Drops dot names, so a lock file does not disturb the list. Staged and backup names begin
    // with a dot as well, which is why staged_leftovers is checked on its own before.
    std::erase_if(shown, [](const std::string& name) { return name.starts_with("."); });
    EXPECT_EQ(shown, (std::vector<std::string>{"graph.db", "report.html", "report.json",
                                               "stats.json", "summary.md"}));
}

TEST_F(ScanCommandsTest, ReadingAFileThatIsNotAScanDatabaseChangesNothing) {
    const fs::path history = dir_ / "history.sqlite";
    make_foreign_database(history);
    const std::string before = read_file(history);
    // Commands that only read a database belong in this list; each must refuse the file with the
    // same message.
    for (const char* command : {"get_findings"}) {
        SCOPED_TRACE(command);
        const auto answer = call(command, R"({"dbPath":)" + quoted(history) + "}");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "not a scan database: " + history.string());
    }
    // This command would write to the database, so the refusal has to come before anything is
    // stored, and even before the review id is looked up.
    const auto decided = call("record_decision", R"({"request":{"db_path":)" + quoted(history) +
                                                     R"(,"review_id":"x","decision":"keep"}})");
    ASSERT_FALSE(decided);
    EXPECT_EQ(decided.error(), "not a scan database: " + history.string());
    EXPECT_EQ(read_file(history), before);
    // The history file alone is left, so the attempts made no lock, log or journal file beside it.
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"history.sqlite"});

    // A scan database is read without a file made or changed beside it.
    const fs::path db = scan(make_tree(dir_ / "root"), dir_ / "run");
    // Both the names and the database's bytes are noted, because a read could leave traces in
    // either: a new file beside the database or a changed page within it.
    const std::vector<std::string> run_before = names_in(dir_ / "run");
    const std::string db_before = read_file(db);
    ASSERT_TRUE(call("get_findings", R"({"dbPath":)" + quoted(db) + "}"));
    EXPECT_EQ(names_in(dir_ / "run"), run_before);
    EXPECT_EQ(read_file(db), db_before);
}

// A small file system of its own, so a scan can fill it.
struct SmallDisk {
    // Tries to mount a tmpfs of the given size at the folder. A failure is kept as text in
    // refused, so the test can skip itself with the reason; an empty text means the disk is
    // mounted.
    explicit SmallDisk(const fs::path& at, std::size_t bytes) : point(at) {
        fs::create_directories(at);
        if (::geteuid() != 0)
            refused = "needs root to mount";
        else if (::mount("none", at.c_str(), "tmpfs", 0,
                         ("size=" + std::to_string(bytes)).c_str()) != 0)
            refused = std::string("mount tmpfs refused: ") + std::strerror(errno);
    }
    // A copy would unmount the same folder a second time when it is destroyed.
    SmallDisk(const SmallDisk&) = delete;
    ~SmallDisk() {
        // Unmounts only what was mounted here. MNT_DETACH takes the disk out of the tree at once,
        // even if a file on it is still open, so removing the temporary folder does not run into
        // it.
        if (refused.empty())
            ::umount2(point.c_str(), MNT_DETACH);
    }
    fs::path point;
    std::string refused;
};

TEST_F(ScanCommandsTest, AScanWhoseOutputsDoNotFitFailsAndKeepsThePreviousOutputs) {
    const fs::path small_root = make_tree(dir_ / "small");
    const fs::path big_root = dir_ / "big";
    // 4000 files in 40 folders, 100 in each, with long names: the content is tiny, but the stored
    // paths make the database outgrow the disk. The tree itself lies outside the small disk.
    for (int i = 0; i < 4000; ++i)
        make_file(
            big_root / ("folder-" + std::to_string(i % 40)) /
                ("a-rather-long-file-name-to-fill-the-database-" + std::to_string(i) + ".txt"),
            std::to_string(i));
    // 1u << 20 is 1048576 bytes, enough for the outputs of the three-file tree but not for those
    // of the big one. The object must live until the end of the test, as its destructor unmounts
    // the disk.
    const SmallDisk disk(dir_ / "disk", 1u << 20);
    if (!disk.refused.empty())
        GTEST_SKIP() << disk.refused;
    const fs::path out = disk.point / "run";
    const std::string extra = R"(,"mode":"full","report_json_path":)" + quoted(out / "report.json");
    // The outputs and everything beside them: a scan, finished or failed,
    // leaves no staged file and no staged database's lock file.
    const auto outputs = [&] {
        // Takes every entry without a filter, unlike folder_files, so a lock file that stayed
        // behind would show up as well.
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(out))
            files.emplace(entry.path().filename().string(), read_file(entry.path()));
        return files;
    };
    std::map<std::string, std::string> before;
    {
        // Fills the final paths with real outputs first; without them there would be nothing for
        // the failing scan to preserve.
        const auto started = call("start_scan", request_json(small_root, out, extra));
        ASSERT_TRUE(started) << started.error();
        const json::Value ended = wait_until_ended(*started->find("scan_id")->if_string());
        ASSERT_EQ(*ended.find("status")->if_string(), "completed") << json::to_string(ended);
        before = outputs();
    }
    const auto started = call("start_scan", request_json(big_root, out, extra));
    ASSERT_TRUE(started) << started.error();
    const json::Value ended = wait_until_ended(*started->find("scan_id")->if_string());
    ASSERT_EQ(*ended.find("status")->if_string(), "failed") << json::to_string(ended);
    EXPECT_NE(json::to_string(ended).find("full"), std::string::npos) << json::to_string(ended);
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not whole
    // database files.
    EXPECT_TRUE(outputs() == before) << "the previous outputs changed";
    // Equal bytes are not the whole promise: the previous database must also still open, on a disk
    // where a scan has just run out of space.
    auto store = store::GraphStore::open_for_reading(out / "graph.db");
    ASSERT_TRUE(store) << store.error().message();
}

}  // namespace
}  // namespace zorvin::desktop::commands
