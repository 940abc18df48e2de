// UTF-8 checks and decoding are our own (one table-driven step shared by the
// validity test, the lossy decoder and the trimmer); case mapping and
// character properties come from ICU.
#include "zorvin/base/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

#include "utf8_scan.hpp"

namespace zorvin::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One step of decoding at the front of `bytes` (not empty): either a
// well-formed sequence with its code point, or the length of the maximal
// ill-formed subpart to replace.
struct Step {
    std::size_t length;
    std::optional<char32_t> code_point;
};

const unsigned char* begin_of(std::string_view bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

Step decode_step(std::string_view bytes) {
    const unsigned char* p = begin_of(bytes);
    if (p[0] < 0x80)
        return {1, p[0]};
    const detail::Utf8Sequence sequence = detail::utf8_sequence(p, p + bytes.size());
    if (!sequence.valid)
        return {sequence.length, std::nullopt};
    char32_t cp = p[0] & (0xFF >> (sequence.length + 1));
    for (std::size_t i = 1; i < sequence.length; ++i)
        cp = (cp << 6) | (p[i] & 0x3F);
    return {sequence.length, cp};
}

// The length of the run of ASCII bytes at the front of `bytes`.
std::size_t ascii_prefix(std::string_view bytes) {
    const unsigned char* begin = begin_of(bytes);
    return static_cast<std::size_t>(detail::skip_ascii(begin, begin + bytes.size()) - begin);
}

bool is_continuation(char c) {
    return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80;
}

// The code point ending exactly at the end of `bytes`, with its length, when
// the last character is well-formed.
std::optional<Step> last_character(std::string_view bytes) {
    std::size_t start = bytes.size() - 1;
    while (start > 0 && bytes.size() - start < 4 && is_continuation(bytes[start]))
        --start;
    const Step step = decode_step(bytes.substr(start));
    if (!step.code_point || start + step.length != bytes.size())
        return std::nullopt;
    return step;
}

bool is_white_space(std::optional<char32_t> cp) {
    return cp && u_isUWhiteSpace(static_cast<UChar32>(*cp));
}

char ascii_lower_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool is_ascii(std::string_view bytes) {
    return ascii_prefix(bytes) == bytes.size();
}

// Writes `bytes` with A-Z folded to `out` (room for as many bytes) and says
// whether they were all ASCII. One loop the compiler vectorises.
bool fold_ascii(std::string_view bytes, char* out) {
    unsigned char seen = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        seen |= static_cast<unsigned char>(bytes[i]);
        out[i] = ascii_lower_char(bytes[i]);
    }
    return seen < 0x80;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    // Most text (ids, hashes, JSON of records, paths) is ASCII: its runs are
    // skipped sixteen bytes at a time instead of decoded.
    const unsigned char* p = begin_of(bytes);
    const unsigned char* const end = p + bytes.size();
    while (true) {
        p = detail::skip_ascii(p, end);
        if (p == end)
            return true;
        const detail::Utf8Sequence sequence = detail::utf8_sequence(p, end);
        if (!sequence.valid)
            return false;
        p += sequence.length;
    }
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Well-formed runs are copied in one piece; only the faults are replaced.
    const unsigned char* p = begin_of(bytes);
    const unsigned char* const end = p + bytes.size();
    const unsigned char* run = p;
    while (true) {
        p = detail::skip_ascii(p, end);
        if (p == end)
            break;
        const detail::Utf8Sequence sequence = detail::utf8_sequence(p, end);
        if (!sequence.valid) {
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            out.append(kReplacement);
            run = p + sequence.length;
        }
        p += sequence.length;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
    return out;
}

std::string_view utf8_prefix(std::string_view bytes, std::size_t max_bytes) {
    if (bytes.size() <= max_bytes) {
        return bytes;
    }
    const auto continuation = [&](std::size_t at) {
        return (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80;
    };
    // A sequence is at most four bytes: backing over more than three
    // continuation bytes would only eat into bytes that are not UTF-8.
    std::size_t cut = max_bytes;
    while (cut > 0 && cut + 3 > max_bytes && continuation(cut)) {
        --cut;
    }
    return bytes.substr(0, continuation(cut) ? max_bytes : cut);
}

std::string escaped_bytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const unsigned char* p = begin_of(bytes);
    const unsigned char* const end = p + bytes.size();
    while (p != end) {
        if (*p == '\\') {
            out.append("\\\\");
            ++p;
            continue;
        }
        const detail::Utf8Sequence sequence = detail::utf8_sequence(p, end);
        if (sequence.valid) {
            out.append(reinterpret_cast<const char*>(p), sequence.length);
            p += sequence.length;
            continue;
        }
        // Each byte of the ill-formed part on its own, so none is lost.
        for (std::size_t i = 0; i < sequence.length; ++i, ++p) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[*p >> 4];
            out += kHex[*p & 0x0F];
        }
    }
    return out;
}

std::u32string code_points(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Step step = decode_step(bytes);
        out.push_back(step.code_point.value_or(U'\uFFFD'));
        bytes.remove_prefix(step.length);
    }
    return out;
}

std::string to_lower(std::string_view utf8) {
    // Most paths are plain ASCII, where the root locale only maps A-Z: no
    // need for ICU's round trip through UTF-16.
    if (is_ascii(utf8)) {
        return ascii_lower(utf8);
    }
    // ICU's own UTF-8 reader replaces ill-formed input too, but decoding
    // first keeps the replacement rule identical to lossy_utf8 everywhere.
    std::string repaired;
    std::string_view valid = utf8;
    if (!is_valid_utf8(utf8)) {
        repaired = lossy_utf8(utf8);
        valid = repaired;
    }
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), valid.size()));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

LowerText::LowerText(std::string_view utf8) {
    if (utf8.size() <= kInline) {
        if (fold_ascii(utf8, inline_.data())) {
            lowered_ = std::string_view(inline_.data(), utf8.size());
            return;
        }
    }
    owned_ = to_lower(utf8);
    lowered_ = owned_;
}

bool LowerText::contains(std::string_view lower_word) const {
    return lowered_.find(lower_word) != std::string_view::npos;
}

std::uint64_t WordFinder::found(const Bits& ended) const {
    std::uint64_t words = always_;
    for (std::size_t i = 0; i < count_; ++i) {
        const std::size_t end = ends_[i];
        if ((always_ >> i & 1) == 0 && (ended[end / 64] >> (end % 64) & 1) != 0) {
            words |= std::uint64_t{1} << i;
        }
    }
    return words;
}

std::uint64_t WordFinder::find_in(std::string_view utf8) const {
    // One state update per byte, without branches; what a word's last
    // position ever held says whether it was found.
    const auto scan = [this](std::string_view bytes, Bits& ended) {
        Bits state{};
        unsigned char seen = 0;
        for (char ch : bytes) {
            seen |= static_cast<unsigned char>(ch);
            const Bits& mask = masks_[static_cast<unsigned char>(ascii_lower_char(ch))];
            state[1] = ((state[1] << 1) | (state[0] >> 63) | starts_[1]) & mask[1];
            state[0] = ((state[0] << 1) | starts_[0]) & mask[0];
            ended[0] |= state[0];
            ended[1] |= state[1];
        }
        return seen < 0x80;
    };
    Bits ended{};
    if (!scan(utf8, ended)) {
        // Some non-ASCII characters lower-case to ASCII (the Kelvin sign to
        // "k"), and "İ" to "i" and a combining dot: only the real mapping
        // says which words are there.
        ended = {};
        scan(to_lower(utf8), ended);
    }
    return found(ended);
}

std::string ascii_lower(std::string_view bytes) {
    std::string out(bytes);
    std::ranges::transform(out, out.begin(), ascii_lower_char);
    return out;
}

bool ascii_equal_ignore_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, {}, ascii_lower_char, ascii_lower_char);
}

std::string_view trim_white_space(std::string_view utf8) {
    while (!utf8.empty()) {
        const Step step = decode_step(utf8);
        if (!is_white_space(step.code_point))
            break;
        utf8.remove_prefix(step.length);
    }
    while (!utf8.empty()) {
        const auto step = last_character(utf8);
        if (!step || !is_white_space(step->code_point))
            break;
        utf8.remove_suffix(step->length);
    }
    return utf8;
}

std::string fixed(double value, int decimals) {
    // Wide enough for the largest double in fixed notation with a few decimals.
    std::array<char, 400> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    if (error != std::errc()) {
        return {};
    }
    return std::string(buffer.data(), end);
}

namespace {

struct ByteUnit {
    std::uint64_t size;
    std::string_view name;
    int decimals;
};

std::string format_in_units(std::uint64_t bytes, std::span<const ByteUnit> largest_first) {
    for (const ByteUnit& unit : largest_first)
        if (bytes >= unit.size)
            return fixed(static_cast<double>(bytes) / static_cast<double>(unit.size),
                         unit.decimals) +
                   std::string(unit.name);
    return std::to_string(bytes) + " B";
}

}  // namespace

std::string format_bytes(std::uint64_t bytes) {
    static constexpr std::array<ByteUnit, 4> kUnits{{
        {1ULL << 40, " TB", 1},
        {1ULL << 30, " GB", 1},
        {1ULL << 20, " MB", 1},
        {1ULL << 10, " KB", 1},
    }};
    return format_in_units(bytes, kUnits);
}

std::string format_bytes_up_to_gb(std::uint64_t bytes) {
    static constexpr std::array<ByteUnit, 3> kUnits{{
        {1ULL << 30, " GB", 2},
        {1ULL << 20, " MB", 1},
        {1ULL << 10, " KB", 1},
    }};
    return format_in_units(bytes, kUnits);
}

}  // namespace zorvin::text
