// Near pairs of image fingerprints through a multi-index on their four
// 16-bit blocks: by the pigeonhole principle two fingerprints within d bits
// of each other differ in at most d / 4 bits in at least one block, so each
// fingerprint is compared only with those that share a near block.
#include <algorithm>
#include <array>
#include <bit>

#include "zorvin/scan/duplicate.hpp"

namespace zorvin::duplicate {
namespace {

constexpr int kBlocks = 4;
constexpr int kBlockBits = 16;
constexpr std::size_t kBlockValues = std::size_t{1} << kBlockBits;
// Above this block radius the masks to try outnumber what an index saves.
constexpr int kMaxIndexedRadius = 3;

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

std::uint32_t block_of(std::uint64_t fingerprint, int block) {
    return static_cast<std::uint32_t>(fingerprint >> (block * kBlockBits)) & 0xFFFFu;
}

// The fingerprints of one block, grouped by the block's value: the indices
// with value v are entries[offsets[v] .. offsets[v + 1]), ascending.
struct BlockIndex {
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> entries;

    BlockIndex(std::span<const std::uint64_t> fingerprints, int block)
        : offsets(kBlockValues + 1, 0), entries(fingerprints.size()) {
        for (std::uint64_t f : fingerprints)
            ++offsets[block_of(f, block) + 1];
        for (std::size_t v = 0; v < kBlockValues; ++v)
            offsets[v + 1] += offsets[v];
        std::vector<std::uint32_t> next(offsets.begin(), offsets.end() - 1);
        for (std::uint32_t i = 0; i < fingerprints.size(); ++i)
            entries[next[block_of(fingerprints[i], block)]++] = i;
    }

    std::span<const std::uint32_t> with_value(std::uint32_t value) const {
        return std::span(entries).subspan(offsets[value], offsets[value + 1] - offsets[value]);
    }
};

// Every 16-bit mask with at most `radius` set bits.
std::vector<std::uint32_t> masks_within(int radius) {
    std::vector<std::uint32_t> masks;
    for (std::uint32_t m = 0; m < kBlockValues; ++m)
        if (std::popcount(m) <= radius)
            masks.push_back(m);
    return masks;
}

Pairs all_pairs(std::span<const std::uint64_t> fingerprints, int max_distance) {
    Pairs pairs;
    for (std::uint32_t i = 0; i < fingerprints.size(); ++i)
        for (std::uint32_t j = i + 1; j < fingerprints.size(); ++j)
            if (std::popcount(fingerprints[i] ^ fingerprints[j]) <= max_distance)
                pairs.emplace_back(i, j);
    return pairs;
}

}  // namespace

int max_linked_distance(double threshold) {
    int best = -1;
    for (int d = 0; d <= 64; ++d)
        if (1.0 - double(d) / 64.0 >= threshold)
            best = d;
    return best;
}

Pairs near_fingerprint_pairs(std::span<const std::uint64_t> fingerprints, int max_distance) {
    if (max_distance < 0 || fingerprints.size() < 2)
        return {};
    const int radius = max_distance / kBlocks;
    if (radius > kMaxIndexedRadius)
        return all_pairs(fingerprints, max_distance);

    std::vector<BlockIndex> index;
    for (int b = 0; b < kBlocks; ++b)
        index.emplace_back(fingerprints, b);
    const std::vector<std::uint32_t> masks = masks_within(radius);
    auto block_distance = [](std::uint64_t a, std::uint64_t b, int block) {
        return std::popcount(block_of(a, block) ^ block_of(b, block));
    };

    Pairs pairs;
    for (std::uint32_t i = 0; i < fingerprints.size(); ++i) {
        const std::uint64_t f = fingerprints[i];
        const std::size_t first_of_i = pairs.size();
        for (int b = 0; b < kBlocks; ++b) {
            for (std::uint32_t mask : masks) {
                auto candidates = index[b].with_value(block_of(f, b) ^ mask);
                auto later = std::upper_bound(candidates.begin(), candidates.end(), i);
                for (auto it = later; it != candidates.end(); ++it) {
                    const std::uint64_t g = fingerprints[*it];
                    if (std::popcount(f ^ g) > max_distance)
                        continue;
                    // A pair near in several blocks is reported by the first.
                    bool earlier_block = false;
                    for (int e = 0; e < b && !earlier_block; ++e)
                        earlier_block = block_distance(f, g, e) <= radius;
                    if (!earlier_block)
                        pairs.emplace_back(i, *it);
                }
            }
        }
        std::sort(pairs.begin() + static_cast<std::ptrdiff_t>(first_of_i), pairs.end());
    }
    return pairs;
}

}  // namespace zorvin::duplicate
