/*
 * Tests the TOML form of a structure profile: writing it, reading it back, and refusing bad
 * templates with exact messages. Reading decodes the TOML, fills in defaults and category aliases,
 * and checks paths section by section, so the first failing section decides the error. Built-in
 * profiles are compared byte for byte with stored files and must survive a round trip. Two path
 * checks are covered separately, a strict one for folder paths in templates and another, with
 * different rules, for overlay paths. Loading from disk adds failures of its own for unreadable,
 * non-UTF-8 and oversized files.
 */
#include "zorvin/structure/structure_template.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace zorvin::structure_profile {
namespace {

namespace fs = std::filesystem;
using zorvin::testing::TempDir;

// ZORVIN_TEST_DATA has to be defined by the build as the directory that holds the reference files.
const fs::path kData = fs::path(ZORVIN_TEST_DATA) / "structure";

// Binary mode keeps line endings as stored, which the byte comparison depends on. A file that
// can't be opened yields an empty string, so the comparison fails with a visible difference.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns a fixed word on success, so a template that is wrongly accepted shows up as a mismatch
// against the expected message.
std::string error_of(std::string_view text) {
    const auto profile = from_toml_str(text);
    if (profile)
        return "accepted";
    return profile.error().message();
}

// Key order, quoting and blank lines are all part of the comparison. A deliberate change to a
// built-in or to the writer needs the matching data file changed as well.
TEST(StructureTemplate, WritesBuiltInsByteForByte) {
    EXPECT_EQ(to_toml_string(StructureProfile::media_archive_default()),
              read_file(kData / "media_archive.toml"));
    EXPECT_EQ(to_toml_string(StructureProfile::greek_gods_default()),
              read_file(kData / "greek_gods.toml"));
    EXPECT_EQ(to_toml_string(StructureProfile::flat_type_default()),
              read_file(kData / "flat_type.toml"));
}

TEST(StructureTemplate, BuiltInsRoundTripWithAliasesAdded) {
    const StructureProfile builtins[] = {StructureProfile::media_archive_default(),
                                         StructureProfile::greek_gods_default(),
                                         StructureProfile::flat_type_default()};
    for (const StructureProfile& builtin : builtins) {
        SCOPED_TRACE(builtin.id);
        const std::string text = to_toml_string(builtin);
        const auto read = from_toml_str(text);
        ASSERT_TRUE(read) << read.error().message();
        StructureProfile expected = builtin;
        // The reader adds plural aliases and the writer doesn't, so a built-in with just
        // "spreadsheet" comes back with one entry more. The expected profile gets the same entry
        // before the two are compared.
        if (expected.type_map.contains("spreadsheet") &&
            !expected.type_map.contains("spreadsheets"))
            expected.type_map["spreadsheets"] = expected.type_map["spreadsheet"];
        EXPECT_EQ(*read, expected);
        // Written again, the text changes only by the added alias line.
        const std::string again = to_toml_string(*read);
        // Equal sizes mean that no alias was added, and then the text must not change at all.
        if (expected.type_map.size() == builtin.type_map.size()) {
            EXPECT_EQ(again, text);
        } else {
            EXPECT_NE(again.find("spreadsheets = "), std::string::npos);
        }
        // After one pass the aliases are in place, so reading and writing once more must give the
        // same text.
        EXPECT_EQ(to_toml_string(*from_toml_str(again)), again);
    }
}

TEST(StructureTemplate, WritesRulesOverridesAndQuotedText) {
    StructureProfile profile;
    profile.id = "my\"layout\\";
    profile.title = "tab\there\nnew\x01 \x7F";
    // Given out of order to show that the writer sorts by key: "a key", b, zeta. The key with a
    // space needs quotes, the others are written bare. None of them triggers an alias, so the
    // profile read back can equal this one.
    profile.type_map = {{"zeta", "z"}, {"a key", "k"}, {"b", "x/y"}};
    profile.glob_rules = {{"*.pdf", "papers"}};
    profile.date_bucket_rules = {{"20*", "years"}};
    profile.category_overrides = {{"photos", "pics"}, {"docs", "d"}};
    EXPECT_EQ(to_toml_string(profile),
              "id = \"my\\\"layout\\\\\"\n"
              "title = \"tab\\there\\nnew\\u0001 \\u007F\"\n"
              "\n"
              "[type_map]\n"
              "\"a key\" = \"k\"\n"
              "b = \"x/y\"\n"
              "zeta = \"z\"\n"
              "\n[[glob_rules]]\nmatch = \"*.pdf\"\ndest = \"papers\"\n"
              "\n[[date_bucket_rules]]\nmatch = \"20*\"\ndest = \"years\"\n"
              "\n[[category_overrides]]\ncategory = \"docs\"\ndest = \"d\"\n"
              "\n[[category_overrides]]\ncategory = \"photos\"\ndest = \"pics\"\n");
    const auto read = from_toml_str(to_toml_string(profile));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, profile);
}

// Checks the wording and which error wins when a template has several. The type map comes before
// folders, folders before glob rules and glob rules before date bucket rules, whatever their order
// in the text.
TEST(StructureTemplate, ErrorTextsAndPrecedence) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // A missing id is a decoding error, but a missing dest or category is read as empty and
    // refused by the later checks. Indexes count from zero, so the second folder is folders[1].
    // Messages name the normalized key: "Image" is reported as type_map.image and " Photos " as
    // category_overrides.photos. A letter followed by a colon counts as absolute, as in "C:x".
    const Case cases[] = {
        {"blank id", "id = \"  \"\n[type_map]\na = \"b\"\n",
         "structure template missing required field: id"},
        {"no id key", "title = \"x\"\n[type_map]\na = \"b\"\n",
         "invalid structure template TOML: missing field `id` at line 1 column 1"},
        {"bad syntax", "id = \n", "invalid structure template TOML: "},
        {"wrong type", "id = 5\n[type_map]\na = \"b\"\n",
         "invalid structure template TOML: invalid type: integer `5`, expected a string"},
        {"no type_map before a bad folder",
         "id = \"x\"\n[[folders]]\npath = \"../up\"\n[[glob_rules]]\nmatch = \"*\"\ndest = \"d\"\n",
         "structure template type_map is empty"},
        {"empty type_map table", "id = \"x\"\n[type_map]\n",
         "structure template type_map is empty"},
        {"blank type_map key", "id = \"x\"\n[type_map]\n\"  \" = \"a\"\n",
         "structure template path for `  ` rejected: empty type_map key"},
        {"absolute type_map value", "id = \"x\"\n[type_map]\nImage = \"/02-media/photos\"\n",
         "structure template path for `type_map.image` rejected: absolute path"},
        {"type map before folders",
         "id = \"x\"\n[[folders]]\npath = \"..\"\n[type_map]\na = \"C:x\"\n",
         "structure template path for `type_map.a` rejected: absolute path"},
        {"second folder empty",
         "id = \"x\"\n[type_map]\na = \"b\"\n[[folders]]\npath = \"ok\"\n[[folders]]\npath = \" "
         "\"\n",
         "structure template path for `folders[1].path` rejected: empty path"},
        {"folders before rules",
         "id = \"x\"\n[type_map]\na = \"b\"\n[[glob_rules]]\ndest = \"\"\n[[folders]]\npath = "
         "\"a//b\"\n",
         "structure template path for `folders[0].path` rejected: non-normalized empty path "
         "component"},
        {"first glob rule without dest",
         "id = \"x\"\n[type_map]\na = \"b\"\n[[glob_rules]]\nmatch = \"*.pdf\"\n",
         "structure template path for `glob_rules[0].dest` rejected: empty path"},
        {"glob before date bucket",
         "id = \"x\"\n[type_map]\na = \"b\"\n[[date_bucket_rules]]\ndest = \"/x\"\n"
         "[[glob_rules]]\ndest = \"ok\"\n[[glob_rules]]\ndest = \"a/../b\"\n",
         "structure template path for `glob_rules[1].dest` rejected: parent traversal (..)"},
        {"date bucket dest",
         "id = \"x\"\n[type_map]\na = \"b\"\n[[date_bucket_rules]]\ndest = \"/x\"\n",
         "structure template path for `date_bucket_rules[0].dest` rejected: absolute path"},
        {"empty override category",
         "id = \"x\"\n[type_map]\na = \"b\"\n[[category_overrides]]\ndest = \"d\"\n",
         "structure template path for `category_overrides` rejected: empty category key"},
        {"override dest",
         "id = \"x\"\n[type_map]\na = \"b\"\n[[category_overrides]]\ncategory = \" Photos \"\n"
         "dest = \"./p\"\n",
         "structure template path for `category_overrides.photos.dest` rejected: "
         "non-normalized '.' component"},
        {"folder array without a path", "id = \"x\"\nfolders = [[]]\n[type_map]\na = \"b\"\n",
         "invalid structure template TOML: invalid length 0, expected struct FolderToml with 2 "
         "elements"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = error_of(c.text);
        // The TOML reader's own messages end with where it stopped.
        if (message.starts_with("invalid structure template TOML: ")) {
            // Rows for decoding errors hold just the start of the message, and the "bad syntax"
            // row no more than the common prefix. The remaining rows must match in full.
            EXPECT_TRUE(message.starts_with(c.message)) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
    }
}

// One template exercises the lenient side of the reader: unknown keys, blank values, mixed case,
// final slashes and folders written either as arrays or as tables.
TEST(StructureTemplate, ReadsDefaultsAliasesAndEntryForms) {
    const auto profile = from_toml_str(R"(id = " my-layout"
title = "   "
extra = 1
folders = [["docs/", "Documents"], ["a"], { path = "b ", purpose = "kept ", colour = "red" }]
[type_map]
Image = "02-media/photos/"
code = "src"
archive = "x"
archives = "y"
[[glob_rules]]
glob = ""
match = "*.pdf"
pattern = "*.txt"
dest = "p/"
[[glob_rules]]
pattern = "*.txt"
dest = "t"
[[glob_rules]]
glob = "  "
match = "*.md"
dest = "m"
[[date_bucket_rules]]
match = "20*"
dest = "years"
[[category_overrides]]
category = "Photos"
dest = "first"
[[category_overrides]]
category = "photos"
dest = "second"
)");
    ASSERT_TRUE(profile) << profile.error().message();
    // Blankness is judged on the trimmed id, but the stored id keeps its leading space, and so
    // does the title derived from it below.
    EXPECT_EQ(profile->id, " my-layout");
    EXPECT_EQ(profile->title, "Structure profile ( my-layout)");
    ASSERT_EQ(profile->folders.size(), 3u);
    // The final slash is dropped from "docs/". An array entry may leave out the purpose, which
    // then is empty. In the table form the path is trimmed but the purpose isn't, and the unknown
    // key "colour" is ignored.
    EXPECT_EQ(profile->folders[0], (ProfileFolder{"docs", "Documents"}));
    EXPECT_EQ(profile->folders[1], (ProfileFolder{"a", ""}));
    EXPECT_EQ(profile->folders[2], (ProfileFolder{"b", "kept "}));
    // "Image" is lowercased first and then gains the alias "images". "code" gains "source_code" in
    // the same way, while "archives" keeps its own "y" because an alias never replaces an entry
    // that is present.
    const CategoryMap expected_map = {{"image", "02-media/photos"},
                                      {"images", "02-media/photos"},
                                      {"code", "src"},
                                      {"source_code", "src"},
                                      {"archive", "x"},
                                      {"archives", "y"}};
    EXPECT_EQ(profile->type_map, expected_map);
    // The pattern comes from the first non-empty value among glob, match and pattern, in that
    // order. Rule one has an empty glob and falls through to match. Rule three has a glob of two
    // spaces, which isn't empty, so it wins over "*.md" and is kept untrimmed.
    const std::vector<PathRule> globs = {{"*.pdf", "p"}, {"*.txt", "t"}, {"  ", "m"}};
    EXPECT_EQ(profile->glob_rules, globs);
    EXPECT_EQ(profile->date_bucket_rules, (std::vector<PathRule>{{"20*", "years"}}));
    // "Photos" and "photos" become the same key, and the later entry replaces the earlier one.
    EXPECT_EQ(profile->category_overrides, (CategoryMap{{"photos", "second"}}));
}

TEST(StructureTemplate, AliasIfMissing) {
    CategoryMap empty;
    // The second argument is the alias to add and the third the key to copy from. Without that
    // source key the map stays as it was.
    alias_if_missing(empty, "images", "image");
    EXPECT_TRUE(empty.empty());
    CategoryMap map = {{"image", "p"}, {"images", "q"}};
    alias_if_missing(map, "images", "image");
    // An alias that is already present keeps its own value.
    EXPECT_EQ(map.at("images"), "q");
    CategoryMap only = {{"code", "c"}};
    alias_if_missing(only, "source_code", "code");
    alias_if_missing(only, "documents", "document");
    EXPECT_EQ(only, (CategoryMap{{"code", "c"}, {"source_code", "c"}}));
}

TEST(StructureTemplate, FolderPathCheck) {
    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> reason;
    };
    // A missing reason means that the path is accepted. The order of the checks shows in the mixed
    // rows: NUL is reported before other control characters, and "//a" as an empty component
    // rather than as absolute. Dot look-alikes are refused when a component amounts to one or two
    // dots: "." plus U+2024 makes two and fails, "." plus U+2025 makes three and passes, like
    // "...". The NUL row passes its length because the string would otherwise end at the NUL.
    const Case cases[] = {
        {"plain", "02-media/photos", std::nullopt},
        {"final slash", "docs/", std::nullopt},
        {"empty", "", "empty path"},
        {"NUL before control", std::string("a\0\x01", 3), "NUL byte"},
        {"backslash", "docs\\x",
         "non-normalized component (unicode homoglyph slash, backslash, or control character)"},
        {"tab", "a\tb",
         "non-normalized component (unicode homoglyph slash, backslash, or control character)"},
        {"C1 control", "a\u0085b",
         "non-normalized component (unicode homoglyph slash, backslash, or control character)"},
        {"double slash", "a//b", "non-normalized empty path component"},
        {"leading double slash", "//a", "non-normalized empty path component"},
        {"absolute", "/a", "absolute path"},
        {"drive", "C:stuff", "absolute path"},
        {"digit before colon", "1:stuff", std::nullopt},
        {"first dot", "./a", "non-normalized '.' component"},
        {"later dot", "a/./b", "non-normalized '.' component"},
        {"parent", "a/../b", "parent traversal (..)"},
        {"lone parent", "..", "parent traversal (..)"},
        {"three dots", "...", std::nullopt},
        {"one dot leader", "\u2024",
         "unicode-confusable '.' or '..' component (renders as traversal)"},
        {"two dot leader", "a/\u2025",
         "unicode-confusable '.' or '..' component (renders as traversal)"},
        {"dot and one dot leader", ".\u2024",
         "unicode-confusable '.' or '..' component (renders as traversal)"},
        {"ideographic full stops", "\u3002\uFE52",
         "unicode-confusable '.' or '..' component (renders as traversal)"},
        {"fullwidth full stop", "\uFF0E",
         "unicode-confusable '.' or '..' component (renders as traversal)"},
        {"ellipsis", "\u2026", std::nullopt},
        {"dot and two dot leader", ".\u2025", std::nullopt},
        {"letter and leader", "a\u2024", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = validate_structure_folder_path("f", c.path);
        // This has to stop the test on a mismatch: the lines below read the error and the reason,
        // which both exist only if the outcomes agree.
        ASSERT_EQ(checked.has_value(), !c.reason.has_value());
        if (!checked) {
            EXPECT_EQ(checked.error().subject(), "f");
            EXPECT_EQ(checked.error().detail(), *c.reason);
        }
    }
}

// Windows separators and look-alikes of "/" are refused wherever a template
// gives a folder path, so none can become a separator later.
TEST(StructureTemplate, SlashLookAlikesAreRefusedNeverSplit) {
    // The list has the ASCII backslash and Unicode characters drawn like a slash or backslash.
    // Each must be reported as a bad component, not treated as a separator.
    const char* look_alikes[] = {"\\",     "\u2044", "\u2215", "\u29F8", "\uFF0F",
                                 "\uFF3C", "\u2216", "\u2571", "\u2572", "\u27CB",
                                 "\u27CD", "\u29F5", "\u29F9", "\uFE68"};
    for (const char* slash : look_alikes) {
        SCOPED_TRACE(slash);
        // Were the character taken as a separator, this would split into ".." and "etc" and climb
        // out of the parent folder.
        const std::string path = std::string("..") + slash + "etc";
        // A backslash starts an escape in a quoted TOML string, so it is doubled to reach the path
        // check as a single character. The other characters go in as they are.
        const std::string text = "id = \"x\"\n[type_map]\na = \"b\"\n[[folders]]\npath = \"" +
                                 std::string(std::string_view(slash) == "\\" ? "\\\\" : slash) +
                                 "x\"\n";
        EXPECT_EQ(error_of(text),
                  "structure template path for `folders[0].path` rejected: non-normalized "
                  "component (unicode homoglyph slash, backslash, or control character)");
        EXPECT_FALSE(validate_structure_folder_path("f", path));
    }
}

TEST(StructureTemplate, OverlayPathTest) {
    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> rejection;
    };
    // The rules differ from the folder check. A backslash is accepted between names but still
    // separates segments, so "a\\." fails on its dot segment. Two dots are refused even inside a
    // name such as "a..b", and a final slash is an error here while the folder check allows it.
    // Messages quote the path after trimming: " /a" is reported as "/a".
    const Case cases[] = {
        {"backslash kept literal", "  a\\b ", std::nullopt},
        {"plain", "01-clients", std::nullopt},
        {"blank", "  ", "empty path"},
        {"final slash", "a/", "empty segment in path: a/"},
        {"double backslash", "a\\\\b", "empty segment in path: a\\\\b"},
        {"drive-like", "x:y", "absolute path rejected: x:y"},
        {"leading slash", " /a", "absolute path rejected: /a"},
        {"leading backslash", "\\a", "absolute path rejected: \\a"},
        {"dots inside a name", "a..b", "parent traversal rejected: a..b"},
        {"dot piece", "a/./b", "invalid segment in path: a/./b"},
        {"dot after backslash", "a\\.", "invalid segment in path: a\\."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = validate_template_rel_path(c.path);
        ASSERT_EQ(checked.has_value(), !c.rejection.has_value());
        if (!checked) {
            EXPECT_EQ(checked.error().message(), *c.rejection);
        }
    }
}

TEST(StructureTemplate, LoadFromPath) {
    TempDir tmp;
    const auto loaded = load_from_path(kData / "flat_type.toml");
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->id, "flat-type-v1");

    const fs::path missing = tmp.path() / "missing.toml";
    const auto absent = load_from_path(missing);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().kind(), StructureProfileError::Kind::Read);
    // The system's reason varies by platform, so it is taken from the error itself. What is
    // checked is the text and the path around it.
    EXPECT_EQ(absent.error().message(), "failed to read structure template " + missing.string() +
                                            ": " + absent.error().detail());

    const fs::path latin1 = tmp.path() / "latin1.toml";
    // The byte 0xE9 is a letter in Latin-1 but broken UTF-8 when a quote follows it. This counts
    // as a read failure, not as a TOML error. The temporary stream closes at the end of the
    // statement, so the file is complete before it is loaded.
    std::ofstream(latin1) << "id = \"caf\xE9\"\n[type_map]\na = \"b\"\n";
    const auto not_utf8 = load_from_path(latin1);
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().kind(), StructureProfileError::Kind::Read);

    // On Linux a directory can be opened as a stream and fails only once it is read, so a
    // successful open isn't proof of a readable template.
    const auto folder = load_from_path(tmp.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind(), StructureProfileError::Kind::Read);

    const fs::path huge = tmp.path() / "huge.toml";
    // 5u << 20 is 5,242,880 bytes of comment text, above the limit of 4,194,304. The template also
    // lacks a type_map, so getting the size error shows that the limit is applied before the
    // content is checked.
    std::ofstream(huge) << "id = \"x\"\n#" << std::string(5u << 20, 'x') << "\n";
    const auto too_large = load_from_path(huge);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().kind(), StructureProfileError::Kind::Read);
    EXPECT_EQ(too_large.error().message(),
              "failed to read structure template " + huge.string() +
                  ": file exceeds the 4 MiB limit of a structure template");
}

TEST(StructureTemplate, TypeMapPairsAscendByBytes) {
    StructureProfile profile;
    // By byte value the order is B (0x42), _ (0x5F), a (0x61), b (0x62). A comparison that ignored
    // case would put "a" ahead of "B".
    profile.type_map = {{"b", "1"}, {"B", "2"}, {"a", "3"}, {"_", "4"}};
    const auto pairs = type_map_pairs(profile);
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0].first, "B");
    EXPECT_EQ(pairs[1].first, "_");
    EXPECT_EQ(pairs[2].first, "a");
    EXPECT_EQ(pairs[3].first, "b");
}

}  // namespace
}  // namespace zorvin::structure_profile
