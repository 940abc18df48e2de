// Byte sums that stop at the largest 64-bit value instead of wrapping, so a
// total over many huge (or sparse, oddly reported) files never goes small.
#pragma once

#include <cstdint>
#include <limits>

namespace zorvin::detail {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    return a > kMax - b ? kMax : a + b;
}

constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    return b != 0 && a > kMax / b ? kMax : a * b;
}

}  // namespace zorvin::detail
