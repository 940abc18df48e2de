// InlineText<N>: a text held in the object itself when it has at most N
// bytes, on the heap only when longer, for texts kept by the million whose
// usual length is known (a file node's 64-digit content hash, its media
// type). A std::string spends 32 bytes on its header and a heap block on any
// text over 15 bytes; this spends N + 1 bytes and nothing more for a text
// that fits. It has byte alignment, so it packs beside other small members.
//
// It reads like a std::string where its callers use one: it converts
// implicitly to std::string_view (a view of the text in place, valid as long
// as the object is unchanged) and to std::string (a copy), is made from and
// compared with any text, and `+` joins it with a std::string or a C string.
// A bare string in JSON.
//
// A plain value: copies are deep, distinct objects are independent.
#pragma once

#include <compare>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "zorvin/base/record.hpp"

namespace zorvin {

template <std::size_t N>
class InlineText {
    static_assert(N >= sizeof(char*) + sizeof(std::size_t) && N < 255,
                  "room for a heap pointer and length, and a size byte");

  public:
    InlineText() noexcept = default;
    // Not explicit, like std::string's: `node.mime_type = "image/png"`.
    InlineText(std::string_view text) { assign(text); }
    InlineText(const std::string& text) : InlineText(std::string_view(text)) {}
    InlineText(const char* text) : InlineText(std::string_view(text)) {}
    template <std::size_t M>
    requires(M != N) InlineText(const InlineText<M>& text) : InlineText(text.view()) {}

    InlineText(const InlineText& other) { assign(other.view()); }
    InlineText(InlineText&& other) noexcept { take(other); }
    InlineText& operator=(const InlineText& other) {
        if (this != &other) {
            release();
            assign(other.view());
        }
        return *this;
    }
    InlineText& operator=(InlineText&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~InlineText() { release(); }

    std::string_view view() const noexcept {
        if (size_ != kOnHeap)
            return {bytes_, size_};
        return {heap_pointer(), heap_size()};
    }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return std::string(view()); }

    const char* data() const noexcept { return view().data(); }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return size_ == 0; }

    // std::string's three-way comparison by bytes: negative, zero or positive.
    int compare(std::string_view other) const noexcept { return view().compare(other); }

    friend bool operator==(const InlineText& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend std::strong_ordering operator<=>(const InlineText& a, std::string_view b) noexcept {
        return a.view() <=> b;
    }

    friend std::string operator+(const InlineText& a, std::string_view b) {
        std::string joined(a.view());
        joined += b;
        return joined;
    }
    friend std::string operator+(const std::string& a, const InlineText& b) {
        return a + std::string(b.view());
    }
    friend std::string operator+(const char* a, const InlineText& b) {
        return std::string(a) + std::string(b.view());
    }
    friend std::ostream& operator<<(std::ostream& out, const InlineText& text) {
        return out << text.view();
    }

  private:
    static constexpr unsigned char kOnHeap = 255;

    void assign(std::string_view text) {
        if (text.size() <= N) {
            // An empty view may have no data at all, which memcpy may not be given.
            if (!text.empty())
                std::memcpy(bytes_, text.data(), text.size());
            size_ = static_cast<unsigned char>(text.size());
            return;
        }
        char* heap = new char[text.size()];
        std::memcpy(heap, text.data(), text.size());
        const std::size_t length = text.size();
        std::memcpy(bytes_, &heap, sizeof heap);
        std::memcpy(bytes_ + sizeof heap, &length, sizeof length);
        size_ = kOnHeap;
    }
    // Takes `other`'s text (its bytes, or its heap block) and leaves it empty.
    void take(InlineText& other) noexcept {
        std::memcpy(bytes_, other.bytes_, other.size_ == kOnHeap ? N : other.size_);
        size_ = std::exchange(other.size_, 0);
    }
    void release() noexcept {
        if (size_ == kOnHeap)
            delete[] heap_pointer();
        size_ = 0;
    }
    char* heap_pointer() const noexcept {
        char* heap;
        std::memcpy(&heap, bytes_, sizeof heap);
        return heap;
    }
    std::size_t heap_size() const noexcept {
        std::size_t length;
        std::memcpy(&length, bytes_ + sizeof(char*), sizeof length);
        return length;
    }

    char bytes_[N];
    unsigned char size_ = 0;  // the length held in place, or kOnHeap
};

}  // namespace zorvin

template <std::size_t N>
struct zorvin::record::Codec<zorvin::InlineText<N>> {
    static std::expected<void, Error> write(json::Writer& w, const InlineText<N>& v) {
        w.string(v.view());
        return {};
    }
    template <Cursor C>
    static std::expected<InlineText<N>, Error> read(C& c) {
        std::string scratch;
        const std::string_view text = ZORVIN_TRY(detail::read_text(c, scratch));
        return InlineText<N>(text);
    }
};
