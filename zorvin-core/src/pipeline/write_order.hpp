// The order in which the temporal stage makes its chain edges. The store
// writes each batch in key order itself, but the stage hands its edges over
// in slices, and only slices that follow one another in key order make the
// chunks of the whole batch key-ordered; so it sorts its sources by their
// ids up front, through this small key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorvin::pipeline {

// The first eight bytes of `text` as a number that orders as the bytes do
// (a shorter text padded with zeros): a key to sort ids by that settles most
// comparisons without reaching the texts.
inline std::uint64_t leading_bytes(std::string_view text) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        value = value << 8 | (i < text.size() ? std::uint8_t(text[i]) : 0u);
    }
    return value;
}

}  // namespace zorvin::pipeline
