// The bounded, growing wait of an open: one deadline for the lock phase and
// the database phase, a back-off of 50, 100, 200, 400, 800, then 1000 ms, the
// waiter told before every sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "zorvin/graph/store.hpp"

namespace zorvin::store {

// Whole milliseconds, fractions dropped, never negative.
std::uint64_t whole_milliseconds(Clock::duration d);

class OpenWait {
  public:
    // Starts the clock now.
    OpenWait(const std::filesystem::path& path, Clock::duration timeout, const Waiter& waiter,
             const WaitClock& clock);

    // After an attempt that met contention: Busy once the deadline has
    // passed; otherwise emits the event with `event_message`, tells the
    // waiter, sleeps and grows the back-off.
    std::expected<void, StoreError> after_contention(std::string_view event_message);

    // The database phase starts its own back-off; the deadline stays.
    void restart_backoff();

  private:
    bool deadline_reached() const;
    StoreError busy() const;

    const std::filesystem::path& path_;
    const Waiter& waiter_;
    const WaitClock& clock_;
    Clock::time_point started_;
    std::optional<Clock::time_point> deadline_;  // none: unbounded
    std::chrono::milliseconds backoff_;
};

}  // namespace zorvin::store
