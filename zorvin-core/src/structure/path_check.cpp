// The two relative-path tests: the strict check of every folder path a
// template holds, and the simpler test of the paths a prompt overlay writes.
// Neither rewrites a path: a "\" or a look-alike of "/" is refused (strict
// check) or kept as a literal character, never turned into a separator.
#include <algorithm>
#include <array>

#include "zorvin/base/text.hpp"
#include "zorvin/structure/structure_template.hpp"

namespace zorvin::structure_profile {
namespace {

constexpr char kEmptyPath[] = "empty path";
constexpr char kNulByte[] = "NUL byte";
constexpr char kHomoglyph[] =
    "non-normalized component (unicode homoglyph slash, backslash, or control character)";
constexpr char kEmptyComponent[] = "non-normalized empty path component";
constexpr char kAbsolute[] = "absolute path";
constexpr char kDotComponent[] = "non-normalized '.' component";
constexpr char kParentTraversal[] = "parent traversal (..)";
constexpr char kConfusableDots[] =
    "unicode-confusable '.' or '..' component (renders as traversal)";

// Characters that read as a slash or backslash. Beyond the solidus forms
// every template reader must refuse, the other slash and backslash
// look-alikes (set minus, box diagonals, reverse solidus operator, small
// reverse solidus, mathematical diagonals) are refused too.
constexpr std::array<char32_t, 14> kSlashLookAlikes{
    U'\\',     U'\u2044', U'\u2215', U'\u29F8', U'\uFF0F', U'\uFF3C', U'\u2216',
    U'\u2571', U'\u2572', U'\u27CB', U'\u27CD', U'\u29F5', U'\u29F9', U'\uFE68',
};

bool is_forbidden(char32_t c) {
    if ((c >= 0x01 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F))
        return true;
    return std::ranges::find(kSlashLookAlikes, c) != kSlashLookAlikes.end();
}

// Dots a character counts for in a component made only of dots; 0 for any
// other character.
unsigned dot_value(char32_t c) {
    switch (c) {
        case U'.':
        case U'\u2024':
        case U'\u3002':
        case U'\uFE52':
        case U'\uFF0E':
            return 1;
        case U'\u2025':
            return 2;
        case U'\u2026':
            return 3;
        default:
            return 0;
    }
}

// A component that renders like "." or "..": dots and look-alike dots only,
// at least one look-alike, one or two dots in all.
bool renders_as_traversal(std::string_view piece) {
    const std::u32string chars = text::code_points(piece);
    unsigned total = 0;
    bool look_alike = false;
    for (const char32_t c : chars) {
        const unsigned value = dot_value(c);
        if (value == 0)
            return false;
        total += value;
        look_alike = look_alike || c != U'.';
    }
    return look_alike && (total == 1 || total == 2);
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The pieces between separators; a final separator makes no piece.
std::vector<std::string_view> pieces(std::string_view path, std::string_view separators) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find_first_of(separators, start);
        if (end == std::string_view::npos)
            end = path.size();
        out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::optional<std::string_view> folder_path_problem(std::string_view path) {
    if (path.empty())
        return kEmptyPath;
    if (path.find('\0') != std::string_view::npos)
        return kNulByte;
    if (std::ranges::any_of(text::code_points(path), is_forbidden))
        return kHomoglyph;
    if (path.find("//") != std::string_view::npos)
        return kEmptyComponent;
    if (path.front() == '/' || (path.size() >= 2 && path[1] == ':' && is_ascii_letter(path[0])))
        return kAbsolute;
    // A "." anywhere is refused, not only in front: stored paths stay normal.
    for (const std::string_view piece : pieces(path, "/")) {
        if (piece == ".")
            return kDotComponent;
        if (piece == "..")
            return kParentTraversal;
        if (renders_as_traversal(piece))
            return kConfusableDots;
    }
    return std::nullopt;
}

}  // namespace

std::expected<void, StructureProfileError> validate_structure_folder_path(std::string_view field,
                                                                          std::string_view path) {
    if (const auto problem = folder_path_problem(path))
        return std::unexpected(
            StructureProfileError::path_rejected(std::string(field), std::string(*problem)));
    return {};
}

OverlayPathError OverlayPathError::empty() {
    return {Kind::Empty, {}};
}
OverlayPathError OverlayPathError::absolute(std::string path) {
    return {Kind::Absolute, std::move(path)};
}
OverlayPathError OverlayPathError::parent_traversal(std::string path) {
    return {Kind::ParentTraversal, std::move(path)};
}
OverlayPathError OverlayPathError::empty_segment(std::string path) {
    return {Kind::EmptySegment, std::move(path)};
}
OverlayPathError OverlayPathError::dot_segment(std::string path) {
    return {Kind::DotSegment, std::move(path)};
}

std::string OverlayPathError::message() const {
    switch (kind_) {
        case Kind::Empty:
            return kEmptyPath;
        case Kind::Absolute:
            return "absolute path rejected: " + path_;
        case Kind::ParentTraversal:
            return "parent traversal rejected: " + path_;
        case Kind::EmptySegment:
            return "empty segment in path: " + path_;
        case Kind::DotSegment:
            return "invalid segment in path: " + path_;
    }
    return {};
}

std::expected<void, OverlayPathError> validate_template_rel_path(std::string_view path) {
    const std::string_view trimmed = text::trim_white_space(path);
    if (trimmed.empty())
        return std::unexpected(OverlayPathError::empty());
    const std::string shown(trimmed);
    if (trimmed.front() == '/' || trimmed.front() == '\\' ||
        (trimmed.size() > 1 && trimmed[1] == ':'))
        return std::unexpected(OverlayPathError::absolute(shown));
    if (trimmed.find("..") != std::string_view::npos)
        return std::unexpected(OverlayPathError::parent_traversal(shown));
    // Every separator must be followed by a piece, the final one included.
    std::size_t start = 0;
    while (true) {
        const std::size_t end = trimmed.find_first_of("/\\", start);
        const std::string_view piece = trimmed.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece.empty())
            return std::unexpected(OverlayPathError::empty_segment(shown));
        if (piece == ".")
            return std::unexpected(OverlayPathError::dot_segment(shown));
        if (end == std::string_view::npos)
            return {};
        start = end + 1;
    }
}

}  // namespace zorvin::structure_profile
