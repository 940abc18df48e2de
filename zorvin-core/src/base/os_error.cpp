#include "zorvin/base/os_error.hpp"

#include <cstring>

namespace zorvin::os_error {

std::string describe(int errnum) {
    // strerrordesc_np needs no buffer and is not affected by the locale, so
    // messages read the same from every thread.
    const char* text = strerrordesc_np(errnum);
    std::string out = text != nullptr ? text : "Unknown error";
    out += " (os error " + std::to_string(errnum) + ")";
    return out;
}

}  // namespace zorvin::os_error
