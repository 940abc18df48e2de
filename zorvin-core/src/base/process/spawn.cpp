/*
 * Starts a child process with posix_spawn and hands back its pid and the read ends of its output
 * pipes. The caller's texts, the program's location and the working directory are checked before a
 * pipe is made, so bad input is refused early with a precise error kind. The argument and
 * environment strings are built in this process and lent to posix_spawn as pointer arrays.
 * Descriptors live in UniqueFd values and the spawn objects in SpawnSetup, so an early return
 * releases whatever exists by then.
 */
#include "base/process/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

// POSIX leaves this declaration to the program; child_environment reads the inherited entries
// through it.
extern char** environ;

namespace zorvin::process::detail {
namespace {

using zorvin::detail::UniqueFd;

// The child receives its texts as C strings, which end at the first NUL, so anything after one
// would be lost without an error.
bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Reports the first bad text as InvalidArgument, with errno 0 because no system call has failed.
std::expected<void, ProcessError> check_texts(const Command& command) {
    auto invalid = [&](std::string what) {
        return std::unexpected(
            ProcessError(ProcessErrorKind::InvalidArgument, command.program, 0, std::move(what)));
    };
    if (command.program.empty()) {
        return invalid("empty program name");
    }
    if (has_nul(command.program)) {
        return invalid("program name contains a NUL byte");
    }
    for (const auto& arg : command.args) {
        if (has_nul(arg)) {
            return invalid("argument contains a NUL byte");
        }
    }
    // A '=' in a name would move the split between name and value: "A=B" with value "c" becomes
    // "A=B=c", which reads as A set to "B=c". In a value it does no harm, so only the name is
    // searched for it.
    for (const auto& [name, value] : command.env) {
        if (name.empty() || name.find('=') != std::string::npos || has_nul(name) ||
            has_nul(value)) {
            return invalid("invalid environment variable name or value");
        }
    }
    return {};
}

// The PATH the child will see decides where its program is looked up;
// none when it is unset.
std::optional<std::string> child_path_list(const Command& command) {
    for (auto it = command.env.rbegin(); it != command.env.rend(); ++it) {
        if (it->first == "PATH") {
            return it->second;
        }
    }
    // The text is copied because a later change to the environment may invalidate the pointer from
    // getenv.
    const char* inherited = std::getenv("PATH");
    return inherited != nullptr ? std::optional<std::string>{inherited} : std::nullopt;
}

// A name with a slash is used as a path and not searched for; a relative one is taken from this
// process's current directory, not from the command's working directory. Whether such a path
// exists is not tested here: a missing file shows up as ENOENT from posix_spawn, which spawn also
// reports as NotFound.
std::expected<std::filesystem::path, ProcessError> resolve_program(const Command& command) {
    std::optional<std::filesystem::path> found;
    if (command.program.find('/') != std::string::npos) {
        found = std::filesystem::path{command.program};
    } else {
        if (auto path_list = child_path_list(command)) {
            found = find_on_path(command.program, *path_list);
        }
    }
    if (!found) {
        return std::unexpected(ProcessError(ProcessErrorKind::NotFound, command.program, 0));
    }
    // Made absolute here so a relative PATH entry still means what it meant
    // in this process after the child changes directory.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(*found, ec);
    if (ec) {
        return std::unexpected(
            ProcessError(ProcessErrorKind::CannotStart, command.program, ec.value()));
    }
    return absolute;
}

// Inherited entries whose name the command sets are dropped first and the command's own are
// appended after them, so an inherited value cannot shadow an override.
std::vector<std::string> child_environment(const Command& command) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text{*entry};
        // An entry without '=' makes find return npos, and the whole text then counts as the name.
        const std::string_view name = text.substr(0, text.find('='));
        bool overridden = false;
        for (const auto& [override_name, value] : command.env) {
            overridden = overridden || override_name == name;
        }
        if (!overridden) {
            entries.emplace_back(text);
        }
    }
    for (const auto& [name, value] : command.env) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// Builds the null-terminated array that argv and envp must be. The pointers borrow from `texts`,
// which must outlive them and stay unchanged: even moving a short string can move its characters,
// since they may be stored inside the string object.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// posix_spawn's attribute and action objects, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    // A copy would make two destructors destroy the same spawn objects.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Returns 0 or the first errno of the setup calls.
// The output ends are pipes, or /dev/null when the command discards its output.
int prepare(SpawnSetup& setup, const Command& command, int stdout_write, int stderr_write) {
    // The child starts with nothing blocked; otherwise it would inherit the signal mask of the
    // calling thread, which survives exec.
    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    // Its own process group lets a time-out kill the child's children too;
    // default dispositions keep an ignored SIGPIPE or SIGINT of this process
    // from leaking into programs that rely on them.
    const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // The child performs the file actions in the order they are added. Standard error copies
    // standard output when discarding, so that one must be opened first, and closing everything
    // above 2 comes last because the pipe ends must still be open when they are duplicated onto 1
    // and 2. Process group 0 means a new group whose id is the child's pid.
    int results[] = {
        posix_spawnattr_setflags(&setup.attributes, flags),
        posix_spawnattr_setpgroup(&setup.attributes, 0),
        posix_spawnattr_setsigmask(&setup.attributes, &no_signals),
        posix_spawnattr_setsigdefault(&setup.attributes, &all_signals),
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
        command.discard_output
            ? posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY,
                                               0)
            : posix_spawn_file_actions_adddup2(&setup.actions, stdout_write, STDOUT_FILENO),
        command.discard_output
            ? posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO)
            : posix_spawn_file_actions_adddup2(&setup.actions, stderr_write, STDERR_FILENO),
        command.working_dir
            ? posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir->c_str())
            : 0,
        // Descriptors other threads opened without O_CLOEXEC stay ours.
        posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1),
    };
    // These calls return their error number instead of setting errno, so the array can be searched
    // after they have all run.
    for (int result : results) {
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// The read end comes first, the write end second. O_CLOEXEC is set in the same call that makes the
// pipe, so a program started meanwhile by another thread cannot keep a write end open and delay
// end of file.
std::expected<std::pair<UniqueFd, UniqueFd>, int> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::unexpected(errno);
    }
    return std::pair{UniqueFd{ends[0]}, UniqueFd{ends[1]}};
}

}  // namespace

std::expected<Child, ProcessError> spawn(const Command& command) {
    auto io_error = [&](int errnum, std::string step) {
        return std::unexpected(
            ProcessError(ProcessErrorKind::Io, command.program, errnum, std::move(step)));
    };
    if (auto checked = check_texts(command); !checked) {
        return std::unexpected(checked.error());
    }
    auto program = resolve_program(command);
    if (!program) {
        return std::unexpected(program.error());
    }
    // Checked here because a failed directory change in the child would come back as a bare errno,
    // and ENOENT would then be taken for a missing program. A path that exists but is no directory
    // leaves `ec` clear, so ENOTDIR is supplied.
    if (command.working_dir) {
        std::error_code ec;
        if (!std::filesystem::is_directory(*command.working_dir, ec)) {
            return std::unexpected(ProcessError(
                ProcessErrorKind::CannotStart, command.program, ec ? ec.value() : ENOTDIR,
                "working directory " + command.working_dir->string()));
        }
    }
    // With the output discarded no pipe is made and the child's ends stay -1.
    std::pair<UniqueFd, UniqueFd> out;
    std::pair<UniqueFd, UniqueFd> err;
    if (!command.discard_output) {
        auto out_pipe = make_pipe();
        if (!out_pipe) {
            return io_error(out_pipe.error(), "pipe");
        }
        // If this second pipe fails, the first is closed as `out_pipe` goes out of scope.
        auto err_pipe = make_pipe();
        if (!err_pipe) {
            return io_error(err_pipe.error(), "pipe");
        }
        out = std::move(*out_pipe);
        err = std::move(*err_pipe);
    }

    SpawnSetup setup;
    if (int failed = prepare(setup, command, out.second.get(), err.second.get())) {
        return io_error(failed, "spawn setup");
    }
    // The child sees the name as the caller wrote it in argv[0]; the resolved path goes to
    // posix_spawn separately.
    std::vector<std::string> arg_texts{command.program};
    arg_texts.insert(arg_texts.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_texts = child_environment(command);
    auto argv = pointers_to(arg_texts);
    auto envp = pointers_to(env_texts);

    pid_t pid = -1;
    // Not posix_spawnp, since the lookup is already done with the child's PATH rather than this
    // process's.
    const int spawned = ::posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attributes,
                                      argv.data(), envp.data());
    // The error is the return value, not errno. ENOENT becomes NotFound; others, such as EACCES
    // for a file that may not be executed, become CannotStart.
    if (spawned != 0) {
        const auto kind =
            spawned == ENOENT ? ProcessErrorKind::NotFound : ProcessErrorKind::CannotStart;
        return std::unexpected(ProcessError(kind, command.program, spawned));
    }
    // Only the child may hold the write ends, or reading would never see EOF.
    return Child{pid, std::move(out.first), std::move(err.first)};
}

}  // namespace zorvin::process::detail
