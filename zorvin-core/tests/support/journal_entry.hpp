// A journal entry with every member given, as a completed quarantine leaves
// it, for the journal tests and the journal fuzz drivers' seeds; and what a
// failed read of a journal may be.
#pragma once

#include "zorvin/execution/journal.hpp"

namespace zorvin::testing {

inline executor::JournalEntry full_journal_entry() {
    executor::JournalEntry e;
    e.op_id = "op";
    e.plan_id = "plan";
    e.action = plan::ActionType::Quarantine;
    e.source = "/src/a";
    e.target = "/q/src/a";
    e.inverse_action = plan::ActionType::Move;
    e.inverse_source = "/q/src/a";
    e.inverse_target = "/src/a";
    e.preconditions = {"source_exists", "target_parent_writable"};
    e.status = executor::JournalStatus::Complete;
    e.confidence = 0.7;
    e.rationale = "a \"quoted\"\ttab";
    e.started_at = timefmt::UtcInstant{1740821412, 0};
    e.completed_at = timefmt::UtcInstant{1740821412, 500'000'000};
    e.content_hash = std::string(64, 'a');
    e.quarantined_at = timefmt::UtcInstant{1740821412, 345'678'000};
    e.ttl_days = 30;
    return e;
}

// Whether `error` is one that reading a journal gives: the journal could not
// be read, or was read and is not a journal. The journal view frames the
// cause by that alone.
inline bool is_read_failure(const executor::JournalError& error) {
    using Kind = executor::JournalError::Kind;
    return (error.unreadable() || error.kind() == Kind::Malformed ||
            error.kind() == Kind::LogRecordMalformed) &&
           !error.cause().empty();
}

}  // namespace zorvin::testing
