#include "duplicate/hash_groups.hpp"

#include <algorithm>

namespace zorvin::duplicate::detail {

HashGrouper::Grouped HashGrouper::groups(std::size_t min_members) {
    // Equal texts end up side by side, in the order they were added.
    std::ranges::sort(entries_, [](const Entry& a, const Entry& b) {
        if (a.key != b.key) {
            return a.key < b.key;
        }
        if (int c = a.hash().compare(b.hash()); c != 0) {
            return c < 0;
        }
        return a.seen < b.seen;
    });
    std::vector<std::pair<std::uint32_t, HashGroup>> found;  // first seen, group
    Grouped out;
    for (std::size_t begin = 0; begin < entries_.size();) {
        std::size_t end = begin + 1;
        while (end < entries_.size() && entries_[end].key == entries_[begin].key &&
               entries_[end].hash() == entries_[begin].hash()) {
            ++end;
        }
        ++out.distinct;
        if (end - begin >= min_members) {
            HashGroup group{std::string(entries_[begin].hash()), {}};
            group.members.reserve(end - begin);
            for (std::size_t i = begin; i < end; ++i) {
                group.members.push_back(entries_[i].node);
            }
            found.emplace_back(entries_[begin].seen, std::move(group));
        }
        begin = end;
    }
    std::ranges::sort(found, {}, [](const auto& entry) { return entry.first; });
    out.groups.reserve(found.size());
    for (auto& entry : found) {
        out.groups.push_back(std::move(entry.second));
    }
    return out;
}

}  // namespace zorvin::duplicate::detail
