// Grouping nodes by a hash text, keeping the order in which each hash was
// first seen and the members' order within it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvin/graph.hpp"

namespace zorvin::duplicate::detail {

struct HashGroup {
    std::string hash;
    std::vector<const graph::FileNode*> members;
};

// Most hashes of a scan are seen once: the grouper keeps one small entry
// per node (a view of its hash text, which must outlive the grouper, and the
// text's hash) and finds the groups by sorting the entries, so a million
// single files cost no table node or group of their own.
class HashGrouper {
  public:
    // What the entries are sorted by: std::hash of the text in a scan. Texts
    // that share a key are still told apart (a test hands in a key that
    // collides for every text).
    using KeyOf = std::size_t (*)(std::string_view);
    static std::size_t text_hash(std::string_view text) {
        return std::hash<std::string_view>{}(text);
    }

    explicit HashGrouper(std::size_t expected, KeyOf key_of = text_hash) : key_of_(key_of) {
        entries_.reserve(expected);
    }
    void add(std::string_view hash, const graph::FileNode* node) {
        entries_.push_back({key_of_(hash), hash.data(), static_cast<std::uint32_t>(hash.size()),
                            static_cast<std::uint32_t>(entries_.size()), node});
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
        std::size_t key;  // hash of the text, to sort by
        const char* text;
        std::uint32_t size;
        std::uint32_t seen;  // when it was added
        const graph::FileNode* node;

        std::string_view hash() const { return {text, size}; }
    };
    KeyOf key_of_;
    std::vector<Entry> entries_;
};

// Hashes each member's whole content and groups them by it; a member that
// cannot be read is dropped with a warning that starts with `failure`.
std::vector<HashGroup> rehash_in_full(const std::vector<const graph::FileNode*>& members,
                                      std::string_view failure);

}  // namespace zorvin::duplicate::detail
