// Search for a short byte string in a buffer. memmem walks a short needle
// through every byte; a vectorised memchr for its first byte skips most of
// them, which matters over the few hundred KiB the tag reader's windows hold.
#pragma once

#include <cstring>
#include <span>
#include <string_view>

namespace zorvin::audio_metadata::detail {

inline bool contains_bytes(std::span<const unsigned char> bytes, std::string_view needle) {
    if (needle.empty())
        return true;
    const unsigned char* p = bytes.data();
    const unsigned char* const end = bytes.data() + bytes.size();
    while (static_cast<std::size_t>(end - p) >= needle.size()) {
        const std::size_t starts = static_cast<std::size_t>(end - p) - needle.size() + 1;
        p = static_cast<const unsigned char*>(std::memchr(p, needle[0], starts));
        if (p == nullptr)
            return false;
        if (std::memcmp(p + 1, needle.data() + 1, needle.size() - 1) == 0)
            return true;
        ++p;
    }
    return false;
}

}  // namespace zorvin::audio_metadata::detail
