// The move into place and the hard-link replacement: the only operations
// that change a user's file during execution.
#include "zorvin/execution/action_ops.hpp"

#include <sys/stat.h>

#include "execution/executor/copy_record.hpp"
#include "execution/executor/identity_removal.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/execution/journal.hpp"

namespace zorvin::executor {
namespace {

// The hard-link replacement reports every failure as "io: " + the text.
ActionOutcome hardlink_failure(std::string text) {
    return ActionOutcome::item_failure(FailedItemKind::Other,
                                       ExecutionError::io(std::move(text)).message());
}

// A link on the way of a source or a target: that action fails, naming the
// link, and execution goes on with the next.
ActionOutcome refused_link(const fsops::FsError& error) {
    return ActionOutcome::item_failure(FailedItemKind::Other, error.os_text());
}

// A held file that turned out not to be the one checked, or written since:
// the action fails naming it, and the file stays where it was found.
ActionOutcome changed_file(const fsops::FsError& error) {
    return ActionOutcome::item_failure(FailedItemKind::Other, error.os_text());
}

std::string in_use(const std::filesystem::path& path) {
    return "in use by another program: " + paths::display(path);
}

// A user's file opened to be acted on; a failure reads as a hashing error.
std::expected<fsops::OpenedFile, fingerprint::FingerprintError> open_held(
    const std::filesystem::path& path) {
    return ZORVIN_TRY_MAP(fsops::open_regular_no_links(path), [&](const fsops::FsError& e) {
        return fingerprint::FingerprintError::io(path, e.os_text());
    });
}

// Whether the file opened at the target is the copy just made (`copy`):
// another file's digest would prove nothing about the copy.
bool is_the_copy(const fsops::OpenedFile& opened, const struct stat& copy) {
    return opened.status().st_dev == copy.st_dev && opened.status().st_ino == copy.st_ino;
}

// Copy, compare both digests, then remove the source: a move between file
// systems. The copy grows under a private name beside the target, recorded
// in the journal (its identity and that name) before a byte is written, and
// takes the target's name only complete and verified; it is read from the
// held source, and the source removed only while it holds that file,
// unwritten, so an edit made meanwhile is never lost. Whenever the move
// cannot finish once the copy is made (a digest fails, the source cannot be
// removed: append-only, immutable, a folder remounted read-only), the copy
// goes again, known by its identity, so no untracked file stays behind the
// Failed entry; after a crash, rollback knows it by the same record.
ActionOutcome copy_across_devices(FileOps& ops, const fsops::OpenedFile& held,
                                  const std::filesystem::path& source,
                                  const std::filesystem::path& target,
                                  const RecordCopy& record_copy) {
    constexpr auto fallback = FailedItemKind::CrossFilesystemFallbackFailed;
    // A program writing the file would go on writing to the source after the
    // copy was taken, and lose it all when the source goes.
    auto guard = fsops::WriteGuard::take(held, source);
    if (!guard) {
        return ActionOutcome::item_failure(fallback, in_use(source));
    }
    MadeCopy made;
    made.made_as = detail::private_sibling(target, "qz-copy");
    std::optional<JournalError> unrecorded;
    auto copied = ops.copy_held(held, source, made.made_as,
                                detail::recording_copy_start(made, record_copy, unrecorded));
    if (!copied) {
        if (unrecorded) {
            return ActionOutcome::abort(ExecutionError::journal(*unrecorded));
        }
        return ActionOutcome::item_failure(fallback, copied.error().os_text());
    }
    const struct stat copy = *copied;
    std::filesystem::path at = made.made_as;  // where the copy is
    const auto without_copy = [&](std::string text) {
        if (auto removed = ops.remove_if_same(at, copy); !removed) {
            text += "; the copy at " + paths::display(at) +
                    " could not be removed: " + removed.error().message();
        }
        return text;
    };
    const auto fail_without_copy = [&](std::string text) {
        return ActionOutcome::item_failure(fallback, without_copy(std::move(text)));
    };
    auto source_hash = ops.held_content_hash(held, source);
    if (!source_hash) {
        return fail_without_copy(source_hash.error().message());
    }
    auto copy_file = open_held(at);
    if (!copy_file) {
        return fail_without_copy(copy_file.error().message());
    }
    if (!is_the_copy(*copy_file, copy)) {
        return fail_without_copy(
            fsops::FsError(fsops::FsErrorKind::Changed, "hash", at, ESTALE).os_text());
    }
    auto target_hash = ops.held_content_hash(*copy_file, at);
    if (!target_hash) {
        return fail_without_copy(target_hash.error().message());
    }
    if (*source_hash != *target_hash) {
        return fail_without_copy("copy verification failed: source " + *source_hash + " target " +
                                 *target_hash);
    }
    auto missing = fsops::not_kept_in_copy(held, at);
    if (!missing) {
        return fail_without_copy(missing.error().os_text());
    }
    if (!missing->empty()) {
        // What the target cannot hold is kept in the journal before the
        // source goes, so that a rollback can give it back.
        made.original = detail::kept_metadata(fsops::metadata_of(held));
        if (auto recorded = record_copy(made); !recorded) {
            return ActionOutcome::abort(
                ExecutionError::journal(without_copy(recorded.error().message())));
        }
    }
    if (auto placed = ops.move_if_same(at, target, copy); !placed) {
        if (placed.error().kind() == fsops::FsErrorKind::AlreadyExists) {
            // Something took the target since it was checked: never write over it.
            return ActionOutcome::recorded_abort(
                without_copy(placed.error().os_text()),
                ExecutionError::path_collision(paths::display(target)));
        }
        return fail_without_copy(placed.error().os_text());
    }
    at = target;
    if (guard->broken()) {
        return fail_without_copy(in_use(source));
    }
    if (auto removed = ops.remove_held(held, source); !removed) {
        // The source keeps (or got back) its newest content; the copy goes.
        return fail_without_copy(removed.error().os_text());
    }
    ActionOutcome done = ActionOutcome::done(std::move(*target_hash), true);
    for (const std::string& what : *missing) {
        done.not_kept += (done.not_kept.empty() ? "" : "; ") + what;
    }
    return done;
}

// A file with more names than this one: a copy on another file system would
// take one name away from the others, and the one file would become two.
std::optional<ActionOutcome> refuse_other_names(const fsops::OpenedFile& held,
                                                const std::filesystem::path& source) {
    const nlink_t names = held.status().st_nlink;
    if (names <= 1) {
        return std::nullopt;
    }
    return ActionOutcome::item_failure(
        FailedItemKind::CrossFilesystemFallbackFailed,
        paths::display(source) + " has " + std::to_string(names - 1) +
            " other name(s) on its file system; a move to another file system would split them, "
            "so it stays");
}

}  // namespace

ActionOutcome ActionOutcome::done(std::string outputs_hash, bool copied) {
    ActionOutcome o;
    o.kind = Kind::Done;
    o.outputs_hash = std::move(outputs_hash);
    o.copied = copied;
    return o;
}

ActionOutcome ActionOutcome::item_failure(FailedItemKind kind, std::string text) {
    ActionOutcome o;
    o.kind = Kind::ItemFailure;
    o.failure_kind = kind;
    o.text = std::move(text);
    return o;
}

ActionOutcome ActionOutcome::recorded_abort(std::string text, ExecutionError error) {
    ActionOutcome o;
    o.kind = Kind::RecordedAbort;
    o.text = std::move(text);
    o.error = std::move(error);
    return o;
}

ActionOutcome ActionOutcome::abort(ExecutionError error) {
    ActionOutcome o;
    o.kind = Kind::Abort;
    o.error = std::move(error);
    return o;
}

ActionOutcome move_into_place(FileOps& ops, const fsops::OpenedFile& held,
                              const std::filesystem::path& source,
                              const std::filesystem::path& target, const std::string& content_hash,
                              const std::function<std::uint64_t()>& needed_bytes,
                              const RecordCopy& record_copy, const RecordFolders& record_folders,
                              fsops::PendingFolders& later) {
    if (const auto parent = target.parent_path(); !parent.empty()) {
        auto made = ops.make_folders(parent, later);
        if (!made) {
            if (made.error().kind() == fsops::FsErrorKind::ThroughLink) {
                return refused_link(made.error());
            }
            return ActionOutcome::abort(ExecutionError::io("create dir " + paths::display(parent) +
                                                           ": " + made.error().os_text()));
        }
        if (!made->empty()) {
            std::vector<MadeFolder> folders;
            for (const fsops::CreatedFolder& folder : *made) {
                folders.push_back({folder.path, detail::identity_text(folder.identity)});
            }
            if (auto recorded = record_folders(folders); !recorded) {
                return ActionOutcome::abort(ExecutionError::journal(recorded.error()));
            }
        }
    }
    auto moved = ops.move_held(held, source, target, later);
    if (moved) {
        return ActionOutcome::done(content_hash);
    }
    switch (moved.error().kind()) {
        case fsops::FsErrorKind::ThroughLink:
            return refused_link(moved.error());
        case fsops::FsErrorKind::Changed:
            return changed_file(moved.error());
        default:
            break;
    }
    if (moved.error().operation() == "sync directory") {
        // The file was moved back: a move not known to be on disk is not
        // recorded as done.
        return ActionOutcome::item_failure(FailedItemKind::Other, moved.error().message());
    }
    const std::string os_text = moved.error().os_text();
    switch (moved.error().errnum()) {
        case EPERM:
        case EACCES:
            return ActionOutcome::item_failure(FailedItemKind::PermissionDenied, os_text);
        case EXDEV:
            if (auto refused = refuse_other_names(held, source)) {
                return *refused;
            }
            return copy_across_devices(ops, held, source, target, record_copy);
        case ENOSPC:
            return ActionOutcome::recorded_abort(os_text,
                                                 ExecutionError::disk_full(needed_bytes(), 0));
        case EEXIST:
        case ENOTEMPTY:
            // The kernel refused to replace what appeared at the target after
            // it was checked.
            return ActionOutcome::recorded_abort(
                os_text, ExecutionError::path_collision(paths::display(target)));
        default:
            return ActionOutcome::recorded_abort(
                os_text, ExecutionError::io("move " + paths::display(source) + " \u2192 " +
                                            paths::display(target) + ": " + os_text));
    }
}

ActionOutcome execute_hardlink_replace(FileOps& ops, const std::filesystem::path& primary,
                                       const std::filesystem::path& secondary,
                                       const std::string& content_hash) {
    // Both held from their digests to the swap: neither name may be a link
    // (a link at the keeper would leave the duplicate's name pointing
    // wherever that link points), and the duplicate replaced must be the
    // file whose digest matched, unwritten since.
    auto primary_file = open_held(primary);
    if (!primary_file) {
        return hardlink_failure("hash primary: " + primary_file.error().message());
    }
    auto primary_hash = ops.held_content_hash(*primary_file, primary);
    if (!primary_hash) {
        return hardlink_failure("hash primary: " + primary_hash.error().message());
    }
    auto secondary_file = open_held(secondary);
    if (!secondary_file) {
        return hardlink_failure("hash secondary: " + secondary_file.error().message());
    }
    // The secondary's file goes: a program writing it would lose what it
    // writes after the swap.
    auto guard = fsops::WriteGuard::take(*secondary_file, secondary);
    if (!guard) {
        return ActionOutcome::item_failure(FailedItemKind::Other, in_use(secondary));
    }
    auto secondary_hash = ops.held_content_hash(*secondary_file, secondary);
    if (!secondary_hash) {
        return hardlink_failure("hash secondary: " + secondary_hash.error().message());
    }
    if (*primary_hash != *secondary_hash) {
        return hardlink_failure("hardlink refused: content mismatch " + *primary_hash +
                                " != " + *secondary_hash);
    }
    const struct stat& p = primary_file->status();
    const struct stat& s = secondary_file->status();
    if (p.st_dev != s.st_dev) {
        return hardlink_failure("hardlink refused: cross-device (use Copy or Move)");
    }
    if (p.st_ino == s.st_ino) {
        return ActionOutcome::done(content_hash);
    }
    if (guard->broken()) {
        return ActionOutcome::item_failure(FailedItemKind::Other, in_use(secondary));
    }
    // One exchange puts the link in the secondary's place: there is no moment
    // at which the secondary's name is free or holds anything but its content.
    if (auto linked = ops.link_held(*primary_file, primary, *secondary_file, secondary); !linked) {
        return hardlink_failure("hard_link " + paths::display(primary) + " -> " +
                                paths::display(secondary) + ": " + linked.error().os_text());
    }
    return ActionOutcome::done(content_hash);
}

}  // namespace zorvin::executor
