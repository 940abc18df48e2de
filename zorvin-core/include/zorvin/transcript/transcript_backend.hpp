// Finding and checking the speech-to-text tool the user installed: candidate
// resolution (the QUILLMOOR_ZORVIN_WHISPER override, PATH, well-known install
// folders), the search path every backend process gets, the quick probe that
// a tool runs at all, and the status report shown in the settings.
//
// Everything read from the process environment comes in through
// `BackendEnvironment`, so callers (and tests) decide what the search sees.
// Nothing is cached: each call looks again. The probe and `detect` block the
// calling thread while child processes run (about five seconds at most per
// tool); run them off interactive threads. Safe from several threads.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvin/transcript/transcript.hpp"

namespace zorvin::transcript {

inline constexpr std::string_view kWhisperOverrideVariable = "QUILLMOOR_ZORVIN_WHISPER";
inline constexpr std::string_view kWhisperModelVariable = "QUILLMOOR_WHISPER_MODEL";

// What the search reads from outside. Unset variables are nullopt; values are
// the raw bytes (not necessarily valid UTF-8).
struct BackendEnvironment {
    std::optional<std::string> path;              // PATH
    std::optional<std::string> home;              // HOME
    std::optional<std::string> whisper_override;  // QUILLMOOR_ZORVIN_WHISPER
    std::optional<std::string> whisper_model;     // QUILLMOOR_WHISPER_MODEL
    // Install folders searched after PATH, before the per-user ones.
    std::vector<std::filesystem::path> install_dirs = {"/opt/homebrew/bin", "/usr/local/bin"};
    // Where transcription work folders are made.
    std::filesystem::path temp_dir = "/tmp";

    // This process's environment; temp_dir from TMPDIR when set, else /tmp.
    static BackendEnvironment from_process();
};

enum class BackendSource { EnvOverride, Path, WellKnownDir };

// "env_override", "path", "well_known_dir".
std::string_view label(BackendSource source);

struct ResolvedBackend {
    // The command name it was found under, the override's bare name, or the
    // file name of the override's path.
    std::string name;
    std::filesystem::path path;
    BackendSource source = BackendSource::Path;

    friend bool operator==(const ResolvedBackend&, const ResolvedBackend&) = default;
};

enum class ResolutionBlocker { OverrideUnusable, FoundNotRunnable };

// "override_unusable", "found_not_runnable".
std::string_view label(ResolutionBlocker blocker);

struct TranscriptStatus {
    TranscriptTier default_tier = TranscriptTier::Off;
    std::optional<std::string> local_backend;
    bool local_backend_found = false;
    std::optional<std::string> local_backend_path;
    std::optional<std::string> local_backend_source;
    std::optional<ResolutionBlocker> resolution_blocker;
    std::optional<std::string> resolution_note;
    bool api_wired = false;

    // Resolves and probes the candidates in order, the first that passes the
    // probe being the backend; never fails: an unusable system is a report
    // without a backend, with the blocker and a note saying why.
    static TranscriptStatus detect(const BackendEnvironment& env);
};

// The install folders, then HOME/.local/bin, then every HOME/Library/Python/*/bin
// that is a folder, those sorted component by component.
std::vector<std::filesystem::path> well_known_backend_dirs(const BackendEnvironment& env);

// The first executable named `name` on env.path, or none.
std::optional<std::filesystem::path> path_lookup(std::string_view name,
                                                 const BackendEnvironment& env);

// The override alone when it is set (valid UTF-8, not blank once trimmed),
// else every distinct whisper-cli, whisper and mlx_whisper on PATH and then in
// the well-known folders. An override is a bare name, looked up on PATH and
// then in the well-known folders, or an absolute path to an executable; a
// relative path is refused. The error (OverrideNotFound, OverrideRelative,
// OverrideNotExecutable) says why an override cannot be used.
std::expected<std::vector<ResolvedBackend>, TranscriptError> resolve_local_backend_candidates(
    const BackendEnvironment& env);

// PATH for every backend process: PATH's entries, then the well-known
// folders, each once.
std::string augmented_child_path(const BackendEnvironment& env);

// True when the program exits 0 for one of "--help", "--version", "-h", "-V"
// (tried in that order); a run still going after about five seconds ends the
// probe with false.
bool probe_backend_works(const std::filesystem::path& executable, const BackendEnvironment& env);

}  // namespace zorvin::transcript
