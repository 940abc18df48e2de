// A pool of threads that grows whenever work arrives and no thread is idle, so
// one long task (a lock wait, a plan execution) never keeps another task (the
// once-a-second status poll) waiting. Idle threads end after a while.
//
// Threads are detached: at quit they are neither joined nor cancelled, and the
// process ends without waiting for them. A pool must therefore outlive every
// thread it started: make pools for the whole process and never destroy them.
// Safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace zorvin::desktop {

class WorkerPool {
  public:
    explicit WorkerPool(std::chrono::seconds idle_timeout = std::chrono::seconds(30));
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// Starts `task` on a free thread, or on a new one when none is free. A task
    /// that throws ends alone; callers that need its failure catch it themselves.
    void submit(std::function<void()> task);

    /// The threads alive now, busy or idle.
    std::size_t thread_count() const;

  private:
    void work();

    std::chrono::seconds idle_timeout_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

/// The two pools of the process: command tasks, and blocking work handed off by commands.
/// Both live for the whole process and are never destroyed.
WorkerPool& command_pool();
WorkerPool& blocking_pool();

}  // namespace zorvin::desktop
