#include "zorvin/base/uuid.hpp"

#include <pthread.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "sodium_init.hpp"
#include "zorvin/base/hex.hpp"

namespace zorvin::uuid {
namespace {

// Random bytes are drawn from the system in blocks and handed out 16 at a
// time, so a scan of a million files asks the kernel a few thousand times
// instead of a million. Each thread keeps its own block. A forked child
// would inherit the block of the thread that forked and hand out its
// parent's next ids: every fork bumps a generation, and a block filled
// before the current generation is drawn afresh.
constexpr std::size_t kBlockBytes = 4096;

std::atomic<std::uint64_t> fork_generation{0};

void after_fork_in_child() {
    fork_generation.fetch_add(1, std::memory_order_relaxed);
}

class RandomBlock {
  public:
    // 16 fresh random bytes.
    void take(std::span<std::uint8_t, 16> out) {
        const std::uint64_t generation = fork_generation.load(std::memory_order_relaxed);
        if (next_ == bytes_.size() || generation != generation_) {
            randombytes_buf(bytes_.data(), bytes_.size());
            next_ = 0;
            generation_ = generation;
        }
        std::copy_n(bytes_.begin() + std::ptrdiff_t(next_), out.size(), out.begin());
        next_ += out.size();
    }

  private:
    std::array<std::uint8_t, kBlockBytes> bytes_{};
    std::size_t next_ = kBlockBytes;
    std::uint64_t generation_ = 0;
};

void set_up_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        detail::ensure_sodium();
        ::pthread_atfork(nullptr, nullptr, after_fork_in_child);
    });
}

}  // namespace

std::string new_v4() {
    set_up_once();
    thread_local RandomBlock block;
    std::array<std::uint8_t, 16> bytes;
    block.take(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant

    // Groups of 8, 4, 4, 4 and 12 digits, each short enough to be encoded
    // without an allocation.
    constexpr std::array<std::size_t, 5> group_bytes{4, 2, 2, 2, 6};
    std::string text;
    text.reserve(36);
    std::size_t at = 0;
    for (std::size_t length : group_bytes) {
        if (at != 0) {
            text += '-';
        }
        text += hex::encode(std::span<const std::uint8_t>(bytes).subspan(at, length));
        at += length;
    }
    return text;
}

}  // namespace zorvin::uuid
