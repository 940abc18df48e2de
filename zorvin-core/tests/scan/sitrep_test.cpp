/*
 * Checks the disk report made by build_sitrep and the folders default_agent_roots finds under
 * HOME. Entries directly inside each root become rows with a kind and a size, which feed the
 * total, the state line and plans A and B; the destinations and needed bytes feed the ladder and
 * plan C. Site-specific sentences come from kSettings. The tests work on real temporary trees, and
 * two of them also steer the environment, one through a PATH passed as an argument and one through
 * the process's own HOME.
 */
#include "zorvin/scan/sitrep.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/tree.hpp"

namespace zorvin::sitrep {
namespace {

namespace fs = std::filesystem;
using zorvin::testing::make_dir;
using zorvin::testing::make_file;
using zorvin::testing::make_sized_file;
using zorvin::testing::TempDir;
using zorvin::testing::write_file;

constexpr std::uint64_t kGiB = 1ull << 30;

// Each sentence is a recognisable marker, so the full JSON check shows where it ends up. The
// fragment is in lower case on purpose for the plan C test, whose folder is named "Vault".
const site::SiteSettings kSettings{
    .ladder = {.protected_fragments = {"/vault"}},
    .sitrep = {.risk_backup = "Risk-sentence.",
               .unproven_backup_restore = "Unproven-restore.",
               .plan_c_purpose = "C-purpose.",
               .plan_r_backup_restore = "R-sentence.",
               .plan_p_purpose = "P-purpose."},
};

// For tests about roots only: with no destinations and one needed byte, the ladder has nothing to
// try and plan C stays out of the way.
SitrepReport sitrep_of(const std::vector<fs::path>& roots) {
    return build_sitrep(roots, {}, 1, kSettings);
}

// Pins the complete JSON, including field order, for empty input. A needed size of 0 appears as 1
// in the ladder, and an empty destination list gives dest_unreachable with no steps. Plan A has
// confidence 0.4 here, against 0.7 in the test that finds 40 GiB of cargo output. All six plans
// are listed even when each expects 0.0 GiB.
TEST(Sitrep, NoRootsGivesTheWholeDocumentWithAllSixPlans) {
    const SitrepReport report = build_sitrep({}, {}, 0, kSettings);
    const auto json = record::to_json(report);
    ASSERT_TRUE(json) << json.error().message();
    // The adjacent raw strings join into one line, so where a sentence is split, the space before
    // the closing delimiter is part of the expected text.
    EXPECT_EQ(
        *json,
        R"j({"schema_version":"vnx/zorvin-agent-disk-sitrep/v1",)j"
        R"j("honesty":"Recovery is the default path, not a universal guarantee.",)j"
        R"j("clone_caveat":"Sitrep directory walk is logical size, not unique APFS extents. )j"
        R"j(Duplicate recoverable math is clone-aware.",)j"
        R"j("state":"0 classified roots, 0 allocated (logical walk)",)j"
        R"j("risk":"Agent worktrees still occupy boot disk. New ollama pull / git worktree )j"
        R"j(add are admit-blocked under 250 GiB free. Risk-sentence.",)j"
        R"j("unproven":["Unproven-restore.","du/walk bytes are not unique APFS clone bytes.",)j"
        R"j("Every irreplaceable dataset does not yet have two independently recoverable )j"
        R"j(copies."],)j"
        R"j("classes":[],"total_allocated_bytes":0,)j"
        R"j("ladder":{"needed_bytes":1,"outcome":"dest_unreachable","steps":[]},)j"
        R"j("plans":[)j"
        R"j({"id":"A","purpose":"Safest: regenerable cargo/cache only. No worktree rm.",)j"
        R"j("expected_gib":0.0,"confidence":0.4,"reversible":true,"operator_gate":true,)j"
        R"j("trigger":"Default first."},)j"
        R"j({"id":"B","purpose":"Primary: A plus leftover model dups / one verified orphan. )j"
        R"j(Not mass worktree delete.","expected_gib":0.0,"confidence":0.45,)j"
        R"j("reversible":false,"operator_gate":true,)j"
        R"j("trigger":"A yields less unique bytes than expected."},)j"
        R"j({"id":"C","purpose":"C-purpose.","expected_gib":0.0,"confidence":0.5,)j"
        R"j("reversible":true,"operator_gate":true,)j"
        R"j("trigger":"Local reclaim insufficient; dest probe Selected."},)j"
        R"j({"id":"D","purpose":"Emergency: block new bulk (admit halt). Do not lower )j"
        R"j(250/75 floors.","expected_gib":0.0,"confidence":0.9,"reversible":true,)j"
        R"j("operator_gate":false,)j"
        R"j("trigger":"Ladder DestFull/DestUnreachable or boot below block_new_bulk."},)j"
        R"j({"id":"R","purpose":"Recovery: Zorvin quarantine/rollback receipts. R-sentence.",)j"
        R"j("expected_gib":0.0,"confidence":0.3,"reversible":true,"operator_gate":true,)j"
        R"j("trigger":"Prior action fails."},)j"
        R"j({"id":"P","purpose":"P-purpose.","expected_gib":0.0,"confidence":1.0,)j"
        R"j("reversible":true,"operator_gate":false,)j"
        R"j("trigger":"After stabilization. Documentation only — no FSEvents."}]})j");
}

TEST(Sitrep, ClassifiesTheEntriesOfEachRoot) {
    TempDir tmp;
    const fs::path worktrees = tmp / "worktrees";
    // A .git that is a file marks a linked worktree, while a .git folder, as in "clone" below,
    // marks a nested repository. An entry with neither is an orphan. The file's own 10 bytes count
    // towards the size, hence 5 + 10 for "linked".
    make_file(worktrees / "linked/.git", "gitdir: x\n");
    make_file(worktrees / "linked/src/a.rs", "12345");
    make_dir(worktrees / "clone/.git");
    make_file(worktrees / "clone/b", "123");
    make_file(worktrees / "leftover/c", "1");
    // A plain file directly under a worktree root also gets a row, as an orphan of its own size.
    make_file(worktrees / "loose.txt", "1234567");
    const fs::path cargo = tmp / ".cargo-target";
    make_file(cargo / "debug/deps/x", "12");
    const fs::path ollama = tmp / ".ollama/models";
    make_file(ollama / "blobs/sha256-1", "1234");

    // The missing root and the root that is a regular file add no rows and do not make the report
    // fail.
    SitrepReport report =
        sitrep_of({worktrees, tmp / "missing", make_file(tmp / "file"), cargo, ollama});
    // Row paths name the entry under the root, such as "debug" or "blobs", and not the root
    // itself; the size covers everything below that entry.
    std::vector<SitrepClassRow> expected = {
        {(ollama / "blobs").string(), "ollama_models", 4},
        {(cargo / "debug").string(), "cargo_target", 2},
        {(worktrees / "clone").string(), "nested_repo", 3},
        {(worktrees / "leftover").string(), "orphan", 1},
        {(worktrees / "linked").string(), "git_worktree", 5 + 10},
        {(worktrees / "loose.txt").string(), "orphan", 7},
    };
    // Entries come in listing order; compare them as sets.
    const auto by_path = [](const auto& a, const auto& b) { return a.path < b.path; };
    std::sort(report.classes.begin(), report.classes.end(), by_path);
    std::sort(expected.begin(), expected.end(), by_path);
    EXPECT_EQ(report.classes, expected);
    // The sum of the six rows: 4 + 2 + 3 + 1 + 15 + 7 = 32.
    EXPECT_EQ(report.total_allocated_bytes, 32u);
    EXPECT_EQ(report.state, "6 classified roots, 32 allocated (logical walk)");
}

TEST(Sitrep, PlansAAndBFromCargoAndWorktreeBytes) {
    TempDir tmp;
    make_sized_file(tmp / ".cargo-target/debug/big", 40 * kGiB);
    make_sized_file(tmp / "worktrees/a/.git", 0);  // a linked worktree
    make_sized_file(tmp / "worktrees/a/blob", 6 * kGiB);
    make_sized_file(tmp / "worktrees/orphan/blob", 2 * kGiB);
    make_dir(tmp / "worktrees/repo/.git");
    make_sized_file(tmp / "worktrees/repo/blob", 100 * kGiB);  // nested repos count for neither

    const SitrepReport report = sitrep_of({tmp / ".cargo-target", tmp / "worktrees"});
    // Asserted before the plans are indexed, since a shorter list would make plans[1] read out of
    // bounds.
    ASSERT_EQ(report.plans.size(), 6u);
    EXPECT_EQ(report.plans[0].id, "A");
    // Plan A expects exactly the 40 GiB under the cargo root; nothing from the worktree root is
    // added.
    EXPECT_EQ(report.plans[0].expected_gib, 40.0);
    EXPECT_EQ(report.plans[0].confidence, 0.7);
    EXPECT_EQ(report.plans[1].id, "B");
    // Plan B is plan A's 40 GiB plus 2 GiB. Adding the linked worktree and the orphan in full
    // would give 48, and adding the nested repository too would give 148.
    EXPECT_EQ(report.plans[1].expected_gib, 42.0);
}

TEST(Sitrep, PlanCShowsTheNeededBytesAsGivenAndTheLadderGetsAtLeastOne) {
    TempDir tmp;
    // Stands in for the system df so that free space is known. The script prints a header and one
    // row whose available column is 8, which the report shows as 8 * 1024 = 8192 bytes. The
    // doubled backslashes leave \n for the shell's printf to expand, and %% prints a single
    // percent sign.
    make_file(tmp / "bin/df", "#!/bin/sh\nprintf 'h\\n/dev/x 100 0 8 0%% /\\n'\n");
    ::chmod((tmp / "bin/df").c_str(), 0755);
    // The first destination lies in "Vault" and is skipped as "sacred" by the "/vault" fragment,
    // so matching ignores case. The second is an ordinary folder that can be selected.
    const std::vector<dest_ladder::DestCandidate> destinations = {
        {.dest_id = "dest-0", .dest_label = "v", .dest_path = make_dir(tmp / "Vault").string()},
        {.dest_id = "dest-1", .dest_label = "d", .dest_path = make_dir(tmp / "spare").string()},
    };
    // The temporary bin folder comes first, so a lookup of df finds the script before the system's
    // own.
    const dest_ladder::ChildEnvironment env = {{"PATH", (tmp / "bin").string() + ":/usr/bin:/bin"}};

    // Zero needed bytes are raised to 1 for the ladder only; plan C still reports the 0 it was
    // given.
    const SitrepReport zero = build_sitrep({}, destinations, 0, kSettings, env);
    EXPECT_EQ(zero.ladder.needed_bytes, 1u);
    EXPECT_EQ(zero.plans[2].expected_gib, 0.0);
    const auto ladder = record::to_json(zero.ladder);
    ASSERT_TRUE(ladder);
    // The skipped step keeps its place in the list with a null size, and the selected one carries
    // the measured size. Temporary paths are pasted in unescaped, so they must hold no character
    // that JSON would escape.
    EXPECT_EQ(*ladder, R"({"needed_bytes":1,"outcome":{"selected":{"id":"dest-1",)"
                       R"("available_bytes":8192}},"steps":[{"id":"dest-0","path":")" +
                           (tmp / "Vault").string() +
                           R"(","skipped":"sacred","available_bytes":null},)"
                           R"({"id":"dest-1","path":")" +
                           (tmp / "spare").string() +
                           R"(","skipped":null,"available_bytes":8192}]})");

    // 3 GiB is far more than the 8192 bytes on offer, so the only usable destination is too small
    // and the outcome becomes dest_full. That outcome is a bare string, whereas a selected one is
    // an object.
    const SitrepReport big = build_sitrep({}, destinations, 3 * kGiB, kSettings, env);
    EXPECT_EQ(big.plans[2].expected_gib, 3.0);
    EXPECT_EQ(record::to_json(big.ladder.outcome).value(), R"("dest_full")");
}

TEST(Sitrep, SizeWalkStopsAfterFiftyThousandListings) {
    // Fifty thousand folders are slow to make and remove on a disk; memory
    // is quick where the system has it.
    TempDir tmp(fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
    const fs::path entry = make_dir(tmp / "root/wide");
    // The entry itself is the first listing, so 49,999 of these 50,000
    // folders are listed and the last one taken off the stack is not.
    for (int i = 0; i < 50'000; ++i) {
        // Every folder holds a single one-byte file, so the byte total counts the folders that
        // were listed: 50,000 listings less one for the entry itself gives 49,999.
        const fs::path dir = entry / std::to_string(i);
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        write_file(dir / "f", "x");
    }
    const SitrepReport report = sitrep_of({tmp / "root"});
    // One row is expected, since "wide" is the root's only entry; the folders inside it add to its
    // size and get no rows of their own.
    ASSERT_EQ(report.classes.size(), 1u);
    EXPECT_EQ(report.classes[0].allocated_bytes, 49'999u);
}

TEST(DefaultAgentRoots, KeepsTheExistingFoldersUnderHome) {
    TempDir tmp;
    make_dir(tmp / "ai/.worktrees");
    make_dir(tmp / ".cargo-target");
    // The name is one that is looked for, but it is a regular file here and must be left out.
    make_file(tmp / ".ollama/models", "not a folder");
    const char* saved = std::getenv("HOME");
    // The value is copied because a later setenv may invalidate the pointer from getenv. After
    // that, the pointer is only tested for null, to tell an unset HOME from an empty one.
    const std::string old = saved ? saved : "";
    ::setenv("HOME", tmp.path().c_str(), 1);
    const std::vector<fs::path> roots = default_agent_roots();
    // HOME belongs to the whole process, so it is put back, or unset if it was unset, before the
    // result is checked and before other tests run.
    saved ? ::setenv("HOME", old.c_str(), 1) : ::unsetenv("HOME");
    EXPECT_EQ(roots, (std::vector<fs::path>{tmp / "ai/.worktrees", tmp / ".cargo-target"}));
}

}  // namespace
}  // namespace zorvin::sitrep
