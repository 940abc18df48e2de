// Runs external programs (df, ssh, mdls, xdg-open, speech-to-text tools) as
// child processes, the one way the system starts another program: argv
// straight to posix_spawn with no shell in between, standard input on
// /dev/null, standard output and standard error captured, an optional time
// limit, and the child always reaped. The child runs in its own process
// group (so a time-out also kills what it started, unless that left the
// group), with default signal dispositions and no descriptor beyond 0-2
// inherited.
//
// Nothing here interprets or quotes arguments: each element of `args` reaches
// the program as exactly one argument. Programs still parse their own options,
// so callers put "--" before any argument that comes from outside (a path, a
// host name) when the program accepts it, e.g. {"-k", "-P", "--", path} for df.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvin::process {

struct Command {
    // A name without "/" is looked up on PATH (the PATH given in `env`, when
    // there is one, else this process's); a name with "/" is used as it is.
    // Relative results are taken from this process's working directory, not
    // from `working_dir`.
    std::string program = {};
    // argv[1..]; argv[0] is `program` as given.
    std::vector<std::string> args = {};
    // Where the child starts; unset keeps this process's working directory.
    std::optional<std::filesystem::path> working_dir = {};
    // Set in the child's environment on top of this process's, replacing
    // variables of the same name.
    std::vector<std::pair<std::string, std::string>> env = {};
    // After this long the child's process group is killed with SIGKILL and
    // the result says `timed_out`. Unset: no limit.
    std::optional<std::chrono::milliseconds> time_limit = {};
    // At most this many bytes of each stream are kept; the rest is read and
    // dropped so the child never blocks on a full pipe. Unset: keep all.
    std::optional<std::size_t> output_limit = {};
    // Both output streams go to /dev/null and nothing is captured, so the
    // call waits only for the child's own exit (within the time limit), not
    // for programs it left running in the background, as a launcher does.
    bool discard_output = false;
};

struct RunResult {
    // Set when the program ended by itself with exit(); unset otherwise.
    std::optional<int> exit_code;
    // Set when a signal ended it, including the SIGKILL of a time-out.
    std::optional<int> signal;
    // The time limit passed before the child ended, closed output or not;
    // its process group was then killed.
    bool timed_out = false;
    std::string stdout_text;
    std::string stderr_text;
    // More output arrived than `output_limit` allowed.
    bool stdout_truncated = false;
    bool stderr_truncated = false;

    // Exited with status 0 within the time limit.
    bool success() const { return !timed_out && exit_code == 0; }
};

enum class ProcessErrorKind {
    NotFound,         // no such program on PATH, or the given path is missing
    CannotStart,      // found but exec failed (not executable, bad format, ...)
    InvalidArgument,  // an argument or variable holds a NUL byte
    Io,               // a pipe, poll, read or wait failure
};

class ProcessError {
  public:
    ProcessError(ProcessErrorKind kind, std::string program, int errnum, std::string step = {})
        : kind_(kind), program_(std::move(program)), errnum_(errnum), step_(std::move(step)) {}

    ProcessErrorKind kind() const { return kind_; }
    const std::string& program() const { return program_; }
    // The errno behind the failure; 0 when there is none (a PATH miss).
    int errnum() const { return errnum_; }
    // Names the program, the failed step and the system's text in
    // os_error's form: "cannot start tool: Permission denied (os error 13)".
    std::string message() const;

  private:
    ProcessErrorKind kind_;
    std::string program_;
    int errnum_;
    std::string step_;  // which system call failed, for Io
};

// Starts `command`, reads both output streams to their end (concurrently, so
// a child that fills one pipe while we wait on the other cannot deadlock),
// then waits for the child. Returns the result however the child ended
// (non-zero exit, signal, time-out); returns ProcessError only when the child
// could not be started or watched, and then no child is left running or
// unreaped. Blocks the calling thread; safe to call from several threads.
//
// Output is read until the child and anything it started have closed their
// copies of the pipes; a background grandchild that keeps them open is waited
// for too, up to the time limit (unless `discard_output` is set).
std::expected<RunResult, ProcessError> run(const Command& command);

// The executable `name` resolves to on `path_list` (":"-separated; an empty
// entry means the current directory), or nullopt: how a caller checks that
// a tool exists before it runs it. An executable is a regular file (after
// following links) with at least one execute bit. A name with a "/" is not
// searched: it is returned when it is itself an executable.
std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  std::string_view path_list);

// find_on_path over this process's PATH (unset PATH: nothing is found).
std::optional<std::filesystem::path> find_on_path(std::string_view name);

}  // namespace zorvin::process
