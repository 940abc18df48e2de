#include "duplicate/hash_groups.hpp"

#include <algorithm>

namespace zorvin::duplicate::detail {

HashGrouper::Grouped HashGrouper::groups(std::size_t min_members) {
    // Entries of one hash end up side by side, in the order they were added:
    // sorted by the hash's key alone, so the hashes themselves are compared
    // only once each, against the first of their run, and sorted only where
    // two hashes share a key.
    std::ranges::sort(entries_, [](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key < b.key : a.seen < b.seen;
    });
    std::vector<std::pair<std::uint32_t, HashGroup>> found;  // first seen, group
    Grouped out;
    auto take = [&](std::size_t begin, std::size_t end) {
        ++out.distinct;
        if (end - begin >= min_members) {
            HashGroup group{entries_[begin].hash->value().str(), {}};
            group.members.reserve(end - begin);
            for (std::size_t i = begin; i < end; ++i) {
                group.members.push_back(entries_[i].node);
            }
            found.emplace_back(entries_[begin].seen, std::move(group));
        }
    };
    for (std::size_t begin = 0; begin < entries_.size();) {
        std::size_t end = begin + 1;
        bool one_text = true;
        while (end < entries_.size() && entries_[end].key == entries_[begin].key) {
            one_text = one_text && *entries_[end].hash == *entries_[begin].hash;
            ++end;
        }
        if (one_text) {
            take(begin, end);
        } else {
            // Different hashes with one key: by text, each in the order added.
            std::stable_sort(entries_.begin() + std::ptrdiff_t(begin),
                             entries_.begin() + std::ptrdiff_t(end),
                             [](const Entry& a, const Entry& b) { return *a.hash < *b.hash; });
            for (std::size_t first = begin; first < end;) {
                std::size_t last = first + 1;
                while (last < end && *entries_[last].hash == *entries_[first].hash) {
                    ++last;
                }
                take(first, last);
                first = last;
            }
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
