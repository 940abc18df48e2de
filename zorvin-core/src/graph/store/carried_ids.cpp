/*
 * Decides when a hash's ids are written and keeps those that must wait. The constructor works out
 * which keys span chunks; for each chunk, fate then tells whether ids go now or wait, and hold or
 * drop records the outcome after the commit. take_all empties what is left. The id views are not
 * copied, so the batch's nodes must outlive them.
 */
#include "graph/store/carried_ids.hpp"

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <numeric>

#include "zorvin/base/hash_text.hpp"

namespace zorvin::store {
namespace {

// Folds the hash to 32 bits but returns 64, so that callers can shift the key up without losing
// it.
std::uint64_t key_of(const OptionalHashText& hash) {
    const std::size_t full = hash.hash();
    return static_cast<std::uint32_t>(full ^ (full >> 32));
}

}  // namespace

CarriedIds::CarriedIds(std::span<const graph::FileNode> nodes, std::size_t chunk_size) {
    std::vector<std::uint64_t> seen;
    // With chunks of 100, nodes 5, 120 and 250 of one key give chunks 0, 1 and 2, and the entry
    // kept below is key << 32 | 2. chunk_size must not be 0.
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].blake3_hash)
            seen.push_back(key_of(nodes[i].blake3_hash) << 32 | (i / chunk_size));
    // By key, then chunk: a key's run starts at its first chunk and ends at
    // its last.
    tbb::parallel_sort(seen.begin(), seen.end());
    for (std::size_t begin = 0; begin < seen.size();) {
        std::size_t end = begin + 1;
        while (end < seen.size() && seen[end] >> 32 == seen[begin] >> 32)
            ++end;
        // Equal first and last entries mean one chunk only. Runs are visited in key order, so
        // spanning_ comes out sorted, as the search in last_chunk needs.
        if (seen[end - 1] != seen[begin])
            spanning_.push_back(seen[end - 1]);
        begin = end;
    }
}

std::optional<std::uint32_t> CarriedIds::last_chunk(std::string_view hash) const {
    const std::uint64_t key = key_of(OptionalHashText(hash));
    // key << 32 is the lowest entry the key could have, so the search lands on its single entry if
    // there is one.
    const auto found = std::ranges::lower_bound(spanning_, key << 32);
    if (found == spanning_.end() || *found >> 32 != key)
        return std::nullopt;
    return static_cast<std::uint32_t>(*found);
}

CarriedIds::Fate CarriedIds::fate(std::string_view hash, std::size_t chunk) const {
    const std::optional<std::uint32_t> last = last_chunk(hash);
    if (!last)
        return Fate::WithChunk;  // nothing waits for a hash of one chunk
    const bool waiting = waiting_.contains(hash);
    if (*last > chunk)
        return Fate::Held;
    // In the key's last chunk, a hash may have nothing waiting because only another hash with the
    // same key came earlier.
    return waiting ? Fate::Due : Fate::WithChunk;
}

std::vector<std::string_view> CarriedIds::due_ids(std::string_view hash,
                                                  std::span<const std::string_view> ids) const {
    // Valid only after Fate::Due, since find is not checked. The list is copied and stays until
    // drop, so a failed commit loses nothing.
    std::vector<std::string_view> all = waiting_.find(hash)->second.ids;
    all.insert(all.end(), ids.begin(), ids.end());
    return first_of_each(std::move(all));
}

void CarriedIds::hold(std::string_view hash, std::int64_t key_hash,
                      std::span<const std::string_view> ids) {
    auto found = waiting_.find(hash);
    if (found == waiting_.end())
        found = waiting_.emplace(std::string(hash), Waiting{}).first;
    Waiting& list = found->second;
    list.key_hash = key_hash;
    list.ids.insert(list.ids.end(), ids.begin(), ids.end());
}

void CarriedIds::drop(std::string_view hash) {
    if (const auto found = waiting_.find(hash); found != waiting_.end())
        waiting_.erase(found);
}

std::vector<CarriedIds::List> CarriedIds::take_all() {
    std::vector<List> lists;
    lists.reserve(waiting_.size());
    for (auto& [hash, list] : waiting_)
        lists.push_back({hash, list.key_hash, first_of_each(std::move(list.ids))});
    waiting_.clear();
    return lists;
}

std::vector<std::string_view> first_of_each(std::vector<std::string_view> ids) {
    // Places sorted by id, stable: the first of equal ids leads its run.
    std::vector<std::uint32_t> order(ids.size());
    std::iota(order.begin(), order.end(), 0U);
    std::ranges::stable_sort(order, {}, [&](std::uint32_t i) { return ids[i]; });
    std::vector<bool> repeat(ids.size(), false);
    for (std::size_t k = 1; k < order.size(); ++k)
        if (ids[order[k]] == ids[order[k - 1]])
            repeat[order[k]] = true;
    // [b, a, b, c, a] marks places 2 and 4 and leaves [b, a, c]. `kept` never passes i, so no
    // unread id is overwritten.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (!repeat[i])
            ids[kept++] = ids[i];
    ids.resize(kept);
    return ids;
}

}  // namespace zorvin::store
