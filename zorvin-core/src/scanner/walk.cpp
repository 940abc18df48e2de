/*
 * Walks a tree depth first with its own stack of listings, so deep trees do not deepen the call
 * stack. Each directory is read whole and closed before its items go to the visitor. A directory's
 * listing is pushed only after the visitor has seen the directory itself, and errors travel as
 * items among the entries.
 */
#include "scanner/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "zorvin/os_error.hpp"

namespace zorvin::scanner::detail {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCannotReadDir = "cannot read directory: ";
constexpr std::string_view kCannotStat = "cannot read entry status: ";

WalkError error_at(const fs::path& path, std::string_view what, int errnum) {
    return {path, std::string(what) + os_error::describe(errnum)};
}

// One directory's listing, read whole; the items keep their listing order,
// with an error where the listing failed.
struct Listing {
    std::vector<WalkItem> items;
    std::size_t next = 0;
};

void read_entry(int dir_fd, const struct dirent& ent, const fs::path& dir, std::size_t depth,
                std::vector<WalkItem>& out) {
    fs::path path = dir / ent.d_name;
    EntryType type;
    switch (ent.d_type) {
        case DT_REG:
            type = EntryType::Regular;
            break;
        case DT_DIR:
            type = EntryType::Directory;
            break;
        case DT_LNK:
            type = EntryType::Symlink;
            break;
        // Some file systems give no type in the listing, so the entry's own status is read,
        // without following a link. If that fails, an error takes the entry's place.
        case DT_UNKNOWN: {
            struct stat st {};
            if (::fstatat(dir_fd, ent.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                out.emplace_back(error_at(path, kCannotStat, errno));
                return;
            }
            type = platform::kind_of_mode(st.st_mode);
            break;
        }
        default:
            type = EntryType::Other;
    }
    out.emplace_back(WalkEntry{std::move(path), depth, type});
}

// Lists `dir` (already known to be a directory). `follow` only for the root.
Listing list_directory(const fs::path& dir, std::size_t child_depth, bool follow) {
    Listing listing;
    // Without O_NOFOLLOW, a directory swapped for a link since it was listed would lead the walk
    // elsewhere.
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    int fd = ::open(dir.c_str(), flags);
    if (fd < 0) {
        listing.items.emplace_back(error_at(dir, kCannotReadDir, errno));
        return listing;
    }
    DIR* handle = ::fdopendir(fd);
    if (handle == nullptr) {
        // Saved first, because close may change errno. The descriptor is still ours here; after a
        // successful fdopendir, closedir releases it.
        int err = errno;
        ::close(fd);
        listing.items.emplace_back(error_at(dir, kCannotReadDir, err));
        return listing;
    }
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it is cleared before each call.
        errno = 0;
        struct dirent* ent = ::readdir(handle);
        if (ent == nullptr) {
            if (errno != 0) {
                // Entries read before the failure are kept, and the error follows them.
                listing.items.emplace_back(error_at(dir, kCannotReadDir, errno));
            }
            break;
        }
        if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) {
            continue;
        }
        read_entry(::dirfd(handle), *ent, dir, child_depth, listing.items);
    }
    ::closedir(handle);
    return listing;
}

// A limit of 0 hands over the root alone; 1 adds its direct children.
bool enters(const WalkEntry& entry, std::optional<std::size_t> max_depth) {
    return entry.type == EntryType::Directory && (!max_depth || entry.depth < *max_depth);
}

}  // namespace

bool walk(const fs::path& root, std::optional<std::size_t> max_depth, const WalkVisitor& visit) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        return visit(error_at(root, kCannotStat, errno));
    }
    WalkEntry top{root, 0, platform::kind_of_mode(st.st_mode)};
    // Decided before `top` is moved into the visitor.
    bool enter_root = enters(top, max_depth);
    if (!visit(std::move(top))) {
        return false;
    }
    std::vector<Listing> stack;
    if (enter_root) {
        stack.push_back(list_directory(root, 1, true));
    }
    while (!stack.empty()) {
        Listing& current = stack.back();
        if (current.next == current.items.size()) {
            stack.pop_back();
            continue;
        }
        // The position advances before any child is pushed, so the parent later resumes at its
        // next item.
        WalkItem item = std::move(current.items[current.next++]);
        std::optional<fs::path> dir_to_enter;
        std::size_t depth = 0;
        if (auto* entry = std::get_if<WalkEntry>(&item); entry && enters(*entry, max_depth)) {
            // Copied out now, because the visitor may take the item's contents.
            dir_to_enter = entry->path;
            depth = entry->depth;
        }
        if (!visit(std::move(item))) {
            return false;
        }
        // `current` may dangle after this push; it is not used again.
        if (dir_to_enter) {
            stack.push_back(list_directory(*dir_to_enter, depth + 1, false));
        }
    }
    return true;
}

}  // namespace zorvin::scanner::detail
