// Which copy of a duplicate group to keep.
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "zorvin/duplicate.hpp"
#include "zorvin/paths.hpp"
#include "zorvin/text.hpp"

namespace zorvin::duplicate {
namespace {

bool is_ascii(std::string_view bytes) {
    return std::ranges::all_of(bytes, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A path as lower-cased text, to search for lower-case ASCII words. The
// keeper order asks this of both members at every step of its fold, so a
// plain ASCII path (lower-cased by A-Z alone) is searched where it is; only
// other paths are decoded and lower-cased in full.
class LowerPath {
  public:
    explicit LowerPath(const std::filesystem::path& path) : raw_(path.native()) {
        if (!is_ascii(raw_)) {
            lowered_ = text::to_lower(paths::display(path));
        }
    }
    bool contains(std::string_view word) const {
        if (lowered_) {
            return lowered_->find(word) != std::string::npos;
        }
        return !std::ranges::search(raw_, word, {}, ascii_lower).empty();
    }

  private:
    std::string_view raw_;
    std::optional<std::string> lowered_;
};

int richness(const graph::FileNode& node) {
    return int(node.blake3_hash.has_value()) + int(node.extension.has_value()) +
           int(node.created_at.has_value());
}

}  // namespace

bool is_backup_path(const std::filesystem::path& path) {
    static constexpr std::array<std::string_view, 4> kWords{"backup", "transfer", "normalized",
                                                            "mirror"};
    const LowerPath lower(path);
    for (std::string_view word : kWords) {
        if (lower.contains(word)) {
            return true;
        }
    }
    return false;
}

bool is_active_root(const std::filesystem::path& path) {
    const LowerPath lower(path);
    if (lower.contains("/workspace/active/")) {
        return true;
    }
    // Home folders are under /Users on macOS and under /home on Linux.
    bool in_home = lower.contains("/users/") || lower.contains("/home/");
    return in_home && !lower.contains("/backup");
}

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
