#include "graph/store/written_rows.hpp"

namespace zorvin::store {
namespace {

// Two slots in three at most hold a row: a search then meets a few slots.
std::size_t slots_for(std::size_t keys) {
    return keys + keys / 2 + 1;
}

}  // namespace

WrittenRows::WrittenRows(std::size_t batch_keys) : slots_(slots_for(batch_keys)) {}

std::size_t WrittenRows::start(std::int64_t key_hash) const {
    // The key hash is uniform already (BLAKE3): its place among the slots
    // is its fraction of the range, no division.
    const auto hash = static_cast<unsigned __int128>(static_cast<std::uint64_t>(key_hash));
    return static_cast<std::size_t>((hash * slots_.size()) >> 64);
}

std::optional<std::int64_t> WrittenRows::next(std::int64_t key_hash, std::size_t& place) const {
    // The slots are never all used, so an empty one ends every search.
    while (slots_[place].rowid != 0) {
        const Slot& slot = slots_[place];
        place = place + 1 == slots_.size() ? 0 : place + 1;
        if (slot.key_hash == key_hash)
            return slot.rowid;
    }
    return std::nullopt;
}

bool WrittenRows::has(std::int64_t key_hash) const {
    std::size_t place = start(key_hash);
    return next(key_hash, place).has_value();
}

void WrittenRows::add(std::int64_t key_hash, std::int64_t rowid) {
    if (slots_for(used_ + 1) > slots_.size())
        grow();
    std::size_t place = start(key_hash);
    while (slots_[place].rowid != 0)
        place = place + 1 == slots_.size() ? 0 : place + 1;
    slots_[place] = {key_hash, rowid};
    ++used_;
}

// Only a batch that writes more rows than it said it would gets here.
void WrittenRows::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    used_ = 0;
    for (const Slot& slot : old)
        if (slot.rowid != 0)
            add(slot.key_hash, slot.rowid);
}

}  // namespace zorvin::store
