// Structured diagnostic events: a level, a target, a message and named
// fields in order. The target is a fixed text a sink can select events by,
// one per emitting module: "zorvin_core::store" (the scan database's wait
// for its lock), "zorvin_core::pipeline" (a checkpoint that could not be
// read), "zorvin_core::duplicate" (a file that could not be hashed again),
// "zorvin_core::planner" (a file left out of a plan). They are event names
// that sinks and tests match as they are, not C++ namespaces.
//
// Nothing listens by default: without an installed sink, emit() returns after
// one atomic load and builds nothing. A host (or a test) installs one
// process-wide sink for as long as the returned guard lives. The desktop
// application installs none, so there events are dropped; tests install one
// to capture them.
//
//   diag::emit(diag::Level::Warn, "zorvin_core::duplicate", message,
//              {{"path", paths::display(p)}, {"waited_ms", waited}});
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>
#include <variant>

namespace zorvin::diag {

enum class Level { Trace, Debug, Info, Warn, Error };

using Value = std::variant<std::string_view, std::int64_t, std::uint64_t, bool>;

// One named field. Texts are views: an event is handed to the sink while the
// emitting call runs, so temporaries at the call site stay alive for it.
struct Field {
    std::string_view name;
    Value value;

    Field(std::string_view n, std::string_view text) : name(n), value(text) {}
    // Without this a string literal would pick the bool constructor.
    Field(std::string_view n, const char* text) : name(n), value(std::string_view(text)) {}
    Field(std::string_view n, bool flag) : name(n), value(flag) {}
    template <std::signed_integral T>
    Field(std::string_view n, T number) : name(n), value(static_cast<std::int64_t>(number)) {}
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) Field(std::string_view n, T number)
        : name(n), value(static_cast<std::uint64_t>(number)) {}
};

// An event as the sink sees it. Every view is valid only during the sink
// call; a sink that keeps an event copies what it needs.
struct Event {
    Level level;
    std::string_view target;
    std::string_view message;
    std::span<const Field> fields;
};

// Called for every emitted event, possibly from several threads at once, so it
// must be thread-safe itself. It must not emit or install sinks. An exception
// it throws is dropped with the event.
using Sink = std::function<void(const Event&)>;

// Keeps a sink installed; destroying it uninstalls the sink and waits for
// calls already running in it to return, so what the sink refers to may be
// destroyed right after the guard. Move-only.
class [[nodiscard]] SinkGuard {
  public:
    SinkGuard(SinkGuard&& other) noexcept;
    SinkGuard& operator=(SinkGuard&& other) noexcept;
    SinkGuard(const SinkGuard&) = delete;
    SinkGuard& operator=(const SinkGuard&) = delete;
    ~SinkGuard();

  private:
    friend SinkGuard install_sink(Sink sink);
    explicit SinkGuard(std::uint64_t generation) : generation_(generation) {}
    void release();

    std::uint64_t generation_;  // 0: moved from
};

// Installs `sink` in place of any sink installed before; the earlier guard
// then no longer uninstalls anything.
SinkGuard install_sink(Sink sink);

// True while a sink is installed: lets a caller skip building costly fields.
bool enabled();

// Hands the event to the installed sink, if any. Thread-safe; never throws
// out of the sink.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

}  // namespace zorvin::diag
