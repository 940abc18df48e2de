// OptionalHashText: an optional content hash text in 33 bytes, for the hash
// of a file node kept by the million. The usual text, 64 lower-case hex
// digits, is held as the 32 bytes it spells; any other text (upper-case
// digits, another length, a test's "h", whatever an older store holds) is
// held on the heap as it is, so every text comes back unchanged. A
// std::optional<InlineText<64>> took 66 bytes.
//
// It behaves as the optional text it stands for: absent or a text, equal and
// ordered by the text's bytes with absent first (as std::optional orders),
// and null or the string in JSON. Two hashes of digits compare by their
// bytes, which order as their digits do; a hash of digits and another text
// compare as texts.
//
// The text is read by value (HashText), never as a view into the object: a
// hash of digits has no text to view, and a view could not outlive a change
// of the hash unnoticed.
//
// A plain value: copies are deep, distinct objects are independent.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "zorvin/base/inline_text.hpp"
#include "zorvin/base/record.hpp"

namespace zorvin {

// A hash's text, copied out: up to 64 bytes (a hash of digits) held in the
// object, so reading one allocates nothing. Its view is taken from a named
// object only; one of a temporary would dangle at the end of the statement.
class HashText {
  public:
    HashText() noexcept = default;
    explicit HashText(std::string_view text) : text_(text) {}

    std::string_view view() const& noexcept { return text_.view(); }
    std::string_view view() const&& = delete;
    std::string str() const { return std::string(text_.view()); }

    friend bool operator==(const HashText& a, const HashText& b) noexcept {
        return a.text_.view() == b.text_.view();
    }
    friend std::strong_ordering operator<=>(const HashText& a, const HashText& b) noexcept {
        return a.text_.view() <=> b.text_.view();
    }
    friend std::ostream& operator<<(std::ostream& out, const HashText& text) {
        return out << text.text_.view();
    }

  private:
    InlineText<64> text_;
};

class OptionalHashText {
  public:
    OptionalHashText() noexcept {}
    OptionalHashText(std::nullopt_t) noexcept {}
    // Not explicit, as std::optional's: `node.blake3_hash = hex`.
    OptionalHashText(std::string_view text) { assign(text); }
    OptionalHashText(const std::string& text) : OptionalHashText(std::string_view(text)) {}
    OptionalHashText(const char* text) : OptionalHashText(std::string_view(text)) {}
    OptionalHashText(const std::optional<std::string>& text) {
        if (text)
            assign(*text);
    }

    OptionalHashText(const OptionalHashText& other);
    OptionalHashText(OptionalHashText&& other) noexcept { take(other); }
    OptionalHashText& operator=(const OptionalHashText& other);
    OptionalHashText& operator=(OptionalHashText&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    ~OptionalHashText() { reset(); }

    bool has_value() const noexcept { return kind_ != Kind::Absent; }
    explicit operator bool() const noexcept { return has_value(); }
    void reset() noexcept;

    // The text; has_value() must hold.
    HashText value() const;

    friend bool operator==(const OptionalHashText& a, const OptionalHashText& b) noexcept;
    friend std::strong_ordering operator<=>(const OptionalHashText& a,
                                            const OptionalHashText& b) noexcept;
    friend bool operator==(const OptionalHashText& a, std::nullopt_t) noexcept {
        return !a.has_value();
    }
    // Equal hashes hash alike; a hash of digits by its bytes, another text
    // by the text.
    std::size_t hash() const noexcept;

    // The text, or "(absent)": for test messages.
    friend std::ostream& operator<<(std::ostream& out, const OptionalHashText& hash);

  private:
    enum class Kind : unsigned char { Absent, Digits, Text };
    static constexpr std::size_t kDigits = 64;

    void assign(std::string_view text);
    void take(OptionalHashText& other) noexcept;
    std::string_view heap_text() const noexcept;  // Kind::Text only

    Kind kind_ = Kind::Absent;
    // Digits: the bytes the digits spell. Text: the heap block's address
    // then the text's length.
    unsigned char bytes_[kDigits / 2];
};

}  // namespace zorvin

template <>
struct std::hash<zorvin::OptionalHashText> {
    std::size_t operator()(const zorvin::OptionalHashText& hash) const noexcept {
        return hash.hash();
    }
};

namespace zorvin::record {
namespace detail {
template <>
inline constexpr bool is_optional<OptionalHashText> = true;
}  // namespace detail

template <>
struct Codec<OptionalHashText> {
    static std::expected<void, Error> write(json::Writer& w, const OptionalHashText& v) {
        if (!v) {
            w.null();
            return {};
        }
        const HashText text = v.value();
        w.string(text.view());
        return {};
    }
    template <Cursor C>
    static std::expected<OptionalHashText, Error> read(C& c) {
        const json::Value::Kind kind = ZORVIN_TRY(c.peek());
        if (kind == json::Value::Kind::Null) {
            ZORVIN_TRY_VOID(c.read_null());
            return OptionalHashText();
        }
        std::string scratch;
        const std::string_view text = ZORVIN_TRY(detail::read_text(c, scratch));
        return OptionalHashText(text);
    }
};
}  // namespace zorvin::record
