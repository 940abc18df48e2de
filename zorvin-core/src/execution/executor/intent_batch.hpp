// Which actions may declare their intents together, before any of them is
// performed.
//
// A flush of the receipts file and of the journal log costs each a wait for
// the disk and the rewrite of its last, partial page. Declaring the intents of
// a run of actions at once (every source found, held and hashed, every target
// checked, every Pending receipt and InProgress entry written) lets one flush
// of each file put them all on stable storage before the first step. A batch
// ends after kMaxIntents actions (each intent holds its source open), once its
// sources hold kMaxRead bytes (each is read to be hashed, and a copy between
// devices reads it again) or kMaxWait after it began, and before an action
// that uses a path an earlier action of the batch changes, or changes a path
// one of them uses: that action is checked only after the earlier steps, as
// it would be were it alone.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <utility>

#include "zorvin/planning/plan.hpp"

namespace zorvin::executor::detail {

class IntentBatch {
  public:
    static constexpr std::size_t kMaxIntents = 128;
    static constexpr std::uint64_t kMaxRead = 64 << 20;
    static constexpr std::chrono::milliseconds kMaxWait{250};

    // Whether no intent was added yet.
    bool empty() const { return intents_ == 0; }

    // Whether `action` may join before its source is read: the first always
    // may; a later one when the batch has room and time left and neither
    // action touches a path the other changes.
    bool admits(const plan::PlannedAction& action) const {
        if (items_ == 0) {
            return true;
        }
        if (items_ >= kMaxIntents || std::chrono::steady_clock::now() - began_ >= kMaxWait) {
            return false;
        }
        for (const auto* path :
             {&action.source_path, action.target_path ? &*action.target_path : nullptr}) {
            if (path &&
                (changed_.contains(*path) || (changes(action, *path) && used_.contains(*path)))) {
                return false;
            }
        }
        return true;
    }

    // Whether a source already held, of that identity and size, may join: a
    // second name of a file the batch holds (a folder of another case on a
    // file system that ignores case) waits too.
    bool admits_source(const struct stat& held) const {
        return intents_ == 0 || (!sources_.contains({held.st_dev, held.st_ino}) &&
                                 read_ + static_cast<std::uint64_t>(held.st_size) <= kMaxRead);
    }

    // Adds an action whose source could not be read: no intent, but its
    // attempt took time.
    void add_unread() { start(); }

    // Adds the intent of `action`, whose source is held as `held` when it is.
    void add(const plan::PlannedAction& action, const struct stat* held) {
        start();
        ++intents_;
        if (held) {
            sources_.emplace(held->st_dev, held->st_ino);
            read_ += static_cast<std::uint64_t>(held->st_size);
        }
        for (const auto* path :
             {&action.source_path, action.target_path ? &*action.target_path : nullptr}) {
            if (path) {
                used_.insert(*path);
                if (changes(action, *path)) {
                    changed_.insert(*path);
                }
            }
        }
    }

  private:
    void start() {
        if (items_++ == 0) {
            began_ = std::chrono::steady_clock::now();
        }
    }

    // A move changes both its names; a hard-link replacement only the name it
    // replaces, its source (the file kept) is read alone.
    static bool changes(const plan::PlannedAction& action, const std::filesystem::path& path) {
        return action.action_type != plan::ActionType::Hardlink || path != action.source_path;
    }

    std::size_t items_ = 0;
    std::size_t intents_ = 0;
    std::uint64_t read_ = 0;
    std::chrono::steady_clock::time_point began_;
    std::set<std::filesystem::path> used_;
    std::set<std::filesystem::path> changed_;
    std::set<std::pair<dev_t, ino_t>> sources_;
};

}  // namespace zorvin::executor::detail
