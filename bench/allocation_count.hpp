// Counts every allocation of a benchmark process: linking allocation_count.cpp
// replaces the global operator new and delete with ones that keep the bytes
// live now and the highest that figure has reached (reset it to the live
// figure before the step to measure).
#pragma once

#include <atomic>
#include <cstdint>

namespace zorvin::bench {

extern std::atomic<std::int64_t> live_bytes;
extern std::atomic<std::int64_t> peak_bytes;

}  // namespace zorvin::bench
