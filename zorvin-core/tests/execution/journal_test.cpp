// The journal file, the receipts file beside it and the lock that keeps two
// runs of one journal apart.
#include "zorvin/execution/journal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>

#include "support/executor_fixtures.hpp"
#include "support/journal_entry.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/execution/executor.hpp"

namespace zorvin::executor {
namespace {

namespace fs = std::filesystem;
using zorvin::testing::Fault;
using zorvin::testing::FaultyOps;
using zorvin::testing::full_journal_entry;
using zorvin::testing::key_env;
using zorvin::testing::read_file;
using zorvin::testing::Step;
using zorvin::testing::TempDir;
using zorvin::testing::write_file;
using zorvin::testing::write_key_file;

// Sorted because a directory iterator has no fixed order. Names that start with a dot are listed
// too, so a temporary file left behind shows up in the comparisons.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Works on its own copy of the text and returns it unchanged when `from` is not there. A table row
// whose pattern no longer matches is then read as valid input and fails its expected error.
std::string replace_first(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(Journal, PrettyFormWritesEveryKeyAndReadsBack) {
    TempDir dir;
    const auto path = dir / "journals/journal-1.json";
    // Sets only four fields and leaves the rest at their defaults, so the second entry shows how
    // absent values and an empty list are written.
    JournalEntry bare;
    bare.op_id = "o";
    bare.plan_id = "p";
    bare.source = "/s";
    bare.rationale = "r";
    const std::vector<JournalEntry> entries{full_journal_entry(), bare};
    ASSERT_TRUE(write_journal(path, entries));
    const std::string text = read_file(path);
    // The file is exactly the pretty form, with no line feed after the closing bracket.
    EXPECT_EQ(text, record::to_json(entries, record::Style::Pretty).value());
    EXPECT_EQ(text.back(), ']');
    // The three time checks cover the forms of a fraction: three digits for .500, six for .345678
    // and none at a whole second.
    EXPECT_NE(text.find("\n    \"completed_at\": \"2025-03-01T09:30:12.500Z\",\n"),
              std::string::npos);
    EXPECT_NE(text.find("\"quarantined_at\": \"2025-03-01T09:30:12.345678Z\""), std::string::npos);
    EXPECT_NE(text.find("\"started_at\": \"2025-03-01T09:30:12Z\""), std::string::npos);
    // Absent values are written as null rather than left out, and purged_at is the last key of an
    // entry that has no later optional ones.
    EXPECT_NE(text.find("\"purged_at\": null\n  },\n  {\n    \"op_id\": \"o\""), std::string::npos);
    EXPECT_NE(text.find("\"preconditions\": [],"), std::string::npos);
    auto back = read_journal(path);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, entries);
    // The journals folder was not made beforehand, so the write created it. The journal is alone
    // in it, with no temporary file or log beside it.
    EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"journal-1.json"});

    // An empty list replaces the earlier content as the two characters "[]", without the line
    // breaks of the pretty form.
    ASSERT_TRUE(write_journal(path, {}));
    EXPECT_EQ(read_file(path), "[]");
    EXPECT_EQ(read_journal(path)->size(), 0u);
}

// The identity of a copy a rollback put back is one more key, written only
// when there is one: a journal without it reads and writes as before.
TEST(Journal, ARestoredCopysIdentityIsWrittenOnlyWhenThere) {
    TempDir dir;
    const auto path = dir / "journal.json";
    JournalEntry restored = full_journal_entry();
    restored.restored_copy = "2049:1234";
    ASSERT_TRUE(write_journal(path, {full_journal_entry(), restored}));
    const std::string text = read_file(path);
    // The first and the last match are at the same place, so the key occurs at most once in the
    // two entries. The next check finds it at the end of the second.
    EXPECT_EQ(text.find("restored_copy"), text.rfind("restored_copy"));
    EXPECT_NE(text.find("\"purged_at\": null,\n    \"restored_copy\": \"2049:1234\"\n  }\n]"),
              std::string::npos)
        << text;
    auto back = read_journal(path);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->at(1).restored_copy, "2049:1234");
    EXPECT_FALSE(back->at(0).restored_copy);
    // Positional: the 21 values of every entry, the identity after them.
    const std::string positional = record::to_json(full_journal_entry()).value();
    // 22 values: the 21 that every entry has, then "1:2" for the identity. In this form a value's
    // place alone says which field it is, so a new field can only go at the end.
    write_file(path,
               "[[\"o\",\"p\",\"Move\",\"/s\",null,null,null,null,[],\"Complete\",1,null,"
               "\"r\",null,null,null,null,null,null,null,null,\"1:2\"]]");
    back = read_journal(path);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->front().restored_copy, "1:2");
    EXPECT_EQ(positional.find("restored_copy"), std::string::npos);
}

// What a move across file systems made, and the metadata it kept, read back
// as written, from the file and through the log a run appends to.
TEST(Journal, AMovesCopyAndTheMetadataItKeptReadBack) {
    TempDir dir;
    const auto path = dir / "journal.json";
    JournalEntry moved = full_journal_entry();
    // The values are chosen to differ: 1234 and 1235 would show two neighbouring fields exchanged,
    // and 04755 would show a lost special bit.
    moved.move_copy = MadeCopy{"2049:77", "/q/.a.qz-copy-1",
                               KeptMetadata{1234,
                                            1235,
                                            04755,
                                            timefmt::UtcInstant{1'600'000'001, 5},
                                            {{"user.xdg.origin.url", "6869"}}}};
    moved.restore_made_as = "/s/.a.qz-restore-2";
    ASSERT_TRUE(write_journal(path, {full_journal_entry(), moved}));
    auto back = read_journal(path);
    ASSERT_TRUE(back) << back.error().message();
    // Compares the whole entry, which covers restore_made_as as well as the nested copy and its
    // attributes.
    EXPECT_EQ(back->at(1), moved);
    EXPECT_FALSE(back->at(0).move_copy);
    EXPECT_EQ(read_file(path).find("move_copy"), read_file(path).rfind("move_copy"));

    // Set after the entry was added: the log carries it before the run ends.
    const auto logged = dir / "logged.json";
    // finish() is not called on this writer, so what is read back below comes through the log.
    auto writer = JournalWriter::fresh(logged, FileOps::system());
    ASSERT_TRUE(writer.push(full_journal_entry()));
    // entry(0) gives access to the writer's own entry. Setting a field there writes nothing until
    // changed(0) is called.
    writer.entry(0).move_copy = moved.move_copy;
    ASSERT_TRUE(writer.changed(0));
    auto folded = read_journal(logged);
    ASSERT_TRUE(folded) << folded.error().message();
    EXPECT_EQ(folded->at(0).move_copy, moved.move_copy);
}

TEST(Journal, WriterAppendsOneRecordPerChangeAndEndsWithAWholeWrite) {
    TempDir dir;
    const auto path = dir / "j.json";
    // Gives the path an older journal with one entry, so the checks can tell the old content from
    // the new run's.
    write_journal(path, {full_journal_entry()}).value();  // an earlier run's journal
    auto writer = JournalWriter::fresh(path, FileOps::system());
    // Nothing is written, and the earlier journal stays, until the first record.
    EXPECT_EQ(read_journal(path)->size(), 1u);
    ASSERT_TRUE(writer.push(full_journal_entry()));
    ASSERT_TRUE(writer.push(full_journal_entry()));
    // From the first record on, a read gives the new run's two entries and not the earlier
    // journal's one, although the run has not ended.
    EXPECT_EQ(read_journal(path).value(), writer.entries());
    const auto log = journal_log_path(path);
    // The size is taken just before the change. The appended record is 35 bytes with its line
    // feed: it names the entry by its index and carries only the status.
    const auto before = fs::file_size(log);
    writer.entry(0).status = JournalStatus::RolledBack;
    ASSERT_TRUE(writer.changed(0));
    // A change costs its own fields, whatever the journal holds.
    EXPECT_EQ(fs::file_size(log) - before,
              std::string("{\"change\":0,\"status\":\"RolledBack\"}\n").size());
    EXPECT_EQ(read_journal(path)->at(0).status, JournalStatus::RolledBack);
    // A field a change cannot carry puts the whole entry again.
    writer.entry(1).rationale = "another";
    // After the whole entry is put again under index 1, the journal must still hold two entries:
    // the second record replaces the first and does not add to it.
    ASSERT_TRUE(writer.changed(1));
    EXPECT_EQ(read_journal(path).value(), writer.entries());
    // Until here a reader needs the log. Finishing writes the complete journal to its own path and
    // removes the log, so that the file alone holds every entry.
    ASSERT_TRUE(writer.finish());
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(read_file(path), journal_text(writer.entries()).value());
}

TEST(Journal, LogRecordsLeaveOutWhatTheyNeedNotSayAndEarlierLogsStillRead) {
    TempDir dir;
    const auto path = dir / "j.json";
    // An entry whose inverse moves the file back, one whose inverse goes
    // elsewhere, and one with no inverse and no target.
    JournalEntry back = full_journal_entry();
    // Differs from the first entry only in where its inverse leads, so the inverse can no longer
    // be worked out from source and target and has to be written out.
    JournalEntry elsewhere = full_journal_entry();
    elsewhere.inverse_target = "/elsewhere/a";
    JournalEntry bare = full_journal_entry();
    bare.target.reset();
    bare.inverse_action.reset();
    bare.inverse_source.reset();
    bare.inverse_target.reset();
    auto writer = JournalWriter::fresh(path, FileOps::system());
    for (const JournalEntry& e : {back, elsewhere, bare})
        ASSERT_TRUE(writer.push(e));
    const std::string log = read_file(journal_log_path(path));
    // An absent value is left out of a log record, unlike in the journal file, where it is written
    // as null.
    EXPECT_EQ(log.find(":null"), std::string::npos) << log;
    // The first entry holds the same inverse_source, so if it were written there, it would be the
    // first match and the elsewhere entry's the last. Equal positions mean that the key is there
    // once.
    EXPECT_EQ(log.find("\"inverse_source\":\"/q/src/a\""), log.rfind("\"inverse_source\""))
        << "only the entry whose inverse goes elsewhere names its paths again";
    // Reading must fill in the inverse that the first record leaves out, yet give none to the
    // entry that really has none.
    EXPECT_EQ(read_journal(path).value(), (std::vector{back, elsewhere, bare}));

    // Entries taken back are gone from the journal; the next goes after the rest.
    ASSERT_TRUE(writer.keep_first(1));
    EXPECT_EQ(read_journal(path).value(), std::vector{back});
    // After keep_first(1) one entry is left, so this one takes index 1, which a dropped entry had
    // before.
    ASSERT_TRUE(writer.push(bare));
    EXPECT_EQ(read_journal(path).value(), (std::vector{back, bare}));
    const std::string kept = read_file(journal_log_path(path));
    // The log holds two entries at this point, so a record that keeps three asks for more than
    // there are. The read is refused as a whole and does not fall back to the two good entries.
    write_file(journal_log_path(path), kept + "{\"keep\":3}\n");
    const auto refused = read_journal(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), JournalError::Kind::LogRecordMalformed);

    // A log an earlier build wrote: every entry whole, absent values as null.
    const std::string earlier =
        "{\"format\":\"qz-journal-log/1\",\"base\":\"empty\"}\n"
        "{\"put\":0,\"entry\":" +
        record::to_json(elsewhere).value() +
        "}\n{\"put\":1,\"entry\":" + record::to_json(bare).value() + "}\n";
    // Guards the test itself: without a null in this text it would no longer be the older form
    // that has to stay readable.
    ASSERT_NE(earlier.find(":null"), std::string::npos);
    write_file(journal_log_path(path), earlier);
    EXPECT_EQ(read_journal(path).value(), (std::vector{elsewhere, bare}));
}

TEST(Journal, ReadingRules) {
    TempDir dir;
    const std::string one = record::to_json(full_journal_entry()).value();
    // An empty error means that the text must be read. Otherwise only the start of the message is
    // compared, so the rest of it is left open.
    struct Row {
        const char* name;
        std::string text;
        std::string error;  // start of the message, "" when it reads
    };
    // Exactly 21 values, the fewest a positional entry may have. The row with one null less is
    // refused with "invalid length 20".
    const std::string positional =
        "[[\"o\",\"p\",\"Move\",\"/s\",null,null,null,null,[],\"Complete\",1,null,\"r\",null,null,"
        "null,null,null,null,null,null]]";
    // The smallest entry that reads, inside its array brackets. "/s" with its quotes occurs once
    // in it, so the path rows below can replace the source or put a target behind it.
    const std::string bare =
        "[{\"op_id\":\"o\",\"plan_id\":\"p\",\"action\":\"Move\",\"source\":\"/s\","
        "\"preconditions\":[],\"status\":\"Failed\",\"confidence\":1,\"rationale\":\"r\"}]";
    // Several rows are cut from valid text. one.substr(1) drops the opening brace so that another
    // key can go in front. For the second-entry row, one copy loses both brackets and the other
    // only its opening one, which makes an array of two. Messages count entries from 1, so that
    // row names entry 2.
    const Row rows[] = {
        {"compact", "[" + one + "]", ""},
        {"white space around", " \n[" + one + "]\n ", ""},
        {"optional keys left out",
         "[{\"op_id\":\"o\",\"plan_id\":\"p\",\"action\":\"Move\",\"source\":\"/s\","
         "\"preconditions\":[],\"status\":\"Failed\",\"confidence\":1,\"rationale\":\"r\"}]",
         ""},
        {"unknown key", "[{\"extra\":1," + one.substr(1) + "]", ""},
        {"positional entry", positional, ""},
        {"short positional entry",
         "[[\"o\",\"p\",\"Move\",\"/s\",null,null,null,null,[],\"Complete\",1,null,\"r\",null,null,"
         "null,null,null,null,null]]",
         "parse journal: invalid length 20, expected struct JournalEntry with 26 elements"},
        {"missing rationale",
         "[{\"op_id\":\"o\",\"plan_id\":\"p\",\"action\":\"Move\",\"source\":\"/s\","
         "\"preconditions\":[],\"status\":\"Failed\",\"confidence\":1}]",
         "parse journal: missing field `rationale`"},
        {"repeated key", "[{\"op_id\":\"x\"," + one.substr(1) + "]",
         "parse journal: duplicate field `op_id`"},
        {"status spelled wrong", "[" + replace_first(one, "\"Complete\"", "\"complete\"") + "]",
         "parse journal: unknown variant `complete`"},
        {"not an array", one, "parse journal: invalid type"},
        {"something after", "[] []", "parse journal: trailing characters"},
        {"element of another kind", "[5]",
         "parse journal: invalid type: integer `5`, expected struct JournalEntry"},
        // Paths the file operations would act on elsewhere than they say.
        {"relative source", replace_first(bare, "\"/s\"", "\"s\""),
         "parse journal: entry 1 (op_id o): source is not an absolute path"},
        {"relative target", replace_first(bare, "\"/s\",", "\"/s\",\"target\":\"../t\","),
         "parse journal: entry 1 (op_id o): target is not an absolute path"},
        {"NUL in a source", replace_first(bare, "\"/s\"", "\"/s/app.db\\u0000.txt\""),
         "parse journal: entry 1 (op_id o): source holds a NUL byte"},
        {"NUL in a second entry's target",
         "[" + bare.substr(1, bare.size() - 2) + "," +
             replace_first(bare, "\"/s\",", "\"/s\",\"target\":\"/t\\u0000\",").substr(1),
         "parse journal: entry 2 (op_id o): target holds a NUL byte"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        write_file(dir / "j.json", row.text);
        auto read = read_journal(dir / "j.json");
        if (row.error.empty()) {
            EXPECT_TRUE(read) << read.error().message();
        } else {
            ASSERT_FALSE(read);
            // Text that was read but breaks the rules is Malformed. A file that could not be read
            // as text at all is Unreadable, as in the cases after the loop.
            EXPECT_EQ(read.error().kind(), JournalError::Kind::Malformed);
            EXPECT_EQ(read.error().message().substr(0, row.error.size()), row.error)
                << read.error().message();
        }
    }
    auto missing = read_journal(dir / "none.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), JournalError::Kind::Unreadable);
    EXPECT_EQ(missing.error().message(), "read journal " + (dir / "none.json").string() +
                                             ": No such file or directory (os error 2)");
    // A byte that is not UTF-8 counts as a failure to read, not as a mistake in the JSON.
    write_file(dir / "bad.json", "[\"\xff\"]");
    EXPECT_EQ(read_journal(dir / "bad.json").error().kind(), JournalError::Kind::Unreadable);

    // What is not a regular file is refused at once, never followed or waited on.
    write_file(dir / "kept.json", "[]");
    // The link leads to a valid empty journal, so the link itself is the only ground for refusing
    // it. Following the next one would read from /dev/zero without end.
    fs::create_symlink(dir / "kept.json", dir / "link.json");
    fs::create_symlink("/dev/zero", dir / "zero.json");
    // Nothing writes to this pipe, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.json");
    struct Kind {
        const char* name;
        std::string why;
    };
    for (const Kind& kind :
         {Kind{"link.json", "a symbolic link, which is not followed"},
          Kind{"zero.json", "a symbolic link, which is not followed"},
          Kind{"pipe.json", "not a regular file (a pipe or device is never read)"},
          Kind{"folder.json", "not a regular file"}}) {
        SCOPED_TRACE(kind.name);
        ::alarm(60);  // a read that waits on the pipe ends the test instead of stalling it
        auto refused = read_journal(dir / kind.name);
        ::alarm(0);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), JournalError::Kind::Unreadable);
        EXPECT_EQ(refused.error().message(),
                  "read journal " + (dir / kind.name).string() + ": " + kind.why);
    }
}

TEST(Journal, EveryWriteFailureKeepsTheOldJournal) {
    TempDir dir;
    const auto path = dir / "j.json";
    ASSERT_TRUE(write_journal(path, {full_journal_entry()}));
    const std::string before = read_file(path);
    // The test double uses a fixed ending for its temporary name, so the messages can be compared
    // in full. The real name has an ending that varies, so further down only its start is
    // compared.
    const std::string temp = (dir / ".j.json.tmp-injected").string();
    struct Row {
        Fault fault;
        std::string message;
    };
    // One row for each stage of a write, in the order in which they happen: make the folder,
    // create the temporary file, write it, sync it, rename it over the journal.
    const Row rows[] = {
        {{Step::CreateDirectories, 1, EACCES},
         "create journal dir: Permission denied (os error 13)"},
        {{Step::WriteAtomically, 1, EMFILE, "create temp"},
         "create journal temp " + temp + ": Too many open files (os error 24)"},
        {{Step::WriteAtomically, 1, ENOSPC, "write temp"},
         "write journal temp " + temp + ": No space left on device (os error 28)"},
        {{Step::WriteAtomically, 1, EIO, "sync temp"},
         "sync journal temp " + temp + ": Input/output error (os error 5)"},
        {{Step::WriteAtomically, 1, EXDEV, "rename"},
         "rename journal temp " + temp + " -> " + path.string() +
             ": Invalid cross-device link (os error 18)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        // A new one for each row, so that no count of calls or leftover fault carries over from
        // the row before.
        FaultyOps ops;
        ops.faults = {row.fault};
        // Tries to write two entries over a journal of one, so a failed write that still reached
        // the file would change its text.
        auto written = write_journal(path, {full_journal_entry(), full_journal_entry()}, ops);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message(), row.message);
        EXPECT_EQ(read_file(path), before);
    }
    // The real rename failing: the journal path is a non-empty folder.
    fs::create_directories(dir / "folder.json/inside");
    auto real = write_journal(dir / "folder.json", {});
    ASSERT_FALSE(real);
    EXPECT_EQ(real.error().kind(), JournalError::Kind::RenameTemp);
    // rfind with position 0 matches only at the start of the string, so this asks whether the
    // message begins with the given text.
    EXPECT_EQ(real.error().message().rfind(
                  "rename journal temp " + (dir / ".folder.json.tmp-").string(), 0),
              0u)
        << real.error().message();
    // The failed rename must also clear away its temporary file. Only the folder and the earlier
    // journal may remain.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder.json", "j.json"}));

    JournalEntry bad = full_journal_entry();
    // A path on Linux may hold any byte but NUL, while JSON text has to be UTF-8. Such an entry is
    // refused and its name is not altered to fit.
    bad.source = fs::path("/s/\xff");
    EXPECT_EQ(write_journal(path, {bad}).error().message(),
              "serialize journal: path contains invalid UTF-8 characters");
}

TEST(Journal, RetentionStampsStayWritable) {
    TempDir dir;
    JournalEntry e = full_journal_entry();
    // No period given means no stamp: the 30 days that the entry already has stay as they are.
    stamp_quarantine_ttl(e, std::nullopt);
    EXPECT_EQ(e.ttl_days, 30u);  // unchanged
    e.completed_at = timefmt::UtcInstant{1'700'000'000, 250'000'000};
    stamp_quarantine_ttl(e, 30);
    EXPECT_EQ(e.quarantined_at, e.completed_at);
    // 30 days are 30 * 86,400 = 2,592,000 seconds, and 1,700,000,000 + 2,592,000 = 1,702,592,000.
    // The nanoseconds of the completion time are carried over.
    EXPECT_EQ(e.purge_eligible_at, (timefmt::UtcInstant{1'702'592'000, 250'000'000}));
    // A period past the year 9999 ends there, and the journal still reads.
    stamp_quarantine_ttl(e, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(timefmt::format_rfc3339(*e.purge_eligible_at), "9999-12-31T23:59:59Z");
    ASSERT_TRUE(write_journal(dir / "j.json", {e}));
    EXPECT_TRUE(read_journal(dir / "j.json"));
}

TEST(Journal, ReceiptsPathSitsBesideTheJournal) {
    // Only the last extension is replaced, so run.tar.json keeps its .tar. A name such as .hidden
    // counts as having no extension and is kept whole. An empty file name becomes "journal", and a
    // path without a folder gets "./" in front.
    const std::pair<const char*, const char*> rows[] = {
        {"/data/journals/journal-7f3c.json", "/data/journals/journal-7f3c.receipts.jsonl"},
        {"/data/run.tar.json", "/data/run.tar.receipts.jsonl"},
        {"/x/journal-1.json", "/x/journal-1.receipts.jsonl"},
        {"/x/.hidden", "/x/.hidden.receipts.jsonl"},
        {"/x/", "/x/journal.receipts.jsonl"},
        {"j.json", "./j.receipts.jsonl"},
        {"", "./journal.receipts.jsonl"},
    };
    for (const auto& [journal, receipts] : rows) {
        SCOPED_TRACE(journal);
        EXPECT_EQ(receipt_path_for_journal(journal).string(), receipts);
    }
}

TEST(JournalLock, RefusesASecondHolderInAnotherProcess) {
    TempDir dir;
    const auto journal = dir / "journals/j.json";
    // Creates the missing journals folder and puts the lock in a file of its own, named after the
    // journal with .lock added. The journal itself need not exist.
    auto lock = JournalLock::acquire(journal);
    ASSERT_TRUE(lock) << lock.error().message();
    EXPECT_TRUE(fs::exists(dir / "journals/j.json.lock"));
    // flock is per open file: a child process is a genuine second run.
    const pid_t child = ::fork();
    // The child opens the lock file anew, which gives it an open file of its own and so a real
    // conflict with the parent's lock. It leaves through _exit, which runs no destructors, so its
    // inherited copy of `lock` cannot release the parent's lock, and gtest does not report twice.
    if (child == 0) {
        auto second = JournalLock::acquire(journal);
        const bool refused_clearly =
            !second && second.error().kind() == JournalError::Kind::Held &&
            second.error().message().find("another execution or rollback of " + journal.string() +
                                          " is running") == 0;
        ::_exit(refused_clearly ? 0 : 1);
    }
    int status = 0;
    // The parent still holds the lock while it waits, so the child's attempt falls within that
    // time whatever the scheduling.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child's verdict comes back as its exit code, 0 for a clear refusal. A child ended by a
    // signal fails the test as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ReceiptContext, EmitAppendsSignedLines) {
    TempDir dir;
    const auto key = write_key_file(dir / "keys/signing_key.json");
    // Neither new nor dir exists yet: emit has to make both folders before its first append.
    const auto journal = dir / "new/dir/journal-1.json";
    auto context = ReceiptContext::from_env_for(journal, key_env(dir / "keys/signing_key.json"));
    ASSERT_TRUE(context) << context.error().message();
    EXPECT_EQ(context->receipts_path(), dir / "new/dir/journal-1.receipts.jsonl");
    auto first = context->emit(receipts::ReceiptOpType::Execute, "op1", "plan", "in", "",
                               receipts::ReceiptStatus::Pending);
    ASSERT_TRUE(first) << first.error().message();
    auto second = context->emit(receipts::ReceiptOpType::Execute, "op1", "plan", "in", "out",
                                receipts::ReceiptStatus::Complete);
    ASSERT_TRUE(second);
    // The first receipt starts from the fixed genesis value and the second names the hash of the
    // first, so the order of the lines can be checked from their content.
    EXPECT_EQ(first->prev_receipt_hash, receipts::genesis_prev_hash());
    EXPECT_EQ(second->prev_receipt_hash, first->receipt_hash);
    // Each receipt is one line ended by a line feed, in the order of the calls. to_jsonl() itself
    // adds no line feed.
    EXPECT_EQ(read_file(context->receipts_path()),
              first->to_jsonl().value() + "\n" + second->to_jsonl().value() + "\n");
    EXPECT_EQ(names_in(dir / "new/dir"), std::vector<std::string>{"journal-1.receipts.jsonl"});

    // A new chain after the existing lines, from genesis again.
    auto again = ReceiptContext::from_env_for(journal, key_env(dir / "keys/signing_key.json"));
    auto third = again->emit(receipts::ReceiptOpType::Execute, "op2", "plan", "", "",
                             receipts::ReceiptStatus::Pending);
    EXPECT_EQ(third->prev_receipt_hash, receipts::genesis_prev_hash());
    // The new chain is appended behind the old lines: the file must still begin with the first
    // receipt.
    EXPECT_EQ(read_file(context->receipts_path()).rfind(first->to_jsonl().value() + "\n", 0), 0u);

    // Resume continues the last line, not verifying it.
    auto resumed =
        ReceiptContext::resume_from_env_for(journal, key_env(dir / "keys/signing_key.json"));
    ASSERT_TRUE(resumed);
    // The last line belongs to the second chain in the file, and it is the one continued. The
    // earlier chain has no part in it.
    EXPECT_EQ(resumed->chain().last_receipt_hash, third->receipt_hash);
    EXPECT_EQ(resumed->key_id(), key.key_id);
}

TEST(ReceiptContext, ResumeReadsLinesLenientlyAndFailsOnBadOnes) {
    TempDir dir;
    write_key_file(dir / "k.json");
    const auto env = key_env(dir / "k.json");
    const auto journal = dir / "j.json";
    auto context = ReceiptContext::from_env_for(journal, env).value();
    const auto r = context
                       .emit(receipts::ReceiptOpType::Execute, "o", "p", "", "",
                             receipts::ReceiptStatus::Pending)
                       .value();
    const auto receipts_path = context.receipts_path();
    // Puts 64 times 'f' in place of the receipt's hash. The line still parses but no longer
    // matches its content, so getting this value back shows that the hash is taken as written and
    // not worked out again.
    std::string tampered = r.to_jsonl().value();
    tampered.replace(tampered.find(r.receipt_hash), 64, std::string(64, 'f'));

    struct Row {
        const char* name;
        std::string content;
        std::optional<std::string> last;  // none: an empty chain
        std::string error;
    };
    // The first row mixes blank lines, a CRLF ending and a last line without a line feed, all of
    // which are accepted. A line that does not parse is not skipped like a blank one: it fails the
    // resume.
    const Row rows[] = {
        {"blank lines and no final line feed",
         "\n  \n" + r.to_jsonl().value() + "\r\n\t\n" + tampered, std::string(64, 'f'), ""},
        {"empty file", "", std::nullopt, ""},
        {"missing member", "{\"schema_version\":\"qz-receipts/1\"}\n", std::nullopt,
         "receipt canonicalization failed: jsonl parse: missing field"},
        {"not UTF-8", "\xff\n", std::nullopt,
         "receipt write failed: read receipt file " + receipts_path.string()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        write_file(receipts_path, row.content);
        auto resumed = ReceiptContext::resume_from_env_for(journal, env);
        if (row.error.empty()) {
            ASSERT_TRUE(resumed) << resumed.error().message();
            // Both sides are optional, so an empty file has to give a chain with no last hash at
            // all, not an empty string.
            EXPECT_EQ(resumed->chain().last_receipt_hash, row.last);
        } else {
            ASSERT_FALSE(resumed);
            EXPECT_EQ(resumed.error().message().substr(0, row.error.size()), row.error);
        }
    }
    // A link or a pipe at the receipts path is refused at once.
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "link");
        // Makes room for the next kind of entry. On the second pass this removes the link and not
        // the file it leads to.
        fs::remove(receipts_path);
        if (pipe) {
            ASSERT_EQ(::mkfifo(receipts_path.c_str(), 0600), 0);
        } else {
            // The link leads to a valid receipt, so a resume that followed it would succeed and
            // the refusal can only be for the link.
            write_file(dir / "elsewhere.jsonl", r.to_jsonl().value() + "\n");
            fs::create_symlink(dir / "elsewhere.jsonl", receipts_path);
        }
        ::alarm(60);
        auto refused = ReceiptContext::resume_from_env_for(journal, env);
        ::alarm(0);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(),
                  "receipt write failed: read receipt file " + receipts_path.string() + ": " +
                      (pipe ? "not a regular file (a pipe or device is never read)"
                            : "a symbolic link, which is not followed"));
    }
    // The pipe has to go first: opening it to write the next content would wait for a reader that
    // never comes.
    fs::remove(receipts_path);

    // Emit copies bytes it cannot read as text unchanged.
    write_file(receipts_path, "\xff\n");
    // Starting a new chain does not parse the existing lines, so it works on a file that a resume
    // refuses.
    auto fresh = ReceiptContext::from_env_for(journal, env).value();
    ASSERT_TRUE(fresh.emit(receipts::ReceiptOpType::Rollback, "o", "p", "", "",
                           receipts::ReceiptStatus::RolledBack));
    EXPECT_EQ(read_file(receipts_path).substr(0, 2), "\xff\n");

    fs::remove(receipts_path);
    // No receipts file is the same as an empty one here: the resume succeeds with a new chain.
    // Reading a missing journal, by contrast, is an error.
    auto none = ReceiptContext::resume_from_env_for(journal, env);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->chain().last_receipt_hash);
}

// A hand-edited file whose last line has no line feed: the next receipt goes
// on a line of its own, for a resumed chain and a new one alike, and the file
// reads again afterwards.
TEST(ReceiptContext, EmitAfterAFinalLineWithoutLineFeedStartsANewLine) {
    TempDir dir;
    write_key_file(dir / "k.json");
    const auto env = key_env(dir / "k.json");
    const auto journal = dir / "j.json";
    auto first = ReceiptContext::from_env_for(journal, env).value();
    const std::string old_line = first
                                     .emit(receipts::ReceiptOpType::Execute, "o", "p", "", "",
                                           receipts::ReceiptStatus::Pending)
                                     .value()
                                     .to_jsonl()
                                     .value();
    for (const bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "resumed chain" : "new chain");
        // Puts the file back to the one unfinished line before each pass, so both kinds of context
        // start from the same bytes.
        write_file(first.receipts_path(), old_line);
        auto context = resume ? ReceiptContext::resume_from_env_for(journal, env)
                              : ReceiptContext::from_env_for(journal, env);
        ASSERT_TRUE(context) << context.error().message();
        auto next = context->emit(receipts::ReceiptOpType::Rollback, "o", "p", "", "",
                                  receipts::ReceiptStatus::RolledBack);
        ASSERT_TRUE(next) << next.error().message();
        // Exactly one line feed goes between the two receipts. With none they would run together
        // into a line that does not parse.
        EXPECT_EQ(read_file(first.receipts_path()),
                  old_line + "\n" + next->to_jsonl().value() + "\n");
        auto again = ReceiptContext::resume_from_env_for(journal, env);
        ASSERT_TRUE(again) << again.error().message();
        // Resuming once more proves that both lines can be read separately and that the new
        // receipt is the last.
        EXPECT_EQ(again->chain().last_receipt_hash, next->receipt_hash);
    }
}

TEST(ReceiptContext, WriteFailuresLeaveTheFileAsItWas) {
    TempDir dir;
    write_key_file(dir / "k.json");
    const auto journal = dir / "j.json";
    struct Row {
        Fault fault;
        std::string message;
    };
    // Covers making the folder, writing the line and syncing it. A failed sync counts as a failed
    // receipt, and its line must not stay in the file either.
    const Row rows[] = {
        {{Step::CreateDirectories, 1, EACCES},
         "receipt write failed: create receipt dir: Permission denied (os error 13)"},
        {{Step::Append, 1, ENOSPC, "write"},
         "receipt write failed: append receipt: No space left on device (os error 28)"},
        {{Step::Append, 1, EIO, "sync"},
         "receipt write failed: sync receipt: Input/output error (os error 5)"},
    };
    write_file(dir / "j.receipts.jsonl", "earlier\n");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        FaultyOps ops;
        ops.faults = {row.fault};
        // The context is made without touching the failing step, as .value() needs a result here.
        // The fault is met only in emit.
        auto context = ReceiptContext::from_env_for(journal, key_env(dir / "k.json"), ops).value();
        auto emitted = context.emit(receipts::ReceiptOpType::Execute, "o", "p", "", "",
                                    receipts::ReceiptStatus::Pending);
        ASSERT_FALSE(emitted);
        EXPECT_EQ(emitted.error().message(), row.message);
        EXPECT_EQ(read_file(dir / "j.receipts.jsonl"), "earlier\n");
    }
    // The real file system: a folder where the receipts file should be.
    fs::remove(dir / "j.receipts.jsonl");
    // The folder has something in it, so it cannot be removed like an empty one to make way for
    // the file.
    fs::create_directories(dir / "j.receipts.jsonl/x");
    auto context = ReceiptContext::from_env_for(journal, key_env(dir / "k.json")).value();
    auto emitted = context.emit(receipts::ReceiptOpType::Execute, "o", "p", "", "",
                                receipts::ReceiptStatus::Pending);
    ASSERT_FALSE(emitted);
    // Only the kind is checked, since the message for a real failure is not fixed by this test.
    EXPECT_EQ(emitted.error().kind(), receipts::ReceiptError::Kind::Write);
}

}  // namespace
}  // namespace zorvin::executor
