// Which keys of a batch are surely new to a compact table, so that their row
// is inserted at once, without the lookup that finds no row. A table holds
// no key of a batch that began with it empty unless the batch wrote that key
// before; the keys the batch wrote are kept in a Bloom filter of their
// hashes, sized for the batch (two bytes a key). A key the filter may have
// seen is looked up as before: a false hit costs one lookup, never a second
// row for a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvin::store {

class NewKeys {
  public:
    // Every key is "may be present" unless the table was empty.
    NewKeys(bool table_was_empty, std::size_t batch_keys);
    // Records `key_hash` (key_hash_of a key of the batch); true when the
    // table surely had no row with it before.
    bool first_time(std::int64_t key_hash);

  private:
    bool table_was_empty_;
    std::vector<std::uint64_t> words_;
};

}  // namespace zorvin::store
