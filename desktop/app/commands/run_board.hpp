// The runs under way: for each journal an execution or rollback is writing,
// how far it has come and the Stop a person can press. The execution
// commands put a run on the board for as long as it goes; `get_run_progress`
// and `stop_execution` read and press it from other tasks meanwhile.
//
// Thread-safe: one mutex guards the table; the progress of a run is copied
// under it, the Stop is an atomic flag the executor reads.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zorvin/base/record.hpp"
#include "zorvin/execution/executor.hpp"

namespace zorvin::desktop::commands {

// What `get_run_progress` answers: whether a run is writing the journal, and
// its progress (all zero when none is).
struct RunStatus {
    bool running = false;
    bool stop_requested = false;
    std::uint64_t entries_done = 0;
    std::uint64_t entries_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
};

// One run's progress and Stop (below).
struct RunSlot;

class RunBoard {
  public:
    // `pace`: a pause after each entry a run settles. Zero in the
    // application; the test hosts set one so that a run of a few hundred
    // files lasts long enough, on any machine, to be watched and stopped.
    explicit RunBoard(std::chrono::milliseconds pace = {}) : pace_(pace) {}

    // One run on the board; taken off when dropped.
    class Entry {
      public:
        Entry(RunBoard& board, std::string key, std::shared_ptr<RunSlot> slot);
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        ~Entry();
        // The watch the executor is given: its progress lands on the board,
        // its stop is the board's Stop for this journal.
        const executor::RunWatch& watch() const { return watch_; }

      private:
        RunBoard& board_;
        std::string key_;
        std::shared_ptr<RunSlot> slot_;
        executor::RunWatch watch_;
    };

    // Puts the run writing `journal` on the board, or none when one is on it
    // already (the executor would refuse the second run anyway).
    std::unique_ptr<Entry> enter(const std::filesystem::path& journal);
    RunStatus status(const std::filesystem::path& journal) const;
    // Presses Stop on the run writing `journal`; false when none is.
    bool stop(const std::filesystem::path& journal);

  private:
    const std::chrono::milliseconds pace_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<RunSlot>> runs_;
};

// The pace a test host asks for in $ZORVIN_TEST_RUN_PACE_MS: whole
// milliseconds from 1 to 1000; zero when unset or anything else.
std::chrono::milliseconds run_pace_from_env();

struct RunSlot {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    executor::RunProgress progress;
};

}  // namespace zorvin::desktop::commands

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::RunStatus> {
    using S = desktop::commands::RunStatus;
    static constexpr std::string_view name = "RunStatus";
    static constexpr auto fields = std::make_tuple(
        field("running", &S::running), field("stop_requested", &S::stop_requested),
        field("entries_done", &S::entries_done), field("entries_total", &S::entries_total),
        field("bytes_done", &S::bytes_done), field("bytes_total", &S::bytes_total));
};
