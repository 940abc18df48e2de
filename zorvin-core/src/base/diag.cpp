#include "zorvin/base/diag.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace zorvin::diag {
namespace {

// Emitters share the lock while they call the sink, so calls run in
// parallel; installing and uninstalling take it exclusively, which is what
// lets a guard's destructor wait for calls in flight.
struct Registry {
    std::shared_mutex mutex;
    Sink sink;
    std::uint64_t generation = 0;  // of the installed sink; 0 when none
    std::uint64_t last_generation = 0;
    std::atomic<bool> installed{false};
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

SinkGuard::SinkGuard(SinkGuard&& other) noexcept
    : generation_(std::exchange(other.generation_, 0)) {}

SinkGuard& SinkGuard::operator=(SinkGuard&& other) noexcept {
    if (this != &other) {
        release();
        generation_ = std::exchange(other.generation_, 0);
    }
    return *this;
}

SinkGuard::~SinkGuard() {
    release();
}

void SinkGuard::release() {
    if (generation_ == 0)
        return;
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    if (r.generation == generation_) {
        r.sink = nullptr;
        r.generation = 0;
        r.installed.store(false, std::memory_order_release);
    }
    generation_ = 0;
}

SinkGuard install_sink(Sink sink) {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    r.sink = std::move(sink);
    r.generation = ++r.last_generation;
    r.installed.store(static_cast<bool>(r.sink), std::memory_order_release);
    return SinkGuard(r.generation);
}

bool enabled() {
    return registry().installed.load(std::memory_order_acquire);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
    if (!enabled())
        return;
    Registry& r = registry();
    std::shared_lock lock(r.mutex);
    if (!r.sink)
        return;
    // A failing sink must not turn a diagnostic into a failure of the caller.
    try {
        r.sink(
            Event{level, target, message, std::span<const Field>(fields.begin(), fields.size())});
    } catch (...) {
    }
}

}  // namespace zorvin::diag
