// The journal log read back beside its journal file, as rollback and the
// journal view read it: lines appended by a run, the last one perhaps torn.
// What reads must write whole and read back the same.
#include <fstream>

#include "driver.hpp"
#include "execution/executor/journal_log.hpp"
#include "support/journal_entry.hpp"
#include "zorvin/execution/journal.hpp"

namespace zorvin::fuzz {
namespace {

std::string log_of(bool on_journal, const std::vector<std::string>& records) {
    std::string text = executor::detail::header_line(on_journal);
    for (const auto& record : records)
        text += record;
    return text;
}

}  // namespace

std::vector<std::string> seeds() {
    const executor::JournalEntry entry = testing::full_journal_entry();
    executor::detail::EntryChange change;
    change.change = 0;
    change.status = executor::JournalStatus::Complete;
    change.completed_at = timefmt::UtcInstant{1743413412, 345'678'000};
    change.restored_copy = "1:2";
    const std::string put = executor::detail::put_line(0, entry).value();
    const std::string changed = executor::detail::change_line(change).value();
    return {
        log_of(false, {}),
        log_of(false, {put, changed}),
        log_of(true, {changed, put}),
        log_of(false, {put, changed.substr(0, changed.size() / 2)}),
    };
}

void feed(std::string_view input) {
    const auto journal = scratch_path("journal.json");
    executor::write_journal(journal, {testing::full_journal_entry()}).value();
    std::ofstream(executor::journal_log_path(journal), std::ios::binary | std::ios::trunc)
        .write(input.data(), static_cast<std::streamsize>(input.size()));
    auto read = executor::read_journal(journal);
    if (!read) {
        require(testing::is_read_failure(read.error()),
                "a journal that does not read fails with no read error: " + read.error().message());
        return;
    }
    const auto whole = scratch_path("whole.json");
    require(executor::write_journal(whole, *read).has_value(),
            "a journal that reads does not write");
    auto back = executor::read_journal(whole);
    require(back.has_value() && *back == *read, "a journal written whole reads back differently");
}

}  // namespace zorvin::fuzz
