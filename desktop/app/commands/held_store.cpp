#include "commands/held_store.hpp"

#include <algorithm>
#include <vector>

#include "zorvin/base/diag.hpp"
#include "zorvin/base/paths.hpp"

namespace zorvin::desktop::commands {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kHeldLogPages = 1024;

// Every HeldStore alive in the process. Taken before a store's own lock,
// never while one is held.
struct HeldStores {
    std::mutex mutex;
    std::vector<HeldStore*> stores;
};

HeldStores& held_stores() {
    static HeldStores all;
    return all;
}

}  // namespace

HeldStore::HeldStore(std::chrono::milliseconds idle)
    : idle_(idle), closer_([this](std::stop_token stop) { close_when_idle(stop); }) {
    HeldStores& all = held_stores();
    const std::lock_guard lock(all.mutex);
    all.stores.push_back(this);
}

HeldStore::~HeldStore() {
    {
        HeldStores& all = held_stores();
        const std::lock_guard lock(all.mutex);
        std::erase(all.stores, this);
    }
    closer_.request_stop();
    closer_.join();
    const std::lock_guard lock(mutex_);
    close_held();
}

std::expected<void, std::string> HeldStore::use(const std::filesystem::path& path, StoreUse use,
                                                const Work& work) {
    std::unique_lock lock(mutex_);
    const auto holding = [&] { return held_ && held_->holds_file_at(path); };
    if (!holding()) {
        if (use == StoreUse::Write)
            close_held();
        // Another holder of this process gives the file up first; its lock
        // is taken without this one held, as the registry's order wants.
        lock.unlock();
        give_up_held_stores(path);
        lock.lock();
    }
    if (holding()) {
        const auto done = work(*held_);
        used();
        return done;
    }
    if (use == StoreUse::Read) {
        store::GraphStore once = ZORVIN_TRY(open_scan_database(path, StoreUse::Read));
        return work(once);
    }
    close_held();
    store::GraphStore opened = ZORVIN_TRY(open_scan_database(path, StoreUse::Write));
    // An answer adds a few pages to the log: copied back every few hundred
    // answers, the copy stays short (with the usual bound one answer in
    // thousands waited a second for it).
    opened.copy_log_back_at(kHeldLogPages);
    held_.emplace(std::move(opened));
    held_path_ = path;
    const auto done = work(*held_);
    used();
    return done;
}

void HeldStore::used() {
    last_use_ = Clock::now();
    log_copied_ = false;
    woken_.notify_all();
}

void HeldStore::give_up(const std::filesystem::path* path) {
    const std::lock_guard lock(mutex_);
    // The lock file is named after the path, so a held store whose file was
    // replaced there still keeps the next opener of that path waiting.
    if (!path || (held_ && (held_path_ == *path || held_->holds_file_at(*path))))
        close_held();
}

void HeldStore::close_held() {
    if (!held_)
        return;
    store::GraphStore store = std::move(*held_);
    held_.reset();
    if (auto closed = store::GraphStore::close(std::move(store)); !closed)
        diag::emit(diag::Level::Warn, "zorvin_desktop::review",
                   "held scan database not closed whole; its log is replayed when next opened",
                   {{"path", paths::display(held_path_)}, {"error", closed.error().message()}});
    held_path_.clear();
}

void HeldStore::close_when_idle(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!held_) {
            woken_.wait(lock, stop, [&] { return held_.has_value(); });
            continue;
        }
        const Clock::time_point deadline = last_use_ + idle_;
        const Clock::time_point quiet = last_use_ + kQuietBeforeCopy;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            close_held();
            continue;
        }
        if (!log_copied_ && now >= quiet) {
            // A failed copy leaves the pages in the log: the next commit
            // past the bound, or the close, copies them.
            (void)held_->copy_log_back();
            log_copied_ = true;
            continue;
        }
        const auto seen = last_use_;
        woken_.wait_until(lock, stop, log_copied_ ? deadline : std::min(deadline, quiet),
                          [&] { return last_use_ != seen; });
    }
}

void give_up_held_stores(const std::filesystem::path& path) {
    HeldStores& all = held_stores();
    const std::lock_guard lock(all.mutex);
    for (HeldStore* held : all.stores)
        held->give_up(&path);
}

void give_up_every_held_store() {
    HeldStores& all = held_stores();
    const std::lock_guard lock(all.mutex);
    for (HeldStore* held : all.stores) {
        std::unique_lock busy(held->mutex_, std::chrono::seconds(1));
        if (busy)
            held->close_held();
    }
}

}  // namespace zorvin::desktop::commands
