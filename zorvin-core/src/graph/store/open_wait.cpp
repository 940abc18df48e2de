/*
 * Paces the retries of an open that keeps meeting contention. The constructor fixes one start time
 * and, unless the timeout is too large to add to the clock, one deadline. Each after_contention
 * call checks that deadline, reports, sleeps and doubles the back-off, so a caller alternates
 * attempts with calls until an attempt succeeds or Busy comes back.
 */
#include "graph/store/open_wait.hpp"

#include <algorithm>
#include <thread>

#include "zorvin/base/diag.hpp"
#include "zorvin/base/paths.hpp"

namespace zorvin::store {
namespace {

constexpr std::chrono::milliseconds kFirstBackoff{50};
constexpr std::chrono::milliseconds kMaxBackoff{1000};
constexpr std::string_view kTarget = "zorvin_core::store";

}  // namespace

std::uint64_t whole_milliseconds(Clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

OpenWait::OpenWait(const std::filesystem::path& path, Clock::duration timeout, const Waiter& waiter,
                   const WaitClock& clock)
    : path_(path), waiter_(waiter), clock_(clock), started_(clock.now()), backoff_(kFirstBackoff) {
    // A bound too large to add to the clock leaves the wait unbounded.
    if (timeout <= Clock::time_point::max() - started_)
        deadline_ = started_ + std::max(timeout, Clock::duration::zero());
}

bool OpenWait::deadline_reached() const {
    return deadline_ && clock_.now() >= *deadline_;
}

StoreError OpenWait::busy() const {
    return StoreError::busy(paths::display(path_), whole_milliseconds(clock_.now() - started_));
}

std::expected<void, StoreError> OpenWait::after_contention(std::string_view event_message) {
    if (deadline_reached())
        return std::unexpected(busy());
    const Clock::duration waited = clock_.now() - started_;
    if (diag::enabled()) {
        const std::string path_text = paths::display(path_);
        diag::emit(diag::Level::Info, kTarget, event_message,
                   {{"message", event_message},
                    {"path", std::string_view(path_text)},
                    {"waited_ms", whole_milliseconds(waited)},
                    {"retry_ms", static_cast<std::uint64_t>(backoff_.count())}});
    }
    if (waiter_)
        waiter_(LockWaitStatus{path_, waited, backoff_});
    // The waiter's own running time counts against the deadline, so it is checked again before the
    // sleep.
    if (deadline_reached())
        return std::unexpected(busy());
    Clock::duration nap = backoff_;
    // The last nap is cut to the time left: with 300 ms to go and a back-off of 800 ms it sleeps
    // 300 ms, and the check after it then returns Busy.
    if (deadline_)
        nap = std::min(nap, *deadline_ - clock_.now());
    if (clock_.sleep)
        clock_.sleep(nap);
    else
        std::this_thread::sleep_for(nap);
    if (deadline_reached())
        return std::unexpected(busy());
    backoff_ = std::min(backoff_ * 2, kMaxBackoff);
    return {};
}

void OpenWait::restart_backoff() {
    backoff_ = kFirstBackoff;
}

}  // namespace zorvin::store
