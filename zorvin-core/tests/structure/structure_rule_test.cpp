/*
 * Checks how a path or a category is turned into a destination folder. Path patterns are tested
 * first, then the glob matcher beneath them, which is also compared with a slow reference matcher
 * on generated inputs. The remaining tests cover the order in which rules, overrides, type map
 * entries, aliases and fallbacks apply, and how paths that already lie in a sorted layout are
 * recognized.
 */
#include "zorvin/structure/structure_rule.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorvin::structure_profile {
namespace {

namespace fs = std::filesystem;

TEST(StructureRule, PathPatterns) {
    struct Case {
        const char* name;
        std::string pattern;
        std::string path;
        bool matches;
    };
    const Case cases[] = {
        {"case-insensitive through the file name", "*.PDF", "/Users/a/Docs/Report.pdf", true},
        {"tail of two names", "Docs/*.pdf", "/Users/a/Docs/x.pdf", true},
        {"star never crosses a slash", "Docs/*.pdf", "/Users/a/Docs/sub/x.pdf", false},
        {"file name pattern at any depth", "*.pdf", "/Users/a/Docs/sub/x.pdf", true},
        {"whole chain of names", "Users/*/Docs/x.pdf", "/Users/a/Docs/x.pdf", true},
        {"leading slash matches nothing", "/Users/*/Docs/x.pdf", "/Users/a/Docs/x.pdf", false},
        {"white space only", "  \t ", "/a/b.txt", false},
        {"root only", "*", "/", false},
        {"padded pattern is trimmed", "  *.txt ", "/a/b.txt", true},
        {"question mark is literal", "a?.txt", "/x/ab.txt", false},
        {"question mark matches itself", "a?.txt", "/x/a?.txt", true},
        {"brackets are literal", "[ab].txt", "/x/a.txt", false},
        {"double star then slash", "**/*.pdf", "/Users/a/Docs/x.pdf", true},
        {"double star needs two names", "**/*.pdf", "/x.pdf", false},
        {"backslash in a name stops a star", "*.txt", "/d/a\\b.txt", false},
        {"backslash read as slash", "a/*.txt", "/d/a\\b.txt", true},
        {"non-ASCII is exact", "\u00C9t\u00E9.txt", "/d/\u00E9t\u00E9.txt", false},
        {"non-ASCII matches itself", "*\u00E9.txt", "/d/\u00E9t\u00E9.txt", true},
        {"relative path", "b/c", "a/b/c", true},
        {"dot components are not names", "a/b", "/a/./b", true},
        {"parent components are not names", "x/b", "/x/../b", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(path_matches_rule(c.pattern, fs::path(c.path)), c.matches);
    }
}

// Anchored means that the whole text must be used up: "a*b*c" matches aXbYc but not aXbYcd. A star
// may stand for nothing, so "*" matches the empty text here, although path_matches_rule rejects
// the same pattern for a path without names.
TEST(StructureRule, GlobMatcherIsAnchoredAndStaysFastWithManyStars) {
    EXPECT_TRUE(simple_glob_matches("", ""));
    EXPECT_FALSE(simple_glob_matches("", "a"));
    EXPECT_TRUE(simple_glob_matches("*", ""));
    EXPECT_FALSE(simple_glob_matches("*", "a/b"));
    EXPECT_TRUE(simple_glob_matches("a*b*c", "aXbYc"));
    EXPECT_FALSE(simple_glob_matches("a*b*c", "aXbYcd"));
    EXPECT_TRUE(simple_glob_matches("*a*", "bab"));
    // Dozens of stars against a long non-matching text would be exponential
    // for a matcher that tries every split.
    EXPECT_FALSE(simple_glob_matches(std::string(40, '*') + "b", std::string(200, 'a')));
    EXPECT_TRUE(simple_glob_matches("*a*a*a*a*a*a*a*a*", std::string(200, 'a')));
}

// The matcher's defining steps, written out plainly: at a star try every
// split that crosses no "/". Exponential, so only for short inputs.
bool reference_glob(const std::u32string& p, const std::u32string& t, std::size_t pi,
                    std::size_t ti) {
    // Characters up to the next star have only one way to match, so they are compared in step
    // without branching.
    while (pi < p.size() && p[pi] != U'*') {
        if (ti >= t.size() || p[pi] != t[ti])
            return false;
        ++pi;
        ++ti;
    }
    if (pi == p.size())
        return ti == t.size();
    // The star covers the text from ti up to u, starting with nothing at all. The split at u is
    // tried before the slash check, so a star may end right before a slash or at the end of the
    // text. For "*" against "a/b", u = 0 and u = 1 both leave text over, and the slash at 1 then
    // ends the search.
    for (std::size_t u = ti;; ++u) {
        if (reference_glob(p, t, pi + 1, u))
            return true;
        if (u >= t.size() || t[u] == U'/')
            return false;
    }
}

std::u32string folded_chars(const std::u32string& s) {
    std::u32string out = s;
    for (char32_t& c : out) {
        if (c >= U'A' && c <= U'Z')
            c += 32;
    }
    return out;
}

std::string utf8(const std::u32string& s) {
    std::string out;
    for (const char32_t c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {  // the alphabet below stays under U+0800
            // Two-byte form: the upper bits go into the lead byte and the low six into the second.
            // U+00C9 gives C3 89.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Compares the two matchers on 20000 generated pairs. The inputs are kept short, at most 6 pattern
// and 8 text characters, because the reference matcher is exponential.
TEST(StructureRule, GlobMatcherAgreesWithItsDefinition) {
    const std::u32string alphabet = U"aAb/*\u00E9\u00C9?";
    // The fixed start value makes each run generate the same pairs, so a failure can be repeated.
    // The multiplication wraps around at 32 bits, which is well defined for unsigned types. The
    // lowest bits of such a generator repeat after short cycles, so they are shifted out before
    // the remainder is taken.
    std::uint32_t state = 12345;
    const auto next = [&](std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    for (int round = 0; round < 20000; ++round) {
        std::u32string pattern;
        std::u32string text;
        for (std::uint32_t i = next(7); i > 0; --i)
            pattern += alphabet[next(static_cast<std::uint32_t>(alphabet.size()))];
        for (std::uint32_t i = next(9); i > 0; --i) {
            const char32_t c = alphabet[next(static_cast<std::uint32_t>(alphabet.size()))];
            // Stars belong to the pattern only; in the text they are replaced by a plain letter.
            text += c == U'*' ? U'a' : c;
        }
        const bool expected = reference_glob(folded_chars(pattern), folded_chars(text), 0, 0);
        ASSERT_EQ(simple_glob_matches(utf8(pattern), utf8(text)), expected)
            << utf8(pattern) << " against " << utf8(text);
    }
}

// The first path matches both glob rules and a date rule, and the earliest glob rule decides. The
// .jpg path matches just a date rule, which still beats its category "documents". The .mov path
// matches no rule and falls back to the category, and "config" has no folder in the flat profile,
// so nothing is returned.
TEST(StructureRule, RulesComeBeforeTheCategoryAndGlobBeforeDateBucket) {
    StructureProfile profile = StructureProfile::flat_type_default();
    profile.glob_rules = {{"*.pdf", "papers"}, {"Docs/*", "docs-first"}};
    profile.date_bucket_rules = {{"*.pdf", "by-date"}, {"*.jpg", "photos-by-date"}};
    EXPECT_EQ(destination_for_path(profile, "/x/Docs/a.pdf", "video"), "papers");
    EXPECT_EQ(destination_for_path(profile, "/x/Docs/a.txt", "video"), "docs-first");
    EXPECT_EQ(destination_for_path(profile, "/x/a.jpg", "documents"), "photos-by-date");
    EXPECT_EQ(destination_for_path(profile, "/x/a.mov", "video"), "video");
    EXPECT_EQ(destination_for_path(profile, "/x/a.cfg", "config"), std::nullopt);
}

TEST(StructureRule, SoftPack) {
    struct Case {
        const char* name;
        StructureProfile profile;
        std::string category;
        std::optional<std::string> folder;
    };
    StructureProfile overlaid;
    overlaid.id = "media-archive-v1+prompt-0123456789ab";
    // The first folder that starts with "01-" supplies the plane, and only its first segment is
    // used: "01-clients/sub" gives 01-clients, ahead of the later 01-projects.
    overlaid.folders = {{"00-inbox", ""}, {"01-clients/sub", ""}, {"01-projects", ""}};
    StructureProfile no_plane;
    no_plane.id = "media-archive-v1";
    // "01" lacks the hyphen and does not count as a plane, so the code category ends up under the
    // default 01-projects.
    no_plane.folders = {{"01", ""}, {"02-media", ""}};
    StructureProfile with_override = StructureProfile::flat_type_default();
    // Overrides are looked up by the category itself, ignoring case: "IMAGES" gives pics. The
    // alias step does not return to them, so "image" reaches the type map and gives images.
    with_override.category_overrides["images"] = "pics";
    StructureProfile other_id = no_plane;
    other_id.id = "media-archive-v2";
    const StructureProfile flat = StructureProfile::flat_type_default();
    const StructureProfile greek = StructureProfile::greek_gods_default();

    // The fallback folders belong to the base id media-archive-v1, which an overlay suffix keeps
    // and media-archive-v2 does not have. They can name folders the profile does not list:
    // "images" gives 02-media/photos although the overlay has no such folder.
    const Case cases[] = {
        {"flat spreadsheets through spreadsheet", flat, "spreadsheets", "documents"},
        {"flat Images", flat, "Images", "images"},
        {"flat config", flat, "config", std::nullopt},
        {"flat models", flat, "models", std::nullopt},
        {"greek spreadsheets", greek, "spreadsheets", "00-chaos/other"},
        {"greek models: no media-archive fallback", greek, "models", std::nullopt},
        {"overlay keeps base id: code under the first 01- plane", overlaid, "source_code",
         "01-clients/_code"},
        {"overlay models", overlaid, "models", "01-clients/_models"},
        {"overlay heic", overlaid, "heic", std::nullopt},
        {"overlay other", overlaid, "Other", "00-inbox/other"},
        {"overlay images", overlaid, "images", "02-media/photos"},
        {"no plane gives 01-projects", no_plane, "code", "01-projects/_code"},
        {"another id gets no fallback", other_id, "code", std::nullopt},
        {"override wins", with_override, "IMAGES", "pics"},
        {"alias not looked up in overrides", with_override, "image", "images"},
        {"category is not trimmed", flat, " video", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(soft_pack_folder_for_profile(c.profile, c.category), c.folder);
    }
}

// With both "document" and "documents" present, "spreadsheet" takes the plural. Once
// "spreadsheets" is added it wins, so the closer alias comes first. The map is replaced for the
// last check, which also shows that the case of the category does not matter.
TEST(StructureRule, AliasesAreTriedInOrder) {
    StructureProfile profile;
    profile.id = "custom";
    profile.type_map = {{"document", "d-singular"}, {"documents", "d-plural"}};
    EXPECT_EQ(soft_pack_folder_for_profile(profile, "spreadsheet"), "d-plural");
    profile.type_map["spreadsheets"] = "sheets";
    EXPECT_EQ(soft_pack_folder_for_profile(profile, "spreadsheet"), "sheets");
    profile.type_map = {{"transcripts", "t"}};
    EXPECT_EQ(soft_pack_folder_for_profile(profile, "Transcript"), "t");
}

TEST(StructureRule, AlreadyProfiledAndOperatorTaxonomy) {
    struct Case {
        const char* path;
        bool profiled;
        bool taxonomy;
    };
    // A profile marker needs a slash on both sides, so the folder 00-inbox itself and a relative
    // path that starts with it do not count. A numbered taxonomy folder needs two digits, a hyphen
    // and a capital: 01-Work passes, while 1-Work, 01_Work, 01-work and 01- fail. In this table a
    // taxonomy path is also a profiled one, but 00-inbox shows that the reverse does not hold.
    const Case cases[] = {
        {"/Volumes/X/00-inbox/a.jpg", true, false},
        {"/x/_sorted/y/z.txt", true, true},
        {"/Volumes/X/00-inbox", false, false},
        {"00-inbox/a.jpg", false, false},
        {"/a/.quillmoor-quarantine/b", true, false},
        {"/a/_sorted_by_quillmoor/b", true, true},
        {"/a/_SORTED/b", false, false},  // markers and prefixes are case-sensitive
        {"/a/01-Work/x", true, true},
        {"/a/_Review/x", true, true},
        {"/a/_sorted_by_date/x", true, true},
        {"/a/_organize-me/x", true, true},
        {"/a/_desktop-archive/x", true, true},
        {"/a/01-work/x", false, false},
        {"/a/1-Work/x", false, false},
        {"/a/01_Work/x", false, false},
        {"/a/_review/x", false, false},
        {"/a/01-/x", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_already_profiled(c.path), c.profiled);
        EXPECT_EQ(path_under_operator_taxonomy(c.path), c.taxonomy);
    }
}

}  // namespace
}  // namespace zorvin::structure_profile
