// The journal file: its pretty JSON, its atomic replacement, reading it back,
// and the receipts file that belongs to it.
#include "zorvin/execution/journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_fd.hpp"
#include "execution/executor/path_checks.hpp"
#include "execution/executor/read_file.hpp"
#include "execution/executor/write_steps.hpp"
#include "zorvin/base/os_error.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::executor {
namespace {

// One entry as an element of the pretty array: the entry's own pretty text
// shifted one level right. JSON strings hold no raw line feed, so every line
// feed in the text is a line break of the layout.
std::expected<std::string, record::Error> entry_piece(const JournalEntry& entry) {
    const std::string text = ZORVIN_TRY(record::to_json(entry, record::Style::Pretty));
    std::string piece;
    piece.reserve(text.size() + text.size() / 8 + 2);
    piece += "  ";
    for (char c : text) {
        piece += c;
        if (c == '\n') {
            piece += "  ";
        }
    }
    return piece;
}

std::string compose(const std::vector<std::string>& pieces) {
    if (pieces.empty()) {
        return "[]";
    }
    std::size_t size = 4;
    for (const auto& piece : pieces) {
        size += piece.size() + 2;
    }
    std::string text;
    text.reserve(size);
    text += "[\n";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            text += ",\n";
        }
        text += pieces[i];
    }
    text += "\n]";
    return text;
}

std::expected<void, std::string> replace_journal(const std::filesystem::path& path,
                                                 std::string_view text, FileOps& ops) {
    if (const auto parent = path.parent_path(); !parent.empty()) {
        if (auto made = ops.create_directories(parent); !made) {
            return std::unexpected("create journal dir: " + made.error().os_text());
        }
    }
    auto written = ops.write_atomically(path, text);
    if (written) {
        return {};
    }
    const fsops::FsError& e = written.error();
    const std::string temp = paths::display(e.path());
    switch (detail::write_step(e)) {
        case detail::WriteStep::Create:
            return std::unexpected("create journal temp " + temp + ": " + e.os_text());
        case detail::WriteStep::Write:
            return std::unexpected("write journal temp " + temp + ": " + e.os_text());
        case detail::WriteStep::Sync:
            return std::unexpected("sync journal temp " + temp + ": " + e.os_text());
        case detail::WriteStep::Rename:
            return std::unexpected("rename journal temp " + temp + " -> " + paths::display(path) +
                                   ": " + e.os_text());
    }
    return std::unexpected(e.message());
}

// The first entry whose source or target no file operation may act on.
std::optional<std::string> unusable_entry(const std::vector<JournalEntry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const JournalEntry& e = entries[i];
        const auto say = [&](std::string_view field, const std::string& why) {
            return "entry " + std::to_string(i + 1) + " (op_id " + e.op_id +
                   "): " + std::string(field) + " " + why;
        };
        if (auto why = detail::unusable_path(e.source)) {
            return say("source", *why);
        }
        if (e.target) {
            if (auto why = detail::unusable_path(*e.target)) {
                return say("target", *why);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::string, record::Error> journal_text(const std::vector<JournalEntry>& entries) {
    std::vector<std::string> pieces;
    pieces.reserve(entries.size());
    for (const auto& entry : entries) {
        pieces.push_back(ZORVIN_TRY(entry_piece(entry)));
    }
    return compose(pieces);
}

std::expected<void, std::string> write_journal(const std::filesystem::path& path,
                                               const std::vector<JournalEntry>& entries,
                                               FileOps& ops) {
    auto text = journal_text(entries);
    if (!text) {
        return std::unexpected("serialize journal: " + text.error().message());
    }
    return replace_journal(path, *text, ops);
}

std::expected<std::vector<JournalEntry>, JournalReadError> read_journal(
    const std::filesystem::path& path) {
    auto bytes = detail::read_record_file(path);
    if (!bytes) {
        return std::unexpected(
            JournalReadError{JournalReadError::Kind::Io,
                             "read journal " + paths::display(path) + ": " + bytes.error().text});
    }
    if (!text::is_valid_utf8(*bytes)) {
        return std::unexpected(JournalReadError{
            JournalReadError::Kind::Io,
            "read journal " + paths::display(path) + ": stream did not contain valid UTF-8"});
    }
    auto entries = record::from_json<std::vector<JournalEntry>>(*bytes);
    if (!entries) {
        return std::unexpected(JournalReadError{JournalReadError::Kind::Journal,
                                                "parse journal: " + entries.error().message()});
    }
    if (auto fault = unusable_entry(*entries)) {
        return std::unexpected(
            JournalReadError{JournalReadError::Kind::Journal, "parse journal: " + *fault});
    }
    return std::move(*entries);
}

std::filesystem::path receipt_path_for_journal(const std::filesystem::path& journal) {
    std::string stem = "journal";
    if (journal.has_filename()) {
        const std::string name = journal.filename().native();
        // A name that starts with a dot and has no other dot is its own stem.
        const auto dot = name.rfind('.');
        std::string candidate = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
        if (!candidate.empty() && text::is_valid_utf8(candidate) && candidate != "." &&
            candidate != "..") {
            stem = std::move(candidate);
        }
    }
    const auto parent = journal.parent_path();
    return (parent.empty() ? std::filesystem::path(".") : parent) / (stem + ".receipts.jsonl");
}

JournalWriter::JournalWriter(std::filesystem::path path, std::vector<JournalEntry> entries,
                             FileOps& ops)
    : path_(std::move(path)), entries_(std::move(entries)), ops_(&ops) {
    pieces_.resize(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // Entries read back from a journal always serialise (their paths came
        // from JSON text); a failure here shows at the next write.
        if (auto piece = entry_piece(entries_[i])) {
            pieces_[i] = std::move(*piece);
        }
    }
}

std::expected<void, std::string> JournalWriter::push(JournalEntry entry) {
    auto piece = entry_piece(entry);
    if (!piece) {
        return std::unexpected("serialize journal: " + piece.error().message());
    }
    entries_.push_back(std::move(entry));
    pieces_.push_back(std::move(*piece));
    if (auto written = write(); !written) {
        entries_.pop_back();
        pieces_.pop_back();
        return written;
    }
    return {};
}

std::expected<void, std::string> JournalWriter::push_all(std::vector<JournalEntry> entries) {
    const std::size_t before = entries_.size();
    for (auto& entry : entries) {
        auto piece = entry_piece(entry);
        if (!piece) {
            entries_.resize(before);
            pieces_.resize(before);
            return std::unexpected("serialize journal: " + piece.error().message());
        }
        entries_.push_back(std::move(entry));
        pieces_.push_back(std::move(*piece));
    }
    if (auto written = write(); !written) {
        entries_.resize(before);
        pieces_.resize(before);
        return written;
    }
    return {};
}

std::expected<void, std::string> JournalWriter::changed(std::size_t index) {
    auto piece = entry_piece(entries_[index]);
    if (!piece) {
        return std::unexpected("serialize journal: " + piece.error().message());
    }
    pieces_[index] = std::move(*piece);
    return write();
}

std::expected<void, std::string> JournalWriter::write() {
    return replace_journal(path_, compose(pieces_), *ops_);
}

std::filesystem::path JournalLock::lock_path_for(const std::filesystem::path& journal) {
    std::filesystem::path lock = journal;
    lock += ".lock";
    return lock;
}

std::expected<JournalLock, std::string> JournalLock::acquire(const std::filesystem::path& journal,
                                                             FileOps& ops) {
    const auto lock_path = lock_path_for(journal);
    if (const auto parent = lock_path.parent_path(); !parent.empty()) {
        if (auto made = ops.create_directories(parent); !made) {
            return std::unexpected("create journal dir: " + made.error().os_text());
        }
    }
    zorvin::detail::UniqueFd fd{zorvin::detail::retry_on_eintr([&] {
        return ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                      0600);
    })};
    if (!fd.valid()) {
        return std::unexpected("open lock file " + paths::display(lock_path) + ": " +
                               os_error::describe(errno));
    }
    if (zorvin::detail::retry_on_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            return std::unexpected("another execution or rollback of " + paths::display(journal) +
                                   " is running (it holds " + paths::display(lock_path) +
                                   "); wait for it to finish, then try again");
        }
        return std::unexpected("lock " + paths::display(lock_path) + ": " +
                               os_error::describe(err));
    }
    return JournalLock(fd.release());
}

JournalLock::~JournalLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace zorvin::executor
