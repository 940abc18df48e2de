// Records found by a text key through their positions: an open-addressing
// table of positions, so a lookup reads one small slot array and, to
// confirm, the one record it lands on (a scan's records are far too many to
// chase the nodes of a hash map through for every lookup).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvin {

// `KeyOf` gives the key of the record at a position (a std::string_view that
// lives as long as the index). Of records with one key, the first counts.
template <class KeyOf>
class PositionIndex {
  public:
    // With `first_of`, that is filled with the position of the first record
    // with the key of each record, met on the way.
    PositionIndex(std::size_t count, KeyOf key_of, std::vector<std::uint32_t>* first_of = nullptr)
        : key_of_(std::move(key_of)) {
        if (first_of != nullptr)
            first_of->resize(count);
        std::size_t size = 16;
        while (size < 2 * count)
            size *= 2;
        mask_ = size - 1;
        slots_.assign(size, kEmpty);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view key = key_of_(i);
            std::size_t slot = start(key);
            while (slots_[slot] != kEmpty && key_of_(slots_[slot]) != key)
                slot = (slot + 1) & mask_;
            if (slots_[slot] == kEmpty)
                slots_[slot] = static_cast<std::uint32_t>(i);
            if (first_of != nullptr)
                (*first_of)[i] = slots_[slot];
        }
    }

    // The position of the first record with `key`, or none.
    std::optional<std::size_t> find(std::string_view key) const {
        for (std::size_t slot = start(key); slots_[slot] != kEmpty; slot = (slot + 1) & mask_) {
            if (key_of_(slots_[slot]) == key)
                return slots_[slot];
        }
        return std::nullopt;
    }

  private:
    static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

    std::size_t start(std::string_view key) const {
        return std::hash<std::string_view>{}(key)&mask_;
    }

    KeyOf key_of_;
    std::vector<std::uint32_t> slots_;
    std::size_t mask_ = 0;
};

}  // namespace zorvin
