// Unsigned 64-bit sums and products that stop at the largest value instead
// of wrapping: byte totals of whole disks must never come out small.
#pragma once

#include <cstdint>
#include <limits>

namespace zorvin::saturating {

inline constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    return b > kMax - a ? kMax : a + b;
}

constexpr std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    return a != 0 && b > kMax / a ? kMax : a * b;
}

}  // namespace zorvin::saturating
