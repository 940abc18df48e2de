// The journal file: its pretty JSON, its atomic replacement, reading it back,
// and the receipts file that belongs to it.
#include "zorvin/execution/journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_fd.hpp"
#include "execution/executor/append_file.hpp"
#include "execution/executor/journal_log.hpp"
#include "execution/executor/path_checks.hpp"
#include "execution/executor/read_file.hpp"
#include "execution/executor/write_steps.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/os_error.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::executor {
namespace {

JournalError serialize_fault(const record::Error& error) {
    return JournalError::serialize(error.message());
}

JournalError parse_fault(const record::Error& error) {
    return JournalError::malformed(error.message());
}

JournalError dir_fault(const fsops::FsError& error) {
    return JournalError::create_dir(error.os_text());
}

// A failed append to (or flush of) the log at `log`, as the journal's error.
auto append_fault(const std::filesystem::path& log) {
    return [&log](const fsops::FsError& error) {
        return JournalError::about(JournalError::Kind::AppendLog, log, error.os_text());
    };
}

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

std::expected<void, JournalError> replace_journal(const std::filesystem::path& path,
                                                  std::string_view text, FileOps& ops) {
    if (const auto parent = path.parent_path(); !parent.empty()) {
        ZORVIN_TRY_MAP(ops.create_directories(parent), dir_fault);
    }
    auto written = ops.write_atomically(path, text);
    if (written) {
        return {};
    }
    const fsops::FsError& e = written.error();
    using Kind = JournalError::Kind;
    switch (detail::write_step(e)) {
        case detail::WriteStep::Create:
            return std::unexpected(JournalError::about(Kind::CreateTemp, e.path(), e.os_text()));
        case detail::WriteStep::Write:
            return std::unexpected(JournalError::about(Kind::WriteTemp, e.path(), e.os_text()));
        case detail::WriteStep::Sync:
            return std::unexpected(JournalError::about(Kind::SyncTemp, e.path(), e.os_text()));
        case detail::WriteStep::Rename:
            return std::unexpected(JournalError::rename_temp(e.path(), path, e.os_text()));
    }
    return std::unexpected(JournalError::about(Kind::CreateTemp, e.path(), e.os_text()));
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

std::expected<void, JournalError> write_journal(const std::filesystem::path& path,
                                                const std::vector<JournalEntry>& entries,
                                                FileOps& ops) {
    const std::string text = ZORVIN_TRY_MAP(journal_text(entries), serialize_fault);
    return replace_journal(path, text, ops);
}

namespace {

JournalError io_fault(const std::filesystem::path& path, std::string why) {
    return JournalError::about(JournalError::Kind::Unreadable, path, std::move(why));
}

JournalError log_io_fault(const std::filesystem::path& log, std::string why) {
    return JournalError::about(JournalError::Kind::LogUnreadable, log, std::move(why));
}

std::expected<std::vector<JournalEntry>, JournalError> read_journal_file(
    const std::filesystem::path& path) {
    auto bytes = detail::read_record_file(path);
    if (!bytes) {
        return std::unexpected(io_fault(path, std::move(bytes.error().text)));
    }
    if (!text::is_valid_utf8(*bytes)) {
        return std::unexpected(io_fault(path, "stream did not contain valid UTF-8"));
    }
    return ZORVIN_TRY_MAP(record::from_json<std::vector<JournalEntry>>(*bytes), parse_fault);
}

}  // namespace

std::expected<std::vector<JournalEntry>, JournalError> read_journal(
    const std::filesystem::path& path) {
    // The log is read before the journal file: a run that ends meanwhile
    // writes the file from the log before removing it, and folding a log
    // into a file that already holds it gives the same entries.
    const std::filesystem::path log_path = journal_log_path(path);
    auto log_bytes = detail::read_record_file(log_path);
    if (!log_bytes && !log_bytes.error().missing) {
        return std::unexpected(log_io_fault(log_path, std::move(log_bytes.error().text)));
    }
    std::vector<JournalEntry> entries;
    if (log_bytes) {
        const detail::ReadLog log = ZORVIN_TRY(detail::split_log(*log_bytes));
        // Only whole lines are looked at: the bytes of a torn record may end
        // inside a character.
        if (!text::is_valid_utf8(std::string_view(*log_bytes).substr(0, log.whole_bytes))) {
            return std::unexpected(log_io_fault(log_path, "stream did not contain valid UTF-8"));
        }
        if (log.on_journal) {
            entries = ZORVIN_TRY(read_journal_file(path));
        }
        ZORVIN_TRY_VOID(detail::fold_log(log, entries));
    } else {
        entries = ZORVIN_TRY(read_journal_file(path));
    }
    if (auto fault = unusable_entry(entries)) {
        return std::unexpected(JournalError::malformed(std::move(*fault)));
    }
    return entries;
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

std::filesystem::path journal_log_path(const std::filesystem::path& journal) {
    std::filesystem::path log = journal;
    log += ".log";
    return log;
}

JournalWriter::JournalWriter(std::filesystem::path path, std::vector<JournalEntry> entries,
                             bool fresh, FileOps& ops)
    : path_(std::move(path)),
      entries_(std::move(entries)),
      recorded_(entries_),
      fresh_(fresh),
      ops_(&ops) {}

JournalWriter::JournalWriter(JournalWriter&&) noexcept = default;
JournalWriter::~JournalWriter() = default;

JournalWriter JournalWriter::fresh(std::filesystem::path path, FileOps& ops) {
    return JournalWriter(std::move(path), {}, true, ops);
}

JournalWriter JournalWriter::continuing(std::filesystem::path path,
                                        std::vector<JournalEntry> entries, FileOps& ops) {
    return JournalWriter(std::move(path), std::move(entries), false, ops);
}

std::expected<void, JournalError> JournalWriter::open_log() {
    const std::filesystem::path log = journal_log_path(path_);
    const auto fail = [&](const fsops::FsError& error) {
        return JournalError::about(JournalError::Kind::CreateLog, log, error.os_text());
    };
    if (fresh_) {
        // Where no journal file stands, an empty one marks the run's journal
        // for whoever lists journals; the log holds its entries.
        if (!fsops::exists_no_follow(path_)) {
            ZORVIN_TRY_VOID(write_journal(path_, {}, *ops_));
        }
    } else if (fsops::exists_no_follow(log)) {
        // A run cut short left its log: folded into the journal file first,
        // so the new log applies to a file that holds everything before it.
        ZORVIN_TRY_VOID(write_journal(path_, recorded_, *ops_));
        // The journal lock is held, so the log that stands now is the one read.
        const struct stat left = ZORVIN_TRY_MAP(fsops::status_no_links(log), fail);
        ZORVIN_TRY_MAP(ops_->remove_if_same(log, left), fail);
    }
    const std::string header = detail::header_line(!fresh_);
    ZORVIN_TRY_MAP(ops_->write_atomically(log, header), fail);
    detail::AppendFile file = ZORVIN_TRY_MAP(detail::AppendFile::open(log, header.size()), fail);
    log_ = std::make_unique<AppendLog>(std::move(file));
    return {};
}

std::expected<void, JournalError> JournalWriter::append(std::string_view line, Flush flush) {
    if (!log_) {
        ZORVIN_TRY_VOID(open_log());
    }
    ZORVIN_TRY_MAP(log_->file.append(*ops_, line, flush == Flush::Now),
                   append_fault(log_->file.path()));
    return {};
}

std::expected<void, JournalError> JournalWriter::push(JournalEntry entry, Flush flush) {
    const std::string line =
        ZORVIN_TRY_MAP(detail::put_line(entries_.size(), entry), serialize_fault);
    ZORVIN_TRY_VOID(append(line, flush));
    recorded_.push_back(entry);
    entries_.push_back(std::move(entry));
    return {};
}

std::expected<void, JournalError> JournalWriter::push_all(std::vector<JournalEntry> entries) {
    const std::size_t before = entries_.size();
    for (auto& entry : entries) {
        if (auto pushed = push(std::move(entry), Flush::WithNext); !pushed) {
            entries_.resize(before);
            recorded_.resize(before);
            return pushed;
        }
    }
    return flush();
}

std::expected<void, JournalError> JournalWriter::changed(std::size_t index, Flush flush) {
    const JournalEntry& now = entries_[index];
    std::expected<std::string, record::Error> line;
    if (detail::same_fixed_fields(recorded_[index], now)) {
        const auto change = detail::change_between(index, recorded_[index], now);
        if (!change) {
            return {};
        }
        line = detail::change_line(*change);
    } else {
        line = detail::put_line(index, now);
    }
    const std::string text = ZORVIN_TRY_MAP(std::move(line), serialize_fault);
    ZORVIN_TRY_VOID(append(text, flush));
    recorded_[index] = now;
    return {};
}

std::expected<void, JournalError> JournalWriter::keep_first(std::size_t count, Flush flush) {
    if (count >= entries_.size()) {
        return {};
    }
    ZORVIN_TRY_VOID(append(detail::keep_line(count), flush));
    entries_.resize(count);
    recorded_.resize(count);
    return {};
}

std::expected<void, JournalError> JournalWriter::flush() {
    if (!log_) {
        return {};
    }
    ZORVIN_TRY_MAP(log_->file.sync(*ops_), append_fault(log_->file.path()));
    return {};
}

std::expected<void, JournalError> JournalWriter::finish() {
    if (!log_) {
        return {};
    }
    // The log is flushed first, so the records stand even if the whole
    // write fails. What the log holds is what was recorded, so the file is
    // written from that, never from a change a failed record left unrecorded.
    ZORVIN_TRY_VOID(flush());
    ZORVIN_TRY_VOID(write_journal(path_, recorded_, *ops_));
    const std::filesystem::path log = log_->file.path();
    const struct stat written = log_->file.identity();
    log_.reset();
    ZORVIN_TRY_MAP(ops_->remove_if_same(log, written), [&](const fsops::FsError& e) {
        return JournalError::about(JournalError::Kind::RemoveLog, log, e.os_text());
    });
    return {};
}

std::filesystem::path JournalLock::lock_path_for(const std::filesystem::path& journal) {
    std::filesystem::path lock = journal;
    lock += ".lock";
    return lock;
}

std::expected<JournalLock, JournalError> JournalLock::acquire(const std::filesystem::path& journal,
                                                              FileOps& ops) {
    const auto lock_path = lock_path_for(journal);
    if (const auto parent = lock_path.parent_path(); !parent.empty()) {
        ZORVIN_TRY_MAP(ops.create_directories(parent), dir_fault);
    }
    zorvin::detail::UniqueFd fd{zorvin::detail::retry_on_eintr([&] {
        return ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                      0600);
    })};
    if (!fd.valid()) {
        return std::unexpected(JournalError::about(JournalError::Kind::OpenLock, lock_path,
                                                   os_error::describe(errno)));
    }
    if (zorvin::detail::retry_on_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            return std::unexpected(JournalError::held(journal, lock_path));
        }
        return std::unexpected(
            JournalError::about(JournalError::Kind::Lock, lock_path, os_error::describe(err)));
    }
    return JournalLock(fd.release());
}

JournalLock::~JournalLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace zorvin::executor
