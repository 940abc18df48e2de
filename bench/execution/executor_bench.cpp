// Executing and rolling back quarantine plans of 100, 1,000 and 10,000 moves
// on one file system: actions per second each way and the bytes written
// (journal and receipts rewrites plus any copies). The journal and the
// receipts file are rewritten whole after every change, so the bytes grow
// with the square of the plan; this shows what that costs.
//
// The tree lives under $ZORVIN_BENCH_DIR (default: the temp directory), so
// the same run can be made on a disk and on a tmpfs (/dev/shm), where fsync
// costs nothing and only the rewriting remains.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/executor_fixtures.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/execution/executor.hpp"

namespace {

using namespace zorvin;
namespace fs = std::filesystem;

// Counts what the executor hands to the file system to write.
class CountingOps : public executor::FileOps {
  public:
    std::uint64_t bytes = 0;
    std::expected<void, fsops::FsError> write_atomically(const fs::path& path,
                                                         std::string_view data) override {
        bytes += data.size();
        return system().write_atomically(path, data);
    }
    std::expected<struct stat, fsops::FsError> copy_held(const fsops::OpenedFile& held,
                                                         const fs::path& from,
                                                         const fs::path& to) override {
        bytes += static_cast<std::uint64_t>(held.status().st_size);
        return system().copy_held(held, from, to);
    }
};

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
    for (std::size_t i = 0; i < count; ++i) {
        const fs::path p = root / "photos" / ("trip-" + std::to_string(i / 200)) /
                           ("IMG_" + std::to_string(i) + (i % 3 ? ".JPG" : ".mp3"));
        fs::create_directories(p.parent_path());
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
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path root = bench_root();
        const auto files = make_tree(root / "tree", count);
        std::vector<plan::PlannedAction> actions;
        for (std::size_t i = 0; i < files.size(); ++i) {
            actions.push_back(zorvin::testing::planned(
                plan::ActionType::Quarantine, "quarantine:" + std::to_string(i), files[i],
                root / "tree/.quarantine" / files[i].relative_path()));
        }
        const auto approved =
            zorvin::testing::approved(zorvin::testing::sealed_plan(actions, root / "tree"));
        zorvin::testing::write_key_file(root / "key.json");
        const auto env = zorvin::testing::key_env(root / "key.json");
        const fs::path journal = root / "journals/journal-bench.json";
        CountingOps ops;
        state.ResumeTiming();

        const auto t0 = std::chrono::steady_clock::now();
        auto context = executor::ReceiptContext::from_env_for(journal, env, ops).value();
        auto executed =
            executor::execute_approved_plan(approved, journal, {}, context, std::nullopt, ops);
        const auto t1 = std::chrono::steady_clock::now();
        auto resumed = executor::ReceiptContext::resume_from_env_for(journal, env, ops).value();
        auto undone = executor::rollback_journal(journal, resumed, ops);
        const auto t2 = std::chrono::steady_clock::now();

        state.PauseTiming();
        if (!executed || !undone || undone->rolled_back != count) {
            state.SkipWithError("execution or rollback failed");
        }
        execute_seconds += std::chrono::duration<double>(t1 - t0).count();
        rollback_seconds += std::chrono::duration<double>(t2 - t1).count();
        bytes += ops.bytes;
        fs::remove_all(root);
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["execute_actions_per_s"] = static_cast<double>(count) * runs / execute_seconds;
    state.counters["rollback_actions_per_s"] = static_cast<double>(count) * runs / rollback_seconds;
    state.counters["bytes_written"] = static_cast<double>(bytes) / runs;
}

BENCHMARK(BM_QuarantineAndRollBack)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
