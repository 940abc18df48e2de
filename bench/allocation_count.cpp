#include "allocation_count.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

// operator new below is malloc and operator delete is free; GCC cannot see
// that through inlining and warns of a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zorvin::bench {

std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};

namespace {

void note_allocation(void* p) {
    if (p == nullptr)
        return;
    const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
    const auto now = live_bytes.fetch_add(size) + size;
    for (auto peak = peak_bytes.load();
         now > peak && !peak_bytes.compare_exchange_weak(peak, now);) {
    }
}

}  // namespace
}  // namespace zorvin::bench

void* operator new(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        throw std::bad_alloc();
    zorvin::bench::note_allocation(p);
    return p;
}
void operator delete(void* p) noexcept {
    if (p != nullptr)
        zorvin::bench::live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
