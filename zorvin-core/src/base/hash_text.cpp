/*
 * Keeps an optional hash text in a small fixed space: 64 lower-case hex digits are packed two to a
 * byte, and another text goes to a heap block whose pointer and length lie in those same bytes.
 * kind_ tells which reading of the bytes holds, so it is tested before they are used. Since assign
 * packs each text that can be packed, equal texts have the same form, and comparison and hashing
 * rely on that. The object owns its heap block: copying makes a new one, take hands it over and
 * reset frees it.
 */
#include "zorvin/base/hash_text.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace zorvin {
namespace {

constexpr std::string_view kDigitChars = "0123456789abcdef";

// The value of each byte as a lower-case hex digit, or kNotDigit: upper case
// is another text, kept as it was written.
constexpr unsigned char kNotDigit = 0x10;
constexpr std::array<unsigned char, 256> kDigitValues = [] {
    std::array<unsigned char, 256> values{};
    values.fill(kNotDigit);
    for (unsigned char v = 0; v < 16; ++v)
        values[static_cast<unsigned char>(kDigitChars[v])] = v;
    return values;
}();

using DigitText = std::array<char, 64>;

DigitText digits_of(const unsigned char* bytes) noexcept {
    DigitText digits;
    for (std::size_t i = 0; i < digits.size() / 2; ++i) {
        digits[2 * i] = kDigitChars[bytes[i] >> 4];
        digits[2 * i + 1] = kDigitChars[bytes[i] & 0x0f];
    }
    return digits;
}

std::string_view view_of(const DigitText& digits) noexcept {
    return {digits.data(), digits.size()};
}

}  // namespace

// Overwrites the bytes without freeing a block they may point to, so the object must not hold a
// heap text on entry; operator= calls reset first.
void OptionalHashText::assign(std::string_view text) {
    if (text.size() == kDigits) {
        // One pass: the bytes are made while the digits are checked.
        unsigned char bytes[kDigits / 2];
        unsigned char flags = 0;
        for (std::size_t i = 0; i < kDigits / 2; ++i) {
            const unsigned char high = kDigitValues[static_cast<unsigned char>(text[2 * i])];
            const unsigned char low = kDigitValues[static_cast<unsigned char>(text[2 * i + 1])];
            // Digit values fill only the low four bits, so 0x10 stays set in flags once a single
            // character is no digit.
            flags |= high | low;
            // For "a7" this is 10 << 4 | 7, which is 0xa7.
            bytes[i] = static_cast<unsigned char>(high << 4 | (low & 0x0f));
        }
        if ((flags & kNotDigit) == 0) {
            std::memcpy(bytes_, bytes, sizeof bytes);
            kind_ = Kind::Digits;
            return;
        }
    }
    // Allocation comes before the members change, so a throwing new leaves them as they were. An
    // empty text is kept as a null pointer with length 0 and still differs from Absent.
    char* heap = text.empty() ? nullptr : new char[text.size()];
    if (heap)
        std::memcpy(heap, text.data(), text.size());
    const std::size_t length = text.size();
    // Copying the raw bytes means the array needs no pointer alignment.
    std::memcpy(bytes_, &heap, sizeof heap);
    std::memcpy(bytes_ + sizeof heap, &length, sizeof length);
    kind_ = Kind::Text;
}

OptionalHashText::OptionalHashText(const OptionalHashText& other) {
    *this = other;
}

OptionalHashText& OptionalHashText::operator=(const OptionalHashText& other) {
    // Without this check, reset would free the very text about to be copied.
    if (this == &other)
        return *this;
    reset();
    switch (other.kind_) {
        case Kind::Absent:
            break;
        case Kind::Digits:
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            kind_ = Kind::Digits;
            break;
        case Kind::Text:
            assign(other.heap_text());
            break;
    }
    return *this;
}

// The heap block changes owner by its pointer alone; other turns Absent so that it is freed once.
// A block held here before is not freed, so there must be none.
void OptionalHashText::take(OptionalHashText& other) noexcept {
    if (other.kind_ != Kind::Absent)
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    kind_ = std::exchange(other.kind_, Kind::Absent);
}

void OptionalHashText::reset() noexcept {
    if (kind_ == Kind::Text)
        delete[] heap_text().data();
    kind_ = Kind::Absent;
}

std::string_view OptionalHashText::heap_text() const noexcept {
    const char* heap;
    std::size_t length;
    std::memcpy(&heap, bytes_, sizeof heap);
    std::memcpy(&length, bytes_ + sizeof heap, sizeof length);
    return {heap, length};
}

// An absent hash and an empty text both give an empty HashText here.
HashText OptionalHashText::value() const {
    if (kind_ == Kind::Digits)
        return HashText(view_of(digits_of(bytes_)));
    return HashText(kind_ == Kind::Text ? heap_text() : std::string_view());
}

bool operator==(const OptionalHashText& a, const OptionalHashText& b) noexcept {
    // A text of 64 digits is always held as digits, so kinds that differ
    // hold different texts.
    if (a.kind_ != b.kind_)
        return false;
    switch (a.kind_) {
        case OptionalHashText::Kind::Absent:
            return true;
        case OptionalHashText::Kind::Digits:
            return std::memcmp(a.bytes_, b.bytes_, sizeof a.bytes_) == 0;
        case OptionalHashText::Kind::Text:
            return a.heap_text() == b.heap_text();
    }
    return false;
}

std::strong_ordering operator<=>(const OptionalHashText& a, const OptionalHashText& b) noexcept {
    using Kind = OptionalHashText::Kind;
    // Absent sorts before each text, as false is less than true.
    if (!a.has_value() || !b.has_value())
        return a.has_value() <=> b.has_value();
    // Packed bytes sort as their digits do, because '0' to '9' come before 'a' to 'f' in ASCII.
    if (a.kind_ == Kind::Digits && b.kind_ == Kind::Digits)
        return std::memcmp(a.bytes_, b.bytes_, sizeof a.bytes_) <=> 0;
    if (a.kind_ == Kind::Text && b.kind_ == Kind::Text)
        return a.heap_text() <=> b.heap_text();
    // Digits against another text: as texts.
    if (a.kind_ == Kind::Digits)
        return view_of(digits_of(a.bytes_)) <=> b.heap_text();
    return a.heap_text() <=> view_of(digits_of(b.bytes_));
}

std::size_t OptionalHashText::hash() const noexcept {
    switch (kind_) {
        case Kind::Absent:
            return 0;
        case Kind::Digits:
            // Hashing the packed bytes agrees with equality, since the same text is never held in
            // the other form.
            return std::hash<std::string_view>{}(
                {reinterpret_cast<const char*>(bytes_), sizeof bytes_});
        case Kind::Text:
            return std::hash<std::string_view>{}(heap_text());
    }
    return 0;
}

std::ostream& operator<<(std::ostream& out, const OptionalHashText& hash) {
    if (!hash)
        return out << "(absent)";
    return out << hash.value();
}

}  // namespace zorvin
