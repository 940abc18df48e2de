// Grouping nodes by a hash text, keeping the order in which each hash was
// first seen and the members' order within it.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "zorvin/graph.hpp"

namespace zorvin::duplicate::detail {

struct HashGroup {
    std::string hash;
    std::vector<const graph::FileNode*> members;
};

class HashGrouper {
  public:
    void add(const std::string& hash, const graph::FileNode* node) {
        auto [it, inserted] = index_.try_emplace(hash, groups_.size());
        if (inserted) {
            groups_.push_back({hash, {}});
        }
        groups_[it->second].members.push_back(node);
    }
    std::vector<HashGroup>& groups() { return groups_; }

  private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<HashGroup> groups_;
};

// Hashes each member's whole content and groups them by it; a member that
// cannot be read is dropped with a warning that starts with `failure`.
std::vector<HashGroup> rehash_in_full(const std::vector<const graph::FileNode*>& members,
                                      std::string_view failure);

}  // namespace zorvin::duplicate::detail
