// The stage runner: one named stage between its log lines, with a
// heartbeat thread beside it, and the same between two cancel checks. Used
// by the driver, and by the tests of the log lines.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "zorvin/scan/pipeline.hpp"

namespace zorvin::pipeline {

namespace detail {
// Writes "[pipeline] {name} started" and starts the heartbeat thread
// ("[pipeline] {name} | m:ss elapsed" every interval; none when no thread can
// be started); the destructor stops and joins it and writes
// "[pipeline] {name} complete | m:ss". Each line goes to standard error in
// one write, as the scanner's lines do.
class StageTimer {
  public:
    StageTimer(std::string_view name, const StageLog& log);
    ~StageTimer();
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;

  private:
    struct Heartbeat;
    std::unique_ptr<Heartbeat> heartbeat_;
};
}  // namespace detail

// Runs one named stage with its log lines and heartbeat and returns what the
// body returned. Checks no cancel flag. The "complete" line is written
// whether the body succeeded or failed.
template <class Body>
auto run_pipeline_stage(std::string_view name, Body&& body, const StageLog& log = {})
    -> decltype(body()) {
    detail::StageTimer timer(name, log);
    return body();
}

// run_pipeline_stage between two cancel checks; a flag set while the body
// ran discards its value (its writes stay) and gives Cancelled.
template <class Body>
auto run_cancelable_pipeline_stage(std::string_view name, const scanner::ScanControls& controls,
                                   Body&& body, const StageLog& log = {}) -> decltype(body()) {
    if (controls.is_cancelled()) {
        return std::unexpected(PipelineError::cancelled());
    }
    auto result = run_pipeline_stage(name, std::forward<Body>(body), log);
    if (!result) {
        return result;
    }
    if (controls.is_cancelled()) {
        return std::unexpected(PipelineError::cancelled());
    }
    return result;
}

}  // namespace zorvin::pipeline
