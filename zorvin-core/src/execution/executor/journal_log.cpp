/*
 * Turns changes to journal entries into single JSON lines and folds such lines back into a list of
 * entries. For writing, change_between collects what differs, same_fixed_fields tells whether a
 * change record can express it, and the *_line functions produce the text. For reading, split_log
 * checks the header and cuts the whole lines, then fold_log applies them in order. Both directions
 * share the Describe specializations, and fold_log recognises a record by its opening bytes, so
 * the key that names the record has to stay first.
 */
#include "execution/executor/journal_log.hpp"

namespace zorvin::executor::detail {
namespace {

struct LogHeader {
    std::string format;
    std::string base;
};

// An entry as a put record writes it: absent values left out, and the
// inverse that moves the file back (its source the entry's target, its
// target the entry's source) said by one flag instead of both paths again.
// Records that write them all read the same.
struct LoggedEntry : JournalEntry {
    // Set by put_line and turned back into the two paths by fold_log; it never reaches a
    // JournalEntry.
    bool inverse_swaps = false;
};

struct EntryPut {
    std::uint64_t put = 0;
    LoggedEntry entry;
};

struct EntriesKept {
    std::uint64_t keep = 0;
};

}  // namespace
}  // namespace zorvin::executor::detail

template <>
struct zorvin::record::Describe<zorvin::executor::detail::LogHeader> {
    using H = executor::detail::LogHeader;
    static constexpr std::string_view name = "JournalLogHeader";
    static constexpr auto fields =
        std::make_tuple(field("format", &H::format), field("base", &H::base));
    static constexpr auto unknown_keys = UnknownKeys::Reject;
};

template <>
struct zorvin::record::Describe<zorvin::executor::detail::LoggedEntry> {
    using L = executor::detail::LoggedEntry;
    static constexpr std::string_view name = "JournalEntry";
    // A put record carries only what is listed here, so a JournalEntry field left out would be
    // lost in the log. A new field also belongs either in same_fixed_fields or in EntryChange with
    // its steps in change_between and fold_log.
    static constexpr auto fields = std::make_tuple(
        field("op_id", &L::op_id), field("plan_id", &L::plan_id), field("action", &L::action),
        field("source", &L::source), omit_if_absent("target", &L::target),
        omit_if_absent("inverse_action", &L::inverse_action),
        defaulted("inverse_swaps", &L::inverse_swaps),
        omit_if_absent("inverse_source", &L::inverse_source),
        omit_if_absent("inverse_target", &L::inverse_target),
        field("preconditions", &L::preconditions), field("status", &L::status),
        field("confidence", &L::confidence), omit_if_absent("evidence_ref", &L::evidence_ref),
        field("rationale", &L::rationale), omit_if_absent("started_at", &L::started_at),
        omit_if_absent("completed_at", &L::completed_at), omit_if_absent("error", &L::error),
        omit_if_absent("content_hash", &L::content_hash),
        omit_if_absent("quarantined_at", &L::quarantined_at),
        omit_if_absent("ttl_days", &L::ttl_days),
        omit_if_absent("purge_eligible_at", &L::purge_eligible_at),
        omit_if_absent("purged_at", &L::purged_at),
        omit_if_absent("restored_copy", &L::restored_copy),
        omit_if_absent("not_kept", &L::not_kept), omit_if_absent("move_copy", &L::move_copy),
        omit_if_absent("restore_made_as", &L::restore_made_as),
        omit_if_absent("made_folders", &L::made_folders));
};

template <>
struct zorvin::record::Describe<zorvin::executor::detail::EntryPut> {
    using P = executor::detail::EntryPut;
    static constexpr std::string_view name = "JournalLogPut";
    static constexpr auto fields =
        std::make_tuple(field("put", &P::put), field("entry", &P::entry));
    static constexpr auto unknown_keys = UnknownKeys::Reject;
};

template <>
struct zorvin::record::Describe<zorvin::executor::detail::EntryChange> {
    using C = executor::detail::EntryChange;
    static constexpr std::string_view name = "JournalLogChange";
    // An absent key means the field is unchanged, not that it was cleared; change_between and
    // set_if_given both rely on this.
    static constexpr auto fields = std::make_tuple(
        field("change", &C::change), omit_if_absent("status", &C::status),
        omit_if_absent("completed_at", &C::completed_at), omit_if_absent("error", &C::error),
        omit_if_absent("content_hash", &C::content_hash),
        omit_if_absent("quarantined_at", &C::quarantined_at),
        omit_if_absent("ttl_days", &C::ttl_days),
        omit_if_absent("purge_eligible_at", &C::purge_eligible_at),
        omit_if_absent("restored_copy", &C::restored_copy));
    static constexpr auto unknown_keys = UnknownKeys::Reject;
};

template <>
struct zorvin::record::Describe<zorvin::executor::detail::EntriesKept> {
    using K = executor::detail::EntriesKept;
    static constexpr std::string_view name = "JournalLogKeep";
    static constexpr auto fields = std::make_tuple(field("keep", &K::keep));
    static constexpr auto unknown_keys = UnknownKeys::Reject;
};

namespace zorvin::executor::detail {
namespace {

// For fields that always hold a value. The flag is only ever raised, so one flag can gather the
// result of many calls.
template <class T>
void take_if_changed(std::optional<T>& out, const T& before, const T& after, bool& any) {
    if (before != after) {
        out = after;
        any = true;
    }
}

// For optional fields. Going from a value to none records nothing and leaves the flag alone, since
// an empty field in a change already means unchanged; same_fixed_fields reports that case instead.
template <class T>
void take_if_changed(std::optional<T>& out, const std::optional<T>& before,
                     const std::optional<T>& after, bool& any) {
    if (before != after && after) {
        out = *after;
        any = true;
    }
}

// The reading side of take_if_changed: a value overwrites the field, and none leaves it as it was.
template <class F, class T>
void set_if_given(F& field, const std::optional<T>& value) {
    if (value) {
        field = *value;
    }
}

std::unexpected<JournalError> numbered(std::size_t line, std::string why) {
    return std::unexpected(JournalError::log_record_malformed(line, std::move(why)));
}

}  // namespace

// No result does not prove the entries equal: a cleared field or a difference in a fixed field
// goes unreported, so same_fixed_fields has to be asked as well.
std::optional<EntryChange> change_between(std::size_t index, const JournalEntry& before,
                                          const JournalEntry& after) {
    EntryChange c;
    c.change = index;
    bool any = false;
    take_if_changed(c.status, before.status, after.status, any);
    take_if_changed(c.completed_at, before.completed_at, after.completed_at, any);
    take_if_changed(c.error, before.error, after.error, any);
    take_if_changed(c.content_hash, before.content_hash, after.content_hash, any);
    take_if_changed(c.quarantined_at, before.quarantined_at, after.quarantined_at, any);
    take_if_changed(c.ttl_days, before.ttl_days, after.ttl_days, any);
    take_if_changed(c.purge_eligible_at, before.purge_eligible_at, after.purge_eligible_at, any);
    take_if_changed(c.restored_copy, before.restored_copy, after.restored_copy, any);
    if (!any) {
        return std::nullopt;
    }
    return c;
}

// The order of the arguments matters: a is the entry before and b the one after. An error going
// from none to "x" passes, as a change can say it, while "x" going to none fails. Status is not
// compared because it always has a value and a change can carry any of them.
bool same_fixed_fields(const JournalEntry& a, const JournalEntry& b) {
    // A field set back to no value cannot be said by a change either.
    const auto kept = [](const auto& x, const auto& y) { return !x || y; };
    return a.op_id == b.op_id && a.plan_id == b.plan_id && a.action == b.action &&
           a.source == b.source && a.target == b.target && a.inverse_action == b.inverse_action &&
           a.inverse_source == b.inverse_source && a.inverse_target == b.inverse_target &&
           a.preconditions == b.preconditions && a.confidence == b.confidence &&
           a.evidence_ref == b.evidence_ref && a.rationale == b.rationale &&
           a.started_at == b.started_at && a.purged_at == b.purged_at &&
           kept(a.completed_at, b.completed_at) && kept(a.error, b.error) &&
           kept(a.content_hash, b.content_hash) && kept(a.quarantined_at, b.quarantined_at) &&
           kept(a.ttl_days, b.ttl_days) && kept(a.purge_eligible_at, b.purge_eligible_at) &&
           kept(a.restored_copy, b.restored_copy) && a.not_kept == b.not_kept &&
           a.move_copy == b.move_copy && a.restore_made_as == b.restore_made_as &&
           a.made_folders == b.made_folders;
}

std::string header_line(bool on_journal) {
    return record::to_json(
               LogHeader{std::string(kJournalLogFormat), on_journal ? "journal" : "empty"})
               .value() +
           "\n";
}

std::expected<std::string, record::Error> put_line(std::size_t index, const JournalEntry& entry) {
    // Works on a copy, so the resets below leave the caller's entry intact.
    EntryPut put{index, LoggedEntry{entry}};
    LoggedEntry& logged = put.entry;
    // With source /a/x and target /b/x, an inverse from /b/x to /a/x is written as the flag alone.
    // Any other inverse, or paths without an inverse action, keeps its paths written out.
    if (logged.inverse_action && logged.inverse_source && logged.inverse_target &&
        logged.inverse_source == logged.target && logged.inverse_target == logged.source) {
        logged.inverse_swaps = true;
        logged.inverse_source.reset();
        logged.inverse_target.reset();
    }
    // JSON escapes line feeds inside strings, so the one added here is the only one in the record
    // and split_log can cut at it.
    return ZORVIN_TRY(record::to_json(put)) + "\n";
}

std::expected<std::string, record::Error> change_line(const EntryChange& change) {
    return ZORVIN_TRY(record::to_json(change)) + "\n";
}

// The count is how many entries stay, not how many go: 2 on a list of five leaves entries 0 and 1.
std::string keep_line(std::size_t count) {
    return record::to_json(EntriesKept{count}).value() + "\n";
}

// The lines point into the given bytes, which must therefore outlive the returned log and any
// fold_log call on it.
std::expected<ReadLog, JournalError> split_log(std::string_view bytes) {
    ReadLog log;
    // Searching from the end drops a torn tail: in "H\nR1\nR2" the last feed is at 4, so
    // whole_bytes is 5 and "R2" is ignored.
    const std::size_t last_feed = bytes.rfind('\n');
    if (last_feed == std::string_view::npos) {
        return std::unexpected(JournalError::malformed("the journal log has no first line"));
    }
    log.whole_bytes = last_feed + 1;
    std::string_view whole = bytes.substr(0, log.whole_bytes);
    const std::size_t first_end = whole.find('\n');
    auto header = record::from_json<LogHeader>(whole.substr(0, first_end));
    if (!header) {
        return numbered(1, header.error().message());
    }
    // The base is checked as strictly as the format, since any other word would leave open whether
    // the journal file's entries count.
    if (header->format != kJournalLogFormat ||
        (header->base != "empty" && header->base != "journal")) {
        return numbered(1, "not a journal log of this format");
    }
    log.on_journal = header->base == "journal";
    whole.remove_prefix(first_end + 1);
    // The remaining text is empty or ends in a line feed, so find always succeeds here. A blank
    // line is kept as an empty record, which fold_log refuses.
    while (!whole.empty()) {
        const std::size_t end = whole.find('\n');
        log.lines.push_back(whole.substr(0, end));
        whole.remove_prefix(end + 1);
    }
    return log;
}

// Changes the entries in place and does not look at on_journal, so the caller must supply the
// right starting list. On failure, the records before the bad one stay applied.
std::expected<void, JournalError> fold_log(const ReadLog& log, std::vector<JournalEntry>& entries) {
    for (std::size_t i = 0; i < log.lines.size(); ++i) {
        const std::string_view line = log.lines[i];
        const std::size_t number = i + 2;
        // Compares exact bytes, so even a space after the brace makes the line no record.
        if (line.starts_with("{\"put\":")) {
            auto put = record::from_json<EntryPut>(line);
            if (!put) {
                return numbered(number, put.error().message());
            }
            // With three entries, 3 appends and 1 replaces, but 4 would leave a gap and is
            // refused.
            if (put->put > entries.size()) {
                return numbered(
                    number, "entry " + std::to_string(put->put) + " follows no entry before it");
            }
            LoggedEntry& logged = put->entry;
            // Has to run before the move below, which keeps only the JournalEntry part and drops
            // the flag.
            if (logged.inverse_swaps) {
                logged.inverse_source = logged.target;
                logged.inverse_target = logged.source;
            }
            JournalEntry entry = std::move(static_cast<JournalEntry&>(logged));
            if (put->put == entries.size()) {
                entries.push_back(std::move(entry));
            } else {
                entries[put->put] = std::move(entry);
            }
        } else if (line.starts_with("{\"change\":")) {
            auto change = record::from_json<EntryChange>(line);
            if (!change) {
                return numbered(number, change.error().message());
            }
            // Stricter than put: an index equal to the count is refused too, because a change
            // needs an entry to act on.
            if (change->change >= entries.size()) {
                return numbered(number,
                                "no entry " + std::to_string(change->change) + " to change");
            }
            JournalEntry& e = entries[change->change];
            set_if_given(e.status, change->status);
            set_if_given(e.completed_at, change->completed_at);
            set_if_given(e.error, change->error);
            set_if_given(e.content_hash, change->content_hash);
            set_if_given(e.quarantined_at, change->quarantined_at);
            set_if_given(e.ttl_days, change->ttl_days);
            set_if_given(e.purge_eligible_at, change->purge_eligible_at);
            set_if_given(e.restored_copy, change->restored_copy);
        } else if (line.starts_with("{\"keep\":")) {
            auto kept = record::from_json<EntriesKept>(line);
            if (!kept) {
                return numbered(number, kept.error().message());
            }
            // Without this, resize would grow the list with blank entries. Subtracting 1 cannot
            // wrap, as a keep above the size is at least 1; keep 5 on three entries reports entry
            // 4.
            if (kept->keep > entries.size()) {
                return numbered(number, "no entry " + std::to_string(kept->keep - 1) + " to keep");
            }
            entries.resize(kept->keep);
        } else {
            return numbered(number, "not a record of the journal log");
        }
    }
    return {};
}

}  // namespace zorvin::executor::detail
