// Executing and rolling back quarantine plans of 1,000, 10,000 and 100,000
// moves on one file system: actions per second each way and the bytes each
// action writes beside the files' own bytes (a move on one file system writes
// none of those), read from /proc/self/io around the call, outside the code
// under test: `wchar` counts every byte handed to write(2), `write_bytes` the
// page-sized writes the kernel sent to the disk for this process.
//
// The tree lives under $ZORVIN_BENCH_DIR (default: the temp directory), so
// the same run can be made on a disk and on a tmpfs (/dev/shm), where fsync
// costs nothing. $ZORVIN_BENCH_SIZES (for example "1000,3000") replaces the
// default sizes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/executor_fixtures.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/execution/executor.hpp"

namespace {

namespace fs = std::filesystem;

struct IoCounters {
    std::uint64_t wchar = 0;
    std::uint64_t write_bytes = 0;
};

IoCounters io_now() {
    std::ifstream in("/proc/self/io");
    IoCounters now;
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "wchar:") {
            now.wchar = value;
        } else if (key == "write_bytes:") {
            now.write_bytes = value;
        }
    }
    return now;
}

fs::path bench_root() {
    const char* base = std::getenv("ZORVIN_BENCH_DIR");
    std::string pattern =
        (base ? fs::path(base) : fs::temp_directory_path()) / "zorvin-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    return pattern;
}

// Files like those a quarantine plan meets: photos that are not photos,
// empty files, many identical small ones.
std::vector<fs::path> make_tree(const fs::path& root, std::size_t count) {
    std::vector<fs::path> files;
    files.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const fs::path p = root / "photos" / ("trip-" + std::to_string(i / 200)) /
                           ("IMG_" + std::to_string(i) + (i % 3 ? ".JPG" : ".mp3"));
        if (i % 200 == 0) {
            fs::create_directories(p.parent_path());
        }
        zorvin::testing::write_file(p,
                                    i % 10 == 0 ? std::string() : std::string(2048 + i % 7, 'x'));
        files.push_back(p);
    }
    return files;
}

void BM_QuarantineAndRollBack(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    double execute_seconds = 0;
    double rollback_seconds = 0;
    IoCounters execute_io;
    IoCounters rollback_io;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path root = bench_root();
        const auto files = make_tree(root / "tree", count);
        std::vector<zorvin::plan::PlannedAction> actions;
        actions.reserve(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            actions.push_back(zorvin::testing::planned(
                zorvin::plan::ActionType::Quarantine, "quarantine:" + std::to_string(i), files[i],
                root / "tree/.quarantine" / files[i].relative_path()));
        }
        const auto approved =
            zorvin::testing::approved(zorvin::testing::sealed_plan(actions, root / "tree"));
        zorvin::testing::write_key_file(root / "key.json");
        const auto env = zorvin::testing::key_env(root / "key.json");
        const fs::path journal = root / "journals/journal-bench.json";
        // The tree's own bytes go to the disk now, not in the first flushes
        // of the run measured.
        ::sync();
        state.ResumeTiming();

        const IoCounters io0 = io_now();
        const auto t0 = std::chrono::steady_clock::now();
        auto context = zorvin::executor::ReceiptContext::from_env_for(journal, env).value();
        auto executed =
            zorvin::executor::execute_approved_plan(approved, journal, {}, context, std::nullopt);
        const auto t1 = std::chrono::steady_clock::now();
        const IoCounters io1 = io_now();
        auto resumed = zorvin::executor::ReceiptContext::resume_from_env_for(journal, env).value();
        auto undone = zorvin::executor::rollback_journal(journal, resumed);
        const auto t2 = std::chrono::steady_clock::now();
        const IoCounters io2 = io_now();

        state.PauseTiming();
        if (!executed || !undone || undone->rolled_back != count) {
            state.SkipWithError("execution or rollback failed");
        }
        execute_seconds += std::chrono::duration<double>(t1 - t0).count();
        rollback_seconds += std::chrono::duration<double>(t2 - t1).count();
        execute_io.wchar += io1.wchar - io0.wchar;
        execute_io.write_bytes += io1.write_bytes - io0.write_bytes;
        rollback_io.wchar += io2.wchar - io1.wchar;
        rollback_io.write_bytes += io2.write_bytes - io1.write_bytes;
        fs::remove_all(root);
        state.ResumeTiming();
    }
    const double actions = static_cast<double>(count) * static_cast<double>(state.iterations());
    state.counters["execute_actions_per_s"] = actions / execute_seconds;
    state.counters["rollback_actions_per_s"] = actions / rollback_seconds;
    state.counters["execute_ms_per_action"] = 1000 * execute_seconds / actions;
    state.counters["rollback_ms_per_action"] = 1000 * rollback_seconds / actions;
    state.counters["execute_wchar_per_action"] = static_cast<double>(execute_io.wchar) / actions;
    state.counters["rollback_wchar_per_action"] = static_cast<double>(rollback_io.wchar) / actions;
    state.counters["execute_disk_bytes_per_action"] =
        static_cast<double>(execute_io.write_bytes) / actions;
    state.counters["rollback_disk_bytes_per_action"] =
        static_cast<double>(rollback_io.write_bytes) / actions;
}

void sizes(benchmark::internal::Benchmark* b) {
    const char* chosen = std::getenv("ZORVIN_BENCH_SIZES");
    std::stringstream list(chosen ? chosen : "1000,10000,100000");
    std::string size;
    while (std::getline(list, size, ',')) {
        b->Arg(std::stoll(size));
    }
}

BENCHMARK(BM_QuarantineAndRollBack)->Apply(sizes)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
