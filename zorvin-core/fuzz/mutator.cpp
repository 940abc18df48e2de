/*
 * Turns one fuzz input into a new one by stacking a few small random edits. The caller's string
 * arrives by value, each edit works on the result of the one before, and the length limit is
 * applied once at the end. Every random choice goes through one helper and one generator, so the
 * seed and the sequence of calls fix the result; adding, dropping or reordering a draw changes
 * everything that follows it.
 */
#include "mutator.hpp"

#include <algorithm>
#include <array>

namespace zorvin::fuzz {
namespace {

// Lengths, counts and offsets just around the edges readers check.
constexpr std::array<std::uint64_t, 16> kBoundaries{
    0,       1,          0x7f,       0x80,       0xff,       0x100,      0x7fff,     0xffff,
    0x10000, 0x7ffffffe, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff, 1ull << 28, ~0ull};

}  // namespace

// The distribution includes both ends, hence n - 1. With n = 0 that would wrap to the largest
// size_t, so callers must rule out an empty range first.
std::size_t Mutator::below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
}

void Mutator::edit(std::string& input, std::span<const std::string> others) {
    const std::size_t size = input.size();
    // An empty input can only take case 0, since below(1) is 0; the other cases index into it or
    // draw a position below its size. `others` must hold at least one string for case 6.
    switch (below(size == 0 ? 1 : 8)) {
        case 0: {  // insert random bytes
            std::string bytes(1 + below(8), '\0');
            for (char& c : bytes)
                c = static_cast<char>(below(256));
            input.insert(below(size + 1), bytes);
            return;
        }
        case 1:  // flip one bit
            input[below(size)] ^= static_cast<char>(1u << below(8));
            return;
        case 2:  // one random byte
            input[below(size)] = static_cast<char>(below(256));
            return;
        case 3: {  // a boundary integer, 1, 2, 4 or 8 bytes, either byte order
            const std::uint64_t value = kBoundaries[below(kBoundaries.size())];
            const std::size_t width = std::size_t{1} << below(4);
            const bool big_endian = below(2) == 1;
            const std::size_t at = below(size);
            for (std::size_t i = 0; i < width && at + i < size; ++i) {
                // A width narrower than the value keeps its low bytes: 0x10000 in two bytes writes
                // 00 00. Near the end of the input the write stops early, so the length never
                // changes.
                const std::size_t shift = 8 * (big_endian ? width - 1 - i : i);
                input[at + i] = static_cast<char>(shift < 64 ? value >> shift : 0);
            }
            return;
        }
        case 4: {  // erase a range
            const std::size_t at = below(size);
            input.erase(at, 1 + below(std::min<std::size_t>(size - at, 64)));
            return;
        }
        case 5: {  // repeat a range
            const std::size_t at = below(size);
            const std::string range =
                input.substr(at, 1 + below(std::min<std::size_t>(size - at, 64)));
            input.insert(below(size + 1), range);
            return;
        }
        case 6: {  // splice a range of another input
            const std::string& other = others[below(others.size())];
            if (other.empty())
                return;
            const std::size_t from = below(other.size());
            const std::string range =
                other.substr(from, 1 + below(std::min<std::size_t>(other.size() - from, 256)));
            // The count may reach past the end, as replace clips it there.
            input.replace(below(size), below(std::min<std::size_t>(size, 16) + 1), range);
            return;
        }
        default:  // cut the end off
            input.resize(below(size));
            return;
    }
}

std::string Mutator::mutate(std::string input, std::span<const std::string> others,
                            std::size_t max_size) {
    const std::size_t edits = 1 + below(4);
    for (std::size_t i = 0; i < edits; ++i)
        edit(input, others);
    // Edits may overshoot the limit in between, so the cut comes last.
    if (input.size() > max_size)
        input.resize(max_size);
    return input;
}

}  // namespace zorvin::fuzz
