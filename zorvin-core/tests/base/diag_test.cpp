/*
 * Tests the process-wide event sink: what it receives, when it is active, and how it behaves under
 * replacement, exceptions and threads. A capturing sink turns each event into owned copies under a
 * lock, and the tests inspect those after emitting. Since the sink is shared state, each test
 * limits it with a guard in its own scope, and leaves none installed for the next.
 */
#include "zorvin/base/diag.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zorvin::diag {
namespace {

using OwnedValue = std::variant<std::string, std::int64_t, std::uint64_t, bool>;

struct Captured {
    Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, OwnedValue>> fields;
};

// Text arrives as a string_view and is copied, so captured values do not depend on the emitter's
// storage; the other alternatives pass through with their type unchanged.
const auto own = [](auto v) -> OwnedValue {
    if constexpr (std::is_same_v<decltype(v), std::string_view>) {
        return std::string(v);
    } else {
        return v;
    }
};

// A sink that copies every event it sees, safely from several threads.
class Capture {
  public:
    // The sink keeps a pointer to this object, so the Capture must outlive its installation; the
    // tests declare it before the guard.
    SinkGuard install() {
        return install_sink([this](const Event& e) {
            Captured c{e.level, std::string(e.target), std::string(e.message), {}};
            for (const Field& f : e.fields) {
                c.fields.emplace_back(std::string(f.name), std::visit(own, f.value));
            }
            // The copies are made before locking, so threads wait for each other only during the
            // append.
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(c));
        });
    }

    std::vector<Captured> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::vector<Captured> events_;
};

TEST(Diag, WithoutSinkEventsAreDropped) {
    EXPECT_FALSE(enabled());
    emit(Level::Error, "zorvin_core::test", "nobody listens", {{"n", 1}});
}

TEST(Diag, SinkReceivesLevelTargetMessageAndFieldsInOrder) {
    Capture capture;
    {
        auto guard = capture.install();
        EXPECT_TRUE(enabled());
        const std::string path = "/data/scan.db";
        // The fields cover each stored type: waited_ms is the largest 64-bit unsigned value, which
        // a signed field could not hold, and the plain int -3 must arrive as a signed 64-bit
        // value.
        emit(Level::Info, "zorvin_core::store", "graph database busy",
             {{"path", path},
              {"waited_ms", std::uint64_t{18446744073709551615u}},
              {"delta", -3},
              {"literal", "text"},
              {"final", true}});
    }
    EXPECT_FALSE(enabled());
    emit(Level::Info, "zorvin_core::store", "after the guard");

    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    const Captured& e = events[0];
    EXPECT_EQ(e.level, Level::Info);
    EXPECT_EQ(e.target, "zorvin_core::store");
    EXPECT_EQ(e.message, "graph database busy");
    const std::vector<std::pair<std::string, OwnedValue>> expected = {
        {"path", std::string("/data/scan.db")},
        {"waited_ms", std::uint64_t{18446744073709551615u}},
        {"delta", std::int64_t{-3}},
        {"literal", std::string("text")},  // not taken as a bool
        {"final", true},
    };
    EXPECT_EQ(e.fields, expected);
}

TEST(Diag, LaterSinkReplacesEarlierAndOldGuardLeavesItAlone) {
    Capture first;
    Capture second;
    auto first_guard = first.install();
    {
        auto second_guard = second.install();
        { SinkGuard dropped = std::move(first_guard); }  // must not uninstall `second`
        emit(Level::Warn, "t", "to second");
    }
    // Ending the second guard does not bring the first sink back, so this event reaches neither
    // capture.
    emit(Level::Warn, "t", "to nobody");
    EXPECT_TRUE(first.events().empty());
    ASSERT_EQ(second.events().size(), 1u);
    EXPECT_EQ(second.events()[0].message, "to second");
    EXPECT_FALSE(enabled());
}

TEST(Diag, ThrowingSinkDoesNotReachTheEmitter) {
    auto guard = install_sink([](const Event&) { throw std::runtime_error("sink broke"); });
    EXPECT_NO_THROW(emit(Level::Error, "t", "m"));
}

TEST(Diag, EmissionFromManyThreadsReachesTheSinkOnce) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 500;
    Capture capture;
    {
        auto guard = capture.install();
        // Declared after the guard, so destroyed first: the jthreads join while the sink is still
        // installed, and no late event is dropped.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kPerThread; ++i) {
                    emit(Level::Debug, "t", "tick", {{"thread", t}, {"i", i}});
                }
            });
        }
    }
    const auto events = capture.events();
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::vector<int> per_thread(kThreads, 0);
    for (const auto& e : events)
        ++per_thread[std::get<std::int64_t>(e.fields.at(0).second)];
    for (int count : per_thread)
        EXPECT_EQ(count, kPerThread);
}

}  // namespace
}  // namespace zorvin::diag
