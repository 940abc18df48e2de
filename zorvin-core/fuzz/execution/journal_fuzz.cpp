// The execution journal read back from its file, as rollback reads it. What
// reads must write again (a run ends by writing the journal file whole from
// the entries it holds) and read back the same, and that text must be a
// fixed point.
#include "driver.hpp"
#include "support/journal_entry.hpp"
#include "zorvin/execution/journal.hpp"

namespace zorvin::fuzz {
namespace {

// Every member given, the purge stamp too.
executor::JournalEntry full_entry() {
    executor::JournalEntry e = testing::full_journal_entry();
    e.purge_eligible_at = timefmt::UtcInstant{1743413412, 345'678'000};
    return e;
}

executor::JournalEntry bare_entry() {
    executor::JournalEntry e;
    e.op_id = "o";
    e.plan_id = "p";
    e.source = "/s";
    e.rationale = "r";
    e.status = executor::JournalStatus::Failed;
    e.error = "rename: Permission denied (os error 13)";
    return e;
}

std::string text_of(const std::vector<executor::JournalEntry>& entries) {
    return executor::journal_text(entries).value();
}

}  // namespace

std::vector<std::string> seeds() {
    return {
        text_of({}),
        text_of({full_entry(), bare_entry()}),
        record::to_json(std::vector{bare_entry()}).value(),
        // Values at the edges of their forms: exponent float, largest day
        // count, last instant of the widest year, nine fraction digits.
        "[{\"op_id\":\"o\",\"plan_id\":\"p\",\"action\":\"Move\",\"source\":\"/s\","
        "\"preconditions\":[],\"status\":\"Failed\",\"confidence\":1e-7,\"rationale\":\"\","
        "\"started_at\":\"9999-12-31T23:59:59.999999999Z\",\"ttl_days\":4294967295}]",
        // One entry in the positional form.
        "[[\"o\",\"p\",\"Move\",\"/s\",null,null,null,null,[],\"Complete\",1,null,\"r\",null,null,"
        "null,null,null,null,null,null]]",
    };
}

void feed(std::string_view input) {
    auto read = executor::read_journal(input_file(input, "json"));
    if (!read) {
        require(testing::is_read_failure(read.error()),
                "a journal that does not read fails with no read error: " + read.error().message());
        return;
    }
    auto text = executor::journal_text(*read);
    require(text.has_value(), "a journal that reads does not serialise");
    auto again = record::from_json<std::vector<executor::JournalEntry>>(*text);
    require(again.has_value(), "a journal written from what was read does not read back");
    require(*again == *read, "a journal read back differs from what was written");
    require(text_of(*again) == *text, "a journal's text is not a fixed point");
    if (read->empty())
        return;
    // A run that changed the last entry writes the file whole when it ends.
    const auto rewritten = scratch_path("rewritten.json");
    auto writer = executor::JournalWriter::continuing(rewritten, std::move(*read),
                                                      executor::FileOps::system());
    writer.entry(writer.entries().size() - 1).status = executor::JournalStatus::RolledBack;
    require(writer.changed(writer.entries().size() - 1).has_value(),
            "a journal read back cannot be changed");
    require(writer.finish().has_value(), "a journal read back cannot be rewritten");
    auto back = executor::read_journal(rewritten);
    require(back.has_value() && back->back().status == executor::JournalStatus::RolledBack,
            "a rewritten journal does not read back with its change");
}

}  // namespace zorvin::fuzz
