#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <unordered_map>

#include "base/fsops/io.hpp"
#include "base/fsops/no_links.hpp"
#include "base/fsops/same_file.hpp"
#include "base/fsops/sys.hpp"
#include "base/fsops/whole_copy.hpp"
#include "base/unique_fd.hpp"
#include "zorvin/base/try.hpp"

namespace zorvin::fsops {
namespace {

namespace fs = std::filesystem;
using detail::entry_status;
using detail::held_status;
using detail::kChanged;
using detail::locate_no_links;
using detail::Located;
using zorvin::detail::retry_on_eintr;
using zorvin::detail::UniqueFd;

// The same error, told for the pair of paths (a link found on the way keeps
// naming the link).
std::unexpected<FsError> with_paths(FsError failed, const fs::path& from, const fs::path& to) {
    if (failed.kind() == FsErrorKind::ThroughLink) {
        return std::unexpected(std::move(failed));
    }
    return std::unexpected(FsError(failed.kind(), failed.operation(), from, failed.errnum(), to));
}

// Checked before the kernel is asked, so a target that exists gives the same
// AlreadyExists whatever the file system's own checks would say.
std::expected<void, FsError> refuse_existing(const char* step, const Located& at,
                                             const fs::path& from, const fs::path& to) {
    if (entry_status(at.dir.get(), at.name)) {
        return detail::step_failure(step, EEXIST, from, to);
    }
    return {};
}

// Whether the held file is as it was when opened.
bool held_unchanged(const OpenedFile& held) {
    const auto now = held_status(held.fd());
    return now && detail::unchanged(held.status(), *now, detail::coarse_times(held.fd()));
}

bool held_unwritten(const OpenedFile& held) {
    const auto now = held_status(held.fd());
    return now && detail::unwritten(held.status(), *now, detail::coarse_times(held.fd()));
}

// A copy of a file under a temp name in the target's folder.
struct TempCopy {
    Located target;
    std::string temp;
    struct stat status;  // the copy's own
};

// Copies the open regular file `source` (from its first byte) into a new temp
// file beside `target`, with the source's permission bits and times,
// flushed. The caller renames it into place; until then a crash can leave
// only a stray temp file, never a partial file under a name anyone reads.
std::expected<TempCopy, FsError> copy_to_temp(const OpenedFile& source, const fs::path& from,
                                              const fs::path& target, Located at) {
    auto copy = detail::whole_copy_to_temp(source, from, target, at.dir.get(), at.name);
    if (!copy) {
        return std::unexpected(copy.error());
    }
    return TempCopy{std::move(at), std::move(copy->name), copy->status};
}

// Puts the finished temp file at its target: without replacing anything, or
// in place of the entry `replaced` (and no other). The temp file is removed
// when this fails.
std::expected<void, FsError> land_temp(const Located& at, const std::string& temp,
                                       const struct stat& identity, const fs::path& from,
                                       const fs::path& target,
                                       const std::optional<struct stat>& replaced) {
    detail::RemoveUnlessKept cleanup{at.dir.get(), temp};
    const int dir = at.dir.get();
    const int failed =
        replaced ? detail::exchange_in(dir, temp, at.name, *replaced, identity, cleanup)
                 : detail::rename_or_link(dir, temp.c_str(), dir, at.name.c_str(), identity);
    if (failed != 0) {
        return detail::step_failure(replaced ? "replace" : "copy", failed, from, target);
    }
    cleanup.keep();
    // A caller may remove `from` once this returns; the new entry must be on
    // disk first.
    if (int unsynced = detail::sync_dir_at(at.dir.get())) {
        return detail::step_failure("sync directory", unsynced, detail::parent_dir(target), target);
    }
    return {};
}

std::unexpected<FsError> changed(const char* step, const fs::path& path, const fs::path& other) {
    return std::unexpected(FsError(FsErrorKind::Changed, step, path, kChanged, other));
}

// A file that could not be put back at `path`: the put-back's error, naming
// the private name beside `path` that the file stays at.
std::unexpected<FsError> put_back_failure(int errnum, const fs::path& path,
                                          const std::string& stranded) {
    return std::unexpected(FsError(detail::kind_for(errnum), "put back",
                                   detail::parent_dir(path) / stranded, errnum, path));
}

// A removal by identity that failed: its own error, or, when the file could
// not be put back, that step's.
std::unexpected<FsError> removal_failure(int errnum, const fs::path& path,
                                         const std::string& stranded) {
    if (!stranded.empty()) {
        return put_back_failure(errnum, path, stranded);
    }
    return std::unexpected(FsError(detail::kind_for(errnum), "remove", path, errnum));
}

// Moves the entry `identity` from `from_at` to `to_at`, confirming before and
// after the step that the entry moved is that one (and, for a held file,
// unwritten), and that the move is on disk (or its folders left to `later`);
// otherwise it goes back.
std::expected<void, FsError> move_checked(const Located& from_at, const Located& to_at,
                                          const struct stat& identity, const OpenedFile* held,
                                          const fs::path& from, const fs::path& to,
                                          PendingFolders* later) {
    const auto before = entry_status(from_at.dir.get(), from_at.name);
    if (!before) {
        return detail::step_failure("move", errno, from, to);
    }
    if (!same_file(*before, identity) || (held && !held_unchanged(*held))) {
        return changed("move", from, to);
    }
    ZORVIN_TRY_VOID(refuse_existing("move", to_at, from, to));
    if (int failed = detail::rename_or_link(from_at.dir.get(), from_at.name.c_str(),
                                            to_at.dir.get(), to_at.name.c_str(), identity)) {
        return detail::step_failure("move", failed, from, to);
    }
    const auto move_back = [&](const struct stat& moved) {
        (void)detail::rename_or_link(to_at.dir.get(), to_at.name.c_str(), from_at.dir.get(),
                                     from_at.name.c_str(), moved);
    };
    const auto arrived = entry_status(to_at.dir.get(), to_at.name);
    if (!arrived || !same_file(*arrived, identity) || (held && !held_unwritten(*held))) {
        if (arrived) {
            move_back(*arrived);
        }
        return changed("move", from, to);
    }
    // Durable before the journal says so: a file system that does not order
    // metadata across folders could otherwise bring the old entry back.
    const auto flush = [&](const Located& at, const fs::path& path) {
        return later ? later->hold(at.dir.get(), detail::parent_dir(path))
                     : detail::sync_dir_at(at.dir.get());
    };
    int unsynced = flush(to_at, to);
    if (unsynced == 0) {
        unsynced = flush(from_at, from);
    }
    if (unsynced != 0) {
        move_back(*arrived);
        return detail::step_failure("sync directory", unsynced, from, to);
    }
    return {};
}

using Locate = std::expected<Located, FsError> (*)(const fs::path&, const char*);

std::expected<std::pair<Located, Located>, FsError> locate_both(Locate locate, const fs::path& from,
                                                                const fs::path& to) {
    auto from_at = locate(from, "move");
    if (!from_at) {
        return with_paths(from_at.error(), from, to);
    }
    auto to_at = locate(to, "move");
    if (!to_at) {
        return with_paths(to_at.error(), from, to);
    }
    return std::pair{std::move(*from_at), std::move(*to_at)};
}

// Moves whatever entry `from` holds when the step begins.
std::expected<void, FsError> move_found(Locate locate, const fs::path& from, const fs::path& to,
                                        PendingFolders* later) {
    auto at = ZORVIN_TRY(locate_both(locate, from, to));
    const auto identity = entry_status(at.first.dir.get(), at.first.name);
    if (!identity) {
        return detail::step_failure("move", errno, from, to);
    }
    return move_checked(at.first, at.second, *identity, nullptr, from, to, later);
}

std::expected<void, FsError> move_held(const OpenedFile& held, const fs::path& from,
                                       const fs::path& to, PendingFolders* later) {
    auto at = ZORVIN_TRY(locate_both(locate_no_links, from, to));
    return move_checked(at.first, at.second, held.status(), &held, from, to, later);
}

}  // namespace

std::expected<void, FsError> move_no_replace(const fs::path& from, const fs::path& to,
                                             FolderLinks links) {
    return move_found(links == FolderLinks::Refuse ? locate_no_links : detail::locate_following,
                      from, to, nullptr);
}

std::expected<void, FsError> move_no_replace(const fs::path& from, const fs::path& to,
                                             PendingFolders& later) {
    return move_found(locate_no_links, from, to, &later);
}

std::expected<void, FsError> move_if_same(const fs::path& from, const fs::path& to,
                                          const struct stat& identity, FolderLinks links) {
    auto at = ZORVIN_TRY(locate_both(
        links == FolderLinks::Refuse ? locate_no_links : detail::locate_following, from, to));
    return move_checked(at.first, at.second, identity, nullptr, from, to, nullptr);
}

std::expected<void, FsError> move_held_no_replace(const OpenedFile& held, const fs::path& from,
                                                  const fs::path& to) {
    return move_held(held, from, to, nullptr);
}

std::expected<void, FsError> move_held_no_replace(const OpenedFile& held, const fs::path& from,
                                                  const fs::path& to, PendingFolders& later) {
    return move_held(held, from, to, &later);
}

std::expected<void, FsError> remove_if_same(const fs::path& path, const struct stat& identity,
                                            FolderLinks links) {
    const Located at =
        ZORVIN_TRY(links == FolderLinks::Refuse ? locate_no_links(path, "remove")
                                                : detail::locate_following(path, "remove"));
    std::string stranded;
    if (int failed =
            detail::unlink_if_same(at.dir.get(), at.name, identity, {.stranded = &stranded})) {
        return removal_failure(failed, path, stranded);
    }
    if (int unsynced = detail::sync_dir_at(at.dir.get())) {
        return std::unexpected(FsError(FsErrorKind::Io, "sync directory", path, unsynced));
    }
    return {};
}

namespace {

// After the held file lost the name `at`: when it was written after the last
// look, its content goes back under that name from the descriptor (Changed).
std::expected<void, FsError> restore_if_written(const OpenedFile& held, const Located& at,
                                                const fs::path& path) {
    if (held_unwritten(held)) {
        return {};
    }
    Located again{UniqueFd{::fcntl(at.dir.get(), F_DUPFD_CLOEXEC, 0)}, at.name};
    if (!again.dir.valid()) {
        return detail::step_failure("restore", errno, path, path);
    }
    const TempCopy copy = ZORVIN_TRY(copy_to_temp(held, path, path, std::move(again)));
    ZORVIN_TRY_VOID(land_temp(copy.target, copy.temp, copy.status, path, path, std::nullopt));
    return changed("remove", path, path);
}

// A fresh hard link to `source` beside `at`, confirmed to be `identity`.
std::expected<std::string, FsError> link_beside(const Located& source, const Located& at,
                                                const struct stat& identity,
                                                const fs::path& existing, const fs::path& target) {
    for (int attempt = 0;; ++attempt) {
        std::string link = detail::temp_name(at.name);
        if (sys::linkat(source.dir.get(), source.name.c_str(), at.dir.get(), link.c_str()) == 0) {
            const auto linked = entry_status(at.dir.get(), link);
            if (linked && same_file(*linked, identity)) {
                return link;
            }
            if (linked) {
                (void)detail::unlink_if_same(at.dir.get(), link, *linked, {.keep_last_name = true});
            }
            return changed("link", existing, target);
        }
        if (errno != EEXIST || attempt == 16) {
            return detail::step_failure("link", errno, existing, target);
        }
    }
}

// Puts `link` at the target's name and the target's file at a private name,
// which is returned; the target's file must be the held one, unwritten.
std::expected<std::string, FsError> swap_in_link(const Located& at, const std::string& link,
                                                 const OpenedFile& target_held,
                                                 const struct stat& link_identity,
                                                 const fs::path& existing, const fs::path& target) {
    const int dir = at.dir.get();
    const auto is_held = [&](const std::string& name) {
        const auto found = entry_status(dir, name);
        return found && same_file(*found, target_held.status()) && held_unwritten(target_held);
    };
    if (sys::renameat2(dir, link.c_str(), dir, at.name.c_str(), RENAME_EXCHANGE) == 0) {
        if (!is_held(link)) {
            if (sys::renameat2(dir, link.c_str(), dir, at.name.c_str(), RENAME_EXCHANGE) != 0) {
                return put_back_failure(errno, target, link);
            }
            return changed("link", target, existing);
        }
        return link;
    }
    if (errno != EINVAL) {
        return detail::step_failure("link", errno, existing, target);
    }
    // No exchange on this file system: the target's name is free for a moment.
    auto aside = detail::move_aside(dir, at.name);
    if (!aside) {
        return detail::step_failure("link", aside.error(), existing, target);
    }
    if (!is_held(*aside)) {
        if (int lost = detail::put_back(dir, *aside, at.name)) {
            return put_back_failure(lost, target, *aside);
        }
        return changed("link", target, existing);
    }
    if (int failed =
            detail::rename_or_link(dir, link.c_str(), dir, at.name.c_str(), link_identity)) {
        if (int lost = detail::put_back(dir, *aside, at.name)) {
            return put_back_failure(lost, target, *aside);
        }
        return detail::step_failure("link", failed, existing, target);
    }
    return *aside;
}

}  // namespace

std::expected<void, FsError> remove_held(const OpenedFile& held, const fs::path& path) {
    const Located at = ZORVIN_TRY(locate_no_links(path, "remove"));
    std::string stranded;
    if (int failed = detail::unlink_if_same(
            at.dir.get(), at.name, held.status(),
            {.held_fd = held.fd(), .checked = &held.status(), .stranded = &stranded})) {
        if (failed == kChanged) {
            return changed("remove", path, path);
        }
        return removal_failure(failed, path, stranded);
    }
    ZORVIN_TRY_VOID(restore_if_written(held, at, path));
    if (int unsynced = detail::sync_dir_at(at.dir.get())) {
        return std::unexpected(FsError(FsErrorKind::Io, "sync directory", path, unsynced));
    }
    return {};
}

std::expected<void, FsError> replace_held_with_hard_link(const OpenedFile& existing_held,
                                                         const fs::path& existing,
                                                         const OpenedFile& target_held,
                                                         const fs::path& target) {
    const Located source = ZORVIN_TRY(locate_no_links(existing, "link"));
    const Located at = ZORVIN_TRY(locate_no_links(target, "link"));
    const int dir = at.dir.get();
    const struct stat& primary = existing_held.status();
    const auto holds = [](const Located& where, const OpenedFile& held) {
        const auto found = entry_status(where.dir.get(), where.name);
        return found && same_file(*found, held.status()) && held_unchanged(held);
    };
    if (!holds(source, existing_held)) {
        return changed("link", existing, target);
    }
    if (!holds(at, target_held)) {
        return changed("link", target, existing);
    }
    const std::string link = ZORVIN_TRY(link_beside(source, at, primary, existing, target));
    auto old = swap_in_link(at, link, target_held, primary, existing, target);
    if (!old) {
        (void)detail::unlink_if_same(dir, link, primary, {.keep_last_name = true});
        return std::unexpected(old.error());
    }
    // The replaced file, at its private name, goes unless written meanwhile;
    // then it takes its name back from the link, from wherever the removal
    // left it.
    std::string stranded;
    if (int failed = detail::unlink_if_same(dir, *old, target_held.status(),
                                            {.held_fd = target_held.fd(),
                                             .checked = &target_held.status(),
                                             .stranded = &stranded})) {
        const std::string& holding = stranded.empty() ? *old : stranded;
        (void)detail::unlink_if_same(dir, at.name, primary, {.keep_last_name = true});
        if (int lost = detail::put_back(dir, holding, at.name)) {
            return put_back_failure(lost, target, holding);
        }
        return failed == kChanged ? changed("link", target, existing)
                                  : detail::step_failure("link", failed, existing, target);
    }
    if (!held_unwritten(target_held)) {
        (void)detail::unlink_if_same(dir, at.name, primary, {.keep_last_name = true});
        return restore_if_written(target_held, at, target);
    }
    if (int unsynced = detail::sync_dir_at(dir)) {
        return detail::step_failure("sync directory", unsynced, detail::parent_dir(target), target);
    }
    return {};
}

std::expected<void, FsError> create_directories_no_links(const fs::path& dir) {
    ZORVIN_TRY_VOID(make_directories_no_links(dir));
    return {};
}

std::expected<std::vector<CreatedFolder>, FsError> make_directories_no_links(const fs::path& dir) {
    std::vector<CreatedFolder> made;
    ZORVIN_TRY_VOID(detail::make_dirs_no_links(dir, "create dir", made));
    return made;
}

std::expected<std::vector<CreatedFolder>, FsError> make_directories_no_links(
    const fs::path& dir, PendingFolders& later) {
    std::vector<CreatedFolder> made;
    ZORVIN_TRY_VOID(detail::make_dirs_no_links(dir, "create dir", made, &later));
    return made;
}

std::expected<struct stat, FsError> status_no_links(const fs::path& path) {
    const Located at = ZORVIN_TRY(locate_no_links(path, "stat"));
    return detail::stat_located(at, path, "stat");
}

}  // namespace zorvin::fsops
