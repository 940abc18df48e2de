// The move into place and the hard-link replacement: the only operations
// that change a user's file during execution.
#include "zorvin/execution/action_ops.hpp"

#include <sys/stat.h>

#include "zorvin/base/os_error.hpp"
#include "zorvin/base/paths.hpp"

namespace zorvin::executor {
namespace {

std::string shown(const std::filesystem::path& p) {
    return paths::display(p);
}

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

// Copy, compare both digests, then remove the source: a move between file
// systems. The copy appears at the target only complete.
ActionOutcome copy_across_devices(FileOps& ops, const std::filesystem::path& source,
                                  const std::filesystem::path& target) {
    constexpr auto fallback = FailedItemKind::CrossFilesystemFallbackFailed;
    if (auto copied = ops.copy_no_replace(source, target); !copied) {
        if (copied.error().kind() == fsops::FsErrorKind::AlreadyExists) {
            // Something took the target since it was checked: never write over it.
            return ActionOutcome::recorded_abort(copied.error().os_text(),
                                                 ExecutionError::path_collision(shown(target)));
        }
        return ActionOutcome::item_failure(fallback, copied.error().os_text());
    }
    auto source_hash = ops.content_hash(source);
    if (!source_hash) {
        return ActionOutcome::item_failure(fallback, source_hash.error().message());
    }
    auto target_hash = ops.content_hash(target);
    if (!target_hash) {
        return ActionOutcome::item_failure(fallback, target_hash.error().message());
    }
    if (*source_hash != *target_hash) {
        (void)ops.remove_file(target);
        return ActionOutcome::item_failure(fallback, "copy verification failed: source " +
                                                         *source_hash + " target " + *target_hash);
    }
    if (auto removed = ops.remove_file(source); !removed) {
        return ActionOutcome::item_failure(fallback, removed.error().os_text());
    }
    return ActionOutcome::done(std::move(*target_hash), true);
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

ActionOutcome move_into_place(FileOps& ops, const std::filesystem::path& source,
                              const std::filesystem::path& target, const std::string& content_hash,
                              bool simulate_disk_full,
                              const std::function<std::uint64_t()>& needed_bytes) {
    if (const auto parent = target.parent_path(); !parent.empty()) {
        if (auto made = ops.create_directories(parent); !made) {
            if (made.error().kind() == fsops::FsErrorKind::ThroughLink) {
                return refused_link(made.error());
            }
            return ActionOutcome::abort(
                ExecutionError::io("create dir " + shown(parent) + ": " + made.error().os_text()));
        }
    }
    int errnum = ENOSPC;
    std::string os_text;
    if (!simulate_disk_full) {
        auto moved = ops.move_no_replace(source, target);
        if (moved) {
            return ActionOutcome::done(content_hash);
        }
        if (moved.error().kind() == fsops::FsErrorKind::ThroughLink) {
            return refused_link(moved.error());
        }
        errnum = moved.error().errnum();
        os_text = moved.error().os_text();
    } else {
        os_text = os_error::describe(ENOSPC);
    }
    switch (errnum) {
        case EPERM:
        case EACCES:
            return ActionOutcome::item_failure(FailedItemKind::PermissionDenied, os_text);
        case EXDEV:
            return copy_across_devices(ops, source, target);
        case ENOSPC:
            return ActionOutcome::recorded_abort(os_text,
                                                 ExecutionError::disk_full(needed_bytes(), 0));
        case EEXIST:
        case ENOTEMPTY:
            // The kernel refused to replace what appeared at the target after
            // it was checked.
            return ActionOutcome::recorded_abort(os_text,
                                                 ExecutionError::path_collision(shown(target)));
        default:
            return ActionOutcome::recorded_abort(
                os_text, ExecutionError::io("move " + shown(source) + " \u2192 " + shown(target) +
                                            ": " + os_text));
    }
}

ActionOutcome execute_hardlink_replace(FileOps& ops, const std::filesystem::path& primary,
                                       const std::filesystem::path& secondary,
                                       const std::string& content_hash) {
    auto primary_hash = ops.content_hash(primary);
    if (!primary_hash) {
        return hardlink_failure("hash primary: " + primary_hash.error().message());
    }
    auto secondary_hash = ops.content_hash(secondary);
    if (!secondary_hash) {
        return hardlink_failure("hash secondary: " + secondary_hash.error().message());
    }
    if (*primary_hash != *secondary_hash) {
        return hardlink_failure("hardlink refused: content mismatch " + *primary_hash +
                                " != " + *secondary_hash);
    }
    // Neither name may be a link now: a link at the keeper would leave the
    // duplicate's name pointing wherever that link points.
    auto primary_status = fsops::status_no_links(primary);
    if (!primary_status) {
        return hardlink_failure(primary_status.error().os_text());
    }
    auto secondary_status = fsops::status_no_links(secondary);
    if (!secondary_status) {
        return hardlink_failure(secondary_status.error().os_text());
    }
    const struct stat& p = *primary_status;
    const struct stat& s = *secondary_status;
    if (!S_ISREG(p.st_mode) || !S_ISREG(s.st_mode)) {
        return hardlink_failure("hardlink refused: not a regular file");
    }
    if (p.st_dev != s.st_dev) {
        return hardlink_failure("hardlink refused: cross-device (use Copy or Move)");
    }
    if (p.st_ino == s.st_ino) {
        return ActionOutcome::done(content_hash);
    }
    // One rename puts the link in the secondary's place: there is no moment
    // at which the secondary's name is free or holds anything but its content.
    if (auto linked = ops.replace_with_hard_link(primary, secondary); !linked) {
        return hardlink_failure("hard_link " + shown(primary) + " -> " + shown(secondary) + ": " +
                                linked.error().os_text());
    }
    return ActionOutcome::done(content_hash);
}

}  // namespace zorvin::executor
