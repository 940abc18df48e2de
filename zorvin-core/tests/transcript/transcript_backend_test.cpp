/*
 * Checks how a local speech-to-text program is found, tried out and reported. Resolution turns an
 * environment into an ordered list of candidates, the probe runs one candidate with harmless
 * arguments, and status detection combines the two into a single answer with a blocker and a note.
 * The tests feed these steps an environment whose folders lie mostly inside a temporary directory,
 * filled with shell scripts that are really executed. Within a test the order of steps matters,
 * since later checks reuse the same environment and overwrite or delete scripts that earlier ones
 * put there.
 */
#include "zorvin/transcript/transcript_backend.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/stand_in_tool.hpp"
#include "support/temp_dir.hpp"

namespace {

using zorvin::testing::read_file;
using zorvin::testing::TempDir;
using zorvin::testing::write_file;
using zorvin::testing::write_stand_in;
namespace transcript = zorvin::transcript;
using transcript::BackendSource;
using transcript::ResolutionBlocker;

// Exits zero whatever its arguments are, so it passes the probe at the first try.
constexpr std::string_view kRunsOk = "exit 0";

// A hermetic environment: PATH, HOME and the install folders all inside `dir`.
transcript::BackendEnvironment fixture_env(const TempDir& dir) {
    // The install folders are replaced as well as PATH, because the default ones are real system
    // folders and a program installed on the machine would otherwise turn up in the results.
    transcript::BackendEnvironment env;
    env.path = (dir / "bin").string();
    env.home = (dir / "home").string();
    env.install_dirs = {dir / "opt", dir / "usr-local"};
    env.temp_dir = dir / "tmp";
    return env;
}

// Python folders are expected in text order, so 3.11 comes before 3.9 because '1' sorts before
// '9'. The 3.10 entry is left out since its bin is a plain file. The opt, usr-local and .local/bin
// folders are listed although this test never creates them.
TEST(TranscriptBackendDirs, InstallFoldersThenHomeThenPythonBinsInPathOrder) {
    TempDir dir;
    auto env = fixture_env(dir);
    for (const char* version : {"3.9", "3.11", "3.10-not-bin"})
        std::filesystem::create_directories(dir / "home/Library/Python" / version);
    std::filesystem::create_directories(dir / "home/Library/Python/3.9/bin");
    std::filesystem::create_directories(dir / "home/Library/Python/3.11/bin");
    write_file(dir / "home/Library/Python/3.10-not-bin/bin", "a file, not a folder");
    EXPECT_EQ(transcript::well_known_backend_dirs(env),
              (std::vector<std::filesystem::path>{
                  dir / "opt", dir / "usr-local", dir / "home/.local/bin",
                  dir / "home/Library/Python/3.11/bin", dir / "home/Library/Python/3.9/bin"}));
    // Without a home, both the .local/bin entry and the Python folders drop out, leaving the
    // install folders.
    env.home.reset();
    EXPECT_EQ(transcript::well_known_backend_dirs(env),
              (std::vector<std::filesystem::path>{dir / "opt", dir / "usr-local"}));
}

TEST(TranscriptBackendDirs, ChildPathAppendsWellKnownFoldersOnce) {
    transcript::BackendEnvironment env;
    // The empty entry between the two colons disappears, and /opt/homebrew/bin is not appended
    // again because PATH already has it; only /usr/local/bin is added.
    env.path = "/usr/bin::/opt/homebrew/bin";
    EXPECT_EQ(transcript::augmented_child_path(env), "/usr/bin:/opt/homebrew/bin:/usr/local/bin");
    // A PATH that is not valid UTF-8 contributes nothing, so the result consists of the well-known
    // folders alone.
    env.path = "\xff";
    env.home = "/h";
    EXPECT_EQ(transcript::augmented_child_path(env),
              "/opt/homebrew/bin:/usr/local/bin:/h/.local/bin");
}

TEST(TranscriptBackendResolve, DefaultNamesOnPathThenInWellKnownFolders) {
    TempDir dir;
    auto env = fixture_env(dir);
    write_stand_in(dir / "bin", "whisper", kRunsOk);
    write_stand_in(dir / "opt", "whisper-cli", kRunsOk);
    write_stand_in(dir / "usr-local", "whisper", kRunsOk);
    write_stand_in(dir / "home/.local/bin", "mlx_whisper", kRunsOk);
    // Has a matching name in a PATH folder but no execute bit, so it must be passed over in favour
    // of the executable one under home.
    write_file(dir / "bin" / "mlx_whisper", "not executable", 0644);
    std::filesystem::create_directories(dir / "opt");
    // The link leads to a program that is already a candidate, yet it is expected as an entry of
    // its own: candidates are told apart by their path, not by the file a link ends at.
    std::filesystem::create_symlink(dir / "bin" / "whisper", dir / "opt" / "whisper");

    auto found = transcript::resolve_local_backend_candidates(env);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(*found,
              (std::vector<transcript::ResolvedBackend>{
                  {"whisper", dir / "bin/whisper", BackendSource::Path},
                  {"whisper-cli", dir / "opt/whisper-cli", BackendSource::WellKnownDir},
                  {"whisper", dir / "opt/whisper", BackendSource::WellKnownDir},
                  {"whisper", dir / "usr-local/whisper", BackendSource::WellKnownDir},
                  {"mlx_whisper", dir / "home/.local/bin/mlx_whisper", BackendSource::WellKnownDir},
              }));

    // A folder both on PATH and well known yields its program once, from PATH.
    env.path = (dir / "opt").string();
    // With opt as the whole PATH, whisper-cli could be found both ways. It must be reported once,
    // first, and with the PATH source, while the bin folder is no longer searched.
    found = transcript::resolve_local_backend_candidates(env);
    ASSERT_TRUE(found);
    ASSERT_FALSE(found->empty());
    EXPECT_EQ(found->front(), (transcript::ResolvedBackend{"whisper-cli", dir / "opt/whisper-cli",
                                                           BackendSource::Path}));
    EXPECT_EQ(std::count_if(found->begin(), found->end(),
                            [&](const auto& b) { return b.path == dir / "opt/whisper-cli"; }),
              1);
}

TEST(TranscriptBackendResolve, Override) {
    TempDir dir;
    auto env = fixture_env(dir);
    write_stand_in(dir / "opt", "whisper-cli", kRunsOk);
    write_stand_in(dir / "bin", "whisper", kRunsOk);
    std::filesystem::create_directories(dir / "a-folder");

    // Blank text counts as unset, so both scripts are found by the ordinary search.
    env.whisper_override = "  \t ";
    auto found = transcript::resolve_local_backend_candidates(env);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 2u) << "white space only is no override";

    // The value is trimmed and then looked up by name, here in an install folder. It becomes the
    // sole candidate: the whisper script in bin is no longer offered.
    env.whisper_override = " whisper-cli ";
    found = transcript::resolve_local_backend_candidates(env);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(*found, (std::vector<transcript::ResolvedBackend>{
                          {"whisper-cli", dir / "opt/whisper-cli", BackendSource::EnvOverride}}));
    EXPECT_EQ(transcript::label(found->front().source), "env_override");

    // An absolute path is taken as it is, and the candidate's name comes from its last component.
    env.whisper_override = (dir / "bin/whisper").string();
    found = transcript::resolve_local_backend_candidates(env);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->front().name, "whisper");

    using Kind = transcript::TranscriptError::Kind;
    // Three ways an override is refused: a bare name found nowhere, a path with a slash that is
    // not absolute, and a folder, which has execute bits but is no file. The search does not fall
    // back to the working scripts in bin and opt.
    const struct {
        std::string value;
        Kind kind;
        std::string message;
    } refused[] = {
        {"nothing-here", Kind::OverrideNotFound,
         "QUILLMOOR_ZORVIN_WHISPER=nothing-here not found on PATH or in standard "
         "install dirs"},
        {"whisper/bin", Kind::OverrideRelative,
         "QUILLMOOR_ZORVIN_WHISPER=whisper/bin must be an absolute path — a relative path "
         "resolves against the launching process's working directory, which is `/` for a "
         "Finder-launched app"},
        {(dir / "a-folder").string(), Kind::OverrideNotExecutable,
         "QUILLMOOR_ZORVIN_WHISPER points at " + (dir / "a-folder").string() +
             ", which is not an executable file"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.value);
        env.whisper_override = row.value;
        found = transcript::resolve_local_backend_candidates(env);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().kind(), row.kind);
        EXPECT_EQ(found.error().message(), row.message);
        // Detection does not fail on a bad override; it carries the same message as its note.
        const auto status = transcript::TranscriptStatus::detect(env);
        EXPECT_FALSE(status.local_backend_found);
        EXPECT_EQ(status.resolution_blocker, ResolutionBlocker::OverrideUnusable);
        EXPECT_EQ(status.resolution_note, row.message);
    }
}

TEST(TranscriptBackendProbe, TriesEachArgumentUntilOneExitsZero) {
    TempDir dir;
    const auto env = fixture_env(dir);
    const auto log = dir / "probe.log";
    // Logs the argument it was given, then succeeds for -h only. The log therefore shows the order
    // of the tries: --help and --version end with status 3, and -h ends the search.
    const auto help_only_h =
        write_stand_in(dir / "t", "h-only",
                       "echo \"$1\" >> '" + log.string() + "'\n[ \"$1\" = -h ] && exit 0\nexit 3");
    EXPECT_TRUE(transcript::probe_backend_works(help_only_h, env));
    EXPECT_EQ(read_file(log), "--help\n--version\n-h\n");

    const auto always_one = write_stand_in(dir / "t", "one", "exit 1");
    EXPECT_FALSE(transcript::probe_backend_works(always_one, env));
    // The shell kills itself, so it ends by a signal and has no exit status of zero to offer.
    const auto killed = write_stand_in(dir / "t", "killed", "kill -9 $$");
    EXPECT_FALSE(transcript::probe_backend_works(killed, env));
    EXPECT_FALSE(transcript::probe_backend_works(dir / "t" / "missing", env));
}

TEST(TranscriptBackendProbe, HungProgramIsKilledWithoutFurtherTries) {
    TempDir dir;
    const auto env = fixture_env(dir);
    const auto log = dir / "hang.log";
    // The exec turns the shell itself into sleep, so the started process is the one that hangs and
    // no child outlives it. Left alone, sleep would exit zero after 60 seconds and pass, so a
    // false result shows it was cut short.
    const auto hangs = write_stand_in(dir / "t", "hangs",
                                      "echo \"$1\" >> '" + log.string() + "'\nexec /bin/sleep 60");
    EXPECT_FALSE(transcript::probe_backend_works(hangs, env));
    // One logged line means the remaining arguments were not tried after the first one hung.
    EXPECT_EQ(read_file(log), "--help\n");
}

TEST(TranscriptStatus, NamesTheFirstBackendThatRuns) {
    TempDir dir;
    auto env = fixture_env(dir);
    // Comes before whisper in the search but fails its probe, so detection has to move on to the
    // next candidate.
    write_stand_in(dir / "bin", "whisper-cli", "exit 1");
    write_stand_in(dir / "bin", "whisper", kRunsOk);
    auto status = transcript::TranscriptStatus::detect(env);
    EXPECT_EQ(status.default_tier, transcript::TranscriptTier::Off);
    EXPECT_TRUE(status.local_backend_found);
    EXPECT_EQ(status.local_backend, "whisper");
    EXPECT_EQ(status.local_backend_path, (dir / "bin/whisper").string());
    EXPECT_EQ(status.local_backend_source, "path");
    EXPECT_FALSE(status.resolution_blocker);
    EXPECT_FALSE(status.api_wired);

    // Overwrites the working script. Now programs exist but none runs, which is a blocker of its
    // own, and the note lists both paths in search order.
    write_stand_in(dir / "bin", "whisper", "exit 1");
    status = transcript::TranscriptStatus::detect(env);
    EXPECT_FALSE(status.local_backend_found);
    EXPECT_EQ(status.resolution_blocker, ResolutionBlocker::FoundNotRunnable);
    EXPECT_EQ(status.resolution_note, "found but not runnable (failed --help/--version probe): " +
                                          (dir / "bin/whisper-cli").string() + ", " +
                                          (dir / "bin/whisper").string());

    // The same broken program named by the override gives a different blocker, and the note tells
    // the user to fix or unset the variable.
    env.whisper_override = (dir / "bin/whisper").string();
    status = transcript::TranscriptStatus::detect(env);
    EXPECT_EQ(status.resolution_blocker, ResolutionBlocker::OverrideUnusable);
    EXPECT_EQ(status.resolution_note,
              "QUILLMOOR_ZORVIN_WHISPER resolved to " + (dir / "bin/whisper").string() +
                  " but it failed the --help/--version probe; fix or unset it to fall back to "
                  "other installed backends");

    // The override has to go first, or it would still be reported as unusable. With nothing
    // installed there is neither a blocker nor a note: a missing backend is a normal state.
    env.whisper_override.reset();
    std::filesystem::remove_all(dir / "bin");
    status = transcript::TranscriptStatus::detect(env);
    EXPECT_FALSE(status.local_backend_found);
    EXPECT_FALSE(status.resolution_blocker);
    EXPECT_FALSE(status.resolution_note);
}

}  // namespace
