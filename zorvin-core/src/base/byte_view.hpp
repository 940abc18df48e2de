// Text seen as the bytes it is made of, for functions that take byte spans.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zorvin::detail {

inline std::span<const std::uint8_t> byte_view(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace zorvin::detail
