// The texts of the journal's errors.
#include "zorvin/base/paths.hpp"
#include "zorvin/execution/journal.hpp"

namespace zorvin::executor {

// The text is moved through to the private state, and the empty path is harmless because message()
// prints none for this kind.
JournalError JournalError::serialize(std::string text) {
    return JournalError(Kind::Serialize, {}, std::move(text));
}

JournalError JournalError::create_dir(std::string text) {
    return JournalError(Kind::CreateDir, {}, std::move(text));
}

JournalError JournalError::malformed(std::string text) {
    return JournalError(Kind::Malformed, {}, std::move(text));
}

// Serves the kinds whose message names a single path. The path is stored as display text, so the
// error doesn't keep the path itself.
JournalError JournalError::about(Kind kind, const std::filesystem::path& path, std::string text) {
    return JournalError(kind, paths::display(path), std::move(text));
}

JournalError JournalError::rename_temp(const std::filesystem::path& temp,
                                       const std::filesystem::path& journal, std::string text) {
    // path_ takes the temp file and other_path_ the journal, because message() prints them in that
    // order around the arrow.
    JournalError e(Kind::RenameTemp, paths::display(temp), std::move(text));
    e.other_path_ = paths::display(journal);
    return e;
}

JournalError JournalError::log_record_malformed(std::size_t line, std::string text) {
    JournalError e(Kind::LogRecordMalformed, {}, std::move(text));
    e.line_ = line;
    return e;
}

JournalError JournalError::held(const std::filesystem::path& journal,
                                const std::filesystem::path& lock) {
    // Held carries no text: message() builds its whole sentence from the journal in path_ and the
    // lock in other_path_.
    JournalError e(Kind::Held, paths::display(journal), {});
    e.other_path_ = paths::display(lock);
    return e;
}

// Gives the reason without the "parse journal: " or "read journal" lead of message(). Malformed
// and LogRecordMalformed need their own cases here: message() calls cause() for both, so letting
// either fall to the default would recurse without end.
std::string JournalError::cause() const {
    switch (kind_) {
        case Kind::Unreadable:
        case Kind::Malformed:
            return text_;
        case Kind::LogUnreadable:
            return "journal log " + path_ + ": " + text_;
        case Kind::LogRecordMalformed:
            return "journal log line " + std::to_string(line_) + ": " + text_;
        default:
            return message();
    }
}

std::string JournalError::message() const {
    switch (kind_) {
        case Kind::Serialize:
            return "serialize journal: " + text_;
        case Kind::CreateDir:
            return "create journal dir: " + text_;
        case Kind::CreateTemp:
            return "create journal temp " + path_ + ": " + text_;
        case Kind::WriteTemp:
            return "write journal temp " + path_ + ": " + text_;
        case Kind::SyncTemp:
            return "sync journal temp " + path_ + ": " + text_;
        case Kind::RenameTemp:
            return "rename journal temp " + path_ + " -> " + other_path_ + ": " + text_;
        case Kind::Unreadable:
        case Kind::LogUnreadable:
            return "read journal " + path_ + ": " + text_;
        case Kind::Malformed:
        case Kind::LogRecordMalformed:
            return "parse journal: " + cause();
        case Kind::CreateLog:
            return "create journal log " + path_ + ": " + text_;
        case Kind::AppendLog:
            return "append journal log " + path_ + ": " + text_;
        case Kind::RemoveLog:
            return "remove journal log " + path_ + ": " + text_;
        case Kind::OpenLock:
            return "open lock file " + path_ + ": " + text_;
        case Kind::Lock:
            return "lock " + path_ + ": " + text_;
        case Kind::Held:
            return "another execution or rollback of " + path_ + " is running (it holds " +
                   other_path_ + "); wait for it to finish, then try again";
    }
    // Reached only by a kind without a case above, which then shows its bare text.
    return text_;
}

}  // namespace zorvin::executor
