// Which copy of a duplicate group to keep.
#include <array>
#include <string_view>

#include "zorvin/duplicate.hpp"
#include "zorvin/paths.hpp"
#include "zorvin/text.hpp"

namespace zorvin::duplicate {
namespace {

// Counts which of three optional fields are known, giving 0 to 3.
int richness(const graph::FileNode& node) {
    return int(node.blake3_hash.has_value()) + int(node.extension.has_value()) +
           int(node.created_at.has_value());
}

}  // namespace

// Matches the words anywhere in the path, even inside a longer name: a folder called "mirrorless"
// counts as "mirror".
bool is_backup_path(paths::PathView path) {
    static constexpr std::array<std::string_view, 4> kWords{"backup", "transfer", "normalized",
                                                            "mirror"};
    const text::LowerText lower(path.native());
    for (std::string_view word : kWords) {
        if (lower.contains(word)) {
            return true;
        }
    }
    return false;
}

// The workspace test comes first, so a backup folder below it still counts as active. In a home,
// only a name that starts with "backup" rules the path out: "/home/u/backup/x" is not active,
// "/home/u/my-backup/x" is.
bool is_active_root(paths::PathView path) {
    const text::LowerText lower(path.native());
    if (lower.contains("/workspace/active/")) {
        return true;
    }
    // Home folders are under /Users on macOS and under /home on Linux.
    bool in_home = lower.contains("/users/") || lower.contains("/home/");
    return in_home && !lower.contains("/backup");
}

// The first rule on which the two files differ decides, so the order of the tests is the priority.
// A path can be both active and backup, such as "/home/u/transfer/x"; the active test then wins.
bool keeps_over(const graph::FileNode& a, const graph::FileNode& b) {
    if (a.is_sacred != b.is_sacred) {
        return a.is_sacred;
    }
    bool active_a = is_active_root(a.path);
    bool active_b = is_active_root(b.path);
    if (active_a != active_b) {
        return active_a;
    }
    bool backup_a = is_backup_path(a.path);
    bool backup_b = is_backup_path(b.path);
    if (backup_a != backup_b) {
        return !backup_a;
    }
    int rich_a = richness(a);
    int rich_b = richness(b);
    if (rich_a != rich_b) {
        return rich_a > rich_b;
    }
    if (a.path.native().size() != b.path.native().size()) {
        return a.path.native().size() < b.path.native().size();
    }
    return paths::compare(a.path, b.path) < 0;
}

bool keeps_image_over(const graph::FileNode& a, const graph::FileNode& b) {
    if (a.is_sacred != b.is_sacred) {
        return a.is_sacred;
    }
    // Can open the image file when the node has no recorded dimensions, so a comparison may cost
    // disk reads.
    std::uint64_t resolution_a = image_resolution_score(a);
    std::uint64_t resolution_b = image_resolution_score(b);
    if (resolution_a != resolution_b) {
        return resolution_a > resolution_b;
    }
    if (a.size != b.size) {
        return a.size > b.size;
    }
    return keeps_over(a, b);
}

// `members` must not be empty. On a tie the earlier member stays.
const graph::FileNode& choose_keeper(std::span<const graph::FileNode* const> members,
                                     KeeperOrder order) {
    const graph::FileNode* keeper = members.front();
    for (const graph::FileNode* member : members.subspan(1)) {
        if (order(*member, *keeper)) {
            keeper = member;
        }
    }
    return *keeper;
}

}  // namespace zorvin::duplicate
