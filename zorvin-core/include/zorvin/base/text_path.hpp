// TextPath: a file system path held as its text alone, for records kept by
// the million (a file node's path). std::filesystem::path keeps, beside the
// text, a heap entry for every component (48 bytes each in libstdc++, plus
// the component's own string when it is long); this keeps one std::string.
//
// It answers the std::filesystem::path questions its callers ask, with the
// same results on POSIX: filename(), parent_path(), extension(), stem(),
// relative_path(), operator/ and comparison, which is component-wise like
// std::filesystem::path's ("a/b" sorts before "a-b"; "a//b" equals "a/b";
// "a/b/" differs from "a/b"). It converts to and from std::filesystem::path
// implicitly, so a system call or library that needs one gets one (at the
// cost of building it). Its JSON form is its text, as for
// std::filesystem::path (record::PathCodec).
//
// A plain value; distinct objects are independent, functions are pure and
// thread-safe.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace zorvin {

class TextPath {
  public:
    TextPath() = default;
    // Not explicit, like std::filesystem::path: `node.path = "/scan/a.txt"`.
    TextPath(std::string text) : text_(std::move(text)) {}
    TextPath(std::string_view text) : text_(text) {}
    TextPath(const char* text) : text_(text) {}
    TextPath(const std::filesystem::path& path) : text_(path.native()) {}

    operator std::filesystem::path() const { return std::filesystem::path(text_); }

    const std::string& native() const noexcept { return text_; }
    const char* c_str() const noexcept { return text_.c_str(); }
    std::string string() const { return text_; }
    bool empty() const noexcept { return text_.empty(); }

    // The parts std::filesystem::path gives, by the same rules: a name is
    // what follows the last "/" (none after a trailing "/"; "." and ".." are
    // names), an extension starts at the name's last "." unless that is its
    // first byte.
    TextPath filename() const;
    TextPath parent_path() const;
    TextPath extension() const;
    TextPath stem() const;
    TextPath relative_path() const;

    bool is_absolute() const noexcept { return text_.starts_with('/'); }
    bool has_filename() const noexcept { return !text_.empty() && text_.back() != '/'; }

    // Appends `tail` after one "/" (none when this ends with one); an
    // absolute `tail`, or an empty left side, replaces the whole path.
    TextPath& operator/=(const TextPath& tail);
    friend TextPath operator/(TextPath head, const TextPath& tail) {
        head /= tail;
        return head;
    }

    // std::filesystem::path::compare's order: a path with a root after one
    // without, then the components in turn by their bytes, a proper prefix
    // first. Negative, zero or positive.
    int compare(const TextPath& other) const noexcept { return compare(text_, other.text_); }

    friend bool operator==(const TextPath& a, const TextPath& b) noexcept {
        return a.compare(b) == 0;
    }
    friend std::strong_ordering operator<=>(const TextPath& a, const TextPath& b) noexcept {
        return a.compare(b) <=> 0;
    }
    // Beside a std::filesystem::path each side converts to the other, so
    // these pick the comparison, on the two texts without building either
    // path; only an exact std::filesystem::path matches, which keeps
    // `path == "text"` on the overloads above.
    template <std::same_as<std::filesystem::path> P>
    friend bool operator==(const TextPath& a, const P& b) noexcept {
        return compare(a.text_, b.native()) == 0;
    }
    template <std::same_as<std::filesystem::path> P>
    friend std::strong_ordering operator<=>(const TextPath& a, const P& b) noexcept {
        return compare(a.text_, b.native()) <=> 0;
    }

  private:
    static int compare(std::string_view a, std::string_view b) noexcept;

    std::string text_;
};

}  // namespace zorvin
