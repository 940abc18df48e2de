#include "structure/markdown_text.hpp"

#include "zorvin/base/text.hpp"

namespace zorvin::structure_md::detail {
namespace {

// The length of the shape-breaking character at the front of `rest` (valid
// UTF-8), or 0: C0 controls and DEL, the C1 controls (U+0080..U+009F,
// NEL included), LINE SEPARATOR and PARAGRAPH SEPARATOR.
std::size_t shape_breaker(std::string_view rest) {
    const auto b0 = static_cast<unsigned char>(rest[0]);
    if (b0 < 0x20 || b0 == 0x7F)
        return 1;
    if (b0 == 0xC2 && rest.size() >= 2 && static_cast<unsigned char>(rest[1]) <= 0x9F)
        return 2;
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9"))
        return 3;
    return 0;
}

std::string rendered(std::string_view value, bool escape_markup) {
    const std::string valid = text::lossy_utf8(value);
    std::string out;
    out.reserve(valid.size());
    std::string_view rest = valid;
    while (!rest.empty()) {
        if (const std::size_t length = shape_breaker(rest)) {
            out += ' ';
            rest.remove_prefix(length);
            continue;
        }
        if (escape_markup && (rest[0] == '|' || rest[0] == '\\'))
            out += '\\';
        out += rest[0];
        rest.remove_prefix(1);
    }
    return out;
}

}  // namespace

std::string code_text(std::string_view value) {
    return rendered(value, false);
}

std::string inline_text(std::string_view value) {
    return rendered(value, true);
}

}  // namespace zorvin::structure_md::detail
