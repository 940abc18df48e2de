// Path semantics the rest of the system relies on, on top of
// std::filesystem::path and TextPath (zorvin/base/text_path.hpp).
//
// A path is read as a sequence of components: an optional root ("/"), then
// names, with repeated separators, a trailing separator and "." components
// after the first ignored; ".." is a component like any other and nothing
// touches the file system. std::filesystem iterates differently (a trailing
// separator yields an empty name, every "." is an element, and file_name()
// of "a/" is empty), so its iteration, comparison, file_name, extension and
// parent are not used where these semantics matter.
//
// What std::filesystem already does right is not wrapped: `lhs / rhs` joins
// with an absolute right side replacing the left ("a" / "/b" is "/b"), and
// is_absolute() tells a rooted path.
//
// Names are the path's own bytes (on Linux not necessarily UTF-8); use
// display() or to_utf8() for text. All functions are pure and thread-safe.
#pragma once

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvin/base/text_path.hpp"

namespace zorvin::paths {

// The path these functions read, whichever type holds it: a
// std::filesystem::path, a TextPath or plain text. It views the caller's
// bytes for the length of the call, so no path is built or copied.
class PathView {
  public:
    PathView(const std::filesystem::path& p) noexcept : text_(p.native()) {}
    PathView(const TextPath& p) noexcept : text_(p.native()) {}
    PathView(const std::string& text) noexcept : text_(text) {}
    PathView(std::string_view text) noexcept : text_(text) {}
    PathView(const char* text) noexcept : text_(text) {}

    std::string_view native() const noexcept { return text_; }

  private:
    std::string_view text_;
};

// Declared in sort order: the root marker sorts before any name.
enum class ComponentKind { Root, CurrentDir, ParentDir, Normal };

struct Component {
    ComponentKind kind;
    std::string name;  // "/", ".", ".." or the name's bytes

    friend bool operator==(const Component&, const Component&) = default;
};

// The components in order: "/a//b/./c/" gives Root, a, b, c; "./a" gives
// CurrentDir, a; the empty path gives none.
std::vector<Component> components(PathView p);

// The final component when it is a name: "a/b/" gives "b"; "/", "a/.." and
// "." give none. Found from the end of the text, so this, extension and
// file_stem read only the last name, however long the path.
std::optional<std::string> file_name(PathView p);

// The part of the final name after its last ".", unless that "." is the
// name's first byte: "a.tar.gz" gives "gz", "a." gives "", ".bashrc" and
// "a" give none.
std::optional<std::string> extension(PathView p);

// The final name without its extension and that extension's ".":
// "a.tar.gz" gives "a.tar", ".bashrc" gives ".bashrc"; none without a name.
std::optional<std::string> file_stem(PathView p);

// The path without its final component, as the leading part of the original
// text: "/a/b" gives "/a", "/a" gives "/", "a" gives "" and "a/.." gives "a";
// "/" and "" give none.
std::optional<std::filesystem::path> parent(PathView p);

// True when the components of `base` are a leading part of those of `p`:
// "/a/b/c" starts with "/a/b/" but "/a/bc" does not start with "/a/b".
bool starts_with(PathView p, PathView base);

// What remains of `p` after the components of `base` (empty when nothing
// does), or none when `p` does not start with `base`: "/r/x//y.txt" less "/r"
// is "x//y.txt".
std::optional<std::filesystem::path> strip_prefix(PathView p, PathView base);

// Component-wise equality: "a//b/" equals "a/./b"; "a/../b" does not equal "b".
bool equal(PathView a, PathView b);

// Component-wise order: kinds in ComponentKind order, names by their bytes as
// unsigned values, a proper prefix first. So "/a/b" sorts before "/a-b".
std::strong_ordering compare(PathView a, PathView b);

// A hashable text that is equal for two paths exactly when `equal` says so
// ("a//b/" and "a/./b" both give "a/b"), so sets and maps of paths stay hash
// lookups on plain strings.
std::string key(std::string_view text);

// The path as text for people and records: ill-formed UTF-8 becomes U+FFFD.
std::string display(PathView p);

// The path as text when its bytes are valid UTF-8, else none.
std::optional<std::string> to_utf8(PathView p);

}  // namespace zorvin::paths
