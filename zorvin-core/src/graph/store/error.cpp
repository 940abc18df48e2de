/*
 * Builds store errors by kind and turns them into text. Each factory puts the bare detail, a
 * message or a path, into one text field, and message() adds the wording of the kind around it.
 */
#include "graph/store/open_wait.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/graph/store.hpp"

namespace zorvin::store {

StoreError StoreError::database(std::string text) {
    return {Kind::Database, std::move(text)};
}

StoreError StoreError::serialization(std::string text) {
    return {Kind::Serialization, std::move(text)};
}

StoreError StoreError::serialization(const record::Error& error) {
    return serialization(error.message());
}

StoreError StoreError::not_found(std::string text) {
    return {Kind::NotFound, std::move(text)};
}

StoreError StoreError::cancelled() {
    return {Kind::Cancelled, {}};
}

StoreError StoreError::busy(std::string path, std::uint64_t waited_ms) {
    // The text is the path alone; the wait stays a number until message() prints it, so 1500 ends
    // the sentence with "1500ms".
    return {Kind::Busy, std::move(path), waited_ms};
}

StoreError StoreError::lock_file(std::string text) {
    return {Kind::LockFile, std::move(text)};
}

StoreError StoreError::not_scan_database(std::string path) {
    return {Kind::NotScanDatabase, std::move(path)};
}

// Works only on an expiring error, which it moves out, so a named one needs std::move first. The
// table and key are copied because the views may point into a row that is gone when the error is
// read; message() leaves both out.
StoreError StoreError::at_row(std::string_view table, std::string_view key) && {
    table_ = std::string(table);
    key_ = std::string(key);
    return std::move(*this);
}

std::string StoreError::message() const {
    switch (kind_) {
        case Kind::Database:
            return "SQLite: " + text_;
        case Kind::Serialization:
            return "serialization: " + text_;
        case Kind::NotFound:
            return "not found: " + text_;
        case Kind::Cancelled:
            return "cancelled";
        case Kind::Busy:
            return "graph database busy: another Zorvin process holds exclusive access to " +
                   text_ + "; queued wait timed out after " + std::to_string(waited_ms_) + "ms";
        case Kind::LockFile:
            return "lock file: " + text_;
        case Kind::NotScanDatabase:
            return "not a scan database: " + text_;
    }
    // Reached only for a kind the switch does not name; with no default there, compilers can warn
    // of a missing case.
    return text_;
}

StoreError busy_error(const std::filesystem::path& path, Clock::time_point started) {
    // The wait is measured up to this call, so build the error when the waiting ends.
    return StoreError::busy(paths::display(path), whole_milliseconds(Clock::now() - started));
}

}  // namespace zorvin::store
