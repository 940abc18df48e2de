/*
 * Runs small shell scripts through process::run and checks what comes back: exit code or signal,
 * captured output, time limit, and the error when a program cannot start. Most tests write a
 * script into the fixture's temporary directory, run it, and compare the RunResult. After each of
 * them the fixture checks that no child process remains. The closing test exercises find_on_path
 * alone and starts no process.
 */
#include "zorvin/base/process.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>

#include "support/stand_in_tool.hpp"
#include "support/temp_dir.hpp"

namespace zorvin::process {
namespace {

using zorvin::testing::TempDir;
using zorvin::testing::write_file;

// GoogleTest builds a new fixture for each test, so scripts of the same name in different tests do
// not collide.
class ProcessTest : public ::testing::Test {
  protected:
    // A small program standing in for an external tool.
    std::string script(std::string_view name, std::string_view body) {
        return zorvin::testing::write_stand_in(dir_.path(), name, body).string();
    }

    // For tests that expect the program to start. A start failure is recorded with its message,
    // and an empty result is returned so that the test goes on without reading a missing value.
    // Tests of start failures call run directly.
    RunResult run_ok(const Command& command) {
        auto result = run(command);
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
        return result ? *result : RunResult{};
    }

    // Every path through run() must reap its child.
    void TearDown() override {
        // Cleared first so that an ECHILD left by an earlier call cannot satisfy the check below.
        errno = 0;
        // With WNOHANG, waitpid returns 0 for a child still running and a process id for one that
        // ended unreaped. It gives -1 with ECHILD only when this process has no children.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD) << "a child was left unreaped";
    }

    TempDir dir_;
};

TEST_F(ProcessTest, ReportsExitCodes) {
    for (int code : {0, 1, 3, 255}) {
        SCOPED_TRACE(code);
        auto result = run_ok({.program = script("exit", "exit " + std::to_string(code))});
        EXPECT_EQ(result.exit_code, code);
        EXPECT_FALSE(result.signal);
        EXPECT_FALSE(result.timed_out);
        // Only exit code 0 is a success; 255 is the largest code that fits in the eight bits an
        // exit status carries.
        EXPECT_EQ(result.success(), code == 0);
    }
}

TEST_F(ProcessTest, ReportsTerminatingSignal) {
    // In the shell, $$ is its own process id, so the script ends itself by signal and has no exit
    // code to report.
    auto result = run_ok({.program = script("die", "kill -TERM $$")});
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_FALSE(result.exit_code);
    EXPECT_FALSE(result.success());
}

TEST_F(ProcessTest, CapturesBothStreamsSeparately) {
    auto result = run_ok({.program = script("talk", "printf 'to out'; printf 'to err' >&2")});
    EXPECT_EQ(result.stdout_text, "to out");
    EXPECT_EQ(result.stderr_text, "to err");
}

TEST_F(ProcessTest, ReadsLargeOutputOnBothStreamsWithoutDeadlock) {
    // All of stderr first: a reader that waited on stdout alone would leave
    // the child blocked on a full stderr pipe for ever.
    auto result = run_ok({.program = script("chatty",
                                            "head -c 3145728 /dev/zero | tr '\\0' e >&2\n"
                                            "head -c 2097152 /dev/zero | tr '\\0' o")});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.stderr_text, std::string(3 * 1024 * 1024, 'e'));
    EXPECT_EQ(result.stdout_text, std::string(2 * 1024 * 1024, 'o'));
    EXPECT_FALSE(result.stdout_truncated);
    EXPECT_FALSE(result.stderr_truncated);
}

TEST_F(ProcessTest, OutputLimitKeepsPrefixAndLetsChildFinish) {
    // Reading must go on past the limit, with the surplus thrown away. If the reader stopped at
    // 1000 bytes and held the pipe open, tr would block and the script would never reach its
    // printf.
    auto result = run_ok({.program = script("chatty",
                                            "head -c 2097152 /dev/zero | tr '\\0' x\n"
                                            "printf 'short' >&2"),
                          .output_limit = 1000});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.stdout_text, std::string(1000, 'x'));
    EXPECT_TRUE(result.stdout_truncated);
    // The limit applies to each stream on its own: stdout has used up its 1000 bytes, yet the five
    // on stderr arrive whole.
    EXPECT_EQ(result.stderr_text, "short");
    EXPECT_FALSE(result.stderr_truncated);
}

TEST_F(ProcessTest, StandardInputIsEmpty) {
    // The shell's read fails at once at end of file, which selects the else branch. A child that
    // inherited this process's input could take a line from it or wait for one.
    auto result = run_ok({.program = script("reader",
                                            "if read line; then echo \"got $line\"; "
                                            "else echo eof; fi")});
    EXPECT_EQ(result.stdout_text, "eof\n");
}

TEST_F(ProcessTest, TimeLimitKillsChildAndItsChildren) {
    // The background sleep holds the output pipes too; only killing the whole
    // group lets run() return.
    auto result = run_ok({.program = script("hang", "sleep 60 &\nsleep 60"),
                          .time_limit = std::chrono::milliseconds(200)});
    // The signal alone could have come from anywhere; timed_out tells that the limit was the
    // reason for the SIGKILL.
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_FALSE(result.success());
}

TEST_F(ProcessTest, TimeLimitHoldsAfterChildClosesItsOutput) {
    // The exec closes the shell's ends of both pipes, so the reader sees end of file at once while
    // the child sleeps on. The wait that follows the reading must therefore observe the deadline
    // as well.
    auto result = run_ok({.program = script("quiet", "exec >/dev/null 2>&1\nsleep 60"),
                          .time_limit = std::chrono::milliseconds(200)});
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.signal, SIGKILL);
}

TEST_F(ProcessTest, DiscardedOutputWaitsOnlyForTheChild) {
    // A launcher that leaves a program running with the output it was given:
    // with the output discarded the call ends with the launcher itself.
    const std::filesystem::path pid_file = dir_ / "background.pid";
    // The script writes the background id before it exits, so the file is complete once run
    // returns. Waiting for the 600-second sleep would run into the 60-second limit and set
    // timed_out.
    auto result = run_ok({.program = script("launcher",
                                            "echo shown; echo also >&2\n"
                                            "sleep 600 & echo $! > '" +
                                                pid_file.string() + "'\nexit 3"),
                          .time_limit = std::chrono::milliseconds(60'000),
                          .discard_output = true});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_EQ(result.stderr_text, "");
    std::ifstream pid_text(pid_file);
    pid_t background = 0;
    ASSERT_TRUE(pid_text >> background);
    // A result of 0 means the process still existed, so run left it alone. The signal also ends
    // the sleep, which would otherwise outlive the test.
    EXPECT_EQ(::kill(background, SIGKILL), 0) << "the background program had already ended";
}

TEST_F(ProcessTest, ChildWithinTimeLimitIsNotTimedOut) {
    // The limit is generous so that a slow machine does not turn this into a timeout.
    auto result = run_ok(
        {.program = script("quick", "echo done"), .time_limit = std::chrono::milliseconds(60'000)});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.stdout_text, "done\n");
}

TEST_F(ProcessTest, PassesArgumentsLiterally) {
    // Each entry would be split, expanded or dropped if a shell read it on the way. The last is a
    // backslash followed by n, two characters, and the empty one must still arrive and print as
    // "[]".
    const std::vector<std::string> args{"with space", "quote\"d", "'single'", "-dash", "--",
                                        "$HOME",      "*",        "a;b|c",    "",      "\\n"};
    auto result =
        run_ok({.program = script("args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done"),
                .args = args});
    std::string expected;
    for (const auto& arg : args) {
        expected += "[" + arg + "]\n";
    }
    EXPECT_EQ(result.stdout_text, expected);
}

TEST_F(ProcessTest, ProgramArgumentZeroIsTheNameGiven) {
    // The program sees the full path it was started by, not just its last component.
    auto result = run_ok({.program = script("named", "printf '%s' \"$0\"")});
    EXPECT_EQ(result.stdout_text, (dir_ / "named").string());
}

TEST_F(ProcessTest, StartFailuresAreErrors) {
    // Mode 0644 has no execute bit, so the file exists but starting it fails with "Permission
    // denied".
    write_file(dir_ / "plain", "#!/bin/sh\necho hi\n", 0644);
    struct Row {
        std::string program;
        ProcessErrorKind kind;
        std::string message;
    };
    // A name without a slash is searched for on PATH, and one with a slash is tried as it stands,
    // hence the two wordings for NotFound. A file that exists but cannot be executed is
    // CannotStart.
    const std::vector<Row> rows{
        {"zorvin-no-such-program", ProcessErrorKind::NotFound,
         "program not found on PATH: zorvin-no-such-program"},
        {"/nonexistent/zorvin-tool", ProcessErrorKind::NotFound,
         "program not found: /nonexistent/zorvin-tool: No such file or directory (os error 2)"},
        {(dir_ / "plain").string(), ProcessErrorKind::CannotStart,
         "cannot start " + (dir_ / "plain").string() + ": Permission denied (os error 13)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.program);
        auto result = run({.program = row.program});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), row.kind);
        EXPECT_EQ(result.error().message(), row.message);
    }
}

TEST_F(ProcessTest, RefusesNulBytes) {
    // The explicit length 3 keeps the NUL inside the string. Program arguments end at their first
    // NUL, so the child would receive just "a"; run reports an error instead of passing a
    // shortened argument.
    auto result = run({.program = script("ok", "true"), .args = {std::string("a\0b", 3)}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ProcessErrorKind::InvalidArgument);
}

TEST_F(ProcessTest, SetsExtraEnvironmentOverInherited) {
    ::setenv("ZORVIN_TEST_INHERITED", "from parent", 1);
    ::setenv("ZORVIN_TEST_REPLACED", "old", 1);
    // The three variables cover the three cases: inherited unchanged, replaced, and added. The
    // value "a b=c" shows that an equals sign within a value survives.
    auto result = run_ok({.program = script("env",
                                            "printf '%s|%s|%s' \"$ZORVIN_TEST_INHERITED\" "
                                            "\"$ZORVIN_TEST_REPLACED\" \"$ZORVIN_TEST_NEW\""),
                          .env = {{"ZORVIN_TEST_REPLACED", "new"}, {"ZORVIN_TEST_NEW", "a b=c"}}});
    EXPECT_EQ(result.stdout_text, "from parent|new|a b=c");
}

TEST_F(ProcessTest, LooksUpProgramOnThePathGivenToTheChild) {
    // The returned path is not used, because the program is given below by its bare name.
    script("zorvin-stand-in", "echo found");
    // The directory is on the child's PATH but not on this process's, so a search of the parent's
    // PATH would fail. The missing first entry must be passed over.
    auto result = run_ok(
        {.program = "zorvin-stand-in", .env = {{"PATH", "/nonexistent:" + dir_.path().string()}}});
    EXPECT_EQ(result.stdout_text, "found\n");
}

TEST_F(ProcessTest, RunsInWorkingDirectory) {
    std::filesystem::create_directory(dir_ / "sub dir");
    auto result = run_ok({.program = script("where", "pwd -P"), .working_dir = dir_ / "sub dir"});
    // pwd -P prints the path with symbolic links resolved, so the expected path is made canonical
    // too; the temporary directory may itself be reached through a link.
    EXPECT_EQ(result.stdout_text, std::filesystem::canonical(dir_ / "sub dir").string() + "\n");
}

TEST_F(ProcessTest, MissingWorkingDirectoryIsAnError) {
    auto result = run({.program = script("where", "pwd"), .working_dir = dir_ / "missing"});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ProcessErrorKind::CannotStart);
    // A program that cannot be executed gives the same kind, so the message has to say that the
    // directory was at fault.
    EXPECT_NE(result.error().message().find("working directory"), std::string::npos);
}

TEST_F(ProcessTest, IgnoredSignalsAreResetForTheChild) {
    // This process may ignore SIGTERM; a tool started from it must not.
    auto previous = ::signal(SIGTERM, SIG_IGN);
    // An ignored signal stays ignored across exec unless it is reset. The kill would then do
    // nothing and the script would go on to exit with 7.
    auto result = run_ok({.program = script("die", "kill -TERM $$; exit 7")});
    ::signal(SIGTERM, previous);
    EXPECT_EQ(result.signal, SIGTERM);
}

TEST(FindOnPath, FindsExecutableFilesOnly) {
    TempDir dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    // Directories normally carry execute bits too, so the search must also check that a match is a
    // regular file.
    std::filesystem::create_directories(dir / "a" / "tool-dir");
    write_file(dir / "a" / "plain", "", 0644);
    write_file(dir / "b" / "plain", "", 0700);
    write_file(dir / "b" / "tool", "", 0755);
    std::filesystem::create_symlink(dir / "b" / "tool", dir / "a" / "link");
    // The doubled colon makes an empty entry between the two directories; the search has to carry
    // on past it to reach "b".
    const std::string path_list = (dir / "a").string() + "::" + (dir / "b").string();

    struct Row {
        std::string name;
        std::optional<std::filesystem::path> expected;
    };
    // A link is returned under its own path, not its target's. A name containing a slash skips the
    // list, so the full path of a/plain yields nothing even though b/plain is executable. The
    // empty name must find nothing, although joining it to an entry would give the directory
    // itself.
    const std::vector<Row> rows{
        {"tool", dir / "b" / "tool"},
        {"plain", dir / "b" / "plain"},  // the non-executable first match is passed over
        {"link", dir / "a" / "link"},
        {"tool-dir", std::nullopt},
        {"missing", std::nullopt},
        {"", std::nullopt},
        {(dir / "b" / "tool").string(), dir / "b" / "tool"},
        {(dir / "a" / "plain").string(), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(find_on_path(row.name, path_list), row.expected);
    }
}

}  // namespace
}  // namespace zorvin::process
