// Answering through the command layer at scale: a scan database of N exact
// duplicate pairs (a photo library and its copy under /home/user/backup), so
// N open findings, as the Decide screen meets it. The commands are called
// through their entries of the dispatcher's table (arguments decoded, the
// reply encoded), one table per benchmark as one window keeps one, each on a
// fresh scan:
//   - BM_FirstQueueBuild: the first `get_review_queue` after the scan, which
//     builds the queue;
//   - BM_AnswerEveryFinding: every finding answered Delete by
//     `record_decision`, in queue order, the head of 40 read again by
//     `get_review_queue` whenever fewer than 10 unanswered findings are left
//     in it (as the page reads it). Counters: wall and process CPU
//     milliseconds per answer (mean), the 99th percentile and the slowest
//     answer, and the mean head read. ZORVIN_BENCH_MAX_ANSWERS caps the
//     answers (a build whose answers are slow);
//   - BM_GetFindings: one `get_findings` of the whole queue;
//   - BM_GetFindingsPage: one `get_findings_page` of 50 findings at the
//     head, the middle and the end of the list (offset 0, N/2, N-50), after
//     the queue was built, as the Findings screen reads them; its counter
//     page_bytes is the size of one reply;
//   - BM_RecordBulkByFolder, BM_RecordBulkByKind: every pair answered at once
//     by `record_bulk_decision`, by folder and by kind, after the queue was
//     read once (as Decide reads it before a bulk answer), and
//     BM_PreviewBulkByFolder, its preview.
// The database is a real SQLite file in the temporary folder (TMPDIR
// chooses where).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_scan.hpp"
#include "command_table.hpp"
#include "commands/review_commands.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/graph/store.hpp"

namespace {

using namespace zorvin;

// A scan of `pairs` duplicate pairs, no finding answered yet.
struct PairScan {
    bench::TempDb temp;

    explicit PairScan(std::size_t pairs) {
        auto store = store::GraphStore::open(temp.db()).value();
        const auto pair_scan = bench::duplicate_pairs(pairs);
        if (!store.put_file_nodes_batch(pair_scan.nodes) ||
            !store.put_clusters_batch(pair_scan.clusters))
            std::abort();
    }
};

// The review commands of one window.
class Commands : public bench::CommandTable {
  public:
    Commands()
        : CommandTable(
              desktop::commands::review_commands(std::make_shared<desktop::FindingPaths>())) {}
};

using bench::quoted;

std::string head_args(const PairScan& scan, std::size_t limit) {
    return R"({"request":{"db_path":)" + quoted(scan.temp.db().native()) + R"(,"limit":)" +
           std::to_string(limit) + "}}";
}

std::string decision_args(const PairScan& scan, const std::string& review_id) {
    return R"({"request":{"db_path":)" + quoted(scan.temp.db().native()) + R"(,"review_id":)" +
           quoted(review_id) + R"(,"decision":"delete"}})";
}

std::string bulk_args(const PairScan& scan, bool by_folder) {
    return R"({"request":{"db_path":)" + quoted(scan.temp.db().native()) +
           (by_folder ? R"(,"quarantine_under":"/home/user/backup")" : "") + "}}";
}

// The review ids of a queue reply, in its order.
std::vector<std::string> review_ids(const std::string& reply) {
    std::vector<std::string> ids;
    const auto value = json::parse(reply);
    if (!value)
        std::abort();
    const json::Value* findings = value->find("findings");
    for (const json::Value& finding : *findings->if_array())
        ids.push_back(*finding.find("item")->find("id")->if_string());
    return ids;
}

double process_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

using Seconds = std::chrono::duration<double>;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

std::size_t answer_cap(std::size_t findings) {
    const char* cap = std::getenv("ZORVIN_BENCH_MAX_ANSWERS");
    return cap ? std::min<std::size_t>(findings, std::strtoull(cap, nullptr, 10)) : findings;
}

void BM_FirstQueueBuild(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        PairScan scan(static_cast<std::size_t>(state.range(0)));
        const Commands commands;
        state.ResumeTiming();
        if (!commands.call("get_review_queue", head_args(scan, 40))) {
            state.SkipWithError("queue not built");
            break;
        }
    }
}

void BM_AnswerEveryFinding(benchmark::State& state) {
    constexpr std::size_t kHead = 40;
    const auto findings = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        PairScan scan(findings);
        const Commands commands;
        auto first = commands.call("get_review_queue", head_args(scan, kHead));
        if (!first) {
            state.SkipWithError(first.error().c_str());
            break;
        }
        state.ResumeTiming();
        std::vector<std::string> head = review_ids(*first);
        std::size_t next = 0;
        std::vector<double> answers;
        double head_seconds = 0;
        std::size_t head_reads = 0;
        const double cpu_start = process_cpu_seconds();
        const std::size_t wanted = answer_cap(findings);
        while (answers.size() < wanted) {
            if (head.size() - next < kHead / 4 && answers.size() + head.size() - next < findings) {
                const auto started = std::chrono::steady_clock::now();
                auto reply = commands.call("get_review_queue", head_args(scan, kHead));
                head_seconds += seconds_since(started);
                ++head_reads;
                if (!reply) {
                    state.SkipWithError(reply.error().c_str());
                    return;
                }
                head = review_ids(*reply);
                next = 0;
            }
            const auto started = std::chrono::steady_clock::now();
            auto reply = commands.call("record_decision", decision_args(scan, head.at(next++)));
            answers.push_back(seconds_since(started));
            if (!reply) {
                state.SkipWithError(reply.error().c_str());
                return;
            }
        }
        const double cpu = process_cpu_seconds() - cpu_start;
        double total = 0;
        for (const double s : answers)
            total += s;
        std::ranges::sort(answers);
        const auto n = static_cast<double>(answers.size());
        state.counters["answers"] = n;
        state.counters["answer_ms"] = 1e3 * total / n;
        state.counters["answer_cpu_ms"] = 1e3 * cpu / n;
        state.counters["answer_p99_ms"] = 1e3 * answers[answers.size() * 99 / 100];
        state.counters["answer_max_ms"] = 1e3 * answers.back();
        state.counters["head_ms"] = head_reads ? 1e3 * head_seconds / head_reads : 0;
    }
}

void BM_GetFindings(benchmark::State& state) {
    PairScan scan(static_cast<std::size_t>(state.range(0)));
    const Commands commands;
    const std::string args = R"({"dbPath":)" + quoted(scan.temp.db().native()) + "}";
    for (auto _ : state) {
        auto reply = commands.call("get_findings", args);
        if (!reply) {
            state.SkipWithError(reply.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}

void BM_GetFindingsPage(benchmark::State& state) {
    constexpr std::size_t kPage = 50;
    const auto findings = static_cast<std::size_t>(state.range(0));
    PairScan scan(findings);
    const Commands commands;
    if (!commands.call("get_review_queue", head_args(scan, 1))) {
        state.SkipWithError("queue not built");
        return;
    }
    const std::size_t at[] = {0, findings / 2, findings - kPage};
    std::vector<double> seconds[std::size(at)];
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < std::size(at); ++i) {
            const auto started = std::chrono::steady_clock::now();
            auto reply = commands.call(
                "get_findings_page", R"({"request":{"db_path":)" + quoted(scan.temp.db().native()) +
                                         R"(,"limit":50,"offset":)" + std::to_string(at[i]) + "}}");
            seconds[i].push_back(seconds_since(started));
            if (!reply) {
                state.SkipWithError(reply.error().c_str());
                return;
            }
            bytes = reply->size();
        }
    }
    for (std::size_t i = 0; i < std::size(at); ++i) {
        double total = 0;
        for (const double s : seconds[i])
            total += s;
        const char* name[] = {"head_ms", "middle_ms", "end_ms"};
        state.counters[name[i]] = 1e3 * total / static_cast<double>(seconds[i].size());
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
}

void bulk(benchmark::State& state, std::string_view command, bool by_folder) {
    const auto findings = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        PairScan scan(findings);
        const Commands commands;
        if (!commands.call("get_review_queue", head_args(scan, 40))) {
            state.SkipWithError("queue not built");
            break;
        }
        state.ResumeTiming();
        auto reply = commands.call(command, bulk_args(scan, by_folder));
        if (!reply ||
            json::parse(*reply)->find("findings")->if_number()->unsigned_value() != findings) {
            state.SkipWithError("bulk answer failed");
            break;
        }
    }
}

void BM_RecordBulkByFolder(benchmark::State& state) {
    bulk(state, "record_bulk_decision", true);
}

void BM_RecordBulkByKind(benchmark::State& state) {
    bulk(state, "record_bulk_decision", false);
}

void BM_PreviewBulkByFolder(benchmark::State& state) {
    bulk(state, "preview_bulk_decision", true);
}

}  // namespace

BENCHMARK(BM_FirstQueueBuild)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnswerEveryFinding)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetFindings)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetFindingsPage)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordBulkByFolder)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordBulkByKind)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewBulkByFolder)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
