/*
 * Keeps a map from journal path to a shared slot: enter() adds the slot, the Entry's watch feeds
 * it, status() and stop() look it up, and destroying the Entry removes it. The table's mutex and a
 * slot's mutex are never held together, so a progress report does not wait for the table. Keys are
 * the paths as written, so two spellings of one journal count as two runs.
 */
#include "commands/run_board.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace zorvin::desktop::commands {

RunBoard::Entry::Entry(RunBoard& board, std::string key, std::shared_ptr<RunSlot> slot)
    : board_(board), key_(std::move(key)), slot_(std::move(slot)) {
    watch_.stop = &slot_->stop;
    // Holds a plain pointer to the slot, which slot_ keeps alive; a copy of the watch must not
    // outlive the Entry.
    watch_.progress = [slot = slot_.get(),
                       pace = board.pace_](const executor::RunProgress& progress) {
        {
            const std::lock_guard lock(slot->mutex);
            slot->progress = progress;
        }
        // Sleeps after the lock is released, so status() is not held up by the pause.
        if (pace.count() > 0)
            std::this_thread::sleep_for(pace);
    };
}

RunBoard::Entry::~Entry() {
    const std::lock_guard lock(board_.mutex_);
    board_.runs_.erase(key_);
}

std::unique_ptr<RunBoard::Entry> RunBoard::enter(const std::filesystem::path& journal) {
    const std::lock_guard lock(mutex_);
    // When the key exists, try_emplace leaves the running slot untouched.
    auto [at, added] = runs_.try_emplace(journal.native(), std::make_shared<RunSlot>());
    if (!added)
        return nullptr;
    return std::make_unique<Entry>(*this, journal.native(), at->second);
}

RunStatus RunBoard::status(const std::filesystem::path& journal) const {
    std::shared_ptr<RunSlot> slot;
    {
        const std::lock_guard lock(mutex_);
        const auto found = runs_.find(journal.native());
        if (found == runs_.end())
            return {};
        // The shared copy keeps the slot alive if its Entry is destroyed after the table is
        // unlocked.
        slot = found->second;
    }
    const std::lock_guard lock(slot->mutex);
    const executor::RunProgress& p = slot->progress;
    return {true, slot->stop.load(), p.entries_done, p.entries_total, p.bytes_done, p.bytes_total};
}

bool RunBoard::stop(const std::filesystem::path& journal) {
    const std::lock_guard lock(mutex_);
    const auto found = runs_.find(journal.native());
    if (found == runs_.end())
        return false;
    found->second->stop.store(true);
    return true;
}

std::chrono::milliseconds run_pace_from_env() {
    const char* text = std::getenv("ZORVIN_TEST_RUN_PACE_MS");
    if (text == nullptr)
        return {};
    const std::string_view digits(text);
    int ms = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    // The end check refuses trailing text: "50ms" parses as 50 but stops before "ms", so the
    // result is zero.
    if (error != std::errc() || end != digits.data() + digits.size() || ms < 1 || ms > 1000)
        return {};
    return std::chrono::milliseconds(ms);
}

}  // namespace zorvin::desktop::commands
