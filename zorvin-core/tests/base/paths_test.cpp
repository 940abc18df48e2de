/*
 * Pins down how the path helpers read a path: purely as text, split into components, without
 * looking at the file system. Components come first, since the final name, parent, prefix and
 * comparison tests all follow from that split. Comparison ignores redundant spelling, while parent
 * and strip_prefix return pieces of the text as it was written. The last tests cover joining and
 * conversion to readable text.
 */
#include "zorvin/base/paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace zorvin::paths {
namespace {

namespace fs = std::filesystem;
using std::nullopt;
using Opt = std::optional<std::string>;

// Turns a path into its exact text, so that the comparison also sees doubled or trailing
// separators, and keeps "no path" distinct from an empty path.
Opt native_of(const std::optional<fs::path>& p) {
    return p ? Opt(p->native()) : nullopt;
}

// A "." counts as a component only at the very start of a relative path, so "./a" keeps it while
// "/./a" and "a/." drop it. A ".." is kept wherever it stands, and three dots are an ordinary
// name.
TEST(Components, IgnoreRedundantSeparatorsAndInnerDots) {
    using K = ComponentKind;
    const struct {
        std::string path;
        std::vector<Component> expected;
    } cases[] = {
        {"", {}},
        {"/", {{K::Root, "/"}}},
        {"//", {{K::Root, "/"}}},
        {"/a//b/./c/", {{K::Root, "/"}, {K::Normal, "a"}, {K::Normal, "b"}, {K::Normal, "c"}}},
        {"./a", {{K::CurrentDir, "."}, {K::Normal, "a"}}},
        {".", {{K::CurrentDir, "."}}},
        {"/./a", {{K::Root, "/"}, {K::Normal, "a"}}},
        {"a/.", {{K::Normal, "a"}}},
        {"a/../b", {{K::Normal, "a"}, {K::ParentDir, ".."}, {K::Normal, "b"}}},
        {".hidden/...", {{K::Normal, ".hidden"}, {K::Normal, "..."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(components(c.path), c.expected);
    }
}

// The extension starts after the last dot, unless that dot is the first byte of the name:
// "a.tar.gz" gives "a.tar" and "gz", but ".bashrc" is all stem. "a." has an empty extension, which
// differs from having none. Names need not be valid UTF-8.
TEST(FinalName, NameStemAndExtension) {
    const struct {
        std::string path;
        Opt name, stem, ext;
    } cases[] = {
        {"/a/b.txt", "b.txt", "b", "txt"},
        {"a.tar.gz", "a.tar.gz", "a.tar", "gz"},
        {".bashrc", ".bashrc", ".bashrc", nullopt},
        {"/x/.config.toml", ".config.toml", ".config", "toml"},
        {"..x", "..x", ".", "x"},
        {"a.", "a.", "a", ""},
        {"README", "README", "README", nullopt},
        {"dir/b.txt/", "b.txt", "b", "txt"},
        {"dir/b.txt/.", "b.txt", "b", "txt"},
        {"/", nullopt, nullopt, nullopt},
        {"", nullopt, nullopt, nullopt},
        {".", nullopt, nullopt, nullopt},
        {"a/..", nullopt, nullopt, nullopt},
        {"..", nullopt, nullopt, nullopt},
        {"/m/caf\xE9.MP3", "caf\xE9.MP3", "caf\xE9", "MP3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file_name(c.path), c.name);
        EXPECT_EQ(file_stem(c.path), c.stem);
        EXPECT_EQ(extension(c.path), c.ext);
    }
}

// The final name is found from the end of the text; it must be the last of
// the components read from the front, for every path of up to seven bytes
// made of "/", "." and a letter (runs of separators, "." and ".." anywhere).
TEST(FinalName, IsTheLastComponentForEveryShortPath) {
    const std::string alphabet = "/.a";
    std::vector<std::string> paths{""};
    // Each pass extends the paths of the previous length by one byte. The first turns "" into "/",
    // "." and "a", the second turns those three into nine, and after seven passes there are 3280
    // paths.
    for (std::size_t begin = 0, length = 0; length < 7; ++length) {
        // The end is fixed before the inner loop because that loop appends to the same vector and
        // would otherwise never finish.
        const std::size_t end = paths.size();
        for (std::size_t i = begin; i < end; ++i)
            for (char c : alphabet)
                paths.push_back(paths[i] + c);
        begin = end;
    }
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::vector<Component> all = components(path);
        // A path that is empty or ends in a root, "." or ".." component has no final name.
        const Opt expected = !all.empty() && all.back().kind == ComponentKind::Normal
                                 ? Opt(all.back().name)
                                 : nullopt;
        ASSERT_EQ(file_name(path), expected);
    }
}

// The result is the front of the original text, cut before the last component and the separators
// in front of it: "/a//b//c" gives "/a//b", with the inner double separator intact. A lone
// relative name has the empty path as its parent, while the root and the empty path have none.
TEST(Parent, KeepsTheLeadingText) {
    const struct {
        std::string path;
        Opt expected;
    } cases[] = {
        {"/a/b", "/a"},        {"/a/b/", "/a"}, {"/a", "/"},    {"a", ""},
        {"a/..", "a"},         {"a/./b", "a"},  {"./a", "."},   {".", ""},
        {"/a//b//c", "/a//b"}, {"//a", "/"},    {"/", nullopt}, {"", nullopt},
        {"/.", nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(native_of(parent(c.path)), c.expected);
    }
}

// Whole components must match, so "/a/bc" does not start with "/a/b". The remainder keeps its
// inner spelling, as in "x//y.txt", but loses a trailing separator. An equal path leaves an empty
// remainder, which still counts as a match, and an empty base leaves the path whole.
TEST(Prefix, StartsWithAndStripPrefixAreComponentWise) {
    const struct {
        std::string path, base;
        Opt rest;  // none: does not start with base
    } cases[] = {
        {"/a/b/c", "/a/b", "c"},     {"/a/b/c", "/a/b/", "c"},
        {"/a//b/./c/", "/a/b", "c"}, {"/r/x//y.txt", "/r", "x//y.txt"},
        {"/a/b", "/a/b", ""},        {"/a/b", "/", "a/b"},
        {"/a/b", "", "/a/b"},        {"/a/bc", "/a/b", nullopt},
        {"/a/b", "/a/b/c", nullopt}, {"a/b", "/a", nullopt},
        {"/a/b", "a", nullopt},      {"/a/../b", "/b", nullopt},
        {"/A/b", "/a", nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " less " + c.base);
        EXPECT_EQ(starts_with(c.path, c.base), c.rest.has_value());
        EXPECT_EQ(native_of(strip_prefix(c.path, c.base)), c.rest);
    }
}

// equal, compare and key must agree on every row, or a lookup by key would treat paths differently
// from a direct comparison. ".." is not resolved, because "/a" may be a symbolic link and
// "/a/../b" then names something other than "/b".
TEST(Compare, EqualityIgnoresOnlyRedundantSpelling) {
    const struct {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"/a/b", "/a/b/", true}, {"/a//b", "/a/./b", true},
        {"./a", "./a/", true},   {"/a/../b", "/b", false},
        {"./a", "a", false},     {"/a", "a", false},
        {"/A", "/a", false},     {"", "", true},
        {".", "./", true},       {"a/.", "a", true},
        {"//a", "/a", true},     {"a/b", "ab", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(equal(c.a, c.b), c.equal);
        EXPECT_EQ(compare(c.a, c.b) == 0, c.equal);
        EXPECT_EQ(key(c.a) == key(c.b), c.equal);
    }
}

TEST(Compare, OrdersByComponentsAndUnsignedBytes) {
    std::vector<fs::path> sorted = {"/a-b", "b", "/a/b/c", "/a/\xC3\xA9", "/a/b", "/a", "/a/z"};
    // Sorting needs a consistent order. Were bytes compared as signed char, 0xC3 would count as
    // -61 and come before 'z', which is 122.
    std::ranges::sort(sorted,
                      [](const fs::path& l, const fs::path& r) { return compare(l, r) < 0; });
    // "/a/b" before "/a-b" although '-' < '/'; a proper prefix first; the
    // byte 0xC3 after 'z'; the root before any name.
    const std::vector<fs::path> expected = {"/a",          "/a/b", "/a/b/c", "/a/z",
                                            "/a/\xC3\xA9", "/a-b", "b"};
    EXPECT_EQ(sorted, expected);
}

TEST(Join, AbsoluteRightSideReplacesTheLeft) {
    // Pins the std::filesystem behaviour the callers rely on.
    EXPECT_EQ((fs::path("/q") / "a/b").native(), "/q/a/b");
    EXPECT_EQ((fs::path("/q/") / "a").native(), "/q/a");
    // The left side vanishes completely here, so a caller that needs a result below "/q" has to
    // check the right side before joining.
    EXPECT_EQ((fs::path("/q") / "/etc/x").native(), "/etc/x");
    EXPECT_EQ((fs::path("") / "a").native(), "a");
}

// The byte 0xE9 opens a three-byte UTF-8 sequence, but '/' follows it. display puts U+FFFD (EF BF
// BD) in its place and keeps the '/', so its result may no longer name the file. to_utf8 returns
// nothing instead of altered text.
TEST(Text, DisplayIsLossyAndToUtf8Refuses) {
    const fs::path bad = "/m/caf\xE9/x";
    EXPECT_EQ(display(bad), "/m/caf\xEF\xBF\xBD/x");
    EXPECT_EQ(to_utf8(bad), nullopt);
    const fs::path good = "/m/caf\xC3\xA9/x";
    EXPECT_EQ(display(good), good.native());
    EXPECT_EQ(to_utf8(good), good.native());
}

}  // namespace
}  // namespace zorvin::paths
