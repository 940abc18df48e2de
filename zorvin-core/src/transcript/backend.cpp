/*
 * Finds a local Whisper program and reports whether it can be used. A snapshot of the environment
 * is taken first, and the later steps work from it rather than reading variables again. From it
 * comes an ordered list of candidates: the user's override alone if one is set, otherwise hits on
 * PATH followed by hits in well-known directories. Detection then runs the candidates in that
 * order, and the first one that passes the probe becomes the backend. If none does, the status
 * tells an unusable override, programs that do not run, and nothing found apart.
 */
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <system_error>

#include "zorvin/base/paths.hpp"
#include "zorvin/base/process.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/transcript/transcript_backend.hpp"

namespace zorvin::transcript {

namespace {

// Order is preference: earlier names are looked up, and therefore probed, first.
constexpr std::string_view kDefaultNames[] = {"whisper-cli", "whisper", "mlx_whisper"};

// Unset gives nullopt, while a variable set to nothing gives an empty string; callers treat the
// two differently.
std::optional<std::string> read_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

bool is_executable(const std::filesystem::path& path) {
    // A name with "/" is not searched, only checked.
    return path.has_parent_path() && process::find_on_path(path.string(), "").has_value();
}

// Keeps empty entries: "a::b" gives "a", "" and "b", and an empty list gives one empty entry. The
// views point into the list passed in.
std::vector<std::string_view> split_path_list(std::string_view list) {
    std::vector<std::string_view> entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = list.find(':', start);
        // Without a further colon the length is huge, and substr cuts it at the end of the list.
        entries.push_back(list.substr(start, colon - start));
        if (colon == std::string_view::npos)
            return entries;
        start = colon + 1;
    }
}

// The earlier entry stays, with its name and source, so a program found both on PATH and in a
// well-known directory is listed once, as a PATH hit.
void append_unique(std::vector<ResolvedBackend>& list, ResolvedBackend candidate) {
    const bool listed = std::any_of(list.begin(), list.end(), [&](const ResolvedBackend& b) {
        return paths::equal(b.path, candidate.path);
    });
    if (!listed)
        list.push_back(std::move(candidate));
}

// Returns exactly one candidate or an error and never falls back to the default names, so a
// mistyped override shows up instead of being replaced unnoticed.
std::expected<std::vector<ResolvedBackend>, TranscriptError> resolve_override(
    const std::string& value, const BackendEnvironment& env) {
    // A bare name is looked up on PATH first and then in the well-known directories, where the
    // first hit ends the loop. Having no slash, it cannot be an absolute path, which would replace
    // the directory when joined with "/".
    if (value.find('/') == std::string::npos) {
        std::optional<std::filesystem::path> found = path_lookup(value, env);
        for (const auto& dir : well_known_backend_dirs(env)) {
            if (found)
                break;
            if (is_executable(dir / value))
                found = dir / value;
        }
        if (!found)
            return std::unexpected(TranscriptError::override_not_found(value));
        return std::vector{ResolvedBackend{value, *found, BackendSource::EnvOverride}};
    }
    const std::filesystem::path path(value);
    // A relative path such as "bin/whisper" would depend on the current directory, so it is
    // refused before any check on disk.
    if (!path.is_absolute())
        return std::unexpected(TranscriptError::override_relative(value));
    if (!is_executable(path))
        return std::unexpected(TranscriptError::override_not_executable(value));
    const std::optional<std::string> name = paths::file_name(path);
    return std::vector{
        ResolvedBackend{text::lossy_utf8(name.value_or("")), path, BackendSource::EnvOverride}};
}

}  // namespace

BackendEnvironment BackendEnvironment::from_process() {
    BackendEnvironment env;
    env.path = read_env("PATH");
    env.home = read_env("HOME");
    // The variable name is copied into a string because getenv needs a terminating zero, which a
    // string_view does not promise. The temporary lives until the call returns.
    env.whisper_override = read_env(std::string(kWhisperOverrideVariable).c_str());
    env.whisper_model = read_env(std::string(kWhisperModelVariable).c_str());
    // An empty TMPDIR counts as unset and leaves the default temp_dir in place.
    if (const auto tmp = read_env("TMPDIR"); tmp && !tmp->empty())
        env.temp_dir = *tmp;
    return env;
}

std::string_view label(BackendSource source) {
    switch (source) {
        case BackendSource::EnvOverride:
            return "env_override";
        case BackendSource::Path:
            return "path";
        case BackendSource::WellKnownDir:
            return "well_known_dir";
    }
    return "";
}

std::string_view label(ResolutionBlocker blocker) {
    switch (blocker) {
        case ResolutionBlocker::OverrideUnusable:
            return "override_unusable";
        case ResolutionBlocker::FoundNotRunnable:
            return "found_not_runnable";
    }
    return "";
}

// The order is the search order: install_dirs, then ~/.local/bin, then the bin folder of each
// entry in ~/Library/Python. Without HOME only install_dirs remain.
std::vector<std::filesystem::path> well_known_backend_dirs(const BackendEnvironment& env) {
    std::vector<std::filesystem::path> dirs = env.install_dirs;
    if (!env.home)
        return dirs;
    const std::filesystem::path home(*env.home);
    dirs.push_back(home / ".local/bin");
    std::vector<std::filesystem::path> python_bins;
    std::error_code ec;
    // A missing or unreadable folder sets ec and ends the loop without an exception. The check on
    // each entry has its own error code, so one bad entry does not stop the listing.
    for (std::filesystem::directory_iterator it(home / "Library/Python", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code kind_ec;
        const std::filesystem::path bin = it->path() / "bin";
        if (std::filesystem::is_directory(bin, kind_ec))
            python_bins.push_back(bin);
    }
    // Directory iteration has no defined order; sorting keeps the choice of backend the same from
    // run to run.
    std::sort(python_bins.begin(), python_bins.end(),
              [](const auto& a, const auto& b) { return paths::compare(a, b) < 0; });
    dirs.insert(dirs.end(), python_bins.begin(), python_bins.end());
    return dirs;
}

std::optional<std::filesystem::path> path_lookup(std::string_view name,
                                                 const BackendEnvironment& env) {
    if (!env.path)
        return std::nullopt;
    return process::find_on_path(name, *env.path);
}

std::expected<std::vector<ResolvedBackend>, TranscriptError> resolve_local_backend_candidates(
    const BackendEnvironment& env) {
    // An override that is blank or not valid UTF-8 counts as not set, and the default search goes
    // ahead.
    if (env.whisper_override && text::is_valid_utf8(*env.whisper_override)) {
        const std::string value(text::trim_white_space(*env.whisper_override));
        if (!value.empty())
            return resolve_override(value, env);
    }
    std::vector<ResolvedBackend> candidates;
    for (const std::string_view name : kDefaultNames) {
        if (auto found = path_lookup(name, env))
            append_unique(candidates, {std::string(name), *found, BackendSource::Path});
    }
    const std::vector<std::filesystem::path> dirs = well_known_backend_dirs(env);
    // Names form the outer loop, so a preferred name in the last directory still comes before a
    // less preferred one in the first.
    for (const std::string_view name : kDefaultNames) {
        for (const auto& dir : dirs) {
            if (is_executable(dir / name))
                append_unique(candidates,
                              {std::string(name), dir / name, BackendSource::WellKnownDir});
        }
    }
    // An empty list is a normal result meaning nothing was found; errors come only from the
    // override.
    return candidates;
}

// Extends PATH for the child so that a backend can find helper programs in the well-known
// directories. The inherited entries come first and keep their priority.
std::string augmented_child_path(const BackendEnvironment& env) {
    std::vector<std::string> entries;
    if (env.path && text::is_valid_utf8(*env.path)) {
        for (const std::string_view entry : split_path_list(*env.path)) {
            // In a POSIX PATH an empty entry means the current directory; dropping it keeps that
            // out of the child's search.
            if (!entry.empty())
                entries.emplace_back(entry);
        }
    }
    for (const auto& dir : well_known_backend_dirs(env))
        entries.push_back(paths::display(dir));
    std::string joined;
    // The views point into entries, which must not grow from here on. Repeats are dropped by exact
    // text: "/usr/bin::/bin:/usr/bin" contributes "/usr/bin:/bin".
    std::set<std::string_view> seen;
    for (const std::string& entry : entries) {
        if (!seen.insert(entry).second)
            continue;
        if (!joined.empty())
            joined += ':';
        joined += entry;
    }
    return joined;
}

bool probe_backend_works(const std::filesystem::path& executable, const BackendEnvironment& env) {
    // From the fifth second on a probe run counts as hung.
    constexpr std::chrono::milliseconds kProbeLimit{5000};
    const std::string child_path = augmented_child_path(env);
    // Programs differ in which of these options they accept, so one exit code of 0 is enough and a
    // non-zero code just moves on to the next.
    for (const char* argument : {"--help", "--version", "-h", "-V"}) {
        process::Command command;
        command.program = executable.string();
        command.args = {argument};
        command.env = {{"PATH", child_path}};
        command.time_limit = kProbeLimit;
        command.output_limit = 0;
        auto run = process::run(command);
        if (!run) {
            // An Io failure ends the probe, while other errors let the next option try.
            if (run.error().kind() == process::ProcessErrorKind::Io)
                return false;
            continue;
        }
        // A hung program is given up at once, so it costs one time limit rather than four.
        if (run->timed_out)
            return false;
        if (run->exit_code == 0)
            return true;
    }
    return false;
}

TranscriptStatus TranscriptStatus::detect(const BackendEnvironment& env) {
    TranscriptStatus status;
    auto candidates = resolve_local_backend_candidates(env);
    if (!candidates) {
        status.resolution_blocker = ResolutionBlocker::OverrideUnusable;
        status.resolution_note = candidates.error().message();
        return status;
    }
    // No blocker is set here, which is how callers can tell "nothing installed" from "found but
    // unusable".
    if (candidates->empty())
        return status;
    for (const ResolvedBackend& candidate : *candidates) {
        if (!probe_backend_works(candidate.path, env))
            continue;
        status.local_backend = candidate.name;
        status.local_backend_found = true;
        status.local_backend_path = paths::display(candidate.path);
        status.local_backend_source = std::string(label(candidate.source));
        return status;
    }
    // The list cannot be empty at this point; all_of would be true for an empty one, and front()
    // below would then be undefined.
    const bool only_override =
        std::all_of(candidates->begin(), candidates->end(),
                    [](const auto& c) { return c.source == BackendSource::EnvOverride; });
    if (only_override) {
        status.resolution_blocker = ResolutionBlocker::OverrideUnusable;
        status.resolution_note =
            std::string(kWhisperOverrideVariable) + " resolved to " +
            paths::display(candidates->front().path) +
            " but it failed the --help/--version probe; fix or unset it to fall back to other "
            "installed backends";
        return status;
    }
    std::string listed;
    for (const ResolvedBackend& candidate : *candidates)
        listed += (listed.empty() ? "" : ", ") + paths::display(candidate.path);
    status.resolution_blocker = ResolutionBlocker::FoundNotRunnable;
    status.resolution_note = "found but not runnable (failed --help/--version probe): " + listed;
    return status;
}

}  // namespace zorvin::transcript
