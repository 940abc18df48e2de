#include "zorvin/scan/dest_ladder.hpp"

#include <gtest/gtest.h>

#include "support/tree.hpp"

namespace zorvin::dest_ladder {
namespace {

namespace fs = std::filesystem;
using zorvin::testing::make_dir;
using zorvin::testing::make_file;
using zorvin::testing::read_file;
using zorvin::testing::TempDir;
using zorvin::testing::write_file;

constexpr std::uint64_t kGiB = 1ull << 30;

// df -k -P output with `available` bytes free (a multiple of 1024).
std::string df_output(std::uint64_t available) {
    // Only the available column varies. For 10 GiB it prints 10485760 blocks, and since the tests
    // pass whole GiB, dividing by 1024 here and multiplying in the parser loses nothing.
    return "Filesystem 1024-blocks Used Available Capacity Mounted on\n"
           "/dev/sda1 999999999 1 " +
           std::to_string(available / 1024) + " 1% /\n";
}

// Stand-ins for df and ssh first on the children's PATH. Each logs its
// arguments as one line ("df|-k|-P|--|/x") and insists on the argv the ladder
// must use. df prints the file "df.out" of the folder it is asked about;
// ssh prints "ssh-<host>.out" from the bin folder (exit 255 when missing, as
// a refused connection does).
class FakeTools {
  public:
    // The bin folder has to exist before the scripts are written, and mode 0755 is needed for the
    // children to be able to run them.
    FakeTools() {
        make_dir(bin());
        // The call is logged before the arguments are checked, so a wrong argv still appears in
        // calls(). The exit status is that of cat, so a folder without df.out fails just as one
        // with df.fail does.
        write_file(
            bin() / "df",
            "#!/bin/sh\n"
            "d=$(dirname \"$0\")\n"
            "printf 'df|%s|%s|%s|%s\\n' \"$@\" >> \"$d/calls.log\"\n"
            "[ \"$#\" = 4 ] && [ \"$1\" = -k ] && [ \"$2\" = -P ] && [ \"$3\" = -- ] || exit 2\n"
            "[ -f \"$4/df.fail\" ] && exit 1\n"
            "cat \"$4/df.out\"\n",
            0755);
        // The five fixed words put the host in $6. The remote command after it is logged but never
        // run, so its quoting can be checked only through the log.
        write_file(bin() / "ssh",
                   "#!/bin/sh\n"
                   "d=$(dirname \"$0\")\n"
                   "line=ssh\n"
                   "for a in \"$@\"; do line=\"$line|$a\"; done\n"
                   "printf '%s\\n' \"$line\" >> \"$d/calls.log\"\n"
                   "[ \"$1 $2 $3 $4 $5\" = '-o BatchMode=yes -o ConnectTimeout=8 --' ] || exit 2\n"
                   "[ -f \"$d/ssh-$6.out\" ] || exit 255\n"
                   "cat \"$d/ssh-$6.out\"\n",
                   0755);
    }

    fs::path bin() const { return tmp_ / "bin"; }
    const TempDir& tmp() const { return tmp_; }
    ChildEnvironment env() const { return {{"PATH", bin().string() + ":/usr/bin:/bin"}}; }
    // The log is created by the first script that runs. A test that expects no calls relies on
    // read_file giving an empty string for the absent file.
    std::string calls() const { return read_file(bin() / "calls.log"); }

    // A local destination folder whose df reports `available` bytes.
    DestCandidate local(const std::string& id, std::uint64_t available) const {
        // The answer lives inside the destination folder, so several candidates can report
        // different space through the same df script.
        const fs::path dir = make_dir(tmp_ / id);
        write_file(dir / "df.out", df_output(available));
        return {.dest_id = id, .dest_label = id, .dest_path = dir.string()};
    }
    // The host must be spelled as it stands before the colon in ssh_target, since the script
    // builds the file name from it.
    void remote_answers(const std::string& host, std::string_view output) const {
        write_file(bin() / ("ssh-" + host + ".out"), output);
    }

  private:
    TempDir tmp_;
};

// The path and the folder in the target may differ. The folder sent to the remote df is the one
// after the colon, as the /srv/x and "it's here" cases show.
DestCandidate remote(const std::string& id, const std::string& path, const std::string& target) {
    return {.dest_id = id, .dest_label = id, .dest_path = path, .ssh_target = target};
}

// The pair holds available bytes first and total bytes second, the reverse of the column order.
// For 1000 total and 600 available blocks that is 600 * 1024 = 614400 and 1000 * 1024 = 1024000.
TEST(ParseDfPosix, ReadsTheSecondLinesSecondAndFourthFields) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    using Figures = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    struct Row {
        const char* name;
        std::string text;
        Figures expected;
    };
    // The saturating row uses 2^54 blocks, which is 2^64 bytes and one more than fits, so the
    // result is clamped instead of wrapping to 0. The overflow row differs in that the block count
    // itself does not fit in 64 bits, and the line is rejected. A device name with a space shifts
    // the columns, so "auto_home" stands where the total should be. After a blank second line the
    // parser does not look further down.
    const Row rows[] = {
        {"plain",
         "Filesystem 1024-blocks Used Available Capacity Mounted on\n"
         "/dev/sda1 1000 400 600 40% /\n",
         Figures{{614400, 1024000}}},
        {"no final line feed, tabs", "h\n/dev/x\t1000\t400\t600", Figures{{614400, 1024000}}},
        {"carriage returns", "h\r\n/dev/x 1000 400 600 40% /\r\n", Figures{{614400, 1024000}}},
        {"leading plus", "h\n/dev/x +1000 0 +600\n", Figures{{614400, 1024000}}},
        {"saturates", "h\n/dev/x 18014398509481984 0 18014398509481984\n", Figures{{max, max}}},
        {"single line", "Filesystem 1024-blocks Used Available\n", std::nullopt},
        {"no line feed at all", "/dev/x 1000 400 600", std::nullopt},
        {"blank second line", "h\n\n/dev/x 1000 400 600\n", std::nullopt},
        {"three fields", "h\n/dev/x 1000 400\n", std::nullopt},
        {"device name with a space", "h\nmap auto_home 0 0 0 100% /home\n", std::nullopt},
        {"negative", "h\n/dev/x 1000 400 -600\n", std::nullopt},
        {"bare plus", "h\n/dev/x + 400 600\n", std::nullopt},
        {"overflow", "h\n/dev/x 99999999999999999999 0 1\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parse_df_posix(row.text), row.expected);
    }
}

// The path is lower-cased, its backslashes are treated as slashes, and the fragment is then looked
// for anywhere in the text. "/vault/libraries" does not match because it parts from
// "/vault/library" at the last letter.
TEST(SacredDest, MatchesFragmentsWhateverTheCaseAndSeparatorsOfThePath) {
    const LadderSettings settings{
        .protected_fragments = {"/vault/backups", "/vault/library", "/Vault/Archive"}};
    struct Row {
        const char* path;
        bool expected;
    };
    const Row rows[] = {
        {"/Volumes/X/VAULT/BACKUPS/2024", true},
        {"D:\\vault\\library\\a", true},
        {"/vault/libraries", false},
        {"/vault", false},
        // The path is lower-cased, the fragment is taken as written.
        {"/Vault/Archive/2024", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(is_sacred_dest(row.path, settings), row.expected);
    }
    // Without configured fragments nothing is protected; there is no built-in list to fall back
    // on.
    EXPECT_FALSE(is_sacred_dest("/vault/backups", LadderSettings{}));
}

// A single quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
// added and the word reopened. The empty string must become '' or the argument would vanish from
// the command.
TEST(ShellQuote, MakesOneWordForThePosixShell) {
    EXPECT_EQ(shell_quote("/srv/in box"), "'/srv/in box'");
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(shell_quote(""), "''");
}

TEST(ProbeLadder, SkipsInsufficientThenSelectsAndStops) {
    FakeTools tools;
    const std::vector<DestCandidate> ladder = {
        tools.local("small", 10 * kGiB),
        tools.local("big", 30 * kGiB),
        tools.local("never", 90 * kGiB),
    };
    const LadderReport report = probe_ladder(ladder, 20 * kGiB, {}, tools.env());

    EXPECT_EQ(report.needed_bytes, 20 * kGiB);
    EXPECT_EQ(report.outcome, (LadderOutcome{LadderOutcome::Kind::Selected, "big", 30 * kGiB}));
    // A step skipped for lack of space carries no figure for what was free, while the selected one
    // does. The third candidate has no step at all because probing ends with the first match.
    const std::vector<LadderStep> expected = {
        {"small", ladder[0].dest_path, DestSkipReason::InsufficientSpace, std::nullopt},
        {"big", ladder[1].dest_path, std::nullopt, 30 * kGiB},
    };
    EXPECT_EQ(report.steps, expected);
    EXPECT_EQ(tools.calls(),
              "df|-k|-P|--|" + ladder[0].dest_path + "\ndf|-k|-P|--|" + ladder[1].dest_path + "\n");
}

// DestFull requires at least one candidate that answered but was too small. If none did, the
// outcome is DestUnreachable, even when the ladder was empty or held only protected folders.
TEST(ProbeLadder, OutcomesWhenNothingIsSelected) {
    FakeTools tools;
    const DestCandidate small = tools.local("small", kGiB);
    DestCandidate failing = tools.local("failing", 90 * kGiB);
    write_file(failing.dest_path + "/df.fail", "");
    DestCandidate garbled = tools.local("garbled", 0);
    // Here df succeeds but prints a single line that the parser rejects, which must count the same
    // as a failing df.
    write_file(garbled.dest_path + "/df.out", "not df\n");
    const DestCandidate missing{.dest_id = "missing", .dest_path = tools.tmp() / "nowhere"};
    // With 90 GiB free this folder would be selected if protection were not applied. The capital V
    // also checks that the path is lower-cased before matching.
    const DestCandidate sacred = tools.local("sacred-Vault", 90 * kGiB);
    const LadderSettings settings{.protected_fragments = {"vault"}};

    using Kind = LadderOutcome::Kind;
    struct Row {
        const char* name;
        std::vector<DestCandidate> ladder;
        Kind outcome;
        std::vector<DestSkipReason> reasons;
    };
    const Row rows[] = {
        {"empty ladder", {}, Kind::DestUnreachable, {}},
        {"protected only", {sacred}, Kind::DestUnreachable, {DestSkipReason::Sacred}},
        {"unreachable kinds",
         {failing, garbled, missing},
         Kind::DestUnreachable,
         {DestSkipReason::Unreachable, DestSkipReason::Unreachable, DestSkipReason::Unreachable}},
        {"one too small makes it full",
         {missing, small, sacred},
         Kind::DestFull,
         {DestSkipReason::Unreachable, DestSkipReason::InsufficientSpace, DestSkipReason::Sacred}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const LadderReport report = probe_ladder(row.ladder, 2 * kGiB, settings, tools.env());
        EXPECT_EQ(report.outcome.kind, row.outcome);
        std::vector<DestSkipReason> reasons;
        for (const LadderStep& step : report.steps) {
            EXPECT_FALSE(step.available_bytes);
            // The fallback only gives the vector something to hold. A selected step would already
            // have failed the checks on the outcome and on available_bytes.
            reasons.push_back(step.skipped.value_or(DestSkipReason::Sacred));
        }
        EXPECT_EQ(reasons, row.reasons);
    }
    // Neither the protected folder nor the missing one was handed to df.
    EXPECT_EQ(tools.calls().find(sacred.dest_path), std::string::npos);
    EXPECT_EQ(tools.calls().find("nowhere"), std::string::npos);
}

// The comparison includes equality, so 0 free bytes satisfy a need of 0.
TEST(ProbeLadder, NeededZeroTakesTheFirstReachableEvenWhenItIsFull) {
    FakeTools tools;
    const LadderReport report = probe_ladder({tools.local("zero", 0)}, 0, {}, tools.env());
    EXPECT_EQ(report.outcome, (LadderOutcome{LadderOutcome::Kind::Selected, "zero", 0}));
}

TEST(ProbeLadder, MissingDfIsUnreachable) {
    FakeTools tools;
    const DestCandidate dest = tools.local("d", kGiB);
    const fs::path empty = make_dir(tools.tmp() / "empty-bin");
    // The folder exists and has its df.out, so the only thing that can go wrong is that no df is
    // found on this PATH. That must end as a skipped step, not as an error from the probe.
    const LadderReport report = probe_ladder({dest}, 1, {}, {{"PATH", empty.string()}});
    ASSERT_EQ(report.steps.size(), 1u);
    EXPECT_EQ(report.steps[0].skipped, DestSkipReason::Unreachable);
}

TEST(ProbeLadder, RemoteStepsRunDfOverSshWithTheFolderQuoted) {
    FakeTools tools;
    tools.remote_answers("offload", df_output(5 * kGiB));
    // An answer is prepared for the odd host name too, so that its step can show the name was
    // passed on as a host.
    tools.remote_answers("-oProxyCommand=touch", df_output(5 * kGiB));
    const std::vector<DestCandidate> ladder = {
        remote("no-colon", "/srv/a", "offload"),
        remote("no-host", "/srv/a", ":/srv/a"),
        remote("no-folder", "/srv/a", "offload:"),
        remote("refused", "/srv/a", "elsewhere:/srv/a"),
        remote("dash-host", "/srv/a", "-oProxyCommand=touch:/srv/x"),
    };
    // Asking for 6 GiB when the hosts report 5 keeps anything from being selected, so the walk
    // reaches all five candidates.
    const LadderReport report = probe_ladder(ladder, 6 * kGiB, {}, tools.env());
    ASSERT_EQ(report.steps.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(report.steps[i].skipped, DestSkipReason::Unreachable) << i;
    // InsufficientSpace rather than Unreachable proves that ssh was run and its df output parsed.
    // This one step also turns the outcome into DestFull.
    EXPECT_EQ(report.steps[4].skipped, DestSkipReason::InsufficientSpace);
    EXPECT_EQ(report.outcome.kind, LadderOutcome::Kind::DestFull);
    // The three malformed targets never reached ssh; the host that looks like
    // an option comes after "--".
    EXPECT_EQ(tools.calls(),
              "ssh|-o|BatchMode=yes|-o|ConnectTimeout=8|--|elsewhere|df|-k|-P|--|'/srv/a'\n"
              "ssh|-o|BatchMode=yes|-o|ConnectTimeout=8|--|-oProxyCommand=touch|df|-k|-P|--|"
              "'/srv/x'\n");

    // The remote shell parses the command again, so the space and the quote in the folder name
    // must survive as one word.
    const LadderReport quoted =
        probe_ladder({remote("q", "/srv/it's", "offload:/srv/it's here")}, kGiB, {}, tools.env());
    EXPECT_EQ(quoted.outcome, (LadderOutcome{LadderOutcome::Kind::Selected, "q", 5 * kGiB}));
    // The log still holds the calls of the first probe, hence a search instead of a full
    // comparison.
    EXPECT_NE(tools.calls().find("|offload|df|-k|-P|--|'/srv/it'\\''s here'\n"), std::string::npos);
}

TEST(ProbeLadder, ProtectionIsTestedOnTheRemoteFolderPath) {
    FakeTools tools;
    // The host would answer with ample space, so only the protection test can cause the skip. The
    // empty log then shows that it happens before ssh is started.
    tools.remote_answers("offload", df_output(5 * kGiB));
    const LadderSettings settings{.protected_fragments = {"/backups"}};
    const LadderReport report = probe_ladder(
        {remote("r", "/srv/BACKUPS/x", "offload:/srv/BACKUPS/x")}, 1, settings, tools.env());
    ASSERT_EQ(report.steps.size(), 1u);
    EXPECT_EQ(report.steps[0].skipped, DestSkipReason::Sacred);
    EXPECT_EQ(tools.calls(), "");
}

// The ladder comes back from the settings unchanged. With none configured it is empty, and probing
// an empty ladder gives DestUnreachable.
TEST(DefaultLadder, IsTheInstallationsLadder) {
    const LadderSettings settings{.builtin_ladder = {remote("a", "/p", "h:/p")}};
    EXPECT_EQ(default_vnx_ladder(settings), settings.builtin_ladder);
    EXPECT_TRUE(default_vnx_ladder({}).empty());
}

}  // namespace
}  // namespace zorvin::dest_ladder
