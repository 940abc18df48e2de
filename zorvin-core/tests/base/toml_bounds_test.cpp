// Every TOML reader refuses, with its own error text, documents whose keys or
// nesting would exhaust the parser's stack, and still reads ordinary ones.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "zorvin/base/resources.hpp"
#include "zorvin/policy/policy.hpp"
#include "zorvin/scan/site.hpp"
#include "zorvin/structure/structure_template.hpp"

namespace zorvin {
namespace {

// The error text a reader gives for `text`, or "" when it reads it.
using Reader = std::function<std::string(std::string_view)>;

// Pairs a reader with the name that the trace prints, so a failure in the shared loops tells which
// reader caused it.
struct NamedReader {
    std::string name;
    Reader read;
};

// The readers return different result and error types. Each lambda reduces its own to a string,
// empty on success, so one table of documents can be run through them all. A new TOML reader is
// covered by the two table tests once it has an entry here.
std::vector<NamedReader> readers() {
    return {
        {"template",
         [](std::string_view text) {
             auto r = structure_profile::from_toml_str(text);
             return r ? std::string() : r.error().message();
         }},
        {"policy bundle",
         [](std::string_view text) {
             auto r = policy::parse_bundle(text, "bundle.toml");
             return r ? std::string() : r.error().message();
         }},
        {"site settings",
         [](std::string_view text) {
             auto r = site::parse_settings(text);
             return r ? std::string() : r.error().message();
         }},
    };
}

// Joins the parts with dots: 3 gives "k.k.k". The first part is there before the loop, so 0 also
// gives "k".
std::string dotted_key(std::size_t parts) {
    std::string key = "k";
    for (std::size_t i = 1; i < parts; ++i)
        key += ".k";
    return key;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Two limits are tried in each place where a key or a nested value can stand: 16 parts in one
// dotted key and 256 levels of nesting. The 17-part rows sit one step past the first limit, so
// they catch a bound that is off by one.
TEST(TomlBounds, HostileShapesAreRefusedByEveryReaderWithItsOwnText) {
    struct Case {
        std::string name;
        std::string text;
        std::string expected;  // part of the error
    };
    // Key parts and brackets count towards the same depth. Twenty inline tables with keys of 15
    // parts make 300 levels from parts alone, though each key is short enough. A header of 16
    // parts plus 250 arrays makes 266, though neither passes 256 by itself.
    const std::vector<Case> cases = {
        // The input that once crashed the application: one key of 40,000
        // parts, about 80 KB.
        {"one key of 40,000 parts", dotted_key(40000) + " = 1\n",
         "dotted key of more than 16 parts"},
        {"one key of 17 parts", dotted_key(17) + " = 1\n", "dotted key of more than 16 parts"},
        {"quoted parts", repeated("\"q\".", 20) + "z = 1\n", "dotted key of more than 16 parts"},
        {"table header of 17 parts", "[" + dotted_key(17) + "]\n",
         "dotted key of more than 16 parts"},
        {"array-of-tables header", "[[" + dotted_key(40000) + "]]\n",
         "dotted key of more than 16 parts"},
        {"key inside an inline table", "a = { " + dotted_key(17) + " = 1 }\n",
         "dotted key of more than 16 parts"},
        {"deep arrays", "a = " + repeated("[", 300) + repeated("]", 300) + "\n",
         "nesting deeper than 256 levels"},
        {"deep inline tables", "a = " + repeated("{b=", 300) + "1" + repeated("}", 300) + "\n",
         "nesting deeper than 256 levels"},
        {"dotted keys in nested inline tables",
         "a = " + repeated("{" + dotted_key(15) + "=", 20) + "1" + repeated("}", 20) + "\n",
         "nesting deeper than 256 levels"},
        {"header parts add to inline nesting",
         "[" + dotted_key(16) + "]\nb = " + repeated("[", 250) + repeated("]", 250) + "\n",
         "nesting deeper than 256 levels"},
    };
    for (const NamedReader& reader : readers()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(reader.name + ": " + c.name);
            const std::string error = reader.read(c.text);
            // Only a part is searched for, since each reader wraps the shared text in its own
            // wording.
            EXPECT_NE(error.find(c.expected), std::string::npos) << error;
            // The place is given: all rows fail on their first line but one.
            const std::string line = c.name.starts_with("header parts") ? "line 2" : "line 1";
            EXPECT_NE(error.find(line), std::string::npos) << error;
        }
    }
}

// The refusal must arrive as the error kind that each reader uses for bad TOML, because callers
// may branch on the kind. The site settings message is compared whole, which pins its prefix and
// the line number too.
TEST(TomlBounds, EachReaderKeepsItsErrorForm) {
    const std::string text = dotted_key(17) + " = 1\n";
    const auto profile = structure_profile::from_toml_str(text);
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().kind(), structure_profile::StructureProfileError::Kind::Toml);
    const auto site = site::parse_settings(text);
    ASSERT_FALSE(site);
    EXPECT_EQ(site.error().kind(), site::SiteError::Kind::Syntax);
    EXPECT_EQ(site.error().message(),
              "site settings: invalid TOML at line 1: dotted key of more than 16 parts");
    const auto bundle = policy::parse_bundle(text, "bundle.toml");
    ASSERT_FALSE(bundle);
    EXPECT_EQ(bundle.error().kind(), policy::PolicyError::Kind::Parse);
}

// The escaped quote in the inert text matters: a scan that took it for the end of the string would
// count the 300 brackets after it.
TEST(TomlBounds, ShapesWithinTheBoundsStillReachTheReaders) {
    // Brackets, dots and "#" inside strings and comments are not structure.
    const std::string inert = "# " + dotted_key(100) + " " + repeated("[", 300) + "\n" + "s = \"" +
                              dotted_key(100) + repeated("{", 300) + "\"\n" + "t = '''\n" +
                              repeated("[", 300) + "\n'''\n" + "u = \"\\\"" + repeated("[", 300) +
                              "\"\n";
    // Sixteen parts is the largest key allowed. The dots in a decimal number and in a date's
    // fraction are not key separators.
    const std::string cases[] = {
        dotted_key(16) + " = 1\n",
        "a = " + repeated("[", 200) + repeated("]", 200) + "\n",
        "f = 1.5\nd = 1979-05-27T07:32:00.999Z\n",
        inert,
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        for (const NamedReader& reader : readers()) {
            SCOPED_TRACE(reader.name);
            // A reader may still refuse these documents for reasons of its own, so only the
            // absence of the two limit texts is checked.
            const std::string error = reader.read(text);
            EXPECT_EQ(error.find("dotted key of more than"), std::string::npos) << error;
            EXPECT_EQ(error.find("nesting deeper than"), std::string::npos) << error;
        }
    }
    // The built-in documents read as before.
    EXPECT_TRUE(site::parse_settings(resources::find("site.toml").value()));
    EXPECT_TRUE(policy::parse_bundle(resources::find("bundle.toml").value(), "bundle.toml"));
}

}  // namespace
}  // namespace zorvin
