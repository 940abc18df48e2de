// The log lines of a stage and its heartbeat thread.
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "scan/pipeline/stage_runner.hpp"
#include "scan/scanner/messages.hpp"

namespace zorvin::pipeline::detail {
namespace {

using Clock = std::chrono::steady_clock;

std::string since(Clock::time_point start) {
    // The cast drops the fraction, so 59.9 seconds is passed on as 59.
    return scanner::detail::elapsed_text(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start));
}

}  // namespace

struct StageTimer::Heartbeat {
    std::string name;
    Clock::time_point start = Clock::now();
    std::mutex mutex;
    std::condition_variable wake;
    // Read and written only under `mutex`; once true it stays so.
    bool done = false;
    std::thread thread;

    void beat(std::chrono::milliseconds interval) {
        std::unique_lock lock(mutex);
        // False only when a whole interval passed with `done` unset: at 30 seconds, a 70-second
        // stage gets two beats. The lock is released only while waiting, so a line being printed
        // holds up the destructor.
        while (!wake.wait_for(lock, interval, [this] { return done; })) {
            scanner::detail::print_line("[pipeline] " + name + " | " + since(start) + " elapsed");
        }
    }
};

StageTimer::StageTimer(std::string_view name, const StageLog& log)
    : heartbeat_(std::make_unique<Heartbeat>()) {
    heartbeat_->name = std::string(name);
    scanner::detail::print_line("[pipeline] " + heartbeat_->name + " started");
    try {
        // The name is set by now, as the thread reads it without further locking; the interval is
        // copied, so `log` need not outlive the constructor.
        heartbeat_->thread =
            std::thread([hb = heartbeat_.get(), interval = log.heartbeat] { hb->beat(interval); });
    } catch (const std::system_error&) {
        // No thread to spare: the stage runs without a heartbeat.
    }
}

StageTimer::~StageTimer() {
    {
        // Without the lock, the flag could change between the thread's test and its wait, losing
        // the wake-up and delaying the join by up to an interval.
        std::lock_guard lock(heartbeat_->mutex);
        heartbeat_->done = true;
    }
    heartbeat_->wake.notify_all();
    // Not joinable when no thread could be started.
    if (heartbeat_->thread.joinable()) {
        heartbeat_->thread.join();
    }
    // Written after the join, so no elapsed line can follow it.
    scanner::detail::print_line("[pipeline] " + heartbeat_->name + " complete | " +
                                since(heartbeat_->start));
}

}  // namespace zorvin::pipeline::detail
