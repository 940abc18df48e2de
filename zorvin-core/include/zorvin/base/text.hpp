// Text helpers shared by every module: UTF-8 validity and lossy decoding,
// full Unicode lower-casing and White_Space trimming (ICU), ASCII folding,
// finding lower-case words in lower-cased text.
//
// UTF-8 is decoded by one table-driven step (src/base/utf8_scan.hpp, shared
// with the JSON writer), so validity, lossy decoding and trimming agree on
// every byte. ICU is linked privately: no ICU type appears here.
//
// All functions are pure and safe to call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvin::text {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8, every ill-formed sequence replaced by U+FFFD: one U+FFFD per
// maximal subpart (the longest prefix of a well-formed sequence, or one byte),
// so "\xE2\x82" (a truncated "€") gives one U+FFFD and "\xC0\xAF" gives two.
std::string lossy_utf8(std::string_view bytes);

// `bytes` as readable UTF-8 that still tells every byte: well-formed
// sequences as they are, a backslash doubled, each byte of an ill-formed
// part as "\xHH" (upper-case hex), so "a\xFF.jpg" names the file whose name
// holds the byte 0xFF, distinct from one holding U+FFFD.
std::string escaped_bytes(std::string_view bytes);

// The first `max_bytes` of `bytes` (all of it when shorter), cut before a
// character that would not fit whole: never inside a UTF-8 sequence, so a
// shortened name still reads. Bytes that are not UTF-8 are cut where they fall.
std::string_view utf8_prefix(std::string_view bytes, std::size_t max_bytes);

// The code points of `bytes`, read as lossy_utf8 reads them (one U+FFFD per
// maximal ill-formed subpart).
std::u32string code_points(std::string_view bytes);

// Full Unicode lower-casing in the root locale ("İ" becomes "i̇", a final
// "Σ" becomes "ς"). Ill-formed input is first decoded as lossy_utf8 does.
std::string to_lower(std::string_view utf8);

// A text as `to_lower` gives it, for finding lower-case words in it many
// times over. Lower-cased once: plain ASCII by folding A-Z (into the object
// itself up to 256 bytes, so a path costs no allocation), any other text
// through `to_lower`. Meant as a local: it is neither copied nor moved.
class LowerText {
  public:
    explicit LowerText(std::string_view utf8);
    LowerText(const LowerText&) = delete;
    LowerText& operator=(const LowerText&) = delete;

    bool contains(std::string_view lower_word) const;
    std::string_view view() const { return lowered_; }

  private:
    static constexpr std::size_t kInline = 256;
    std::array<char, kInline> inline_;
    std::string owned_;
    std::string_view lowered_;  // in inline_ or owned_
};

// Which of a fixed set of words occur in a text as `to_lower` gives it,
// found in one pass over the text however many words there are: plain ASCII
// is read where it is, A-Z folded on the way; any other text is lower-cased
// once and searched again, since some characters lower-case to ASCII (the
// Kelvin sign gives "k", "İ" gives "i" and a combining dot). The words are
// fixed in code (at most 64, 128 bytes in all, checked when compiling); an
// empty word is found in every text.
class WordFinder {
  public:
    static constexpr std::size_t kMaxWords = 64;
    static constexpr std::size_t kMaxBytes = 128;

    consteval WordFinder(std::initializer_list<std::string_view> words)
        : WordFinder(std::span(words.begin(), words.size())) {}

    consteval explicit WordFinder(std::span<const std::string_view> words) {
        if (words.size() > kMaxWords)
            throw "too many words";
        std::size_t bit = 0;
        std::size_t index = 0;
        for (std::string_view word : words) {
            if (word.empty()) {
                always_ |= std::uint64_t{1} << index++;
                continue;
            }
            if (bit + word.size() > kMaxBytes)
                throw "words too long";
            set(starts_, bit);
            for (char c : word)
                set(masks_[static_cast<unsigned char>(c)], bit++);
            ends_[index++] = static_cast<std::uint8_t>(bit - 1);
        }
        count_ = index;
    }

    // Bit i is set when the i-th word occurs in the lower-cased `utf8`.
    std::uint64_t find_in(std::string_view utf8) const;

  private:
    using Bits = std::array<std::uint64_t, 2>;
    static constexpr void set(Bits& bits, std::size_t bit) {
        bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    std::uint64_t found(const Bits& ended) const;

    // Shift-and over all words at once: bit b of a state says that the word
    // byte at b and all before it in its word end at the current text byte.
    std::array<Bits, 256> masks_{};               // the word positions holding each byte
    Bits starts_{};                               // the first position of each word
    std::array<std::uint8_t, kMaxWords> ends_{};  // the last position of each word
    std::uint64_t always_ = 0;                    // empty words
    std::size_t count_ = 0;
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

// Byte sizes for people: "{n} B" below 1024, else one decimal in KB, MB, GB or
// TB (powers of 1024) as `fixed` rounds it: "1.5 KB" for 1536, "1024.0 KB"
// for 1048575. The report page's fmtBytes rounds the same way; the two change
// together.
std::string format_bytes(std::uint64_t bytes);

// The same up to MB, but GB is the largest unit and takes two decimals:
// "1.00 GB" for 1 GiB, "5120.00 GB" for 5 TiB.
std::string format_bytes_up_to_gb(std::uint64_t bytes);

}  // namespace zorvin::text
