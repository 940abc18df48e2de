// The rows a batch wrote into a compact table that was empty when it began.
// Such a table has no key_hash index while the batch runs (it is made once,
// at the end), so the batch finds its own rows here, never by a scan of the
// table: every row it inserted, by its key's hash, with its rowid. Exact:
// two keys that share a hash both have their rowid here, and the caller
// tells them apart by the key stored in the row. Open addressing, 16 bytes
// a slot and three slots for every two keys the batch may write (24 bytes
// a key); freed with the batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zorvin::store {

class WrittenRows {
  public:
    // Room for `batch_keys` rows without growing.
    explicit WrittenRows(std::size_t batch_keys);
    // Records the row `rowid` (never 0: the table began empty, so SQLite
    // numbers its rows from 1) under `key_hash`.
    void add(std::int64_t key_hash, std::int64_t rowid);
    // The rowids recorded under `key_hash`, in turn: `place` starts at
    // start(key_hash) and each call moves it on; none after the last.
    //   for (auto place = w.start(h); auto rowid = w.next(h, place);) ...
    std::size_t start(std::int64_t key_hash) const;
    std::optional<std::int64_t> next(std::int64_t key_hash, std::size_t& place) const;
    // Whether any row is recorded under `key_hash`: without one, a key of
    // that hash has no row in the table.
    bool has(std::int64_t key_hash) const;
    // Asks for the slot where a search for `key_hash` begins, without
    // waiting: a batch of a million rows has a table of tens of megabytes,
    // far past the cache, so a caller that knows its next keys fetches
    // their slots a few rows ahead.
    void fetch(std::int64_t key_hash) const { __builtin_prefetch(&slots_[start(key_hash)]); }

  private:
    struct Slot {
        std::int64_t key_hash = 0;
        std::int64_t rowid = 0;  // 0: empty
    };
    void grow();

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

}  // namespace zorvin::store
