#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <thread>

#include "base/process/spawn.hpp"

namespace zorvin::process {
namespace {

using Clock = std::chrono::steady_clock;
using zorvin::detail::retry_on_eintr;
using zorvin::detail::UniqueFd;

struct Capture {
    UniqueFd* pipe;
    std::string* text;
    bool* truncated;
};

// Reads what one readable pipe holds. Returns 0, or the errno of a failed read.
// At end of file the pipe is closed, which also takes it out of the poll set.
int drain_once(Capture& capture, std::optional<std::size_t> limit) {
    std::array<char, 64 * 1024> buffer;
    const ssize_t got = ::read(capture.pipe->get(), buffer.data(), buffer.size());
    if (got < 0) {
        return errno == EINTR || errno == EAGAIN ? 0 : errno;
    }
    if (got == 0) {
        capture.pipe->reset();
        return 0;
    }
    std::size_t keep = static_cast<std::size_t>(got);
    if (limit) {
        const std::size_t room = *limit > capture.text->size() ? *limit - capture.text->size() : 0;
        if (keep > room) {
            keep = room;
            *capture.truncated = true;
        }
    }
    capture.text->append(buffer.data(), keep);
    return 0;
}

int poll_timeout_ms(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

// The group first, so the child's own children die with it; then the child
// by pid in case it left the group. Both are safe while the child is unreaped:
// its pid, and so its group id, cannot be reused before waitpid.
void kill_child(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

// Always called exactly once per started child, on every path. A child that
// closed its output but keeps running is still held to the deadline: killed
// when it passes, so `timed_out` is set and the wait ends.
std::expected<int, int> reap(pid_t pid, const std::optional<Clock::time_point>& deadline,
                             bool& timed_out) {
    int status = 0;
    for (;;) {
        const bool bounded = deadline && !timed_out;
        const pid_t done =
            retry_on_eintr([&] { return ::waitpid(pid, &status, bounded ? WNOHANG : 0); });
        if (done < 0) {
            return std::unexpected(errno);
        }
        if (done == pid) {
            return status;
        }
        if (Clock::now() >= *deadline) {
            timed_out = true;
            kill_child(pid);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace

std::expected<RunResult, ProcessError> run(const Command& command) {
    auto child = detail::spawn(command);
    if (!child) {
        return std::unexpected(child.error());
    }
    const pid_t pid = child->pid;
    const std::optional<Clock::time_point> deadline =
        command.time_limit ? std::optional{Clock::now() + *command.time_limit} : std::nullopt;

    RunResult result;
    std::array<Capture, 2> captures{
        Capture{&child->stdout_pipe, &result.stdout_text, &result.stdout_truncated},
        Capture{&child->stderr_pipe, &result.stderr_text, &result.stderr_truncated},
    };
    auto fail = [&](int errnum, const char* step) -> std::expected<RunResult, ProcessError> {
        kill_child(pid);
        bool unbounded = false;
        (void)reap(pid, std::nullopt, unbounded);
        return std::unexpected(ProcessError(ProcessErrorKind::Io, command.program, errnum, step));
    };

    while (child->stdout_pipe.valid() || child->stderr_pipe.valid()) {
        if (deadline && Clock::now() >= *deadline) {
            result.timed_out = true;
            kill_child(pid);
            // A grandchild that escaped the group may still hold the pipes;
            // stop reading rather than wait for it.
            break;
        }
        std::array<pollfd, 2> watched{};
        for (std::size_t i = 0; i < captures.size(); ++i) {
            watched[i] = {captures[i].pipe->get(), POLLIN, 0};  // fd -1 is skipped by poll
        }
        const int ready = ::poll(watched.data(), watched.size(), poll_timeout_ms(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno, "poll");
        }
        for (std::size_t i = 0; i < captures.size(); ++i) {
            if ((watched[i].revents & POLLNVAL) != 0) {
                return fail(EBADF, "poll");
            }
            if ((watched[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                if (int failed = drain_once(captures[i], command.output_limit)) {
                    return fail(failed, "read");
                }
            }
        }
    }
    child->stdout_pipe.reset();
    child->stderr_pipe.reset();

    auto status = reap(pid, deadline, result.timed_out);
    if (!status) {
        return std::unexpected(
            ProcessError(ProcessErrorKind::Io, command.program, status.error(), "waitpid"));
    }
    if (WIFEXITED(*status)) {
        result.exit_code = WEXITSTATUS(*status);
    } else if (WIFSIGNALED(*status)) {
        result.signal = WTERMSIG(*status);
    }
    return result;
}

}  // namespace zorvin::process
