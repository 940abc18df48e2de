#include "store/new_keys.hpp"

namespace zorvin::store {
namespace {

// 16 bits and three probes a key: about 1 in 200 new keys is taken for
// one seen once the whole batch is in the filter.
constexpr std::size_t kBitsPerKey = 16;
constexpr std::size_t kProbes = 3;

}  // namespace

NewKeys::NewKeys(bool table_was_empty, std::size_t batch_keys)
    : table_was_empty_(table_was_empty),
      words_(table_was_empty ? (batch_keys * kBitsPerKey + 63) / 64 + 1 : 0) {}

bool NewKeys::first_time(std::int64_t key_hash) {
    if (!table_was_empty_)
        return false;
    // The key hash is uniform already (BLAKE3): its halves make the probes.
    const auto hash = static_cast<std::uint64_t>(key_hash);
    const std::uint64_t bits = words_.size() * 64;
    const std::uint64_t step = (hash >> 32) | 1;
    bool seen = true;
    for (std::size_t i = 0; i < kProbes; ++i) {
        const std::uint64_t bit = ((hash & 0xffffffffu) + i * step) % bits;
        std::uint64_t& word = words_[bit / 64];
        const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
        seen = seen && (word & mask) != 0;
        word |= mask;
    }
    return !seen;
}

}  // namespace zorvin::store
