// Media types: the type a file's extension names, and MediaTypeText, the
// form a file node keeps its type in. Nearly every node holds one of the few
// types the extension table names, so such a text is held as its place in
// the table, one byte; any other text (one an older store holds, a test's)
// is held on the heap as it is, so every text comes back unchanged. With
// byte alignment it takes 9 bytes beside the node's other small members,
// where an InlineText<24> took 25.
//
// MediaTypeText reads like the text it holds: it converts to
// std::string_view and std::string, is made from and compared with any
// text, and is a bare string in JSON. A plain value: copies are deep,
// distinct objects are independent.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "zorvin/base/record.hpp"

namespace zorvin {

namespace media_type {

// The media type of a file by its extension, compared exactly ("JPG" is not
// "jpg"); "application/octet-stream" for none or any other.
std::string_view for_extension(const std::optional<std::string>& extension);

}  // namespace media_type

class MediaTypeText {
  public:
    MediaTypeText() noexcept = default;
    // Not explicit, like std::string's: `node.mime_type = "image/png"`.
    MediaTypeText(std::string_view text) { assign(text); }
    MediaTypeText(const std::string& text) : MediaTypeText(std::string_view(text)) {}
    MediaTypeText(const char* text) : MediaTypeText(std::string_view(text)) {}

    MediaTypeText(const MediaTypeText& other) { assign(other.view()); }
    MediaTypeText(MediaTypeText&& other) noexcept { take(other); }
    MediaTypeText& operator=(const MediaTypeText& other) {
        if (this != &other) {
            release();
            assign(other.view());
        }
        return *this;
    }
    MediaTypeText& operator=(MediaTypeText&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~MediaTypeText() { release(); }

    // A view valid as long as the object is unchanged.
    std::string_view view() const noexcept;
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return std::string(view()); }
    bool empty() const noexcept { return code_ == kEmpty; }

    friend bool operator==(const MediaTypeText& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend std::ostream& operator<<(std::ostream& out, const MediaTypeText& text) {
        return out << text.view();
    }

  private:
    static constexpr unsigned char kEmpty = 0;
    static constexpr unsigned char kOnHeap = 255;

    void assign(std::string_view text);
    // Takes `other`'s text (its code, or its heap block) and leaves it empty.
    void take(MediaTypeText& other) noexcept;
    void release() noexcept;
    const char* heap_block() const noexcept;

    // kEmpty, a known type's place in the table plus one, or kOnHeap.
    unsigned char code_ = kEmpty;
    // kOnHeap: the address of a block holding the text's length, then its bytes.
    unsigned char heap_[sizeof(char*)];
};

}  // namespace zorvin

template <>
struct zorvin::record::Codec<zorvin::MediaTypeText> {
    static std::expected<void, Error> write(json::Writer& w, const MediaTypeText& v) {
        w.string(v.view());
        return {};
    }
    template <Cursor C>
    static std::expected<MediaTypeText, Error> read(C& c) {
        std::string scratch;
        const std::string_view text = ZORVIN_TRY(detail::read_text(c, scratch));
        return MediaTypeText(text);
    }
};
