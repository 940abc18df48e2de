// An index of 64-bit keys by their four 16-bit blocks, queried for the keys
// near a probe: two keys within 11 bits of each other differ in at most 2
// bits in one of the blocks (the pigeonhole principle), so a query looks in
// the buckets of the probe's blocks with up to 2 bits changed, and no
// further; the buckets of equal blocks first, then of one bit changed, then
// two. A key whose owner has left for good is dropped from a bucket the
// first time a query meets it there, so a crowd of keys in one bucket is
// walked once as its owners leave, not once per query; and a query walks at
// most a given number of keys too far from its probe, so a crowd that stays
// (keys that share a block and differ elsewhere) costs each query no more
// than that.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zorvin::duplicate::detail {

class NearKeyIndex {
  public:
    // The largest distance a query can ask for.
    static constexpr int kMostDistance = 11;

    // `owners[i]` owns `keys[i]`.
    NearKeyIndex(std::span<const std::uint64_t> keys, std::span<const std::uint32_t> owners);

    // Calls visit(owner) for each key within `max_distance` bits of `probe`
    // (an owner once for each of its keys in each block that finds it) whose
    // owner is not gone(owner), which must stay true once it is; stops when
    // visit returns false or after walking `most_walked` keys too far from
    // the probe (the caller bounds the visits it does not want).
    template <class Gone, class Visit>
    void query(std::uint64_t probe, int max_distance, std::uint32_t most_walked, Gone&& gone,
               Visit&& visit);

  private:
    static constexpr int kBlocks = 4;
    static constexpr std::size_t kBlockValues = std::size_t{1} << 16;

    static std::uint32_t block_of(std::uint64_t key, int block) {
        return static_cast<std::uint32_t>(key >> (16 * block)) & 0xFFFFu;
    }

    std::span<const std::uint64_t> keys_;
    std::span<const std::uint32_t> owners_;
    // Per block: the keys of value v are entries[buckets[v].first ..
    // buckets[v].live), and bit v of `occupied` says whether there are any:
    // most of a probe's 137 buckets per block are empty, and the bits of a
    // block (8 KiB) stay in cache where its buckets would not.
    struct Bucket {
        std::uint32_t first = 0;
        std::uint32_t live = 0;
    };
    struct Block {
        std::vector<Bucket> buckets;
        std::vector<std::uint64_t> occupied;
        std::vector<std::uint32_t> entries;
    };
    std::array<Block, kBlocks> blocks_;
    // Every 16-bit mask of at most 2 set bits, fewest first.
    std::vector<std::uint32_t> masks_;
};

template <class Gone, class Visit>
void NearKeyIndex::query(std::uint64_t probe, int max_distance, std::uint32_t most_walked,
                         Gone&& gone, Visit&& visit) {
    std::uint32_t walked = 0;
    for (std::uint32_t mask : masks_)
        for (int b = 0; b < kBlocks; ++b) {
            Block& block = blocks_[b];
            const std::uint32_t value = block_of(probe, b) ^ mask;
            std::uint64_t& occupied = block.occupied[value / 64];
            const std::uint64_t bit = std::uint64_t{1} << (value % 64);
            if ((occupied & bit) == 0)
                continue;
            Bucket& bucket = block.buckets[value];
            std::uint32_t at = bucket.first;
            while (at < bucket.live) {
                const std::uint32_t key = block.entries[at];
                if (gone(owners_[key])) {
                    block.entries[at] = block.entries[--bucket.live];
                    if (bucket.live == bucket.first)
                        occupied &= ~bit;
                    continue;
                }
                ++at;
                if (__builtin_popcountll(keys_[key] ^ probe) > max_distance) {
                    if (++walked > most_walked)
                        return;
                } else if (!visit(owners_[key])) {
                    return;
                }
            }
        }
}

}  // namespace zorvin::duplicate::detail
