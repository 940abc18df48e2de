// Making, executing and undoing a plan through the command layer, as the
// window does: a scan database of N exact duplicate pairs whose files are on
// disk (empty, as review-queue-db --on-disk makes them), every copy under the
// backup folder answered by one `record_bulk_decision`, then the timed calls:
// `create_plan` (its reply encoded, as the page receives it), `execute_plan`
// with the approval the page builds, and `rollback_journal` of its journal. The page's progress
// poll runs beside each call (one `get_run_progress` every quarter second). Counters: actions per
// second each way and the mean milliseconds of one poll.
//
// The files, the journal and the application's data folder live in a fresh
// temporary folder (TMPDIR chooses where: /var/tmp for the disk, /dev/shm
// for a tmpfs where flushing costs nothing). $ZORVIN_BENCH_SIZES (for
// example "1000,10000") replaces the default sizes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_scan.hpp"
#include "command_table.hpp"
#include "commands/execution_commands.hpp"
#include "commands/plan_commands.hpp"
#include "commands/review_commands.hpp"
#include "support/signing_key.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/graph/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zorvin;
using bench::quoted;
using Seconds = std::chrono::duration<double>;

// The review, plan and execution commands of one window.
std::vector<desktop::Command> window_commands() {
    auto table = desktop::commands::review_commands(std::make_shared<desktop::FindingPaths>());
    for (auto more : {desktop::commands::plan_commands(), desktop::commands::execution_commands()})
        std::ranges::move(more, std::back_inserter(table));
    return table;
}

std::string text_at(const json::Value& value, std::string_view key) {
    return *value.find(key)->if_string();
}

// The approval the page builds for `plan` (RunScreen's, for a quarantine
// plan).
std::string approval_json(const json::Value& plan) {
    std::string ids;
    for (const json::Value& action : *plan.find("actions")->if_array())
        if (*action.find("requires_approval")->if_bool())
            ids += (ids.empty() ? "" : ",") + quoted(text_at(action, "action_id"));
    const std::string checksum = text_at(plan, "checksum");
    return R"({"schema_version":"1.0.0","approval_id":"approval-1","approved_by":"local-operator",)"
           R"("approved_at":)" +
           quoted(text_at(plan, "created_at")) + R"(,"plan_id":)" +
           quoted(text_at(plan, "plan_id")) + R"(,"plan_checksum":)" + quoted(checksum) +
           R"(,"approved_action_ids":[)" + ids +
           R"(],"acknowledgement":"I understand this moves files to quarantine [plan:)" +
           checksum.substr(0, 16) + R"(]","signature":null})";
}

// A scan of the folder "home" holding `pairs` pairs on disk with every copy
// answered, its plan made (the quarantine inside the scanned folder);
// the signing key and the data folder its own while it lives.
struct AnsweredScan {
    bench::TempDb temp;
    bench::CommandTable commands{window_commands()};
    fs::path journal = temp.dir / "data/journals/journal.json";
    std::string plan;  // as `create_plan` answered it, JSON text
    std::size_t actions = 0;
    double plan_seconds = 0;  // of `create_plan`

    explicit AnsweredScan(std::size_t pairs) {
        const fs::path home = temp.dir / "home";
        {
            // Closed before the commands open the database.
            auto [nodes, clusters] = bench::duplicate_pairs(pairs, home.native());
            auto store = store::GraphStore::open(temp.db());
            if (!bench::make_empty_files(home, nodes) || !store ||
                !store->put_file_nodes_batch(nodes) || !store->put_clusters_batch(clusters) ||
                !store->save_scan_checkpoint(home.native(), {}))
                std::abort();
        }
        zorvin::testing::write_key_file(temp.dir / "keys/signing_key.json");
        ::setenv("QZ_SIGNING_KEY_FILE", (temp.dir / "keys/signing_key.json").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (temp.dir / "xdg-data").c_str(), 1);
        const std::string db = quoted(temp.db().native());
        must(commands.call("get_review_queue",
                           R"({"request":{"db_path":)" + db + R"(,"limit":40}})"));
        must(commands.call("record_bulk_decision", R"({"request":{"db_path":)" + db +
                                                       R"(,"quarantine_under":)" +
                                                       quoted((home / "backup").native()) + "}}"));
        const auto started = std::chrono::steady_clock::now();
        const std::string reply = must(commands.call(
            "create_plan", R"({"request":{"db_path":)" + db + R"(,"quarantine_root":)" +
                               quoted((home / ".zorvin-quarantine").native()) + "}}"));
        plan_seconds = Seconds(std::chrono::steady_clock::now() - started).count();
        const auto answer = json::parse(reply);
        const json::Value& made = *answer->find("plan");
        plan = json::to_string(made);
        actions = made.find("actions")->if_array()->size();
        execute_args = R"({"request":{"plan":)" + plan + R"(,"approval":)" + approval_json(made) +
                       R"(,"journal_path":)" + quoted(journal.native()) + "}}";
    }
    ~AnsweredScan() {
        ::unsetenv("QZ_SIGNING_KEY_FILE");
        ::unsetenv("XDG_DATA_HOME");
    }

    std::string execute_args;

    std::string journal_args(std::string_view key) const {
        return R"({")" + std::string(key) + R"(":{"journal_path":)" + quoted(journal.native()) +
               "}}";
    }

    static std::string must(desktop::Reply reply) {
        if (!reply) {
            std::fprintf(stderr, "%s\n", reply.error().c_str());
            std::abort();
        }
        return std::move(*reply);
    }
};

// `command` timed, with the page's progress poll beside it; the seconds it
// took and the mean seconds of one poll.
struct Timed {
    double seconds = 0;
    double poll_seconds = 0;
};

Timed run_watched(const AnsweredScan& scan, std::string_view command, const std::string& args) {
    std::atomic<bool> done{false};
    double polled = 0;
    std::size_t polls = 0;
    std::thread poller([&] {
        const std::string query = scan.journal_args("query");
        while (!done.load()) {
            const auto started = std::chrono::steady_clock::now();
            AnsweredScan::must(scan.commands.call("get_run_progress", query));
            polled += Seconds(std::chrono::steady_clock::now() - started).count();
            ++polls;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    const auto started = std::chrono::steady_clock::now();
    AnsweredScan::must(scan.commands.call(command, args));
    Timed timed{Seconds(std::chrono::steady_clock::now() - started).count(), 0};
    done.store(true);
    poller.join();
    timed.poll_seconds = polls ? polled / static_cast<double>(polls) : 0;
    return timed;
}

void BM_CreatePlan(benchmark::State& state) {
    for (auto _ : state) {
        AnsweredScan scan(static_cast<std::size_t>(state.range(0)));
        state.SetIterationTime(scan.plan_seconds);
        state.counters["actions_per_s"] = static_cast<double>(scan.actions) / scan.plan_seconds;
    }
}

void BM_ExecuteAndRollBack(benchmark::State& state) {
    for (auto _ : state) {
        AnsweredScan scan(static_cast<std::size_t>(state.range(0)));
        if (scan.actions != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("the plan does not move every copy");
            break;
        }
        const Timed executed = run_watched(scan, "execute_plan", scan.execute_args);
        const Timed rolled = run_watched(scan, "rollback_journal", scan.journal_args("request"));
        const auto n = static_cast<double>(scan.actions);
        state.SetIterationTime(executed.seconds + rolled.seconds);
        state.counters["execute_per_s"] = n / executed.seconds;
        state.counters["rollback_per_s"] = n / rolled.seconds;
        state.counters["poll_ms"] = 1e3 * (executed.poll_seconds + rolled.poll_seconds) / 2;
    }
}

void sizes(benchmark::internal::Benchmark* bench) {
    const char* chosen = std::getenv("ZORVIN_BENCH_SIZES");
    std::istringstream in(chosen ? chosen : "1000,10000");
    for (std::string size; std::getline(in, size, ',');)
        bench->Arg(std::stoll(size));
}

}  // namespace

BENCHMARK(BM_CreatePlan)
    ->Apply(sizes)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecuteAndRollBack)
    ->Apply(sizes)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
