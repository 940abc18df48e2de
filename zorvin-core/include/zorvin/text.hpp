// Text helpers shared by every module: UTF-8 validity and lossy decoding,
// full Unicode lower-casing and White_Space trimming (ICU), ASCII folding.
#pragma once

#include <string>
#include <string_view>

namespace zorvin::text {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8, every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Full Unicode lower-casing in the root locale ("İ" becomes "i̇"). Input is
// read lossily.
std::string to_lower(std::string_view utf8);

// Lower-cases ASCII letters only; every other byte is kept.
std::string ascii_lower(std::string_view bytes);

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace zorvin::text
