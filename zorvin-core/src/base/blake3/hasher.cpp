// The BLAKE3 tree: input is cut into 1 KiB chunks of 64-byte blocks; each
// chunk's chaining value joins a stack of completed subtrees, which merge
// into parent nodes as soon as a subtree of equal size exists beside them.
// Only the last node, the root, is compressed with the ROOT flag, so the last
// block and the stack's merge into the root wait until finalisation.
// Long runs of whole chunks that are not the input's end are hashed as whole
// subtrees, their chunks and then each level of parents side by side in the
// kernels, and join the stack as one value each.
// Shorter runs of whole chunks go to a SIMD kernel when the processor has one; their
// chaining values join the stack one by one in chunk order, exactly as the
// portable path would push them. The run's last chunk is held back like the
// portable path's last chunk, as a chaining value, until more input shows it
// is not the end: so a run may end where the caller's buffer ends.
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/blake3/chunk_kernels.hpp"
#include "base/blake3/compress.hpp"
#include "base/byte_view.hpp"
#include "zorvin/base/blake3.hpp"
#include "zorvin/base/hex.hpp"

namespace zorvin::blake3 {

using impl::block_size;
using impl::BlockWords;
using impl::chunk_size;

namespace {

// Subtrees hashed at once: their chaining values fill 32 KiB.
constexpr std::size_t most_subtree_chunks = 1'024;
// Below this the kernels save too little on the parents to be worth it.
constexpr std::size_t least_subtree_chunks = 16;

using Words8 = std::array<std::uint32_t, 8>;

Words8 portable_chunk_cv(const std::uint8_t* chunk, std::uint64_t counter) {
    Words8 cv = impl::iv;
    for (std::size_t block = 0; block < impl::blocks_per_chunk; ++block) {
        const std::uint32_t flags = (block == 0 ? impl::chunk_start : 0u) |
                                    (block + 1 == impl::blocks_per_chunk ? impl::chunk_end : 0u);
        impl::compress_in_place(cv.data(), impl::load_block(chunk + block * block_size), counter,
                                block_size, flags);
    }
    return cv;
}

// The chaining value of the complete subtree of `chunks` chunks (a power of
// two, at most most_subtree_chunks) at `bytes`, whose first chunk is number
// `first_chunk`; never the root. Each level's values overwrite the level
// below in place: parent i reads words 16i .. 16i + 15 and writes 8i .. 8i + 7.
Words8 subtree_cv(const std::uint8_t* bytes, std::size_t chunks, std::uint64_t first_chunk) {
    std::array<std::uint32_t, 8 * most_subtree_chunks> cvs;
    const auto kernels = impl::chunk_kernels();
    std::size_t done = 0;
    for (const impl::ChunkKernel& kernel : kernels) {
        for (; chunks - done >= kernel.lanes; done += kernel.lanes) {
            kernel.hash(bytes + done * chunk_size, first_chunk + done, cvs.data() + 8 * done);
        }
    }
    for (; done < chunks; ++done) {
        const Words8 cv = portable_chunk_cv(bytes + done * chunk_size, first_chunk + done);
        std::copy(cv.begin(), cv.end(), cvs.begin() + 8 * done);
    }
    for (std::size_t count = chunks; count > 1; count /= 2) {
        const std::size_t parents = count / 2;
        std::size_t made = 0;
        for (const impl::ChunkKernel& kernel : kernels) {
            for (; parents - made >= kernel.lanes; made += kernel.lanes) {
                kernel.parents(reinterpret_cast<const std::uint8_t*>(cvs.data() + 16 * made),
                               cvs.data() + 8 * made);
            }
        }
        for (; made < parents; ++made) {
            BlockWords block;
            std::copy_n(cvs.begin() + 16 * made, 16, block.begin());
            Words8 cv = impl::iv;
            impl::compress_in_place(cv.data(), block, 0, block_size, impl::parent);
            std::copy(cv.begin(), cv.end(), cvs.begin() + 8 * made);
        }
    }
    Words8 root;
    std::copy_n(cvs.begin(), 8, root.begin());
    return root;
}

}  // namespace

// A node not yet compressed: what is needed to get its chaining value or, for
// the root, any amount of output.
struct Hasher::Output {
    ChainingValue input_cv;
    BlockWords block;
    std::uint64_t counter;
    std::uint32_t block_length;
    std::uint32_t flags;

    ChainingValue chaining_value() const {
        ChainingValue cv = input_cv;
        impl::compress_in_place(cv.data(), block, counter, block_length, flags);
        return cv;
    }

    // Output block i is the root compressed with counter i.
    void root_bytes(std::span<std::uint8_t> out) const {
        std::uint64_t output_counter = 0;
        for (std::size_t at = 0; at < out.size(); at += block_size, ++output_counter) {
            const BlockWords words = impl::compress_xof(input_cv.data(), block, output_counter,
                                                        block_length, flags | impl::root);
            std::array<std::uint8_t, block_size> bytes;
            for (std::size_t i = 0; i < words.size(); ++i) {
                impl::store_le32(bytes.data() + 4 * i, words[i]);
            }
            std::memcpy(out.data() + at, bytes.data(), std::min(block_size, out.size() - at));
        }
    }

    static Output parent(const ChainingValue& left, const ChainingValue& right) {
        Output node{impl::iv, {}, 0, block_size, impl::parent};
        std::copy(left.begin(), left.end(), node.block.begin());
        std::copy(right.begin(), right.end(), node.block.begin() + 8);
        return node;
    }
};

void Hasher::reset() {
    chunk_cv_ = impl::iv;
    chunk_counter_ = 0;
    block_length_ = 0;
    blocks_compressed_ = 0;
    chunk_hashed_ = false;
    cv_stack_length_ = 0;
}

void Hasher::update(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // A full chunk is closed only once more input shows it is not the root.
        if (chunk_length() == chunk_size) {
            finish_chunk();
        }
        if (chunk_length() == 0) {
            std::size_t hashed = update_subtrees(at, left);
            hashed += update_whole_chunks(at + hashed, left - hashed);
            if (hashed > 0) {
                at += hashed;
                left -= hashed;
                continue;
            }
        }
        const std::size_t take = std::min(chunk_size - chunk_length(), left);
        update_chunk(at, take);
        at += take;
        left -= take;
    }
}

void Hasher::update(std::string_view bytes) {
    update(zorvin::detail::byte_view(bytes));
}

// `length` never runs past the end of the current chunk, so any block that
// has more bytes after it here is not the chunk's last and can be compressed.
void Hasher::update_chunk(const std::uint8_t* bytes, std::size_t length) {
    const auto start_flag = [this] { return blocks_compressed_ == 0 ? impl::chunk_start : 0u; };
    if (block_length_ > 0) {
        const std::size_t take = std::min<std::size_t>(block_size - block_length_, length);
        std::memcpy(block_.data() + block_length_, bytes, take);
        block_length_ += static_cast<std::uint32_t>(take);
        bytes += take;
        length -= take;
        if (length == 0) {
            return;
        }
        impl::compress_in_place(chunk_cv_.data(), impl::load_block(block_.data()), chunk_counter_,
                                block_size, start_flag());
        ++blocks_compressed_;
        block_length_ = 0;
    }
    // Whole blocks straight from the caller's buffer, without a copy.
    while (length > block_size) {
        impl::compress_in_place(chunk_cv_.data(), impl::load_block(bytes), chunk_counter_,
                                block_size, start_flag());
        ++blocks_compressed_;
        bytes += block_size;
        length -= block_size;
    }
    std::memcpy(block_.data(), bytes, length);
    block_length_ = static_cast<std::uint32_t>(length);
}

// Hashes the largest subtrees that fit before the last byte of `bytes` and
// start on a multiple of their own size. Called on an empty chunk; returns
// how many bytes it hashed.
std::size_t Hasher::update_subtrees(const std::uint8_t* bytes, std::size_t length) {
    if (impl::chunk_kernels().empty()) {
        return 0;  // the portable path gains nothing from the detour
    }
    std::size_t hashed = 0;
    while (length - hashed > chunk_size * least_subtree_chunks) {
        const std::size_t whole = (length - hashed - 1) / chunk_size;
        std::size_t chunks = std::bit_floor(std::min(whole, most_subtree_chunks));
        while (chunk_counter_ % chunks != 0) {
            chunks /= 2;
        }
        if (chunks < least_subtree_chunks) {
            break;
        }
        push_subtree(subtree_cv(bytes + hashed, chunks, chunk_counter_), chunks);
        hashed += chunks * chunk_size;
    }
    return hashed;
}

// Hashes whole chunks from the start of `bytes` with the widest kernel that
// fits, holding the last one back (see chunk_hashed_). Called on an empty
// chunk; returns how many bytes it hashed.
std::size_t Hasher::update_whole_chunks(const std::uint8_t* bytes, std::size_t length) {
    std::size_t hashed = 0;
    for (const impl::ChunkKernel& kernel : impl::chunk_kernels()) {
        const std::size_t group = kernel.lanes * chunk_size;
        while (length - hashed >= group) {
            if (chunk_hashed_) {
                finish_chunk();
            }
            std::array<std::uint32_t, 8 * impl::max_kernel_lanes> words;
            kernel.hash(bytes + hashed, chunk_counter_, words.data());
            for (std::size_t lane = 0; lane + 1 < kernel.lanes; ++lane) {
                ChainingValue cv;
                std::copy_n(words.begin() + 8 * lane, 8, cv.begin());
                push_subtree(cv, 1);
            }
            std::copy_n(words.begin() + 8 * (kernel.lanes - 1), 8, chunk_cv_.begin());
            blocks_compressed_ = chunk_size / block_size;
            chunk_hashed_ = true;
            hashed += group;
        }
    }
    return hashed;
}

void Hasher::finish_chunk() {
    push_subtree(chunk_hashed_ ? chunk_cv_ : chunk_output().chaining_value(), 1);
    chunk_cv_ = impl::iv;
    block_length_ = 0;
    blocks_compressed_ = 0;
    chunk_hashed_ = false;
}

// `chunks` is a power of two and the chunks so far a multiple of it. After n
// subtrees of that size, one merge per trailing zero bit of n: those are the
// subtrees that now have a completed neighbour of the same size.
void Hasher::push_subtree(ChainingValue cv, std::uint64_t chunks) {
    chunk_counter_ += chunks;
    for (std::uint64_t count = chunk_counter_ / chunks; (count & 1) == 0; count >>= 1) {
        cv = Output::parent(cv_stack_[--cv_stack_length_], cv).chaining_value();
    }
    cv_stack_[cv_stack_length_++] = cv;
}

// Pieces larger than a subtree hashed at once are the parent of their halves.
Hasher::PieceValue Hasher::hash_piece(std::span<const std::uint8_t> piece,
                                      std::uint64_t first_chunk) {
    const std::size_t chunks = piece.size() / chunk_size;
    if (chunks <= most_subtree_chunks) {
        return subtree_cv(piece.data(), chunks, first_chunk);
    }
    const std::size_t half = piece.size() / 2;
    const PieceValue left = hash_piece(piece.first(half), first_chunk);
    const PieceValue right = hash_piece(piece.subspan(half), first_chunk + chunks / 2);
    return Output::parent(left, right).chaining_value();
}

void Hasher::append_piece(const PieceValue& value, std::uint64_t chunks) {
    push_subtree(value, chunks);
}

Hasher::Output Hasher::chunk_output() const {
    std::array<std::uint8_t, block_size> padded{};
    std::memcpy(padded.data(), block_.data(), block_length_);
    const std::uint32_t flags =
        (blocks_compressed_ == 0 ? impl::chunk_start : 0u) | impl::chunk_end;
    return Output{chunk_cv_, impl::load_block(padded.data()), chunk_counter_, block_length_, flags};
}

Hasher::Output Hasher::root_output() const {
    std::size_t i = cv_stack_length_;
    // A chunk hashed by a kernel came after others, so the stack is not empty.
    Output node = chunk_hashed_ ? Output::parent(cv_stack_[--i], chunk_cv_) : chunk_output();
    while (i-- > 0) {
        node = Output::parent(cv_stack_[i], node.chaining_value());
    }
    return node;
}

Digest Hasher::finalize() const {
    Digest digest;
    finalize_xof(digest);
    return digest;
}

void Hasher::finalize_xof(std::span<std::uint8_t> out) const {
    root_output().root_bytes(out);
}

Digest hash(std::span<const std::uint8_t> bytes) {
    Hasher hasher;
    hasher.update(bytes);
    return hasher.finalize();
}

Digest hash(std::string_view bytes) {
    return hash(zorvin::detail::byte_view(bytes));
}

std::string hex_digest(std::span<const std::uint8_t> bytes) {
    return hex::encode(hash(bytes));
}

std::string hex_digest(std::string_view bytes) {
    return hex_digest(zorvin::detail::byte_view(bytes));
}

}  // namespace zorvin::blake3
