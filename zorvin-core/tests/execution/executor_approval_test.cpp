// The approval check, the pre-flight checks and the simulation, against real
// files in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/executor_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/execution/executor.hpp"

namespace zorvin::executor {
namespace {

namespace fs = std::filesystem;
using plan::ActionType;
using zorvin::testing::approval_for;
using zorvin::testing::planned;
using zorvin::testing::sealed_plan;
using zorvin::testing::TempDir;
using zorvin::testing::write_file;

// Flattens the result of ApprovedActionPlan::make into one string, so a table row can state
// success ("ok") or the refusal text in the same field.
std::string outcome(const plan::ActionPlan& p, const ExecutionApproval& a) {
    auto made = ApprovedActionPlan::make(p, a);
    return made ? "ok" : made.error().message();
}

// The rows start from a plan and an approval that pass, and each applies its own change to copies
// of both. A refusal can then be traced to that change alone.
TEST(Approval, EveryCheckAndItsMessage) {
    auto actions = std::vector{planned(ActionType::Quarantine, "q1", "/src/a", "/q/src/a"),
                               planned(ActionType::Quarantine, "q2", "/src/b", "/q/src/b")};
    // Only q1 still needs approval, which the approved_action_ids rows below rely on. The flag is
    // cleared before sealing because the checksum is taken from the plan's content.
    actions[1].requires_approval = false;
    const auto p = sealed_plan(actions);
    const ExecutionApproval good = approval_for(p);
    // The expected phrase is spelled out here instead of being taken from the code under test. It
    // ends with the first 16 characters of the plan checksum, which ties it to this one plan.
    const std::string ack =
        "I understand this moves files to quarantine [plan:" + p.checksum.substr(0, 16) + "]";
    // Stops the test if the fixture's approval carries another phrase, since several rows below
    // are built by altering ack.
    ASSERT_EQ(good.acknowledgement, ack);

    struct Row {
        const char* name;
        // Receives both copies because a row may have to change the plan and the approval together
        // to reach the check it is after.
        std::function<void(plan::ActionPlan&, ExecutionApproval&)> change;
        // Compared as a prefix of the outcome, so a row may leave out a tail it cannot know. It
        // must not be empty, because an empty prefix matches any outcome.
        std::string expected;
    };
    const Row rows[] = {
        {"valid", [](auto&, auto&) {}, "ok"},
        {"upper-case checksum",
         [](plan::ActionPlan& q, ExecutionApproval& a) {
             // The plan's content stays the same and only the letter case of its checksum changes.
             // The refusal shows that the recomputed lower-case value is compared exactly, not
             // case-insensitively.
             for (char& c : q.checksum)
                 c = static_cast<char>(std::toupper(c));
             // Keeps the approval in step with the altered plan, so the mismatch reported is
             // between the plan and its own content and not between approval and plan.
             a.plan_checksum = q.checksum;
         },
         "checksum mismatch: expected " +
             [&] {
                 // Builds the upper-case text in place. In the message "expected" is the value the
                 // plan carries and "got" is the one computed from its content.
                 std::string u = p.checksum;
                 for (char& c : u)
                     c = static_cast<char>(std::toupper(c));
                 return u;
             }() +
             ", got " + p.checksum},
        {"changed rationale", [](plan::ActionPlan& q, auto&) { q.actions[0].rationale += "!"; },
         "checksum mismatch: expected " + p.checksum + ", got "},
        {"schema", [](auto&, ExecutionApproval& a) { a.schema_version = "1.0"; },
         "approval invalid: schema_version must be 1.0.0"},
        {"blank id", [](auto&, ExecutionApproval& a) { a.approval_id = " \t\u00a0"; },
         "approval invalid: approval_id is required"},
        {"both blank, first reported",
         [](auto&, ExecutionApproval& a) {
             // With two faults present, only the message for approval_id comes back, so this row
             // pins the order of the two checks and the stop at the first failure.
             a.approval_id = " ";
             a.approved_by = "";
         },
         "approval invalid: approval_id is required"},
        {"blank approver", [](auto&, ExecutionApproval& a) { a.approved_by = "  "; },
         "approval invalid: approved_by is required"},
        {"plan id", [](auto&, ExecutionApproval& a) { a.plan_id = "other"; },
         "approval invalid: plan_id mismatch: approval=other plan=" + p.plan_id},
        {"plan checksum", [](auto&, ExecutionApproval& a) { a.plan_checksum = "abc"; },
         "approval invalid: plan_checksum mismatch: approval=abc plan=" + p.checksum},
        {"approved at created", [&](auto&, ExecutionApproval& a) { a.approved_at = p.created_at; },
         "ok"},
        {"approved a nanosecond early",
         [&](auto&, ExecutionApproval& a) {
             // One second less with the largest nanosecond part. For a created_at of {100, 0} this
             // gives {99, 999999999}, exactly one nanosecond before, so both fields have to take
             // part in the comparison. The row above shows that an equal time is accepted.
             a.approved_at = {p.created_at.seconds - 1, 999'999'999};
         },
         "approval invalid: approved_at cannot precede plan created_at"},
        {"trailing space", [&](auto&, ExecutionApproval& a) { a.acknowledgement = ack + " "; },
         "approval invalid: acknowledgement is not the plan-bound value for this plan"},
        {"15 characters",
         [&](auto&, ExecutionApproval& a) {
             // The 15 characters do match the start of the checksum, but a shorter binding is
             // still refused: the phrase has to be equal as a whole.
             a.acknowledgement =
                 "I understand this moves files to quarantine [plan:" + p.checksum.substr(0, 15) +
                 "]";
         },
         "approval invalid: acknowledgement is not the plan-bound value for this plan"},
        {"17 characters",
         [&](auto&, ExecutionApproval& a) {
             // One character more of the true checksum is refused as well, so a longer and more
             // specific binding does not count as a match.
             a.acknowledgement =
                 "I understand this moves files to quarantine [plan:" + p.checksum.substr(0, 17) +
                 "]";
         },
         "approval invalid: acknowledgement is not the plan-bound value for this plan"},
        {"repeated id in any order",
         [](auto&, ExecutionApproval& a) {
             // The ids are compared as a set: {"q1", "q1"} reduces to {"q1"}, which is exactly
             // what the plan requires.
             a.approved_action_ids = {"q1", "q1"};
         },
         "ok"},
        {"id of an action without approval",
         [](auto&, ExecutionApproval& a) {
             // q2 exists in the plan but has requires_approval off, so naming it makes the set
             // larger than the required one. Extra ids are refused just like missing ones.
             a.approved_action_ids = {"q2", "q1"};
         },
         "approval invalid: approved_action_ids must exactly match approval-required actions"},
        {"missing id", [](auto&, ExecutionApproval& a) { a.approved_action_ids.clear(); },
         "approval invalid: approved_action_ids must exactly match approval-required actions"},
        {"signature ignored", [](auto&, ExecutionApproval& a) { a.signature = "anything"; }, "ok"},
    };
    // The copies are made afresh for each row, so that a change made by one row cannot leak into
    // the next.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto q = p;
        auto a = good;
        row.change(q, a);
        const std::string got = outcome(q, a);
        // Cuts the outcome to the length of the expected text before comparing. The changed
        // rationale row needs this, since its expectation ends at "got " and the new checksum
        // follows. The full text is printed on failure.
        EXPECT_EQ(got.substr(0, row.expected.size()), row.expected) << got;
    }
}

// The acknowledgement depends on the kind of plan. A plan whose actions all share one of three
// kinds gets its own phrase, while a mixed, copy or empty plan gets an error instead.
TEST(Approval, PlanKindsBindTheirPhrase) {
    struct Row {
        const char* name;
        std::vector<ActionType> types;
        // Holds the phrase without its "[plan:...]" ending, because the checksum is known only
        // once the row's plan has been sealed.
        std::string phrase;  // "" when refused
    };
    const Row rows[] = {
        {"quarantine", {ActionType::Quarantine}, "I understand this moves files to quarantine"},
        {"move",
         {ActionType::Move, ActionType::Move},
         "I understand this applies a structure plan by moving files"},
        {"hardlink",
         {ActionType::Hardlink},
         "I understand this replaces duplicate files with hardlinks to the canonical copy"},
        {"mixed", {ActionType::Move, ActionType::Quarantine}, ""},
        {"copy", {ActionType::Copy}, ""},
        {"empty", {}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<plan::PlannedAction> actions;
        for (std::size_t i = 0; i < row.types.size(); ++i) {
            // The index keeps ids, sources and targets distinct: the second action becomes a1,
            // from /s1 to /t/1. The rows then differ only in the kinds of action they hold.
            actions.push_back(planned(row.types[i], "a" + std::to_string(i),
                                      "/s" + std::to_string(i),
                                      fs::path("/t") / std::to_string(i)));
        }
        const auto p = sealed_plan(actions);
        auto ack = required_acknowledgement_for_plan(p);
        if (row.phrase.empty()) {
            // Has to be an ASSERT, because the next statement reads the error, which is there only
            // when the call was refused.
            ASSERT_FALSE(ack);
            EXPECT_EQ(
                ack.error().message(),
                "approval invalid: plan must be pure Quarantine, pure Move (structure-apply), "
                "or pure Hardlink; mixed plans are rejected");
            // The same message from the whole check, after the earlier steps passed.
            EXPECT_EQ(outcome(p, approval_for(p)), ack.error().message());
        } else {
            ASSERT_TRUE(ack);
            EXPECT_EQ(*ack, row.phrase + " [plan:" + p.checksum.substr(0, 16) + "]");
        }
    }
    // A pure Move plan passes the check on the kind of plan, so the refusals below can come only
    // from the checksum's length or form.
    auto p = sealed_plan({planned(ActionType::Move, "m", "/a", "/b")});
    // The first value has 15 bytes, one too few. The second has 17, but byte 16 is the first half
    // of a two-byte character, so a cut after 16 bytes would split it. Both are refused with the
    // same message.
    for (std::string checksum :
         {std::string("0123456789abcde"), std::string("0123456789abcde\xc3\xa9")}) {
        // Replaced after sealing, which is fine here because required_acknowledgement_for_plan is
        // called directly and answers about the text it finds, not about whether it fits the
        // content.
        p.checksum = checksum;
        auto ack = required_acknowledgement_for_plan(p);
        ASSERT_FALSE(ack);
        EXPECT_EQ(ack.error().message(),
                  "approval invalid: plan checksum too short/malformed to bind acknowledgement");
    }
}

// Normalising works on the text alone, as none of these paths is created on disk. Dots and doubled
// slashes are dropped, and ".." removes the name before it.
TEST(LexicalNormalize, Table) {
    struct Row {
        const char* in;
        // An empty path and no path are different answers. "a/.." adds one name and removes it,
        // giving "", while "a/b/../../.." removes three names after adding two and gives nullopt.
        // "/.." is refused too, instead of staying at the root.
        std::optional<std::string> out;
    };
    const Row rows[] = {{"/a/./b/../c", "/a/c"},
                        {"a/..", ""},
                        {"../a", std::nullopt},
                        {"/..", std::nullopt},
                        {"/a//b/", "/a/b"},
                        {"a/b/../../..", std::nullopt},
                        {"", ""},
                        {"./x", "x"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        auto got = lexical_normalize(row.in);
        // Checks both directions at once and stops on a difference, so that row.out is sure to
        // hold a value when it is read below.
        ASSERT_EQ(got.has_value(), row.out.has_value());
        if (got) {
            EXPECT_EQ(got->string(), *row.out);
        }
    }
    // The length 6 is given explicitly because a string built from the bare literal would end at
    // the NUL byte and become "/a/b", an ordinary path that is accepted.
    EXPECT_FALSE(lexical_normalize(fs::path(std::string("/a/b\0c", 6))));
}

// Each row seals a plan with one action and its own root, then compares the refusal word for word.
// Both source and target have to lie under that root, whatever the kind of action.
TEST(DestinationCheck, HoldsSourcesAndTargetsOfEveryKindToTheRoot) {
    TempDir dir;
    const fs::path root = dir / "Library";
    fs::create_directories(root / "x");
    // The name begins with the whole text of the root's name. A plain comparison of string
    // prefixes would take Library2/x to be inside Library, so the check has to compare whole path
    // components.
    fs::create_directories(dir / "Library2");
    // Used as a root while source and target are given through the real folder. The row is
    // accepted, so the root cannot be compared by its spelling alone.
    fs::create_directory_symlink(root, dir / "link");
    // This file is not created. The accepted rows therefore show that the check asks where a
    // source lies, not whether it exists.
    const fs::path inside = root / "src";
    struct Row {
        const char* name;
        ActionType type;
        fs::path volume_root;
        fs::path source;
        fs::path target;
        std::optional<std::string> refused;  // the message; none when accepted
    };
    // The target appears in the message as it was written, with ".." kept, and the root is the one
    // the row passes in, which hides the outer variable of the same name.
    const auto destination = [](const fs::path& target, const fs::path& root) {
        return "plan refused: destination " + target.string() +
               " is not lexically under destination root " + root.string();
    };
    // With "/" as root, any absolute path lies beneath it, so the first row is refused for its
    // ".." alone. In the last two rows neither path can lie under the root, and the source is the
    // one reported, so it is checked before the target.
    const Row rows[] = {
        {"quarantine with ..", ActionType::Quarantine, "/", inside, "/q/a/../b",
         destination("/q/a/../b", "/")},
        {"relative quarantine target", ActionType::Quarantine, "/", inside, "file.txt",
         destination("file.txt", "/")},
        {"quarantine under the root", ActionType::Quarantine, root, inside, root / "q/src",
         std::nullopt},
        {"quarantine out of the root", ActionType::Quarantine, root, inside, dir / "q/src",
         destination(dir / "q/src", root)},
        {"hardlink out of the root", ActionType::Hardlink, root, inside, dir / "Library2/x",
         destination(dir / "Library2/x", root)},
        {"source out of the root", ActionType::Quarantine, root, dir / "Library2/x", root / "q/x",
         "plan refused: source " + (dir / "Library2/x").string() +
             " is not under the plan's root " + root.string()},
        {"relative source", ActionType::Move, root, "x/f", root / "q/x",
         "plan refused: source x/f is not under the plan's root " + root.string()},
        {"move under root, folder not there yet", ActionType::Move, root, inside, root / "x/y/z",
         std::nullopt},
        {"move beside root with a longer name", ActionType::Move, root, inside, dir / "Library2/x",
         destination(dir / "Library2/x", root)},
        {"root reached through a link", ActionType::Move, dir / "link", inside, root / "x/f",
         std::nullopt},
        {"relative move target", ActionType::Move, root, inside, "nowhere/file.txt",
         destination("nowhere/file.txt", root)},
        {"empty root holds nothing", ActionType::Move, "", inside, root / "f",
         "plan refused: source " + inside.string() + " is not under the plan's root "},
        {"relative root holds nothing", ActionType::Move, "Library", inside, root / "f",
         "plan refused: source " + inside.string() + " is not under the plan's root Library"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto p =
            sealed_plan({planned(row.type, "a", row.source, row.target)}, row.volume_root);
        auto checked = check_destinations(p);
        if (!row.refused) {
            EXPECT_TRUE(checked) << checked.error().message();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().message(), *row.refused);
        }
    }
}

// The simulation gathers issues instead of stopping at the first. Each row compares the full list,
// in order, so an unexpected extra issue fails the test as surely as a missing one.
TEST(Simulation, FindsEveryIssueOfEveryAction) {
    TempDir dir;
    write_file(dir / "a", "aaaa");
    write_file(dir / "b", "bb");
    write_file(dir / "taken", "x");
    // The link exists but what it points to does not. A test that follows links would call this
    // target free, so the simulation has to look at the link itself.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // The folders y and z below it are not created, so the search for a parent climbs to ro as the
    // nearest one that exists, and ro is the path reported.
    fs::create_directories(dir / "ro");
    ::chmod((dir / "ro").c_str(), 0555);
    // The counterpart of ro: the same missing folders below, but a writable ancestor, so no issue
    // is raised. Setting the mode explicitly keeps the case independent of the process umask.
    fs::create_directories(dir / "rw");
    ::chmod((dir / "rw").c_str(), 0755);
    // Gives two separate ways to be sacred. x.sacred matches only the pattern and keep.db only the
    // database extension, so the row that uses both tests each rule.
    policy::SacredPathConfig sacred;
    sacred.patterns = {"**/*.sacred"};
    sacred.database_extensions = {"db"};
    // The file has to exist, or the row would report a missing source besides the sacred path.
    write_file(dir / "keep.db", "db");

    // Its source exists and its target is free, so the unsupported operation is the only issue
    // left to find.
    auto copy = planned(ActionType::Copy, "c", dir / "a", dir / "out/c");
    auto incompatible = planned(ActionType::Move, "i", dir / "a", dir / "out/i");
    // Move is supported in itself, as the clean row shows. This flag alone makes it an
    // UnsupportedOperation.
    incompatible.filesystem_compatible = false;
    struct Row {
        const char* name;
        plan::PlannedAction action;
        std::string issues;  // debug forms, ", "-separated
    };
    // Adds quotes but no escapes, so it agrees with the debug form only for paths without
    // characters that need escaping.
    const auto q = [&](const fs::path& p) { return "\"" + p.string() + "\""; };
    // A hardlink turns the rule for targets round: it replaces a file, so an existing target is
    // fine and an absent one is reported as SourceMissing with the target's path. The relative
    // target "file.txt" has an empty parent, so there is no folder to climb from and the reported
    // path is "".
    const Row rows[] = {
        {"clean move", planned(ActionType::Move, "m", dir / "a", dir / "out/a"), ""},
        {"missing source and collision, source first",
         planned(ActionType::Move, "m", dir / "gone", dir / "taken"),
         "SourceMissing { action_id: \"m\", path: " + q(dir / "gone") +
             " }, PathCollision { action_id: \"m\", path: " + q(dir / "taken") + " }"},
        {"dangling link occupies the target",
         planned(ActionType::Quarantine, "d", dir / "a", dir / "dangling"),
         "PathCollision { action_id: \"d\", path: " + q(dir / "dangling") + " }"},
        {"no target", planned(ActionType::Quarantine, "n", dir / "a", std::nullopt),
         "MissingTarget { action_id: \"n\" }"},
        {"copy unsupported, still examined", copy,
         "UnsupportedOperation { action_id: \"c\", operation: Copy, filesystem: \"native\" }"},
        {"not filesystem compatible", incompatible,
         "UnsupportedOperation { action_id: \"i\", operation: Move, filesystem: \"native\" }"},
        {"sacred source and target",
         planned(ActionType::Move, "s", dir / "keep.db", dir / "x.sacred"),
         "SacredPathViolation { action_id: \"s\", path: " + q(dir / "keep.db") +
             " }, SacredPathViolation { action_id: \"s\", path: " + q(dir / "x.sacred") + " }"},
        {"read-only ancestor", planned(ActionType::Move, "r", dir / "a", dir / "ro/y/z/file"),
         "ParentNotWritable { action_id: \"r\", path: " + q(dir / "ro") + " }"},
        {"writable ancestor", planned(ActionType::Move, "w", dir / "a", dir / "rw/y/z/file"), ""},
        {"relative target has no ancestor",
         planned(ActionType::Quarantine, "rel", dir / "a", "file.txt"),
         "MissingParent { action_id: \"rel\", path: \"\" }"},
        {"hardlink with missing target",
         planned(ActionType::Hardlink, "h", dir / "a", dir / "none"),
         "SourceMissing { action_id: \"h\", path: " + q(dir / "none") + " }"},
        {"hardlink onto an existing file", planned(ActionType::Hardlink, "h", dir / "a", dir / "b"),
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto p = sealed_plan({row.action});
        const auto result = simulate_plan(p, sacred);
        std::string issues;
        for (const auto& i : result.issues) {
            issues += (issues.empty() ? "" : ", ") + debug_form(i);
        }
        EXPECT_EQ(issues, row.issues);
        // Ties the flag to the list: it is true exactly when no issue was found.
        EXPECT_EQ(result.would_succeed, row.issues.empty());
    }
}

// The four targets differ at most in letter case, so they would fall on one file where names
// ignore case. The second half pins how a result is written inside an error message.
TEST(Simulation, CaseConflictsAndTheDebugFormOfTheResult) {
    TempDir dir;
    write_file(dir / "s", "s");
    const auto p = sealed_plan({planned(ActionType::Move, "1", dir / "s", "/a/Photo.JPG"),
                                planned(ActionType::Move, "2", dir / "s", "/a/photo.jpg"),
                                planned(ActionType::Move, "3", dir / "s", "/a/PHOTO.jpg"),
                                planned(ActionType::Move, "4", dir / "s", "/a/PHOTO.jpg")});
    auto result = simulate_plan(p, {});
    std::vector<std::string> conflicts;
    for (const auto& i : result.issues) {
        // Other kinds of issue may turn up, depending on whether /a exists and can be written on
        // the machine, so only the case conflicts are collected.
        if (auto c = std::get_if<issue::CaseConflict>(&i)) {
            conflicts.push_back(c->path_a + "|" + c->path_b);
        }
    }
    // Each spelling is paired with the one just before it, not with the first: the second pair
    // starts at photo.jpg. Actions 3 and 4 are spelled alike, so they add no case conflict.
    EXPECT_EQ(conflicts,
              (std::vector<std::string>{"/a/Photo.JPG|/a/photo.jpg", "/a/photo.jpg|/a/PHOTO.jpg"}));

    // Built by hand to hold a quote, a tab, a newline and a byte that is not valid UTF-8. The
    // expected text shows them as \", \t, \n and \xFF, the last with upper-case digits.
    SimulationResult shown{
        "p\"1",
        {issue::InsufficientSpace{10, 3}, issue::MissingParent{"x", fs::path("/t\tab\n\xff")}},
        false};
    EXPECT_EQ(
        ExecutionError::simulation_failed(shown).message(),
        "simulation failed: SimulationResult { plan_id: \"p\\\"1\", issues: [InsufficientSpace "
        "{ needed_bytes: 10, available_bytes: 3 }, MissingParent { action_id: \"x\", path: "
        "\"/t\\tab\\n\\xFF\" }], would_succeed: false }");
}

// The sizes are chosen to add up to a round number: 1000 + 24 + 0 = 1024. The limit can then be
// tested one byte short and exactly met.
TEST(FreeSpace, ComparesThePlanBytesWithTheTargetFileSystem) {
    TempDir dir;
    write_file(dir / "a", std::string(1000, 'a'));
    write_file(dir / "b", std::string(24, 'b'));
    // None of the target folders exists yet, so the space has to be found without them. The third
    // source is missing and adds nothing to the sum instead of making the estimate fail.
    const auto p = sealed_plan({planned(ActionType::Quarantine, "a", dir / "a", dir / "q/a"),
                                planned(ActionType::Quarantine, "b", dir / "b", dir / "q/deep/b"),
                                planned(ActionType::Quarantine, "c", dir / "gone", dir / "q/c")});
    EXPECT_EQ(estimate_plan_bytes(p.actions), 1024u);
    EXPECT_EQ(estimate_plan_bytes({}), 0u);
    // The source has 1000 bytes, yet the estimate is 0, because a hardlink adds a name for
    // existing data and does not copy it.
    EXPECT_EQ(estimate_plan_bytes(
                  sealed_plan({planned(ActionType::Hardlink, "h", dir / "a", dir / "b")}).actions),
              0u);

    // Stands in for the file system's answer about free space, so that the result does not depend
    // on the disk the test runs on.
    zorvin::testing::FaultyOps ops;
    ops.free_space = 1023;
    auto short_space = check_free_space(p, ops);
    ASSERT_FALSE(short_space);
    EXPECT_EQ(short_space.error().message(),
              "disk full \u2014 needed 1024 bytes but only 1023 available");
    // The same shortage seen through the simulation: here it is one more issue in the list, where
    // check_free_space returns it as an error.
    const auto issues = simulate_plan(p, {}, ops).issues;
    ASSERT_EQ(issues.size(), 2u);  // the missing source, then the space
    EXPECT_EQ(debug_form(issues[1]),
              "InsufficientSpace { needed_bytes: 1024, available_bytes: 1023 }");
    // Exactly the needed amount is enough, so the comparison refuses only when fewer bytes are
    // free than needed.
    ops.free_space = 1024;
    EXPECT_TRUE(check_free_space(p, ops));
    EXPECT_TRUE(check_free_space(p));  // the real file system has a KiB to spare
}

// Pins the wording of errors built directly, with no file touched. A change to a message has to be
// made here too.
TEST(ExecutionError, Messages) {
    // The two counts have the same type and are easy to swap. The values 1 and 2 differ so that
    // the text shows failures come first and successes second.
    const std::pair<ExecutionError, std::string> rows[] = {
        {ExecutionError::sacred_path_violation("/p"), "sacred path violation: /p"},
        {ExecutionError::path_collision("/p"), "path collision at target: /p"},
        {ExecutionError::source_missing("/p"), "source file missing: /p"},
        {ExecutionError::io("x"), "io: x"},
        {ExecutionError::journal("x"), "journal: x"},
        {ExecutionError::completed_with_failures(1, 2),
         "execution completed with failed items: 1 failed, 2 succeeded"},
        {ExecutionError::receipt("x"), "receipt: x"},
    };
    for (const auto& [error, text] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error.message(), text);
    }
    // The two window_expired rows differ only in the nanosecond part. 345678000 is written as
    // .345678, without its trailing zeros, and 0 leaves out the fraction and its point altogether.
    const std::pair<RollbackError, std::string> rollback_rows[] = {
        {RollbackError::io("x"), "io: x"},
        {RollbackError::journal("x"), "journal: x"},
        {RollbackError::restore_collision("/s"), "restore collision at source: /s"},
        {RollbackError::hash_mismatch("/t", "aa", "bb"),
         "hash mismatch for /t: expected aa, got bb"},
        {RollbackError::window_expired("op", {1740821412, 345678000}),
         "rollback refused: op_id op quarantine target was purged at 2025-03-01 09:30:12.345678 "
         "UTC "
         "\u2014 rollback window expired"},
        {RollbackError::window_expired("op", {1740821412, 0}),
         "rollback refused: op_id op quarantine target was purged at 2025-03-01 09:30:12 UTC "
         "\u2014 rollback window expired"},
    };
    for (const auto& [error, text] : rollback_rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error.message(), text);
    }
}

}  // namespace
}  // namespace zorvin::executor
