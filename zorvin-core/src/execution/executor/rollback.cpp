// Rollback: the journal walked newest entry first; each executed action's
// file goes back to its source after its content matched the digest taken
// before it moved, each change is written to the journal at once and gets a
// signed receipt. Nothing is deleted except a copy proven identical to the
// restored file, and nothing is moved onto an occupied path.
#include <sys/stat.h>

#include "zorvin/base/fsops.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/execution/executor.hpp"

namespace zorvin::executor {
namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& p) {
    return paths::display(p);
}

std::optional<struct stat> status_of(const fs::path& p) {
    struct stat info {};
    if (::stat(p.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info;
}

bool same_file(const fs::path& a, const fs::path& b) {
    const auto sa = status_of(a);
    const auto sb = status_of(b);
    return sa && sb && sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

std::expected<std::uint64_t, RollbackError> verify_target(FileOps& ops, const JournalEntry& entry,
                                                          const fs::path& target) {
    if (!entry.content_hash) {
        return 0;
    }
    auto digest = ops.content_hash(target);
    if (!digest) {
        return std::unexpected(RollbackError::io(digest.error().message()));
    }
    if (*digest != *entry.content_hash) {
        return std::unexpected(
            RollbackError::hash_mismatch(shown(target), *entry.content_hash, *digest));
    }
    return 1;
}

// A hard-link replacement is undone by giving the target its own file with
// the same content again; the source never moved.
std::expected<void, RollbackError> separate_hard_link(FileOps& ops, const fs::path& source,
                                                      const fs::path& target) {
    if (!same_file(source, target)) {
        return {};  // already an independent file with the verified content
    }
    if (auto copied = ops.replace_with_copy(source, target); !copied) {
        return std::unexpected(RollbackError::io("restore independent copy " + shown(source) +
                                                 " \u2192 " + shown(target) + ": " +
                                                 copied.error().os_text()));
    }
    return {};
}

// Removes `copy`, which holds the recorded content, because the entry's
// source holds it too. Only when both are regular files reached without a
// link and are two files: a link, a hard link or a second spelling of one
// path would make the removal take the only copy. Otherwise the entry stops.
std::expected<void, RollbackError> remove_verified_copy(FileOps& ops, const fs::path& copy,
                                                        const fs::path& source) {
    if (!fsops::distinct_regular_files(copy, source)) {
        return std::unexpected(RollbackError::restore_collision(shown(source)));
    }
    if (auto removed = ops.remove_file(copy); !removed) {
        return std::unexpected(RollbackError::io("remove quarantined copy " + shown(copy) + ": " +
                                                 removed.error().os_text()));
    }
    return {};
}

// Across file systems a rename cannot bring the file back: copy it back,
// prove the copy, then remove the quarantined one.
std::expected<void, RollbackError> copy_back(FileOps& ops, const JournalEntry& entry,
                                             const fs::path& target) {
    const fs::path& source = entry.source;
    auto fail = [&](const std::string& os) {
        return std::unexpected(
            RollbackError::io("restore " + shown(target) + " \u2192 " + shown(source) + ": " + os));
    };
    auto expected =
        entry.content_hash
            ? std::expected<std::string, fingerprint::FingerprintError>(*entry.content_hash)
            : ops.content_hash(target);
    if (!expected) {
        return std::unexpected(RollbackError::io(expected.error().message()));
    }
    if (auto copied = ops.copy_no_replace(target, source); !copied) {
        if (copied.error().kind() == fsops::FsErrorKind::AlreadyExists) {
            return std::unexpected(RollbackError::restore_collision(shown(source)));
        }
        return fail(copied.error().os_text());
    }
    auto got = ops.content_hash(source);
    if (!got || *got != *expected) {
        (void)ops.remove_file(source);  // our own copy, proven wrong
        if (!got) {
            return std::unexpected(RollbackError::io(got.error().message()));
        }
        return std::unexpected(RollbackError::hash_mismatch(shown(source), *expected, *got));
    }
    if (!fsops::distinct_regular_files(target, source)) {
        return std::unexpected(RollbackError::restore_collision(shown(source)));
    }
    if (auto removed = ops.remove_file(target); !removed) {
        return fail("remove quarantined copy: " + removed.error().os_text());
    }
    return {};
}

// Whether the file at `path` holds the content recorded before the move.
bool holds_recorded_content(FileOps& ops, const JournalEntry& entry, const fs::path& path) {
    if (!entry.content_hash || !fsops::exists_no_follow(path)) {
        return false;
    }
    auto digest = ops.content_hash(path);
    return digest && *digest == *entry.content_hash;
}

// A restore cut short by a crash (or a journal write that failed after it)
// left the file back at its source with the recorded content, and at most a
// verified copy still in quarantine. Finishing it, instead of refusing the
// occupied source, keeps every older entry of the journal reachable.
std::optional<std::expected<RestoreOutcome, RollbackError>> finish_interrupted_restore(
    FileOps& ops, const JournalEntry& entry, const fs::path& target) {
    if (!holds_recorded_content(ops, entry, entry.source)) {
        return std::nullopt;
    }
    if (fsops::exists_no_follow(target)) {
        if (!holds_recorded_content(ops, entry, target)) {
            return std::nullopt;
        }
        if (auto removed = remove_verified_copy(ops, target, entry.source); !removed) {
            return std::unexpected(removed.error());
        }
    }
    return RestoreOutcome{1, 1};
}

class Rollback {
  public:
    Rollback(const fs::path& journal, std::vector<JournalEntry> entries, ReceiptContext& receipts,
             FileOps& ops)
        : writer_(journal, std::move(entries), ops), receipts_(receipts), ops_(ops) {}

    std::expected<RollbackResult, RollbackError> all() {
        for (std::size_t i = writer_.entries().size(); i-- > 0;) {
            if (auto done = one(i); !done) {
                return std::unexpected(done.error());
            }
        }
        return result_;
    }

  private:
    std::expected<void, RollbackError> set_status(std::size_t i, JournalStatus status) {
        writer_.entry(i).status = status;
        if (auto w = writer_.changed(i); !w) {
            return std::unexpected(RollbackError::journal(w.error()));
        }
        return {};
    }

    std::expected<void, RollbackError> restore(std::size_t i) {
        auto outcome = rollback_single_entry(writer_.entries(), i, ops_);
        if (!outcome) {
            return std::unexpected(outcome.error());
        }
        if (auto s = set_status(i, JournalStatus::RolledBack); !s) {
            return s;
        }
        if (auto r = emit_rollback_receipt(receipts_, writer_.entries()[i]); !r) {
            return r;
        }
        result_.rolled_back += outcome->restored;
        result_.hash_verified += outcome->hash_verified;
        return {};
    }

    std::expected<void, RollbackError> never_happened(std::size_t i) {
        if (auto s = set_status(i, JournalStatus::Failed); !s) {
            return s;
        }
        ++result_.skipped;
        ++result_.recovered;
        return {};
    }

    std::expected<void, RollbackError> in_progress(std::size_t i) {
        const JournalEntry& entry = writer_.entries()[i];
        if (!entry.target) {
            return std::unexpected(RollbackError::journal("InProgress entry missing target"));
        }
        const bool source = fsops::exists_no_follow(entry.source);
        const bool target = fsops::exists_no_follow(*entry.target);
        if (source && target && entry.action == plan::ActionType::Hardlink) {
            // Both names always exist around an atomic swap; which file the
            // target holds tells whether it happened.
            if (!same_file(entry.source, *entry.target)) {
                return never_happened(i);
            }
            ++result_.recovered;
            return restore(i);
        }
        if (source && !target) {
            return never_happened(i);
        }
        if (!source && target) {
            ++result_.recovered;
            return restore(i);
        }
        if (source && holds_recorded_content(ops_, entry, entry.source) &&
            holds_recorded_content(ops_, entry, *entry.target)) {
            // A move between devices stopped after its copy landed and
            // before the source was removed: the source is intact, the copy
            // proven identical.
            if (auto removed = remove_verified_copy(ops_, *entry.target, entry.source); !removed) {
                return removed;
            }
            return never_happened(i);
        }
        if (source) {
            return std::unexpected(
                RollbackError::journal("InProgress entry " + entry.op_id +
                                       ": both source and target exist \u2014 ambiguous state"));
        }
        return std::unexpected(RollbackError::journal("InProgress entry " + entry.op_id +
                                                      ": neither source nor target exists"));
    }

    std::expected<void, RollbackError> one(std::size_t i) {
        const JournalEntry& entry = writer_.entries()[i];
        switch (entry.status) {
            case JournalStatus::Pending:
            case JournalStatus::Failed:
            case JournalStatus::RolledBack:
                ++result_.skipped;
                return {};
            case JournalStatus::InProgress:
                return in_progress(i);
            case JournalStatus::Complete:
                if (entry.purged_at) {
                    return std::unexpected(
                        RollbackError::window_expired(entry.op_id, *entry.purged_at));
                }
                return restore(i);
        }
        return {};
    }

    JournalWriter writer_;
    ReceiptContext& receipts_;
    FileOps& ops_;
    RollbackResult result_;
};

}  // namespace

std::expected<RestoreOutcome, RollbackError> rollback_single_entry(
    const std::vector<JournalEntry>& entries, std::size_t index, FileOps& ops) {
    const JournalEntry& entry = entries.at(index);
    if (!entry.target) {
        return std::unexpected(RollbackError::journal("complete entry missing target"));
    }
    const fs::path& target = *entry.target;
    if (entry.action != plan::ActionType::Hardlink) {
        if (auto finished = finish_interrupted_restore(ops, entry, target)) {
            return *finished;
        }
    }
    RestoreOutcome outcome;
    auto verified = verify_target(ops, entry, target);
    if (!verified) {
        return std::unexpected(verified.error());
    }
    outcome.hash_verified = *verified;
    if (entry.action == plan::ActionType::Hardlink) {
        if (auto separated = separate_hard_link(ops, entry.source, target); !separated) {
            return std::unexpected(separated.error());
        }
        return outcome;
    }
    if (fsops::exists_no_follow(entry.source)) {
        return std::unexpected(RollbackError::restore_collision(shown(entry.source)));
    }
    if (const auto parent = entry.source.parent_path(); !parent.empty()) {
        if (auto made = ops.create_directories(parent); !made) {
            return std::unexpected(
                RollbackError::io("create dir " + shown(parent) + ": " + made.error().os_text()));
        }
    }
    auto moved = ops.move_no_replace(target, entry.source);
    if (moved) {
        return outcome;
    }
    switch (moved.error().kind()) {
        case fsops::FsErrorKind::AlreadyExists:
            return std::unexpected(RollbackError::restore_collision(shown(entry.source)));
        case fsops::FsErrorKind::CrossDevice:
            if (auto back = copy_back(ops, entry, target); !back) {
                return std::unexpected(back.error());
            }
            return outcome;
        default:
            return std::unexpected(RollbackError::io("restore " + shown(target) + " \u2192 " +
                                                     shown(entry.source) + ": " +
                                                     moved.error().os_text()));
    }
}

std::expected<void, RollbackError> emit_rollback_receipt(ReceiptContext& receipts,
                                                         const JournalEntry& entry) {
    auto receipt =
        receipts.emit(receipts::ReceiptOpType::Rollback, entry.op_id, entry.plan_id,
                      entry.content_hash.value_or(""), "", receipts::ReceiptStatus::RolledBack);
    if (!receipt) {
        return std::unexpected(RollbackError::receipt(receipt.error()));
    }
    return {};
}

std::expected<RollbackResult, RollbackError> rollback_journal(const fs::path& journal,
                                                              ReceiptContext& receipts,
                                                              FileOps& ops) {
    // A journal that is not there gets its read error, without a lock file
    // being made beside it.
    if (!fsops::exists_no_follow(journal)) {
        auto missing = read_journal(journal);
        if (!missing) {
            return std::unexpected(missing.error().kind == JournalReadError::Kind::Io
                                       ? RollbackError::io(missing.error().text)
                                       : RollbackError::journal(missing.error().text));
        }
    }
    auto lock = JournalLock::acquire(journal, ops);
    if (!lock) {
        return std::unexpected(RollbackError::journal(lock.error()));
    }
    auto entries = read_journal(journal);
    if (!entries) {
        return std::unexpected(entries.error().kind == JournalReadError::Kind::Io
                                   ? RollbackError::io(entries.error().text)
                                   : RollbackError::journal(entries.error().text));
    }
    // The context read the receipts file before the lock was ours; another
    // run may have appended since, and those lines must stay in the chain.
    if (auto reread = receipts.reread(); !reread) {
        return std::unexpected(RollbackError::receipt(reread.error()));
    }
    Rollback rollback(journal, std::move(*entries), receipts, ops);
    return rollback.all();
}

}  // namespace zorvin::executor
