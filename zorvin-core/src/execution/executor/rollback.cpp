// Rollback: the journal walked newest entry first; each executed action's
// file goes back to its source after its content matched the digest taken
// before it moved; once the folders of a batch of restores are flushed, each
// is written to the journal and gets a signed receipt. Only entries with a
// recorded digest that a signed execute receipt of this key vouches for are
// undone. Nothing is deleted but a quarantined file once the copy this
// rollback made, known by the identity it recorded first, stands at the
// source; nothing is moved onto an occupied path.
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <iterator>

#include "execution/executor/after_flush.hpp"
#include "execution/executor/copy_record.hpp"
#include "execution/executor/identity_removal.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/execution/executor.hpp"

namespace zorvin::executor {
namespace {

namespace fs = std::filesystem;

RollbackError restore_failure(const fs::path& from, const fs::path& to, const std::string& why) {
    return RollbackError::io("restore " + paths::display(from) + " \u2192 " + paths::display(to) +
                             ": " + why);
}

// The path with its empty and "." components left out ("/a//b/./c" is
// "/a/b/c"): execution accepts such spellings of a plan's paths and records
// them as given, while the file steps take only the plain one. ".." is kept,
// so a path that climbs is still refused.
fs::path plain_spelling(const fs::path& path) {
    fs::path plain = path.is_absolute() ? fs::path("/") : fs::path();
    for (const auto& part : path.relative_path()) {
        if (!part.empty() && part != ".") {
            plain /= part;
        }
    }
    return plain;
}

// The entry with its source and target spelled plainly, for the file steps.
JournalEntry plain_paths(JournalEntry entry) {
    entry.source = plain_spelling(entry.source);
    if (entry.target) {
        entry.target = plain_spelling(*entry.target);
    }
    return entry;
}

// The entry's own metadata, reached without a link on the way.
std::optional<struct stat> status_of(const fs::path& p) {
    auto info = fsops::status_no_links(p);
    return info ? std::optional<struct stat>(*info) : std::nullopt;
}

bool same_file(const fs::path& a, const fs::path& b) {
    const auto sa = status_of(a);
    const auto sb = status_of(b);
    return sa && sb && fsops::same_file(*sa, *sb);
}

// A file digested while it was held open: `status` is the file the digest
// belongs to, and it was still at its name, unchanged, when the digest was
// done.
struct Digested {
    struct stat status {};
    std::string digest;
};

std::expected<Digested, RollbackError> digest_held(FileOps& ops, const fs::path& path) {
    auto opened = fsops::open_regular_no_links(path);
    if (!opened) {
        return std::unexpected(RollbackError::io("IO error reading " + paths::display(path) + ": " +
                                                 opened.error().os_text()));
    }
    auto digest = ops.content_hash(path);
    if (!digest) {
        return std::unexpected(RollbackError::io(digest.error().message()));
    }
    struct stat held {};
    const auto named = status_of(path);
    if (::fstat(opened->fd(), &held) != 0 || !fsops::unchanged(opened->status(), held) || !named ||
        !fsops::same_file(*named, held)) {
        return std::unexpected(RollbackError::io("IO error reading " + paths::display(path) +
                                                 ": the file changed while it was read"));
    }
    return Digested{opened->status(), std::move(*digest)};
}

// The target checked against the recorded digest. Without one only its
// identity is taken (the flag stays 0).
std::expected<Digested, RollbackError> verify_target(FileOps& ops, const JournalEntry& entry,
                                                     const fs::path& target) {
    Digested held = ZORVIN_TRY(digest_held(ops, target));
    if (entry.content_hash && held.digest != *entry.content_hash) {
        return std::unexpected(
            RollbackError::hash_mismatch(paths::display(target), *entry.content_hash, held.digest));
    }
    return held;
}

// A hard-link replacement is undone by giving the target its own file with
// the same content again; the source never moved. The copy takes the name
// only from the link itself: a file an editor saved there meanwhile stays,
// and the step is a restore collision naming it.
std::expected<void, RollbackError> separate_hard_link(const fs::path& source,
                                                      const fs::path& target) {
    if (!same_file(source, target)) {
        return {};  // already an independent file with the verified content
    }
    if (auto copied = fsops::unshare_hard_link(source, target); !copied) {
        if (copied.error().kind() == fsops::FsErrorKind::AlreadyExists) {
            return std::unexpected(RollbackError::restore_collision(paths::display(target)));
        }
        return std::unexpected(
            RollbackError::io("restore independent copy " + paths::display(source) + " \u2192 " +
                              paths::display(target) + ": " + copied.error().os_text()));
    }
    return {};
}

// Removes the quarantined file, which must still be the one that was
// digested; a file put in its place meanwhile stays.
std::expected<void, RollbackError> remove_quarantined(FileOps& ops, const fs::path& target,
                                                      const struct stat& digested) {
    auto removed = ops.remove_if_same(target, digested);
    if (removed) {
        return {};
    }
    if (removed.error().kind() == fsops::FsErrorKind::Changed) {
        return std::unexpected(RollbackError::io("remove quarantined copy " +
                                                 paths::display(target) +
                                                 ": another file took its name; it stays"));
    }
    return std::unexpected(RollbackError::io("remove quarantined copy " + paths::display(target) +
                                             ": " + removed.error().message()));
}

// A copy an earlier step made under the private name `made_as` and left
// there when a crash cut it short: removed by the identity recorded for it
// before a byte was written. Anything else at that name is not known to be
// this app's, stays, and is named.
std::expected<void, RollbackError> remove_left_copy(FileOps& ops, const fs::path& made_as,
                                                    const std::string& identity) {
    const auto found = status_of(made_as);
    if (!found) {
        return {};
    }
    if (detail::identity_text(*found) == identity) {
        ZORVIN_TRY_MAP(ops.remove_if_same(made_as, *found), [&](const fsops::FsError& e) {
            return RollbackError::io("remove unfinished copy " + paths::display(made_as) + ": " +
                                     e.message());
        });
        return {};
    }
    return std::unexpected(
        RollbackError::io("a file at " + paths::display(made_as) +
                          ", where an interrupted copy was made, is not the copy recorded (" +
                          identity + "); it stays: move it away to go on"));
}

// Across file systems a rename cannot bring the file back. The copy is made
// under a private name beside the source, its identity and that name in the
// journal before a byte of it is written; it is given the metadata the move
// kept where the quarantine could not hold it, and proven; only then does it
// take the source's name, and only when the source then holds exactly that
// file is the quarantined one removed.
std::expected<void, RollbackError> copy_back(FileOps& ops, const JournalEntry& entry,
                                             const fs::path& target, const Digested& quarantined,
                                             const RecordRestoredCopy& record_copy) {
    const fs::path& source = entry.source;
    const std::string& expected = entry.content_hash ? *entry.content_hash : quarantined.digest;
    MadeCopy made;
    made.made_as = detail::private_sibling(source, "qz-restore");
    std::optional<RollbackError> unrecorded;
    auto copied = ops.copy_to_new(target, made.made_as,
                                  detail::recording_copy_start(made, record_copy, unrecorded));
    if (!copied) {
        if (unrecorded) {
            return std::unexpected(*unrecorded);
        }
        return std::unexpected(restore_failure(target, source, copied.error().os_text()));
    }
    // From here the staged file is this rollback's own, known by `ours`.
    const fs::path& staged = made.made_as;
    const struct stat ours = *copied;
    auto drop_staged = [&](RollbackError error) -> std::expected<void, RollbackError> {
        (void)ops.remove_if_same(staged, ours);
        return std::unexpected(std::move(error));
    };
    if (entry.move_copy && entry.move_copy->original) {
        // The source's file system may hold what the quarantine could not.
        if (const auto original = detail::file_metadata(*entry.move_copy->original)) {
            (void)ops.give_metadata(staged, ours, *original);
        }
    }
    auto got = digest_held(ops, staged);
    if (!got) {
        return drop_staged(got.error());
    }
    if (got->digest != expected || !fsops::same_file(got->status, ours)) {
        return drop_staged(
            RollbackError::hash_mismatch(paths::display(source), expected, got->digest));
    }
    if (auto placed = ops.move_if_same(staged, source, ours); !placed) {
        if (placed.error().kind() == fsops::FsErrorKind::AlreadyExists) {
            return drop_staged(RollbackError::restore_collision(paths::display(source)));
        }
        return drop_staged(restore_failure(target, source, placed.error().os_text()));
    }
    const auto at_source = status_of(source);
    if (!at_source || !fsops::same_file(*at_source, ours)) {
        return std::unexpected(RollbackError::restore_collision(paths::display(source)));
    }
    return remove_quarantined(ops, target, quarantined.status);
}

// Whether the file at `path` holds the content recorded before the move.
bool holds_recorded_content(FileOps& ops, const JournalEntry& entry, const fs::path& path) {
    if (!entry.content_hash || !fsops::exists_no_follow(path)) {
        return false;
    }
    auto digest = ops.content_hash(path);
    return digest && *digest == *entry.content_hash;
}

// Whether the file at the source is the copy this rollback put there, by the
// identity it recorded before the copy took that name.
bool source_is_restored_copy(const JournalEntry& entry) {
    const auto at_source = status_of(entry.source);
    return entry.restored_copy && at_source &&
           detail::identity_text(*at_source) == *entry.restored_copy;
}

// A restore cut short by a crash (or a journal write that failed after it)
// left the file back at its source with the recorded content. With the
// quarantined file gone, the restore is done. With it still there, it is
// removed only when the source holds the copy this rollback recorded; any
// other file at the source (a copy made by hand, the quarantine folder seen
// through a mount) is not ours to judge, and both stay.
std::optional<std::expected<RestoreOutcome, RollbackError>> finish_interrupted_restore(
    FileOps& ops, const JournalEntry& entry, const fs::path& target) {
    if (!holds_recorded_content(ops, entry, entry.source)) {
        return std::nullopt;
    }
    if (!fsops::exists_no_follow(target)) {
        return RestoreOutcome{1, 1};
    }
    if (!source_is_restored_copy(entry)) {
        return std::unexpected(RollbackError::restore_collision(paths::display(entry.source)));
    }
    auto quarantined = digest_held(ops, target);
    if (quarantined && quarantined->digest == *entry.content_hash) {
        ZORVIN_TRY_VOID(remove_quarantined(ops, target, quarantined->status));
    }
    // A different file at the quarantine path is someone else's: it stays.
    return RestoreOutcome{1, 1};
}

// Why rollback will not undo an entry, or nothing: the entry must carry the
// digest taken before it ran, and the receipts file must hold this key's
// signed Pending or Complete execute receipt for its op_id and digest.
std::optional<std::string> refusal(const JournalEntry& entry, const ReceiptContext& receipts) {
    if (!entry.content_hash) {
        return "no recorded digest";
    }
    if (!receipts.holds_signed_execute(entry.op_id, *entry.content_hash)) {
        if (auto key = receipts.unknown_signer(entry.op_id, *entry.content_hash)) {
            return "its execute receipt is signed with key " + *key +
                   ", which matches no key this app has signed with";
        }
        return "no signed execute receipt matches it";
    }
    return std::nullopt;
}

// The size of the file each entry still has to bring back (its target, not
// followed), 0 for entries that are settled or have nothing there.
std::vector<std::uint64_t> sizes_to_restore(const std::vector<JournalEntry>& entries) {
    std::vector<std::uint64_t> sizes(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const JournalEntry& e = entries[i];
        const bool open =
            e.status == JournalStatus::Complete || e.status == JournalStatus::InProgress;
        if (open && e.target) {
            if (const auto info = status_of(plain_spelling(*e.target));
                info && S_ISREG(info->st_mode)) {
                sizes[i] = static_cast<std::uint64_t>(info->st_size);
            }
        }
    }
    return sizes;
}

std::optional<struct stat> identity_of(const std::string& text) {
    const auto colon = text.find(':');
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    const char* end = text.data() + text.size();
    if (colon == std::string::npos ||
        std::from_chars(text.data(), text.data() + colon, device).ptr != text.data() + colon ||
        std::from_chars(text.data() + colon + 1, end, inode).ptr != end) {
        return std::nullopt;
    }
    struct stat identity {};
    identity.st_dev = static_cast<dev_t>(device);
    identity.st_ino = static_cast<ino_t>(inode);
    return identity;
}

// Once every file is back where it was, the folders execution made for
// them go again, deepest first, each only while it is the folder made and
// empty: one a user put a file into, or that another took the place of,
// stays. A folder that cannot go is left; the files are back either way.
void remove_made_folders(const std::vector<JournalEntry>& entries) {
    std::vector<MadeFolder> folders;
    for (const JournalEntry& entry : entries) {
        if (entry.status == JournalStatus::Complete || entry.status == JournalStatus::InProgress) {
            return;
        }
        if (entry.made_folders) {
            folders.insert(folders.end(), entry.made_folders->begin(), entry.made_folders->end());
        }
    }
    const auto depth = [](const MadeFolder& f) {
        return std::distance(f.path.begin(), f.path.end());
    };
    std::ranges::sort(folders, [&](const MadeFolder& a, const MadeFolder& b) {
        return depth(a) != depth(b) ? depth(a) > depth(b) : a.path < b.path;
    });
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i > 0 && folders[i] == folders[i - 1]) {
            continue;
        }
        if (const auto identity = identity_of(folders[i].identity)) {
            (void)fsops::remove_empty_folder_if_same(folders[i].path, *identity);
        }
    }
}

class Rollback {
  public:
    Rollback(const fs::path& journal, std::vector<JournalEntry> entries, ReceiptContext& receipts,
             FileOps& ops, const RunWatch& watch)
        : sizes_(sizes_to_restore(entries)),
          writer_(JournalWriter::continuing(journal, std::move(entries), ops)),
          receipts_(receipts),
          ops_(ops),
          watch_(watch) {
        progress_.entries_total = sizes_.size();
        for (const std::uint64_t size : sizes_) {
            progress_.bytes_total += size;
        }
    }

    // Walks every entry, then writes the journal file whole from what was
    // recorded (the journal reads the same if that fails: its log stays).
    std::expected<RollbackResult, RollbackError> run() {
        auto result = all();
        if (!waiting_.empty()) {
            // The walk ended early: the restores it made are still recorded.
            (void)record_waiting();
        }
        (void)writer_.finish();
        if (result) {
            remove_made_folders(writer_.entries());
        }
        return result;
    }

  private:
    std::expected<RollbackResult, RollbackError> all() {
        report();
        for (std::size_t i = writer_.entries().size(); i-- > 0;) {
            if (watch_.stop && watch_.stop->load()) {
                return std::unexpected(
                    RollbackError::stopped(progress_.entries_done, progress_.entries_total));
            }
            if (waiting_.due_before(sizes_[i])) {
                ZORVIN_TRY_VOID(record_waiting());
            }
            if (auto done = one(i); !done) {
                if (!left_in_place(done.error())) {
                    return std::unexpected(done.error());
                }
                // This file stays where it is; every other one still goes back.
                if (!first_left_) {
                    first_left_ = done.error();
                }
            }
            ++progress_.entries_done;
            progress_.bytes_done += sizes_[i];
            report();
        }
        ZORVIN_TRY_VOID(record_waiting());
        if (first_left_) {
            return std::unexpected(*first_left_);
        }
        if (!refusals_.empty()) {
            return std::unexpected(
                RollbackError::entries_refused(std::move(refusals_), result_.rolled_back));
        }
        return result_;
    }

    // A file that changed since it moved, or whose source name another file
    // took, cannot go back; nothing about it stops the other entries.
    static bool left_in_place(const RollbackError& error) {
        return error.kind() == RollbackError::Kind::HashMismatch ||
               error.kind() == RollbackError::Kind::RestoreCollision;
    }

    void report() const {
        if (watch_.progress) {
            watch_.progress(progress_);
        }
    }

    std::expected<void, RollbackError> set_status(std::size_t i, JournalStatus status,
                                                  Flush flush = Flush::Now) {
        writer_.entry(i).status = status;
        ZORVIN_TRY_MAP(writer_.changed(i, flush), RollbackError::journal);
        return {};
    }

    // Flushes the folders of the restores made since the last time, then
    // records each (RolledBack, then its receipt) and flushes the records
    // together. A flush of the folders that fails ends the run with those
    // entries as they were: a later run finds their files back at their
    // sources and finishes them.
    std::expected<void, RollbackError> record_waiting() {
        auto ready = waiting_.flush(ops_);
        if (!ready) {
            return std::unexpected(RollbackError::io(ready.error().message()));
        }
        if (ready->empty()) {
            return {};
        }
        for (const std::size_t i : *ready) {
            ZORVIN_TRY_VOID(set_status(i, JournalStatus::RolledBack, Flush::WithNext));
            ZORVIN_TRY_VOID(
                emit_rollback_receipt(receipts_, writer_.entries()[i], Flush::WithNext));
        }
        ZORVIN_TRY_MAP(writer_.flush(), RollbackError::journal);
        ZORVIN_TRY_MAP(receipts_.flush(), RollbackError::receipt);
        return {};
    }

    // An entry rollback will not undo is left as it is, named in the error
    // the run ends with; the walk goes on with the older entries.
    bool refused(std::size_t i) {
        const JournalEntry& entry = writer_.entries()[i];
        auto why = refusal(entry, receipts_);
        if (why) {
            refusals_.push_back(entry.op_id + " (" + paths::display(entry.source) + "): " + *why);
        }
        return why.has_value();
    }

    std::expected<void, RollbackError> restore(std::size_t i) {
        const auto record_copy = [this,
                                  i](const MadeCopy& copy) -> std::expected<void, RollbackError> {
            writer_.entry(i).restored_copy = copy.identity;
            writer_.entry(i).restore_made_as = copy.made_as;
            ZORVIN_TRY_MAP(writer_.changed(i), RollbackError::journal);
            return {};
        };
        const RestoreOutcome outcome = ZORVIN_TRY(
            rollback_single_entry(writer_.entries(), i, ops_, waiting_.folders(), record_copy));
        result_.rolled_back += outcome.restored;
        result_.hash_verified += outcome.hash_verified;
        waiting_.add(i);
        if (waiting_.due()) {
            return record_waiting();
        }
        return {};
    }

    std::expected<void, RollbackError> never_happened(std::size_t i) {
        ZORVIN_TRY_VOID(set_status(i, JournalStatus::Failed));
        ++result_.skipped;
        ++result_.recovered;
        return {};
    }

    std::expected<void, RollbackError> recover(std::size_t i) {
        if (refused(i)) {
            return {};
        }
        ZORVIN_TRY_VOID(restore(i));
        ++result_.recovered;
        return {};
    }

    std::expected<void, RollbackError> in_progress(std::size_t i) {
        const JournalEntry entry = plain_paths(writer_.entries()[i]);
        if (!entry.target) {
            return std::unexpected(RollbackError::journal("InProgress entry missing target"));
        }
        if (entry.move_copy) {
            // A move across file systems cut short before its copy took the
            // target's name: what it made goes.
            ZORVIN_TRY_VOID(remove_left_copy(ops_, plain_spelling(entry.move_copy->made_as),
                                             entry.move_copy->identity));
        }
        const bool source = fsops::exists_no_follow(entry.source);
        const bool target = fsops::exists_no_follow(*entry.target);
        if (source && target && entry.action == plan::ActionType::Hardlink) {
            // Both names always exist around an atomic swap; which file the
            // target holds tells whether it happened.
            if (!same_file(entry.source, *entry.target)) {
                return never_happened(i);
            }
            return recover(i);
        }
        if (source && !target) {
            return never_happened(i);
        }
        if (!source && target) {
            return recover(i);
        }
        if (source && holds_recorded_content(ops_, entry, entry.source) &&
            holds_recorded_content(ops_, entry, *entry.target)) {
            // A move between devices stopped after its copy landed and
            // before the source was removed: the source is intact, so the
            // action did not happen. The copy at the target goes when it is
            // the one the move recorded before writing it; any other file
            // (the source seen through another mount, a copy made by hand)
            // is not this run's to judge, and stays.
            if (entry.move_copy &&
                detail::holds_identity(*entry.target, entry.move_copy->identity)) {
                ZORVIN_TRY_VOID(remove_left_copy(ops_, *entry.target, entry.move_copy->identity));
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
                if (refused(i)) {
                    return {};
                }
                return restore(i);
        }
        return {};
    }

    std::vector<std::uint64_t> sizes_;
    JournalWriter writer_;
    detail::AfterFolderFlush<std::size_t> waiting_;
    ReceiptContext& receipts_;
    FileOps& ops_;
    const RunWatch& watch_;
    RunProgress progress_;
    RollbackResult result_;
    std::vector<std::string> refusals_;
    std::optional<RollbackError> first_left_;
};

}  // namespace

std::expected<RestoreOutcome, RollbackError> rollback_single_entry(
    const std::vector<JournalEntry>& entries, std::size_t index, FileOps& ops,
    fsops::PendingFolders& later, const RecordRestoredCopy& record_copy) {
    const JournalEntry entry = plain_paths(entries.at(index));
    if (!entry.target) {
        return std::unexpected(RollbackError::journal("complete entry missing target"));
    }
    const fs::path& target = *entry.target;
    if (entry.restore_made_as && entry.restored_copy) {
        ZORVIN_TRY_VOID(
            remove_left_copy(ops, plain_spelling(*entry.restore_made_as), *entry.restored_copy));
    }
    if (entry.action != plan::ActionType::Hardlink) {
        if (auto finished = finish_interrupted_restore(ops, entry, target)) {
            return *finished;
        }
    }
    const Digested verified = ZORVIN_TRY(verify_target(ops, entry, target));
    const RestoreOutcome outcome{1, entry.content_hash ? 1u : 0u};
    if (entry.action == plan::ActionType::Hardlink) {
        ZORVIN_TRY_VOID(separate_hard_link(entry.source, target));
        return outcome;
    }
    if (fsops::exists_no_follow(entry.source)) {
        return std::unexpected(RollbackError::restore_collision(paths::display(entry.source)));
    }
    if (const auto parent = entry.source.parent_path(); !parent.empty()) {
        // A folder made again here is flushed with the restore that needs it.
        (void)ZORVIN_TRY_MAP(ops.make_folders(parent, later), [&](const fsops::FsError& e) {
            return RollbackError::io("create dir " + paths::display(parent) + ": " + e.os_text());
        });
    }
    auto moved = ops.move_no_replace(target, entry.source, later);
    if (moved) {
        // The rename moves whatever held the name: it must be the file that
        // was checked, or it goes back where it was.
        const auto at_source = status_of(entry.source);
        if (!at_source || !fsops::same_file(*at_source, verified.status)) {
            (void)ops.move_no_replace(entry.source, target, later);
            return std::unexpected(
                restore_failure(target, entry.source, "the file changed while it was restored"));
        }
        return outcome;
    }
    switch (moved.error().kind()) {
        case fsops::FsErrorKind::AlreadyExists:
            return std::unexpected(RollbackError::restore_collision(paths::display(entry.source)));
        case fsops::FsErrorKind::CrossDevice:
            ZORVIN_TRY_VOID(copy_back(ops, entry, target, verified, record_copy));
            return outcome;
        default:
            return std::unexpected(restore_failure(target, entry.source, moved.error().os_text()));
    }
}

std::expected<void, RollbackError> emit_rollback_receipt(ReceiptContext& receipts,
                                                         const JournalEntry& entry, Flush flush) {
    (void)ZORVIN_TRY_MAP(receipts.emit(receipts::ReceiptOpType::Rollback, entry.op_id,
                                       entry.plan_id, entry.content_hash.value_or(""), "",
                                       receipts::ReceiptStatus::RolledBack, flush),
                         RollbackError::receipt);
    return {};
}

std::expected<RollbackResult, RollbackError> rollback_journal(const fs::path& journal,
                                                              ReceiptContext& receipts,
                                                              FileOps& ops, const RunWatch& watch) {
    // A journal that is not there gets its read error, without a lock file
    // being made beside it.
    if (!fsops::exists_no_follow(journal)) {
        (void)ZORVIN_TRY_MAP(read_journal(journal), RollbackError::reading);
    }
    const JournalLock lock =
        ZORVIN_TRY_MAP(JournalLock::acquire(journal, ops), RollbackError::journal);
    std::vector<JournalEntry> entries =
        ZORVIN_TRY_MAP(read_journal(journal), RollbackError::reading);
    // The context read the receipts file before the lock was ours; another
    // run may have appended since, and those lines must stay in the chain.
    ZORVIN_TRY_MAP(receipts.reread(), RollbackError::receipt);
    Rollback rollback(journal, std::move(entries), receipts, ops, watch);
    return rollback.run();
}

}  // namespace zorvin::executor
