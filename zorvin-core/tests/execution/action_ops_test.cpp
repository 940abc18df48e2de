// The two file operations of execution, one outcome per row, each with the
// fault that leads to it injected at a single step.
#include "zorvin/execution/action_ops.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "execution/executor/identity_removal.hpp"
#include "support/executor_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::executor {
namespace {

namespace fs = std::filesystem;
using zorvin::testing::Fault;
using zorvin::testing::FaultyOps;
using zorvin::testing::hash_of;
using zorvin::testing::read_file;
using zorvin::testing::Step;
using zorvin::testing::TempDir;
using zorvin::testing::write_file;

// Gives the first field of the text that describe builds. The switch has no default, so a compiler
// can warn when a new kind lacks a name; the empty string after it is reached only by a value
// outside the listed ones.
std::string kind_name(ActionOutcome::Kind kind) {
    switch (kind) {
        case ActionOutcome::Kind::Done:
            return "done";
        case ActionOutcome::Kind::ItemFailure:
            return "item";
        case ActionOutcome::Kind::RecordedAbort:
            return "recorded abort";
        case ActionOutcome::Kind::Abort:
            return "abort";
    }
    return "";
}

// "kind | failure kind or error message | text".
// The source opened as execution holds it from its check to its move.
fsops::OpenedFile held_file(const fs::path& path) {
    // Opening refuses links and anything but a regular file. The result is moved out, so the
    // caller owns the open file and keeps it across later changes to the path.
    auto file = fsops::open_regular_no_links(path);
    EXPECT_TRUE(file) << file.error().message();
    return std::move(*file);
}

// Flattens an outcome into one line, so that a row can pin its kind, its cause and its text with a
// single string. A plain success has neither cause nor text and reads "done |  | ".
std::string describe(const ActionOutcome& o) {
    std::string middle;
    if (o.kind == ActionOutcome::Kind::ItemFailure) {
        // The kind's number is used as an index into the table of names, so that table must list
        // its entries in the order of the enum's values.
        middle = std::string(
            record::DescribeEnum<FailedItemKind>::names[static_cast<int>(o.failure_kind)].second);
    } else if (o.error) {
        middle = o.error->message();
    }
    return kind_name(o.kind) + " | " + middle + " | " + o.text;
}

// A move whose copy's record is not looked at here.
const RecordCopy no_record = [](const MadeCopy&) -> std::expected<void, JournalError> {
    return {};
};
// Like the callback above, this one reports success without recording anything, so a row's outcome
// comes from its injected fault and not from the journal.
const RecordFolders no_folders =
    [](const std::vector<MadeFolder>&) -> std::expected<void, JournalError> { return {}; };

// `text` against `pattern`, in which "*" stands for any run of characters
// (a fresh private name).
bool matches(std::string_view text, std::string_view pattern) {
    // Only the first star is special; a second one would be compared as an ordinary character.
    // Without a star the texts must be equal.
    const std::size_t star = pattern.find('*');
    if (star == std::string_view::npos) {
        return text == pattern;
    }
    const std::string_view head = pattern.substr(0, star);
    const std::string_view tail = pattern.substr(star + 1);
    // The length test keeps head and tail from sharing characters. Against "ab*ba" the text "aba"
    // starts and ends correctly, but its 3 characters are fewer than the 4 required.
    return text.size() >= head.size() + tail.size() && text.starts_with(head) &&
           text.ends_with(tail);
}

// A private name beside a long name keeps as much of it as fits, cut
// between characters, so it stays UTF-8 and within NAME_MAX.
TEST(PrivateSibling, ALongNameIsCutBetweenCharacters) {
    // The names are 255, 1 + 127 * 2 = 255 and 2 + 63 * 4 = 254 bytes long, so adding a dot and a
    // suffix must push each past the limit unless it is cut. The short prefixes move the two-byte
    // and four-byte characters away from even positions, so a cut at a fixed byte count could
    // split one.
    for (const std::string& name : {std::string(255, 'L'),
                                    "a" +
                                        [] {
                                            std::string s;
                                            for (int i = 0; i < 127; ++i)
                                                s += "\xC3\xA9";
                                            return s;
                                        }(),
                                    "ab" +
                                        [] {
                                            std::string s;
                                            for (int i = 0; i < 63; ++i)
                                                s += "\xF0\x9F\x98\x80";
                                            return s;
                                        }()}) {
        const fs::path sibling = detail::private_sibling(fs::path("/q") / name, "qz-copy");
        const std::string made = sibling.filename().native();
        EXPECT_EQ(sibling.parent_path(), "/q");
        EXPECT_LE(made.size(), 255u);
        EXPECT_TRUE(text::is_valid_utf8(made)) << made;
        // At least 170 bytes of the original name must survive after the leading dot. The
        // comparison is by bytes, so it does not matter that position 170 can fall inside a
        // two-byte character.
        EXPECT_TRUE(made.starts_with("." + name.substr(0, 170))) << made;
        EXPECT_NE(made.find(".qz-copy-"), std::string::npos);
    }
}

// The class of outcome depends on where the move fails. A folder that cannot be made is a plain
// abort with no text. A refused permission fails only the item. A full disk, an occupied target or
// an unexpected rename error is a recorded abort, which carries both an error and a text. EXDEV is
// no failure: it switches to copying, and what goes wrong from there on fails the item as
// CrossFilesystemFallbackFailed.
TEST(MoveIntoPlace, EveryOutcomeAndItsText) {
    TempDir dir;
    fsops::PendingFolders later;
    const fs::path source = dir / "src/file.txt";
    const fs::path target = dir / "q/deep/er/file.txt";
    const std::string content = "content";
    const std::string h = zorvin::testing::hash_of_text(content);
    const std::string other_h = zorvin::testing::hash_of_text("altered");
    const std::string arrow = " \u2192 ";
    // The two flags state where the content must be afterwards. In each row exactly one of source
    // and target holds it, so a failed move neither loses the file nor leaves it in both places.
    struct Row {
        const char* name;
        std::vector<Fault> faults;
        std::string expected;
        bool source_stays;
        bool target_has_file;
    };
    // The two ContentHash rows differ only in the path text given to the fault: "src" hits the
    // reading of the source and "/q/" that of the copy. When the source cannot be removed, the
    // finished copy is taken away again, so the row expects no file at the target.
    const Row rows[] = {
        {"rename", {}, "done |  | ", false, true},
        {"folder cannot be made",
         {Fault(Step::CreateDirectories, 1, EROFS)},
         "abort | io: create dir " + target.parent_path().string() +
             ": Read-only file system (os error 30) | ",
         true,
         false},
        {"permission",
         {Fault(Step::Move, 1, EACCES)},
         "item | PermissionDenied | Permission denied (os error 13)",
         true,
         false},
        {"operation not permitted",
         {Fault(Step::Move, 1, EPERM)},
         "item | PermissionDenied | Operation not permitted (os error 1)",
         true,
         false},
        {"disk full",
         {Fault(Step::Move, 1, ENOSPC)},
         "recorded abort | disk full \u2014 needed 99 bytes but only 0 available | No space left "
         "on "
         "device (os error 28)",
         true,
         false},
        {"target appeared",
         {Fault(Step::Move, 1, EEXIST)},
         "recorded abort | path collision at target: " + target.string() +
             " | File exists (os error 17)",
         true,
         false},
        {"other rename error",
         {Fault(Step::Move, 1, EIO)},
         "recorded abort | io: move " + source.string() + arrow + target.string() +
             ": Input/output error (os error 5) | Input/output error (os error 5)",
         true,
         false},
        {"across devices", {Fault(Step::Move, 1, EXDEV)}, "done |  | ", false, true},
        {"copy fails",
         {Fault(Step::Move, 1, EXDEV), Fault(Step::Copy, 1, ENOSPC)},
         "item | CrossFilesystemFallbackFailed | No space left on device (os error 28)",
         true,
         false},
        {"source unreadable for the check",
         {Fault(Step::Move, 1, EXDEV), Fault(Step::ContentHash, 1, EIO, "", "src")},
         "item | CrossFilesystemFallbackFailed | IO error reading " + source.string() +
             ": Input/output error (os error 5)",
         true,
         false},
        {"copy unreadable for the check",
         {Fault(Step::Move, 1, EXDEV), Fault(Step::ContentHash, 1, EIO, "", "/q/")},
         "item | CrossFilesystemFallbackFailed | IO error reading " +
             (target.parent_path() / ("." + target.filename().string())).string() +
             ".qz-copy-*: Input/output error (os error 5)",
         true,
         false},
        {"source cannot be removed",
         {Fault(Step::Move, 1, EXDEV), Fault(Step::Remove, 1, EBUSY)},
         "item | CrossFilesystemFallbackFailed | Device or resource busy (os error 16)",
         true,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A successful row moves the source away and fills the quarantine, so both are rebuilt
        // before each row. The target's folders are left out on purpose, as making them is part of
        // what is tested.
        fs::remove_all(dir / "q");
        fs::create_directories(source.parent_path());
        write_file(source, content);
        FaultyOps ops;
        ops.faults = row.faults;
        // The source is opened before the call, as the operation takes the open file together with
        // its path. The callback's 99 is the size that the disk-full row expects in its message.
        const auto outcome = move_into_place(
            ops, held_file(source), source, target, h, [] { return 99u; }, no_record, no_folders,
            later);
        EXPECT_TRUE(matches(describe(outcome), row.expected)) << describe(outcome) << "\n"
                                                              << row.expected;
        EXPECT_EQ(fs::exists(source), row.source_stays);
        // Nothing but the target, if anything, is left in the quarantine.
        std::size_t left = 0;
        // The guard is needed because the iterator throws when the folder does not exist, as in
        // the row where it could not be made. Folders left behind are not counted, only regular
        // files.
        if (fs::exists(dir / "q"))
            for (const auto& entry : fs::recursive_directory_iterator(dir / "q"))
                left += entry.is_regular_file() ? 1 : 0;
        // A copy left under its private name would raise the count by one, which checking the
        // target alone would miss.
        EXPECT_EQ(left, row.target_has_file ? 1u : 0u);
        EXPECT_EQ(fs::exists(target), row.target_has_file);
        // The reported output hash must be the hash passed in, and the content is read back to
        // show that the file really arrived, by rename or by copy.
        if (outcome.kind == ActionOutcome::Kind::Done) {
            EXPECT_EQ(outcome.outputs_hash, h);
            EXPECT_EQ(read_file(target), content);
        }
    }

    // A copy that differs from its source is removed, the source kept.
    write_file(source, content);
    fs::remove_all(dir / "q");
    FaultyOps altered;
    altered.faults = {Fault(Step::Move, 1, EXDEV)};
    // The hook acts once the copy step is over and rewrites the copy before it is verified. No
    // step reports an error here, so only the comparison of hashes can notice the change. The copy
    // has a random name, hence the search for its marker.
    altered.after = [&](Step step, const fs::path&) {
        if (step != Step::Copy)
            return;
        // The copy, still under its private name beside the target.
        for (const auto& entry : fs::directory_iterator(target.parent_path()))
            if (entry.path().filename().string().find(".qz-copy-") != std::string::npos)
                write_file(entry.path(), "altered");
    };
    // The message gives the source's hash and then the copy's, and other_h is the hash of what the
    // hook wrote. This shows that the copy itself is read again, not assumed to equal its source.
    EXPECT_EQ(describe(move_into_place(
                  altered, held_file(source), source, target, h, [] { return 0u; }, no_record,
                  no_folders, later)),
              "item | CrossFilesystemFallbackFailed | copy verification failed: source " + h +
                  " target " + other_h);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(read_file(source), content);
}

// Both files are hashed before one is replaced by a link to the other, and a failure at either
// file, a mismatch or a refused link fails only the item. The secondary must keep its name and
// content in each of these cases, since it may be the only file with that content.
TEST(HardlinkReplace, EveryOutcomeAndItsText) {
    TempDir dir;
    const fs::path primary = dir / "keep";
    const fs::path secondary = dir / "dupe";
    const std::string h = zorvin::testing::hash_of_text("same");
    struct Row {
        const char* name;
        std::string secondary_content;
        std::vector<Fault> faults;
        std::string expected;
    };
    // "samE" has the same length as "same", so a comparison of sizes would let it through; only
    // the hashes tell them apart, and the message shows both.
    const Row rows[] = {
        {"replaced", "same", {}, "done |  | "},
        {"primary unreadable",
         "same",
         {Fault(Step::ContentHash, 1, EIO, "", "keep")},
         "item | Other | io: hash primary: IO error reading " + primary.string() +
             ": Input/output error (os error 5)"},
        {"secondary unreadable",
         "same",
         {Fault(Step::ContentHash, 1, EIO, "", "dupe")},
         "item | Other | io: hash secondary: IO error reading " + secondary.string() +
             ": Input/output error (os error 5)"},
        {"one byte differs",
         "samE",
         {},
         "item | Other | io: hardlink refused: content mismatch " + h +
             " != " + zorvin::testing::hash_of_text("samE")},
        {"link refused",
         "same",
         {Fault(Step::ReplaceWithHardLink, 1, EMLINK)},
         "item | Other | io: hard_link " + primary.string() + " -> " + secondary.string() +
             ": Too many links (os error 31)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The old name is removed first because the "replaced" row leaves both names on one file.
        // Writing the next content through that link could change the primary as well.
        fs::remove(secondary);
        write_file(primary, "same");
        write_file(secondary, row.secondary_content);
        FaultyOps ops;
        ops.faults = row.faults;
        EXPECT_EQ(describe(execute_hardlink_replace(ops, primary, secondary, h)), row.expected);
        // The secondary's name always holds a file with its own content.
        EXPECT_EQ(read_file(secondary), row.secondary_content);
    }
    // Already one file: nothing is done.
    fs::remove(secondary);
    fs::create_hard_link(primary, secondary);
    FaultyOps ops;
    EXPECT_EQ(describe(execute_hardlink_replace(ops, primary, secondary, h)), "done |  | ");
    // The text alone cannot tell a fresh link from an existing one, since both read as done. The
    // call count shows that no replacement was attempted.
    EXPECT_EQ(ops.calls(Step::ReplaceWithHardLink), 0);
}

// Links and pipes planted at the paths of one action: the action fails as an
// item naming what is in the way, nothing outside the tree changes and the
// files keep their content.
TEST(ActionOps, LinksAndPipesOnTheWayFailTheItem) {
    fsops::PendingFolders later;
    TempDir dir;
    const fs::path outside = dir / "outside";
    const fs::path tree = dir / "tree";
    const std::string h = zorvin::testing::hash_of_text("same");
    // One row type serves both operations: with hardlink set, source and target are the primary
    // and the secondary. The plant function changes the tree after it is built, and works on the
    // paths captured by reference.
    struct Row {
        const char* name;
        std::function<void()> plant;
        bool hardlink;
        fs::path source;
        fs::path target;
        std::string expected;
    };
    // The message names the obstacle, not just the path that was asked for. A link in the folder
    // chain is reported by that folder's own path, such as the "other" folder and not the file
    // below it. A link, pipe or device in the last position is reported as not a regular file.
    const std::vector<Row> rows = {
        {"target folder is a link out of the tree",
         [&] { fs::create_directory_symlink(outside, tree / "q"); }, false, tree / "f",
         tree / "q" / "f", "item | Other | symbolic link refused: " + (tree / "q").string()},
        {"a link deeper in the target's folder chain",
         [&] {
             fs::create_directories(tree / "q");
             fs::create_directory_symlink(outside, tree / "q" / "other");
         },
         false, tree / "f", tree / "q" / "other" / "new" / "f",
         "item | Other | symbolic link refused: " + (tree / "q" / "other").string()},
        {"source's folder swapped for a link",
         [&] {
             // The source is already open when its folder is swapped, yet the move must be
             // refused, because its path now leads to the file outside, which has the same name
             // and content. Comparing content could not reveal the swap.
             fs::rename(tree / "sub", tree / "sub-real");
             fs::create_directory_symlink(outside, tree / "sub");
         },
         false, tree / "sub" / "f", tree / "q" / "f",
         "item | Other | symbolic link refused: " + (tree / "sub").string()},
        {"keeper is a link", [&] { fs::create_symlink(tree / "f", tree / "keeper"); }, true,
         tree / "keeper", tree / "dupe",
         "item | Other | io: hash primary: IO error reading " + (tree / "keeper").string() +
             ": not a regular file"},
        {"keeper's folder is a link", [&] { fs::create_directory_symlink(tree, tree / "again"); },
         true, tree / "again" / "f", tree / "dupe",
         "item | Other | io: hash primary: IO error reading " + (tree / "again" / "f").string() +
             ": symbolic link refused: " + (tree / "again").string()},
        {"duplicate is a named pipe",
         [&] {
             // A blocking open of a pipe for reading waits for a writer, and none comes here, so
             // code that opened it plainly would hang the test instead of failing it.
             fs::remove(tree / "dupe");
             // A failed assertion inside the lambda returns from the lambda only, so the rest of
             // the row still runs.
             ASSERT_EQ(::mkfifo((tree / "dupe").c_str(), 0600), 0);
         },
         true, tree / "f", tree / "dupe",
         "item | Other | io: hash secondary: IO error reading " + (tree / "dupe").string() +
             ": not a regular file"},
        {"duplicate links to a device",
         [&] {
             fs::remove(tree / "dupe");
             // This device has no end, so hashing through the link would not finish. The refusal
             // has to come before the content is read.
             fs::create_symlink("/dev/zero", tree / "dupe");
         },
         true, tree / "f", tree / "dupe",
         "item | Other | io: hash secondary: IO error reading " + (tree / "dupe").string() +
             ": not a regular file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removing a tree deletes links themselves and does not follow them, so a link planted by
        // the previous row cannot reach into the other folder. Both trees are then rebuilt from
        // nothing, which keeps the rows independent of their order.
        fs::remove_all(outside);
        fs::remove_all(tree);
        fs::create_directories(outside);
        fs::create_directories(tree);
        write_file(outside / "f", "same");
        write_file(tree / "f", "same");
        write_file(tree / "dupe", "same");
        fs::create_directories(tree / "sub");
        write_file(tree / "sub" / "f", "same");
        // A move's source is held from its check, before anything is planted.
        std::optional<fsops::OpenedFile> held;
        // Rows for the hard link hold nothing, since that operation takes only paths. Some of
        // their sources do not exist yet at this point: the keeper link, for one, is made by the
        // plant step.
        if (!row.hardlink)
            held.emplace(held_file(row.source));
        row.plant();
        FaultyOps ops;
        const ActionOutcome outcome =
            row.hardlink ? execute_hardlink_replace(ops, row.source, row.target, h)
                         : move_into_place(
                               ops, *held, row.source, row.target, h,
                               [] { return std::uint64_t{0}; }, no_record, no_folders, later);
        EXPECT_EQ(describe(outcome), row.expected);
        // The outside file has the same content as the one in the tree, so reading it shows only
        // that it was not changed or lost. The entry count after it shows that nothing was added
        // through a link.
        EXPECT_EQ(read_file(outside / "f"), "same");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
        EXPECT_EQ(read_file(tree / "f"), "same");
    }
}

// An approval can be read from an object with named members or from an array with nine elements in
// fixed order. The extra member in the object is ignored, while an extra element in the array is
// an error.
TEST(ExecutionApproval, ReadsObjectAndPositionalForms) {
    const std::string object =
        "{\"schema_version\":\"1.0.0\",\"approval_id\":\"a\",\"approved_by\":\"me\","
        "\"approved_at\":\"2025-03-01T11:30:12+02:00\",\"plan_id\":\"p\",\"plan_checksum\":\"c\","
        "\"approved_action_ids\":[\"x\"],\"acknowledgement\":\"ack\",\"extra\":1}";
    auto read = record::from_json<ExecutionApproval>(object);
    ASSERT_TRUE(read) << read.error().message();
    // The offset is applied while reading: 11:30:12 at +02:00 is 09:30:12 UTC. Midnight of that
    // day is 1740787200, and 9 * 3600 + 30 * 60 + 12 = 34212 seconds more give the value here.
    EXPECT_EQ(read->approved_at, (timefmt::UtcInstant{1740821412, 0}));
    // An object may leave the signature out, which reads as absent. The array form has no such
    // freedom: its ninth element must be there, if only as null, so eight elements are refused.
    EXPECT_FALSE(read->signature);
    struct Row {
        const char* name;
        std::string text;
        std::string error;
    };
    // An empty error text marks a row that must be read. The list of approved actions may be
    // empty, as the nine-element row shows, but a missing acknowledgement is refused.
    const Row rows[] = {
        {"nine elements",
         "[\"1.0.0\",\"a\",\"b\",\"2025-03-01T09:30:12Z\",\"p\",\"c\",[],\"k\",null]", ""},
        {"eight elements", "[\"1.0.0\",\"a\",\"b\",\"2025-03-01T09:30:12Z\",\"p\",\"c\",[],\"k\"]",
         "invalid length 8, expected struct ExecutionApproval with 9 elements"},
        {"ten elements",
         "[\"1.0.0\",\"a\",\"b\",\"2025-03-01T09:30:12Z\",\"p\",\"c\",[],\"k\",null,1]",
         "trailing characters"},
        {"missing acknowledgement",
         "{\"schema_version\":\"1.0.0\",\"approval_id\":\"a\",\"approved_by\":\"me\","
         "\"approved_at\":\"2025-03-01T09:30:12Z\",\"plan_id\":\"p\",\"plan_checksum\":\"c\","
         "\"approved_action_ids\":[]}",
         "missing field `acknowledgement`"},
        {"a number", "5", "invalid type: integer `5`, expected struct ExecutionApproval"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto r = record::from_json<ExecutionApproval>(row.text);
        if (row.error.empty()) {
            EXPECT_TRUE(r) << r.error().message();
        } else {
            ASSERT_FALSE(r);
            // Only the start of the message is compared, so details that follow the expected text
            // do not affect the row; the full message is printed on a mismatch.
            EXPECT_EQ(r.error().message().substr(0, row.error.size()), row.error)
                << r.error().message();
        }
    }
}

}  // namespace
}  // namespace zorvin::executor
