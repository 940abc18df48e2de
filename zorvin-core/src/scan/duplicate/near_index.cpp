#include "scan/duplicate/near_index.hpp"

#include <bit>

namespace zorvin::duplicate::detail {

NearKeyIndex::NearKeyIndex(std::span<const std::uint64_t> keys,
                           std::span<const std::uint32_t> owners)
    : keys_(keys), owners_(owners) {
    for (int b = 0; b < kBlocks; ++b) {
        Block& block = blocks_[b];
        block.offsets.assign(kBlockValues + 1, 0);
        for (std::uint64_t key : keys)
            ++block.offsets[block_of(key, b) + 1];
        for (std::size_t v = 0; v < kBlockValues; ++v)
            block.offsets[v + 1] += block.offsets[v];
        block.live.assign(block.offsets.begin(), block.offsets.end() - 1);
        block.entries.resize(keys.size());
        for (std::uint32_t i = 0; i < keys.size(); ++i)
            block.entries[block.live[block_of(keys[i], b)]++] = i;
    }
    for (int bits = 0; bits <= 2; ++bits)
        for (std::uint32_t m = 0; m < kBlockValues; ++m)
            if (std::popcount(m) == bits)
                masks_.push_back(m);
}

}  // namespace zorvin::duplicate::detail
