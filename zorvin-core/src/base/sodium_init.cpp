#include "sodium_init.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace zorvin::detail {

void ensure_sodium() {
    // A function-local static is initialised exactly once, thread-safely.
    static const bool ready = [] {
        if (sodium_init() < 0) {
            std::fputs("fatal: libsodium could not be initialised\n", stderr);
            std::abort();
        }
        return true;
    }();
    (void)ready;
}

}  // namespace zorvin::detail
