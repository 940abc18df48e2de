// BLAKE3, unkeyed: the content hash of files, plans, receipts and prompts.
// Our own portable C++ (src/base/blake3/), with SIMD kernels picked at run
// time on x86-64 (AVX-512F, AVX2, SSE4.1; src/base/blake3/chunk_kernels.hpp);
// the digest equals that of the reference implementation and the b3sum tool
// for every input, on either path. hash() and hex_digest() are pure and safe
// from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zorvin::blake3 {

inline constexpr std::size_t digest_size = 32;
using Digest = std::array<std::uint8_t, digest_size>;

// Incremental hasher. Feeding the input in any split gives the same digest
// as hashing it in one piece. A Hasher is a plain value (about 1.8 KB, no
// heap); one instance must not be used from two threads at once.
class Hasher {
  public:
    Hasher() { reset(); }

    // Appends `bytes` to the input.
    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);

    // The 32-byte digest of everything fed so far. Does not change the
    // hasher: more input may follow and give a later digest.
    Digest finalize() const;

    // Fills `out` with the first out.size() bytes of the extended output;
    // its first 32 bytes are the digest.
    void finalize_xof(std::span<std::uint8_t> out) const;

    // Back to the state of a new hasher (empty input).
    void reset();

    // Hashing one input on several threads. The input is cut into pieces of
    // the same power-of-two number of chunks (1 KiB each); each piece but the
    // last is hashed on its own by `hash_piece`, and the values are handed, in
    // input order, to the input's hasher with `append_piece` before the last
    // piece (at least one byte) goes in through `update`. The digest is the
    // same as that of the whole input through `update`.
    using PieceValue = std::array<std::uint32_t, 8>;

    // The value of `piece` (a power-of-two number of whole chunks), which
    // starts at chunk `first_chunk` of the input and is not its end.
    static PieceValue hash_piece(std::span<const std::uint8_t> piece, std::uint64_t first_chunk);

    // Appends a piece of `chunks` chunks (a power of two) by its value. Only
    // on a hasher that has been given nothing but pieces of that size.
    void append_piece(const PieceValue& value, std::uint64_t chunks);

  private:
    using ChainingValue = PieceValue;
    struct Output;

    // Enough for 2^54 chunks of 1 KiB, i.e. any 64-bit input length.
    static constexpr std::size_t max_stack_depth = 54;

    std::size_t chunk_length() const { return blocks_compressed_ * 64u + block_length_; }
    void update_chunk(const std::uint8_t* bytes, std::size_t length);
    std::size_t update_subtrees(const std::uint8_t* bytes, std::size_t length);
    std::size_t update_whole_chunks(const std::uint8_t* bytes, std::size_t length);
    void finish_chunk();
    void push_subtree(ChainingValue cv, std::uint64_t chunks);
    Output chunk_output() const;
    Output root_output() const;

    // State of the chunk being filled.
    ChainingValue chunk_cv_;
    std::uint64_t chunk_counter_;
    std::array<std::uint8_t, 64> block_;
    std::uint32_t block_length_;
    std::uint32_t blocks_compressed_;
    // The chunk is whole and was hashed by a SIMD kernel: chunk_cv_ is its
    // chaining value. It is never the input's only chunk.
    bool chunk_hashed_;

    // Chaining values of completed subtrees, largest first.
    std::array<ChainingValue, max_stack_depth> cv_stack_;
    std::size_t cv_stack_length_;
};

// The digest of `bytes` in one call.
Digest hash(std::span<const std::uint8_t> bytes);
Digest hash(std::string_view bytes);

// The digest of `bytes` as 64 lower-case hexadecimal digits, the form in which
// content hashes are stored and compared.
std::string hex_digest(std::span<const std::uint8_t> bytes);
std::string hex_digest(std::string_view bytes);

}  // namespace zorvin::blake3
