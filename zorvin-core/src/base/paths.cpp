#include "zorvin/base/paths.hpp"

#include <algorithm>
#include <string_view>
#include <type_traits>

#include "zorvin/base/text.hpp"

namespace zorvin::paths {
namespace {

static_assert(std::is_same_v<std::filesystem::path::value_type, char>,
              "path bytes are read as the native narrow string");

// One component as a view into the path's text, with where it ends so that
// parent and strip_prefix can hand back the original bytes.
struct Piece {
    ComponentKind kind;
    std::string_view text;
    std::size_t begin;

    std::size_t end() const { return begin + text.size(); }
    bool same_as(const Piece& other) const { return kind == other.kind && text == other.text; }
};

// Walks the components of a path text without allocating.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}

    std::optional<Piece> next() {
        if (at_start_) {
            at_start_ = false;
            if (text_.starts_with('/'))
                return Piece{ComponentKind::Root, text_.substr(0, 1), 0};
            // Only a leading "." of a relative path is a component of its own.
            if (text_ == "." || text_.starts_with("./")) {
                pos_ = 1;
                return Piece{ComponentKind::CurrentDir, text_.substr(0, 1), 0};
            }
        }
        while (true) {
            while (pos_ < text_.size() && text_[pos_] == '/')
                ++pos_;
            if (pos_ == text_.size())
                return std::nullopt;
            const std::size_t begin = pos_;
            pos_ = std::min(text_.find('/', begin), text_.size());
            const std::string_view name = text_.substr(begin, pos_ - begin);
            if (name == ".")
                continue;
            const auto kind = name == ".." ? ComponentKind::ParentDir : ComponentKind::Normal;
            return Piece{kind, name, begin};
        }
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool at_start_ = true;
};

// The last component Cursor would give, found from the end: trailing "/"
// and "." components are passed over, and a "." left at the very start of a
// relative path is its CurrentDir component.
std::optional<Piece> last_piece(std::string_view text) {
    std::size_t end = text.size();
    while (true) {
        while (end > 0 && text[end - 1] == '/')
            --end;
        if (end == 0) {
            if (text.starts_with('/'))
                return Piece{ComponentKind::Root, text.substr(0, 1), 0};
            return std::nullopt;
        }
        const std::size_t slash = text.rfind('/', end - 1);
        const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
        const std::string_view name = text.substr(begin, end - begin);
        if (name == ".") {
            if (begin == 0)
                return Piece{ComponentKind::CurrentDir, name, 0};
            end = begin;
            continue;
        }
        const auto kind = name == ".." ? ComponentKind::ParentDir : ComponentKind::Normal;
        return Piece{kind, name, begin};
    }
}

// Advances `p` past the components of `base`; false when they differ.
bool skip_prefix(Cursor& p, std::string_view base) {
    Cursor b(base);
    while (auto expected = b.next()) {
        const auto actual = p.next();
        if (!actual || !actual->same_as(*expected))
            return false;
    }
    return true;
}

// A final name split at its last "." by the rule of extension().
struct NameParts {
    std::string stem;
    std::optional<std::string> extension;
};

std::optional<NameParts> split_name(PathView p) {
    auto name = file_name(p);
    if (!name)
        return std::nullopt;
    const auto dot = name->rfind('.');
    if (dot == std::string::npos || dot == 0)
        return NameParts{std::move(*name), std::nullopt};
    return NameParts{name->substr(0, dot), name->substr(dot + 1)};
}

}  // namespace

std::vector<Component> components(PathView p) {
    std::vector<Component> out;
    Cursor cursor(p.native());
    while (auto piece = cursor.next())
        out.push_back({piece->kind, std::string(piece->text)});
    return out;
}

std::optional<std::string> file_name(PathView p) {
    const auto last = last_piece(p.native());
    if (!last || last->kind != ComponentKind::Normal)
        return std::nullopt;
    return std::string(last->text);
}

std::optional<std::string> extension(PathView p) {
    auto parts = split_name(p);
    if (!parts)
        return std::nullopt;
    return std::move(parts->extension);
}

std::optional<std::string> file_stem(PathView p) {
    auto parts = split_name(p);
    if (!parts)
        return std::nullopt;
    return std::move(parts->stem);
}

std::optional<std::filesystem::path> parent(PathView p) {
    const std::string_view text = p.native();
    Cursor cursor(text);
    std::optional<Piece> last;
    std::size_t kept_end = 0;  // where the component before `last` ends
    while (auto piece = cursor.next()) {
        if (last)
            kept_end = last->end();
        last = piece;
    }
    if (!last || last->kind == ComponentKind::Root)
        return std::nullopt;
    return std::filesystem::path(std::string(text.substr(0, kept_end)));
}

bool starts_with(PathView p, PathView base) {
    Cursor cursor(p.native());
    return skip_prefix(cursor, base.native());
}

std::optional<std::filesystem::path> strip_prefix(PathView p, PathView base) {
    const std::string_view text = p.native();
    Cursor cursor(text);
    if (!skip_prefix(cursor, base.native()))
        return std::nullopt;
    const auto first = cursor.next();
    if (!first)
        return std::filesystem::path();
    std::size_t end = first->end();
    while (auto piece = cursor.next())
        end = piece->end();
    return std::filesystem::path(std::string(text.substr(first->begin, end - first->begin)));
}

bool equal(PathView a, PathView b) {
    return compare(a, b) == 0;
}

std::strong_ordering compare(PathView a, PathView b) {
    Cursor left(a.native());
    Cursor right(b.native());
    while (true) {
        const auto l = left.next();
        const auto r = right.next();
        if (!l || !r)
            return l.has_value() <=> r.has_value();
        if (l->kind != r->kind)
            return l->kind <=> r->kind;
        // string_view compares through char_traits<char>, i.e. as unsigned bytes.
        if (const auto order = l->text.compare(r->text); order != 0)
            return order <=> 0;
    }
}

std::string display(PathView p) {
    return text::lossy_utf8(p.native());
}

std::optional<std::string> to_utf8(PathView p) {
    if (!text::is_valid_utf8(p.native()))
        return std::nullopt;
    return std::string(p.native());
}

// The components as `components` reads them, joined by single "/": a
// leading "/" stays (the root), a leading "." stays only as the first
// component of a relative path, later "." components, repeated and trailing
// "/" go. Names hold no "/", so two paths give the same text only when their
// components are equal.
std::string key(std::string_view text) {
    std::string key;
    key.reserve(text.size());
    std::size_t i = 0;
    if (text.starts_with('/')) {
        key += '/';
    } else if (text == "." || text.starts_with("./")) {
        key += '.';
        i = 1;
    }
    while (i < text.size()) {
        while (i < text.size() && text[i] == '/')
            ++i;
        const std::size_t end = std::min(text.find('/', i), text.size());
        const std::string_view name = text.substr(i, end - i);
        if (!name.empty() && name != ".") {
            if (!key.empty() && key.back() != '/')
                key += '/';
            key += name;
        }
        i = end;
    }
    return key;
}

}  // namespace zorvin::paths
