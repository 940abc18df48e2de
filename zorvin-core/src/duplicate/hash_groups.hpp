// Grouping nodes by a hash text, keeping the order in which each hash was
// first seen and the members' order within it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zorvin/graph.hpp"

namespace zorvin::duplicate::detail {

struct HashGroup {
    std::string hash;
    std::vector<const graph::FileNode*> members;
};

// Most hashes of a scan are seen once: the grouper views the hash texts
// (which must outlive it) and builds only the groups asked for, so a
// hundred thousand single files cost no group of their own.
class HashGrouper {
  public:
    explicit HashGrouper(std::size_t expected) {
        index_.reserve(expected);
        entries_.reserve(expected);
    }
    void add(std::string_view hash, const graph::FileNode* node) {
        auto [it, inserted] = index_.try_emplace(hash, static_cast<std::uint32_t>(sizes_.size()));
        if (inserted) {
            texts_.push_back(hash);
            sizes_.push_back(0);
        }
        ++sizes_[it->second];
        entries_.push_back({it->second, node});
    }
    // The number of different hash texts added.
    std::size_t distinct() const { return sizes_.size(); }
    // The groups of at least `min_members` members, in first-seen order.
    std::vector<HashGroup> groups(std::size_t min_members) const {
        constexpr std::uint32_t kNone = UINT32_MAX;
        std::vector<std::uint32_t> slot(sizes_.size(), kNone);
        std::vector<HashGroup> out;
        for (const Entry& entry : entries_) {
            if (sizes_[entry.group] < min_members) {
                continue;
            }
            if (slot[entry.group] == kNone) {
                slot[entry.group] = static_cast<std::uint32_t>(out.size());
                out.push_back({std::string(texts_[entry.group]), {}});
                out.back().members.reserve(sizes_[entry.group]);
            }
            out[slot[entry.group]].members.push_back(entry.node);
        }
        return out;
    }

  private:
    struct Entry {
        std::uint32_t group;
        const graph::FileNode* node;
    };
    std::unordered_map<std::string_view, std::uint32_t> index_;
    std::vector<std::string_view> texts_;
    std::vector<std::uint32_t> sizes_;
    std::vector<Entry> entries_;
};

// Hashes each member's whole content and groups them by it; a member that
// cannot be read is dropped with a warning that starts with `failure`.
std::vector<HashGroup> rehash_in_full(const std::vector<const graph::FileNode*>& members,
                                      std::string_view failure);

}  // namespace zorvin::duplicate::detail
