// Grouping items by a content hash, keeping the order in which each hash was
// first seen and the items' order within it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvin/base/hash_text.hpp"
#include "zorvin/graph/graph.hpp"

namespace zorvin::duplicate::detail {

struct HashGroup {
    std::string hash;
    std::vector<std::uint32_t> items;  // in the order added
};

// Most hashes of a scan are seen once: the grouper keeps eight bytes per
// item (a 32-bit key of its hash and the item's number) and finds the groups
// by sorting them, so a million single files cost no table node or group of
// their own, and no copy or pointer of their hashes, which the caller hands
// back by number when the groups are made.
class HashGrouper {
  public:
    // What the entries are sorted by (folded to 32 bits): std::hash of the
    // hash in a scan. Hashes that share a key are still told apart (a test
    // hands in a key that collides for every hash).
    using KeyOf = std::size_t (*)(const OptionalHashText&);
    static std::size_t hash_key(const OptionalHashText& hash) {
        return std::hash<OptionalHashText>{}(hash);
    }
    // The hash of the item numbered so; valid while `groups` runs.
    using HashOf = std::function<const OptionalHashText&(std::uint32_t item)>;

    explicit HashGrouper(std::size_t expected, KeyOf key_of = hash_key) : key_of_(key_of) {
        entries_.reserve(expected);
    }
    // `hash` must be present; items are added in increasing order (their
    // places in the caller's list, say), so the number tells the order.
    void add(const OptionalHashText& hash, std::uint32_t item) {
        const std::size_t key = key_of_(hash);
        const auto folded = static_cast<std::uint32_t>(key ^ (key >> 32));
        entries_.push_back(std::uint64_t{folded} << 32 | item);
    }
    struct Grouped {
        // Of at least the asked number of items, in the order their hashes
        // were first added, each group's items in the order added.
        std::vector<HashGroup> groups;
        std::size_t distinct = 0;  // different hash texts added
    };
    // Frees the entries: call once, after the last `add`.
    Grouped groups(std::size_t min_members, const HashOf& hash_of);

  private:
    // The key in the high half, the item in the low: sorted as numbers, the
    // entries of one key lie side by side in the order added.
    static std::uint32_t key(std::uint64_t entry) { return std::uint32_t(entry >> 32); }
    static std::uint32_t item(std::uint64_t entry) { return std::uint32_t(entry); }

    KeyOf key_of_;
    std::vector<std::uint64_t> entries_;
};

// Nodes of one hash.
struct NodeGroup {
    std::string hash;
    std::vector<const graph::FileNode*> members;
};

// A detector's warning, held until its caller gives it.
struct HeldWarning {
    std::string message;
    std::filesystem::path path;
};

// Hashes each member's whole content and groups them by it, each group's
// members in their order in `members`; a member that cannot be read is
// dropped with a warning that starts with `failure`, given at once or, with
// `held`, appended there.
std::vector<NodeGroup> rehash_in_full(const std::vector<const graph::FileNode*>& members,
                                      std::string_view failure,
                                      std::vector<HeldWarning>* held = nullptr);

}  // namespace zorvin::duplicate::detail
