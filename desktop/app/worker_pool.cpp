/*
 * Runs queued tasks on detached threads that share one queue and two counters, all guarded by one
 * mutex. Submitting either wakes an idle thread or starts a new one. A thread takes tasks oldest
 * first and ends once a full idle timeout passes with nothing queued.
 */
#include "worker_pool.hpp"

#include <thread>

namespace zorvin::desktop {

WorkerPool::WorkerPool(std::chrono::seconds idle_timeout) : idle_timeout_(idle_timeout) {}

void WorkerPool::submit(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    // Each queued task needs its own idle thread; otherwise start one more.
    if (idle_ >= queue_.size()) {
        wake_.notify_one();
        return;
    }
    ++threads_;
    lock.unlock();
    std::thread([this] { work(); }).detach();
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            // A woken thread stays counted as idle until it holds the lock again, and its task
            // stays queued as long. So with one idle thread, a second quick submit sees 2 queued
            // against 1 idle and starts a thread.
            ++idle_;
            bool woke = wake_.wait_for(lock, idle_timeout_, [this] { return !queue_.empty(); });
            --idle_;
            if (!woke) {
                --threads_;
                return;
            }
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // The task reports its own failures; the thread stays in service.
        }
        lock.lock();
    }
}

WorkerPool& command_pool() {
    static auto* pool = new WorkerPool();
    return *pool;
}

WorkerPool& blocking_pool() {
    static auto* pool = new WorkerPool();
    return *pool;
}

}  // namespace zorvin::desktop
