// Text helpers shared by every module: UTF-8 validity and lossy decoding,
// full Unicode lower-casing and White_Space trimming (ICU), ASCII folding.
//
// All functions are pure and safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvin::text {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8, every ill-formed sequence replaced by U+FFFD: one U+FFFD per
// maximal subpart (the longest prefix of a well-formed sequence, or one byte),
// so "\xE2\x82" (a truncated "€") gives one U+FFFD and "\xC0\xAF" gives two.
std::string lossy_utf8(std::string_view bytes);

// The code points of `bytes`, read as lossy_utf8 reads them (one U+FFFD per
// maximal ill-formed subpart).
std::u32string code_points(std::string_view bytes);

// Full Unicode lower-casing in the root locale ("İ" becomes "i̇"). Input is
// read lossily.
std::string to_lower(std::string_view utf8);

// A text as `to_lower` gives it, for finding lower-case ASCII words in it
// many times over: plain ASCII is searched where it is, A-Z folded on the
// way (the viewed bytes must outlive it); any other text is lower-cased once.
class LowerText {
  public:
    explicit LowerText(std::string_view utf8);
    bool contains(std::string_view lower_ascii_word) const;

  private:
    std::string_view raw_;
    std::optional<std::string> lowered_;
};

// Lower-cases ASCII letters only; every other byte is kept.
std::string ascii_lower(std::string_view bytes);

// True when `a` and `b` have the same length and equal bytes after folding
// A-Z to a-z; every other byte must match exactly.
bool ascii_equal_ignore_case(std::string_view a, std::string_view b);

// Removes leading and trailing characters with the Unicode White_Space property.
// Ill-formed bytes are not white space, so trimming stops at them. The result
// views `utf8`.
std::string_view trim_white_space(std::string_view utf8);

// `value` in fixed notation with `decimals` digits after the point, rounded
// to the nearest such value from its exact binary value (an exact tie to the
// even digit): fixed(1.25, 1) is "1.2", fixed(0.95, 2) is "0.95". Non-finite
// values give "nan", "inf" or "-inf".
std::string fixed(double value, int decimals);

}  // namespace zorvin::text
