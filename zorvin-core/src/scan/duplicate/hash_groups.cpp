#include "scan/duplicate/hash_groups.hpp"

#include <algorithm>

namespace zorvin::duplicate::detail {

HashGrouper::Grouped HashGrouper::groups(std::size_t min_members, const HashOf& hash_of) {
    // Entries of one hash end up side by side, in the order they were added:
    // sorted by the hash's key alone, so the hashes themselves are compared
    // only once each, against the first of their run, and sorted only where
    // two hashes share a key.
    std::ranges::sort(entries_);
    std::vector<std::pair<std::uint32_t, HashGroup>> found;  // first seen, group
    Grouped out;
    auto take = [&](std::size_t begin, std::size_t end) {
        ++out.distinct;
        if (end - begin >= min_members) {
            HashGroup group{hash_of(item(entries_[begin])).value().str(), {}};
            group.items.reserve(end - begin);
            for (std::size_t i = begin; i < end; ++i) {
                group.items.push_back(item(entries_[i]));
            }
            found.emplace_back(group.items.front(), std::move(group));
        }
    };
    for (std::size_t begin = 0; begin < entries_.size();) {
        std::size_t end = begin + 1;
        bool one_text = true;
        while (end < entries_.size() && key(entries_[end]) == key(entries_[begin])) {
            one_text = one_text && hash_of(item(entries_[end])) == hash_of(item(entries_[begin]));
            ++end;
        }
        if (one_text) {
            take(begin, end);
        } else {
            // Different hashes with one key: by text, each in the order added.
            std::stable_sort(entries_.begin() + std::ptrdiff_t(begin),
                             entries_.begin() + std::ptrdiff_t(end),
                             [&](std::uint64_t a, std::uint64_t b) {
                                 return hash_of(item(a)) < hash_of(item(b));
                             });
            for (std::size_t first = begin; first < end;) {
                std::size_t last = first + 1;
                while (last < end &&
                       hash_of(item(entries_[last])) == hash_of(item(entries_[first]))) {
                    ++last;
                }
                take(first, last);
                first = last;
            }
        }
        begin = end;
    }
    entries_ = {};  // the groups are made: the caller's next step needs the room
    std::ranges::sort(found, {}, [](const auto& entry) { return entry.first; });
    out.groups.reserve(found.size());
    for (auto& entry : found) {
        out.groups.push_back(std::move(entry.second));
    }
    return out;
}

}  // namespace zorvin::duplicate::detail
