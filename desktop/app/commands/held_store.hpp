// A scan database kept open between the calls of the review commands: an
// answer then costs its own reads and its one durable commit, where an open
// writes and syncs the log and a close copies the log back and syncs the
// file (together nine tenths of an answer's time).
//
// A HeldStore holds at most one database, opened for writing as
// open_existing_store opens it, with its lock. Once no call has come for
// kQuietBeforeCopy it copies the database's log back, on its own thread, so
// an answer seldom waits for that copy (one is copied in a commit only once
// the log grows long, in a run of calls without such a pause). It gives the
// database up,
// closing it as GraphStore::close does:
// - when a call names another file, or the file at the held path is no
//   longer the one held (a new scan's database was put in its place, or it
//   was removed): what is held is then never written again;
// - `idle` after its last call, on a thread of its own, so another process
//   that waits for the database gets it;
// - when any other command of this process opens or judges that file
//   (give_up_held_stores, called by open_existing_store and is_own_output),
//   so no command of the application ever waits for it;
// - at give_up_every_held_store (the window closing) and when destroyed.
// Every write through it is durable when it returns, as any store write is,
// so nothing is lost when the process ends without closing it: the next
// open replays the log.
//
// Thread-safe: calls are served one at a time; the store is used by one
// thread at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "commands/runtime_assets.hpp"
#include "zorvin/graph/store.hpp"

namespace zorvin::desktop::commands {

inline constexpr std::chrono::milliseconds kQuietBeforeCopy{200};

class HeldStore {
  public:
    using Work = std::function<std::expected<void, std::string>(store::GraphStore&)>;

    explicit HeldStore(std::chrono::milliseconds idle);
    ~HeldStore();
    HeldStore(const HeldStore&) = delete;
    HeldStore& operator=(const HeldStore&) = delete;

    // Runs `work` on the database at `path`. Write: the held store, the
    // database opened and held first when it is not held; Read: the held
    // store when it holds that file, else the file opened read-only for
    // this call alone (nothing is written). open_existing_store's failures,
    // then those of `work`.
    std::expected<void, std::string> use(const std::filesystem::path& path, StoreUse use,
                                         const Work& work);

    // Closes what is held, if anything; when `path` is given, only when
    // the file at `path` is the one held.
    void give_up(const std::filesystem::path* path = nullptr);

  private:
    friend void give_up_every_held_store();

    void used();  // after every call
    void close_held();
    void close_when_idle(std::stop_token stop);

    const std::chrono::milliseconds idle_;
    std::timed_mutex mutex_;
    std::condition_variable_any woken_;
    std::optional<store::GraphStore> held_;  // guarded by mutex_
    std::filesystem::path held_path_;
    std::chrono::steady_clock::time_point last_use_;
    bool log_copied_ = true;  // since the last call
    // Last, so it stops before anything it uses is destroyed.
    std::jthread closer_;
};

// Every HeldStore of this process gives up the file at `path` (by identity:
// another spelling or link of it too).
void give_up_held_stores(const std::filesystem::path& path);

// Every HeldStore of this process closes what it holds. One that is busy
// with a call for longer than a second is left as it is.
void give_up_every_held_store();

}  // namespace zorvin::desktop::commands
