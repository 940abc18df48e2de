/*
 * Builds the index with one counting sort of the key positions per 16-bit block, then lists the
 * masks that queries apply to a probe's blocks.
 */
#include "scan/duplicate/near_index.hpp"

#include <bit>

namespace zorvin::duplicate::detail {

// Both arrays are viewed, not copied, so they must outlive the index.
NearKeyIndex::NearKeyIndex(std::span<const std::uint64_t> keys,
                           std::span<const std::uint32_t> owners)
    : keys_(keys), owners_(owners) {
    for (int b = 0; b < kBlocks; ++b) {
        Block& block = blocks_[b];
        block.buckets.assign(kBlockValues, {});
        for (std::uint64_t key : keys)
            ++block.buckets[block_of(key, b)].live;
        // Each bucket's first entry follows the one before it; `live` counts
        // its keys up from there as they are placed.
        std::uint32_t first = 0;
        for (Bucket& bucket : block.buckets) {
            // Read before the bucket is overwritten: counts 2, 0, 3 give firsts 0, 2, 2.
            const std::uint32_t count = bucket.live;
            bucket = {first, first};
            first += count;
        }
        block.entries.resize(keys.size());
        block.occupied.assign(kBlockValues / 64, 0);
        for (std::uint32_t i = 0; i < keys.size(); ++i) {
            const std::uint32_t value = block_of(keys[i], b);
            block.entries[block.buckets[value].live++] = i;
            // query skips a bucket whose bit is clear, so a bit left unset would hide its keys.
            block.occupied[value / 64] |= std::uint64_t{1} << (value % 64);
        }
    }
    // One pass per bit count puts mask 0 ahead of the 16 one-bit and 120 two-bit masks.
    for (int bits = 0; bits <= 2; ++bits)
        for (std::uint32_t m = 0; m < kBlockValues; ++m)
            if (std::popcount(m) == bits)
                masks_.push_back(m);
}

}  // namespace zorvin::duplicate::detail
