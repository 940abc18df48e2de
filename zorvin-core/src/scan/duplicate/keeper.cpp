// Which copy of a duplicate group to keep.
#include <array>
#include <cstdlib>
#include <string_view>

#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/scan/duplicate.hpp"

namespace zorvin::duplicate {
namespace {

int richness(const graph::FileNode& node) {
    return int(node.blake3_hash.has_value()) + int(node.extension.has_value()) +
           int(node.created_at.has_value());
}

bool is_backup_text(const text::LowerText& lower) {
    static constexpr std::array<std::string_view, 4> kWords{"backup", "transfer", "normalized",
                                                            "mirror"};
    for (std::string_view word : kWords) {
        if (lower.contains(word)) {
            return true;
        }
    }
    return false;
}

// Whether `path` lies inside the user's home folder ($HOME, when it names
// one: absolute and not the root), component by component.
bool under_home(std::string_view path) {
    const char* home = std::getenv("HOME");
    if (home == nullptr)
        return false;
    std::string_view folder(home);
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    if (folder.size() < 2 || folder.front() != '/')
        return false;
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool is_active_text(std::string_view path, const text::LowerText& lower) {
    if (lower.contains("/workspace/active/")) {
        return true;
    }
    // Home folders are under /Users on macOS and under /home on Linux, and
    // where $HOME says (root's is /root).
    bool in_home = lower.contains("/users/") || lower.contains("/home/") || under_home(path);
    return in_home && !lower.contains("/backup");
}

// What the keeper order reads of a member but its path's components, found
// once per member: a fold over thousands of copies compares each with the
// keeper so far, whose facts are kept rather than found again.
struct KeeperFacts {
    const graph::FileNode* node;
    bool active;
    bool backup;
    int richness;

    explicit KeeperFacts(const graph::FileNode& member) : node(&member) {
        const text::LowerText lower(member.path.native());
        active = is_active_text(member.path.native(), lower);
        backup = is_backup_text(lower);
        richness = duplicate::richness(member);
    }
};

bool facts_keep_over(const KeeperFacts& a, const KeeperFacts& b) {
    if (a.node->is_sacred != b.node->is_sacred) {
        return a.node->is_sacred;
    }
    if (a.active != b.active) {
        return a.active;
    }
    if (a.backup != b.backup) {
        return !a.backup;
    }
    if (a.richness != b.richness) {
        return a.richness > b.richness;
    }
    const std::string& path_a = a.node->path.native();
    const std::string& path_b = b.node->path.native();
    if (path_a.size() != path_b.size()) {
        return path_a.size() < path_b.size();
    }
    return paths::compare(a.node->path, b.node->path) < 0;
}

}  // namespace

bool is_backup_path(paths::PathView path) {
    return is_backup_text(text::LowerText(path.native()));
}

bool is_active_root(paths::PathView path) {
    return is_active_text(path.native(), text::LowerText(path.native()));
}

bool keeps_over(const graph::FileNode& a, const graph::FileNode& b) {
    return facts_keep_over(KeeperFacts(a), KeeperFacts(b));
}

bool keeps_image_over(const graph::FileNode& a, const graph::FileNode& b) {
    if (a.is_sacred != b.is_sacred) {
        return a.is_sacred;
    }
    return keeps_image_over(a, image_resolution_score(a), b, image_resolution_score(b));
}

bool keeps_image_over(const graph::FileNode& a, std::uint64_t resolution_a,
                      const graph::FileNode& b, std::uint64_t resolution_b) {
    if (a.is_sacred != b.is_sacred) {
        return a.is_sacred;
    }
    if (resolution_a != resolution_b) {
        return resolution_a > resolution_b;
    }
    if (a.size != b.size) {
        return a.size > b.size;
    }
    return keeps_over(a, b);
}

const graph::FileNode& choose_keeper(std::span<const graph::FileNode* const> members,
                                     KeeperOrder order) {
    if (order == static_cast<KeeperOrder>(keeps_over)) {
        KeeperFacts keeper(*members.front());
        for (const graph::FileNode* member : members.subspan(1)) {
            KeeperFacts facts(*member);
            if (facts_keep_over(facts, keeper)) {
                keeper = facts;
            }
        }
        return *keeper.node;
    }
    const graph::FileNode* keeper = members.front();
    for (const graph::FileNode* member : members.subspan(1)) {
        if (order(*member, *keeper)) {
            keeper = member;
        }
    }
    return *keeper;
}

}  // namespace zorvin::duplicate
