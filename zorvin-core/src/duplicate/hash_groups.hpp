// Grouping nodes by a content hash, keeping the order in which each hash was
// first seen and the members' order within it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvin/graph.hpp"
#include "zorvin/hash_text.hpp"

namespace zorvin::duplicate::detail {

struct HashGroup {
    std::string hash;
    std::vector<const graph::FileNode*> members;
};

// Most hashes of a scan are seen once: the grouper keeps one small entry
// per node (its hash, which must outlive the grouper, and the hash's key)
// and finds the groups by sorting the entries, so a million single files
// cost no table node or group of their own, and no copy of their texts.
class HashGrouper {
  public:
    // What the entries are sorted by: std::hash of the hash in a scan. Hashes
    // that share a key are still told apart (a test hands in a key that
    // collides for every hash).
    using KeyOf = std::size_t (*)(const OptionalHashText&);
    static std::size_t hash_key(const OptionalHashText& hash) {
        return std::hash<OptionalHashText>{}(hash);
    }

    explicit HashGrouper(std::size_t expected, KeyOf key_of = hash_key) : key_of_(key_of) {
        entries_.reserve(expected);
    }
    // `hash` must be present.
    void add(const OptionalHashText& hash, const graph::FileNode* node) {
        entries_.push_back(
            {key_of_(hash), &hash, static_cast<std::uint32_t>(entries_.size()), node});
    }
    struct Grouped {
        // Of at least the asked number of members, in the order their hashes
        // were first added, each group's members in the order added.
        std::vector<HashGroup> groups;
        std::size_t distinct = 0;  // different hash texts added
    };
    // Reorders the entries: call once, after the last `add`.
    Grouped groups(std::size_t min_members);

  private:
    struct Entry {
        std::size_t key;  // the hash's key, to sort by
        const OptionalHashText* hash;
        std::uint32_t seen;  // when it was added
        const graph::FileNode* node;
    };
    KeyOf key_of_;
    std::vector<Entry> entries_;
};

// Hashes each member's whole content and groups them by it; a member that
// cannot be read is dropped with a warning that starts with `failure`.
std::vector<HashGroup> rehash_in_full(const std::vector<const graph::FileNode*>& members,
                                      std::string_view failure);

}  // namespace zorvin::duplicate::detail
