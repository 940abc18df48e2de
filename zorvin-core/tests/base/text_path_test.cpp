// TextPath answers as std::filesystem::path does: every case is checked
// against the library's own result rather than a written-down expectation,
// over a table of the awkward forms and over seeded random paths.
#include "zorvin/base/text_path.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <random>
#include <string>
#include <vector>

namespace zorvin {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kAwkward = {
    "",
    "/",
    "//",
    "///a",
    "a",
    "/a",
    "//a",
    "a/",
    "a//",
    "/a/",
    "a/b",
    "a//b",
    "a/b/",
    "a/b//",
    "a-b",
    "a.b",
    "a/b-c",
    "a-b/c",
    "a/./b",
    "./a",
    ".",
    "..",
    "...",
    "..a",
    "a/..",
    "a/.",
    "a/./",
    ".bashrc",
    "dir/.bashrc",
    ".a.b",
    "a.tar.gz",
    "a.",
    "a..",
    "/a/b.c/",
    "/usr/share/doc/x.txt",
    "/scan/IMG_2041 final-cut.JPG",
    "/scan/\xff\xfe/\x80.mp3",  // not UTF-8: bytes compare as unsigned
    "/scan/z\xc3\xa9/a",
    "relative/dir/file",
};

int sign(int v) {
    return (v > 0) - (v < 0);
}

void expect_parts_match(const std::string& text) {
    SCOPED_TRACE("path \"" + text + "\"");
    const TextPath ours(text);
    const fs::path theirs(text);
    EXPECT_EQ(ours.native(), theirs.native());
    EXPECT_EQ(ours.filename().native(), theirs.filename().native());
    EXPECT_EQ(ours.parent_path().native(), theirs.parent_path().native());
    EXPECT_EQ(ours.extension().native(), theirs.extension().native());
    EXPECT_EQ(ours.stem().native(), theirs.stem().native());
    EXPECT_EQ(ours.relative_path().native(), theirs.relative_path().native());
    EXPECT_EQ(ours.is_absolute(), theirs.is_absolute());
    EXPECT_EQ(ours.has_filename(), theirs.has_filename());
    EXPECT_EQ(ours.empty(), theirs.empty());
}

void expect_pair_matches(const std::string& a, const std::string& b) {
    SCOPED_TRACE("paths \"" + a + "\" and \"" + b + "\"");
    const TextPath x(a), y(b);
    const fs::path fx(a), fy(b);
    EXPECT_EQ(sign(x.compare(y)), sign(fx.compare(fy)));
    EXPECT_EQ(x == y, fx == fy);
    EXPECT_EQ(x <=> y, fx <=> fy);
    // Against a std::filesystem::path on either side.
    EXPECT_EQ(x == fy, fx == fy);
    EXPECT_EQ(fx == y, fx == fy);
    EXPECT_EQ(x <=> fy, fx <=> fy);
    EXPECT_EQ(fx <=> y, fx <=> fy);
    EXPECT_EQ((x / y).native(), (fx / fy).native());
    TextPath appended = x;
    appended /= y;
    EXPECT_EQ(appended.native(), (fx / fy).native());
}

TEST(TextPath, PartsMatchTheLibraryOnAwkwardForms) {
    for (const std::string& text : kAwkward)
        expect_parts_match(text);
}

TEST(TextPath, OrderEqualityAndJoinMatchTheLibraryOnEveryPair) {
    for (const std::string& a : kAwkward)
        for (const std::string& b : kAwkward)
            expect_pair_matches(a, b);
}

TEST(TextPath, OrderIsComponentWiseNotByteWise) {
    // Spelled out as well, so the reason for the rule is visible here.
    EXPECT_LT(TextPath("a/b"), TextPath("a-b"));  // "/" is above "-" as a byte
    EXPECT_LT(TextPath("/x/a/z"), TextPath("/x/a.b"));
    EXPECT_EQ(TextPath("a//b"), TextPath("a/b"));
    EXPECT_EQ(TextPath("//a"), TextPath("/a"));
    EXPECT_NE(TextPath("a/b/"), TextPath("a/b"));
    EXPECT_NE(TextPath("./a"), TextPath("a"));
    EXPECT_GT(TextPath("/a"), TextPath("b"));  // a rooted path after a relative one
}

// Paths built from pieces that meet at the separators' edge cases: names
// that are prefixes of each other, dots, bytes on both sides of "/" and
// high bytes, runs of "/" anywhere.
std::string random_path(std::mt19937& random) {
    static const std::vector<std::string> pieces = {
        "a",  "b",  "ab", "a-b", "a.b",  "a b",      ".",    "..",
        ".x", "x.", "0",  "~",   "\x7f", "\xc3\xa9", "\xff",
    };
    std::uniform_int_distribution<int> count(0, 5), piece(0, int(pieces.size()) - 1), slashes(1, 3),
        coin(0, 3);
    std::string text;
    if (coin(random) == 0)
        text.append(std::size_t(slashes(random)), '/');
    const int n = count(random);
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            text.append(std::size_t(slashes(random)), '/');
        text += pieces[std::size_t(piece(random))];
        if (coin(random) == 0)
            text += pieces[std::size_t(piece(random))];
    }
    if (coin(random) == 0)
        text.append(std::size_t(slashes(random)), '/');
    return text;
}

TEST(TextPath, RandomPathsMatchTheLibrary) {
    std::mt19937 random(20261216);
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i)
        texts.push_back(random_path(random));
    for (const std::string& text : texts)
        expect_parts_match(text);
    for (std::size_t i = 0; i + 1 < texts.size(); ++i)
        expect_pair_matches(texts[i], texts[i + 1]);

    // Sorting gives the library's order, and a stable sort the same
    // sequence, ties (equal paths spelled differently) included.
    std::vector<TextPath> ours(texts.begin(), texts.end());
    std::vector<fs::path> theirs(texts.begin(), texts.end());
    std::stable_sort(ours.begin(), ours.end());
    std::stable_sort(theirs.begin(), theirs.end());
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(ours[i].native(), theirs[i].native()) << "position " << i;
}

TEST(TextPath, ConvertsBothWaysKeepingTheBytes) {
    const std::string text = "/scan/\xff dir//x.tar.gz";
    const fs::path library = TextPath(text);
    EXPECT_EQ(library.native(), text);
    const TextPath back = library;
    EXPECT_EQ(back.native(), text);
    EXPECT_STREQ(back.c_str(), text.c_str());
    EXPECT_EQ(back.string(), text);
}

}  // namespace
}  // namespace zorvin
