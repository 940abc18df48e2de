// The fuzz engine's mutations: one to four random edits of an input (bit
// flips, random bytes inserted or written over it, boundary integers of 1, 2,
// 4 or 8 bytes in either byte order written over it, ranges erased, repeated
// or spliced in from another input, the end cut off), repeatable from the
// seed.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string>

namespace zorvin::fuzz {

class Mutator {
  public:
    explicit Mutator(std::uint64_t seed) : random_(seed) {}

    // One to four edits of `input`, never longer than `max_size`; `others`
    // gives the bytes spliced in.
    std::string mutate(std::string input, std::span<const std::string> others,
                       std::size_t max_size);

    // A number in [0, n), n > 0.
    std::size_t below(std::size_t n);

  private:
    void edit(std::string& input, std::span<const std::string> others);

    std::mt19937_64 random_;
};

}  // namespace zorvin::fuzz
