// The fatal paths of start-up: the context assembled on a thread with an 8 MiB
// stack, and the messages and exit status with which start-up gives up.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app_context.hpp"

namespace zorvin::desktop {

inline constexpr int fatal_exit_status = 101;
inline constexpr std::size_t startup_stack_bytes = 8 * 1024 * 1024;

enum class StartupFailure { thread_not_created, assembly_panicked };

struct StartupError {
    StartupFailure kind;
    std::string reason;  // the system's reason or the exception's text
    /// "unable to create thread with 8MiB stack: {reason}", or "the generated
    /// application context panicked during its creation: {reason}".
    std::string message() const;
};

/// Runs `assemble` on a new thread with an 8 MiB stack and waits for it.
/// Fails when the thread cannot be created or `assemble` throws.
std::expected<AppContext, StartupError> assemble_on_startup_thread(
    std::function<AppContext()> assemble);

/// "fatal: Quillmoor Zorvin runtime failed to initialize — check app-context.json and plugin
/// registration: {description}"
std::string build_failure_message(std::string_view description);

/// "Failed to setup app: error encountered during setup hook: {menu error}"
std::string setup_failure_message(std::string_view menu_error);

/// Writes the message as one line to standard error and ends the process with status 101.
[[noreturn]] void die(std::string_view message);

}  // namespace zorvin::desktop
