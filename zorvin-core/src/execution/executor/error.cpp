// Texts of the execution and rollback errors and the simulation's debug form.
#include <cstdio>

#include "zorvin/base/paths.hpp"
#include "zorvin/execution/executor.hpp"

namespace zorvin::executor {
namespace {

// Appends `c` in its quoted form. `raw` holds the bytes `c` was decoded from, so a character that
// needs no escape is copied unchanged and never encoded again.
void append_escaped_char(std::string& out, char32_t c, std::string_view raw) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\n':
            out += "\\n";
            return;
        case 0:
            out += "\\0";
            return;
        default:
            break;
    }
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
        out += buffer;
        return;
    }
    out += raw;
}

// Length of the UTF-8 sequence starting at `s[i]` and its code point, or 0
// when the bytes there are not valid UTF-8.
std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& c) {
    // Made unsigned first: where char is signed, a byte from 0x80 up would be negative and the
    // shifts below would not match.
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The top bits of the first byte give the length: 0xc3 >> 5 is 6, so two bytes; 0xe2 >> 4 is
    // 14, so three; 0xf0 >> 3 is 30, so four. A lone continuation byte such as 0x80 matches none
    // and gives 0.
    std::size_t n = b0 < 0x80         ? 1
                    : (b0 >> 5) == 6  ? 2
                    : (b0 >> 4) == 14 ? 3
                    : (b0 >> 3) == 30 ? 4
                                      : 0;
    // The second test catches a sequence cut off by the end of the text, before the loop could
    // read past it.
    if (n == 0 || i + n > s.size()) {
        return 0;
    }
    // Takes the payload bits of the first byte; the loop then adds six bits for each further byte.
    // For 0xc3 0xa9 that is 0x03, then 0x03 << 6 | 0x29, which is 0xe9.
    c = n == 1 ? b0 : n == 2 ? (b0 & 0x1f) : n == 3 ? (b0 & 0x0f) : (b0 & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (b & 0x3f);
    }
    // Indexed by length: the smallest code point that needs that many bytes. A longer form than
    // needed is refused, so 0xc0 0x80, which decodes to 0 with length 2, falls below 0x80 and is
    // not taken for a NUL. Surrogates and values past 0x10ffff are refused too.
    const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < min[n] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
        return 0;
    }
    return n;
}

// Walks the text one character at a time. A byte that starts no valid sequence is written as \xNN
// and skipped alone, so the scan picks up again at the very next byte and valid text after a bad
// byte stays readable: the bytes 'a', 0xff, 'b' give "a\xFFb", quotes included.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = 0;
        const std::size_t n = utf8_at(s, i, c);
        if (n == 0) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(s[i]));
            out += buffer;
            ++i;
            continue;
        }
        append_escaped_char(out, c, s.substr(i, n));
        i += n;
    }
    return out + "\"";
}

// Without this overload a std::string argument would convert equally well to a string_view and to
// a path, and the call would be ambiguous.
std::string debug_quoted(const std::string& s) {
    return debug_quoted(std::string_view(s));
}

// Uses the path's own bytes, so a file name that is not valid UTF-8 still shows, with its bad
// bytes escaped.
std::string debug_quoted(const std::filesystem::path& p) {
    return debug_quoted(std::string_view(p.native()));
}

// Looks the value up in the enum's record description, so the name printed is the one listed
// there; a value that is not listed gives an empty string.
std::string action_name(plan::ActionType type) {
    for (const auto& [value, name] : record::DescribeEnum<plan::ActionType>::names) {
        if (value == type) {
            return std::string(name);
        }
    }
    return {};
}

// Visitor with one overload for each kind of issue. Ids, paths and the file system go through
// debug_quoted, so a quote or line break inside one cannot be mistaken for the end of its field;
// byte counts and the operation's name are written bare.
struct IssueDebug {
    std::string operator()(const issue::SourceMissing& i) const {
        return "SourceMissing { action_id: " + debug_quoted(i.action_id) +
               ", path: " + debug_quoted(i.path) + " }";
    }
    std::string operator()(const issue::MissingTarget& i) const {
        return "MissingTarget { action_id: " + debug_quoted(i.action_id) + " }";
    }
    std::string operator()(const issue::PathCollision& i) const {
        return "PathCollision { action_id: " + debug_quoted(i.action_id) +
               ", path: " + debug_quoted(i.path) + " }";
    }
    std::string operator()(const issue::CaseConflict& i) const {
        return "CaseConflict { action_id: " + debug_quoted(i.action_id) +
               ", path_a: " + debug_quoted(i.path_a) + ", path_b: " + debug_quoted(i.path_b) + " }";
    }
    std::string operator()(const issue::MissingParent& i) const {
        return "MissingParent { action_id: " + debug_quoted(i.action_id) +
               ", path: " + debug_quoted(i.path) + " }";
    }
    std::string operator()(const issue::ParentNotWritable& i) const {
        return "ParentNotWritable { action_id: " + debug_quoted(i.action_id) +
               ", path: " + debug_quoted(i.path) + " }";
    }
    std::string operator()(const issue::UnsupportedOperation& i) const {
        return "UnsupportedOperation { action_id: " + debug_quoted(i.action_id) +
               ", operation: " + action_name(i.operation) +
               ", filesystem: " + debug_quoted(i.filesystem) + " }";
    }
    std::string operator()(const issue::InsufficientSpace& i) const {
        return "InsufficientSpace { needed_bytes: " + std::to_string(i.needed_bytes) +
               ", available_bytes: " + std::to_string(i.available_bytes) + " }";
    }
    std::string operator()(const issue::SacredPathViolation& i) const {
        return "SacredPathViolation { action_id: " + debug_quoted(i.action_id) +
               ", path: " + debug_quoted(i.path) + " }";
    }
};

}  // namespace

std::string debug_form(const SimulationIssue& issue) {
    return std::visit(IssueDebug{}, issue);
}

// Builds one line from the issues in their order, separated by commas. A plan p1 without issues
// that would succeed gives: SimulationResult { plan_id: "p1", issues: [], would_succeed: true }.
std::string debug_form(const SimulationResult& result) {
    std::string issues;
    for (const auto& issue : result.issues) {
        if (!issues.empty()) {
            issues += ", ";
        }
        issues += debug_form(issue);
    }
    return "SimulationResult { plan_id: " + debug_quoted(result.plan_id) + ", issues: [" + issues +
           "], would_succeed: " + (result.would_succeed ? "true" : "false") + " }";
}

// The expected value goes to text_ and the found one to second_; message() reads them back in that
// order, so the two must change together.
ExecutionError ExecutionError::checksum_mismatch(std::string expected, std::string got) {
    ExecutionError e(Kind::ChecksumMismatch);
    e.text_ = std::move(expected);
    e.second_ = std::move(got);
    return e;
}

// Makes a factory for a kind that carries a single text. The text is stored bare, because
// message() puts the kind's prefix in front; a caller that adds it as well would show it twice.
#define ZORVIN_ONE_TEXT_ERROR(fn, kind)                   \
    ExecutionError ExecutionError::fn(std::string text) { \
        ExecutionError e(Kind::kind);                     \
        e.text_ = std::move(text);                        \
        return e;                                         \
    }
ZORVIN_ONE_TEXT_ERROR(sacred_path_violation, SacredPathViolation)
ZORVIN_ONE_TEXT_ERROR(path_collision, PathCollision)
ZORVIN_ONE_TEXT_ERROR(source_missing, SourceMissing)
ZORVIN_ONE_TEXT_ERROR(io, Io)
ZORVIN_ONE_TEXT_ERROR(journal, Journal)
ZORVIN_ONE_TEXT_ERROR(approval_invalid, ApprovalInvalid)
ZORVIN_ONE_TEXT_ERROR(receipt, Receipt)
#undef ZORVIN_ONE_TEXT_ERROR

ExecutionError ExecutionError::journal(const JournalError& error) {
    // The text picks the overload that takes a string, so this does not call itself. Only the
    // message is kept, not the journal error.
    return journal(error.message());
}

ExecutionError ExecutionError::receipt(const receipts::ReceiptError& error) {
    return receipt(error.message());
}

// Keeps the whole result, and message() renders it only when asked.
ExecutionError ExecutionError::simulation_failed(SimulationResult result) {
    ExecutionError e(Kind::SimulationFailed);
    e.simulation_ = std::move(result);
    return e;
}

// The failed count comes first, then the succeeded one. The items travel with the error, but
// message() gives only the two counts.
ExecutionError ExecutionError::completed_with_failures(std::uint64_t failed,
                                                       std::uint64_t succeeded,
                                                       std::vector<FailedItem> items) {
    ExecutionError e(Kind::CompletedWithFailures);
    e.first_count_ = failed;
    e.second_count_ = succeeded;
    e.failed_items_ = std::move(items);
    return e;
}

// Shares the two counters with the other counting kinds: here the first is the bytes needed and
// the second the bytes available.
ExecutionError ExecutionError::disk_full(std::uint64_t needed_bytes,
                                         std::uint64_t available_bytes) {
    ExecutionError e(Kind::DiskFull);
    e.first_count_ = needed_bytes;
    e.second_count_ = available_bytes;
    return e;
}

ExecutionError ExecutionError::destination_outside_root(std::string destination, std::string root) {
    ExecutionError e(Kind::DestinationOutsideRoot);
    e.text_ = std::move(destination);
    e.second_ = std::move(root);
    return e;
}

ExecutionError ExecutionError::source_outside_root(std::string source, std::string root) {
    ExecutionError e(Kind::SourceOutsideRoot);
    e.text_ = std::move(source);
    e.second_ = std::move(root);
    return e;
}

// Here the counters are the actions done and the plan's total, so 3 and 10 read "after 3 of 10
// actions".
ExecutionError ExecutionError::stopped(std::uint64_t done, std::uint64_t total) {
    ExecutionError e(Kind::Stopped);
    e.first_count_ = done;
    e.second_count_ = total;
    return e;
}

// The stored fields have no meaning of their own: the kind decides whether first_count_ is failed
// items, needed bytes or finished actions. A new kind needs a factory and a case here that agree
// on the fields.
std::string ExecutionError::message() const {
    switch (kind_) {
        case Kind::ChecksumMismatch:
            return "checksum mismatch: expected " + text_ + ", got " + second_;
        case Kind::SacredPathViolation:
            return "sacred path violation: " + text_;
        case Kind::PathCollision:
            return "path collision at target: " + text_;
        case Kind::SourceMissing:
            return "source file missing: " + text_;
        case Kind::Io:
            return "io: " + text_;
        case Kind::Journal:
            return "journal: " + text_;
        case Kind::ApprovalInvalid:
            return "approval invalid: " + text_;
        case Kind::SimulationFailed:
            return "simulation failed: " + debug_form(simulation_);
        case Kind::CompletedWithFailures:
            return "execution completed with failed items: " + std::to_string(first_count_) +
                   " failed, " + std::to_string(second_count_) + " succeeded";
        case Kind::DiskFull:
            return "disk full \u2014 needed " + std::to_string(first_count_) + " bytes but only " +
                   std::to_string(second_count_) + " available";
        case Kind::Receipt:
            return "receipt: " + text_;
        case Kind::DestinationOutsideRoot:
            return "plan refused: destination " + text_ +
                   " is not lexically under destination root " + second_;
        case Kind::SourceOutsideRoot:
            return "plan refused: source " + text_ + " is not under the plan's root " + second_;
        case Kind::Stopped:
            return "execution stopped on request after " + std::to_string(first_count_) + " of " +
                   std::to_string(second_count_) + " actions; the rest were not started";
    }
    // Reached only for a value outside the listed kinds. With no default label above, a compiler
    // can warn when a new kind has no case.
    return text_;
}

RollbackError RollbackError::io(std::string text) {
    RollbackError e(Kind::Io);
    e.text_ = std::move(text);
    return e;
}

RollbackError RollbackError::journal(std::string text) {
    RollbackError e(Kind::Journal);
    e.text_ = std::move(text);
    return e;
}

RollbackError RollbackError::restore_collision(std::string source) {
    RollbackError e(Kind::RestoreCollision);
    e.text_ = std::move(source);
    return e;
}

// Unlike the other kinds, this one fills three texts: the path in text_, and the two hashes in
// fields of their own.
RollbackError RollbackError::hash_mismatch(std::string path, std::string expected,
                                           std::string got) {
    RollbackError e(Kind::HashMismatch);
    e.text_ = std::move(path);
    e.expected_ = std::move(expected);
    e.got_ = std::move(got);
    return e;
}

RollbackError RollbackError::journal(const JournalError& error) {
    return journal(error.message());
}

// A journal that could not be read is reported as an Io error, any other journal error as Journal,
// so the kind tells the caller which of the two happened.
RollbackError RollbackError::reading(const JournalError& error) {
    return error.unreadable() ? io(error.message()) : journal(error.message());
}

RollbackError RollbackError::receipt(const receipts::ReceiptError& error) {
    RollbackError e(Kind::Receipt);
    e.text_ = error.message();
    return e;
}

// Keeps the purge time as an instant; message() turns it into text.
RollbackError RollbackError::window_expired(std::string op_id, timefmt::UtcInstant purged_at) {
    RollbackError e(Kind::RollbackWindowExpired);
    e.text_ = std::move(op_id);
    e.purged_at_ = purged_at;
    return e;
}

// Carries every refusal, though message() names only the first few; the count of restored entries
// goes with them, since a rollback with refusals may still have restored others.
RollbackError RollbackError::entries_refused(std::vector<std::string> refusals,
                                             std::uint64_t rolled_back) {
    RollbackError e(Kind::EntriesRefused);
    e.refusals_ = std::move(refusals);
    e.rolled_back_ = rolled_back;
    return e;
}

// Puts the finished entries in rolled_back_, the same field entries_refused uses, so both kinds
// report progress through it.
RollbackError RollbackError::stopped(std::uint64_t done, std::uint64_t total) {
    RollbackError e(Kind::Stopped);
    e.rolled_back_ = done;
    e.total_ = total;
    return e;
}

std::string RollbackError::message() const {
    switch (kind_) {
        case Kind::Io:
            return "io: " + text_;
        case Kind::Journal:
            return "journal: " + text_;
        case Kind::RestoreCollision:
            return "restore collision at source: " + text_;
        case Kind::HashMismatch:
            return "hash mismatch for " + text_ + ": expected " + expected_ + ", got " + got_;
        case Kind::Receipt:
            return "receipt: " + text_;
        case Kind::RollbackWindowExpired: {
            // "2025-03-01 09:30:12.345678 UTC": the journal's fraction rule.
            std::string when = timefmt::format_rfc3339(purged_at_);
            // Index 10 is the T between date and time, and the last character is the Z:
            // "2025-03-01T09:30:12Z" becomes "2025-03-01 09:30:12 " before UTC is added. This
            // relies on a four-digit year and a text that ends in Z.
            when[10] = ' ';
            when.back() = ' ';
            when += "UTC";
            return "rollback refused: op_id " + text_ + " quarantine target was purged at " + when +
                   " \u2014 rollback window expired";
        }
        case Kind::EntriesRefused: {
            // A forged journal may hold any number of entries: the message
            // names the first few and counts the rest.
            constexpr std::size_t kNamed = 10;
            std::string text =
                "rollback completed with refused entries: " + std::to_string(refusals_.size()) +
                " refused, " + std::to_string(rolled_back_) + " rolled back: ";
            // The separator goes in front of every refusal but the first, so none is left hanging
            // at the end.
            for (std::size_t i = 0; i < refusals_.size() && i < kNamed; ++i) {
                text += (i > 0 ? "; " : "") + refusals_[i];
            }
            // Besides leaving out "and 0 more", the test keeps the unsigned subtraction from
            // wrapping round when fewer than ten were refused. Twelve refusals name ten and end in
            // "; and 2 more"; exactly ten add nothing.
            if (refusals_.size() > kNamed) {
                text += "; and " + std::to_string(refusals_.size() - kNamed) + " more";
            }
            return text;
        }
        case Kind::Stopped:
            return "rollback stopped on request after " + std::to_string(rolled_back_) + " of " +
                   std::to_string(total_) + " entries; roll back again to restore the rest";
    }
    return text_;
}

}  // namespace zorvin::executor
