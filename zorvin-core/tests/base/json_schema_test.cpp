/*
 * Tests the schema validator from build to verdict. A schema text is parsed and built into a
 * Validator, or refused with a SchemaError of a known kind and message; the Validator then judges
 * instances by a plain yes or no and by a list of violations. Tables cover keywords, formats and
 * the pattern engine, and further tests pin the order, location and wording of violations and the
 * limits on work. The last group checks schemas against the built-in meta-schema, where an empty
 * result means the schema is valid.
 */
#include "zorvin/base/json_schema.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/json_values.hpp"
#include "zorvin/base/resources.hpp"

namespace zorvin::json_schema {
namespace {

// For schemas that are expected to build; tests of refused schemas call Validator::build
// themselves. Formats are asserted unless the options say otherwise.
Validator build(std::string_view schema_text, BuildOptions options = {}) {
    auto validator = Validator::build(testing::parse_json(schema_text), options);
    EXPECT_TRUE(validator.has_value())
        << schema_text << ": " << (validator ? "" : validator.error().message());
    if (!validator)
        return Validator::build(json::Value(true)).value();
    return std::move(*validator);
}

std::vector<Violation> violations(std::string_view schema, std::string_view instance,
                                  std::size_t limit = 10) {
    // The limit caps how many violations come back. The default of 10 is more than any caller here
    // expects, so an exact count also shows that there are no extra ones.
    return build(schema).violations(testing::parse_json(instance), limit);
}

// ---------------------------------------------------------------- keywords

struct KeywordCase {
    const char* name;
    // Schema and instance are JSON texts: "1" is a number, while a string carries its own quotes
    // inside the raw literal.
    const char* schema;
    const char* instance;
    bool valid;
};

TEST(JsonSchemaKeywords, EachKeywordAcceptsAndRefuses) {
    // Three rules run through the table. A keyword passes over instances of other types, so a
    // minimum of 5 lets the string "1" through. Numbers compare by value, so 1 and 1.0 are equal
    // for enum and uniqueItems, and 1.0 is an integer. Lengths count code points, so "é" fails a
    // minLength of 2 although it takes two bytes. For oneOf, 3 meets both minimum 1 and minimum 2
    // and is refused, while 1 meets just the first.
    const KeywordCase cases[] = {
        {"true schema", "true", "[1]", true},
        {"false schema", "false", "null", false},
        {"empty schema", "{}", R"({"a": 1})", true},
        {"type string", R"({"type": "string"})", R"("x")", true},
        {"type string refuses number", R"({"type": "string"})", "1", false},
        {"integer takes 1.0", R"({"type": "integer"})", "1.0", true},
        {"integer refuses 1.5", R"({"type": "integer"})", "1.5", false},
        {"number takes integer", R"({"type": "number"})", "-3", true},
        {"nullable integer null", R"({"type": ["integer", "null"]})", "null", true},
        {"nullable integer 7", R"({"type": ["integer", "null"]})", "7", true},
        {"nullable integer refuses text", R"({"type": ["integer", "null"]})", R"("7")", false},
        {"boolean is not integer", R"({"type": "integer"})", "true", false},
        {"enum hit", R"({"enum": ["a", 1, null]})", "null", true},
        {"enum 1 equals 1.0", R"({"enum": [1]})", "1.0", true},
        {"enum miss", R"({"enum": ["a", 1]})", R"("b")", false},
        {"enum object member order", R"({"enum": [{"a": 1, "b": 2}]})", R"({"b": 2, "a": 1})",
         true},
        {"const", R"({"const": [1, "x"]})", R"([1, "x"])", true},
        {"const miss", R"({"const": [1, "x"]})", R"(["x", 1])", false},
        {"minimum equal", R"({"minimum": 1})", "1", true},
        {"minimum below", R"({"minimum": 1})", "0.5", false},
        {"minimum negative", R"({"minimum": -2})", "-3", false},
        {"maximum equal", R"({"maximum": 100})", "100", true},
        {"maximum above", R"({"maximum": 100})", "100.5", false},
        {"maximum huge unsigned", R"({"maximum": 100})", "18446744073709551615", false},
        {"exclusiveMinimum equal", R"({"exclusiveMinimum": 0})", "0", false},
        {"exclusiveMaximum below", R"({"exclusiveMaximum": 3})", "2.9", true},
        {"bounds ignore strings", R"({"minimum": 5})", R"("1")", true},
        {"maxLength code points", R"({"maxLength": 2})", R"("ÄÖ")", true},
        {"maxLength three", R"({"maxLength": 2})", R"("abc")", false},
        {"maxLength emoji counts once", R"({"maxLength": 1})", R"("😀")", true},
        {"minLength", R"({"minLength": 2})", R"("é")", false},
        {"minItems", R"({"minItems": 1})", "[]", false},
        {"maxItems", R"({"maxItems": 2})", "[1, 2]", true},
        {"maxItems over", R"({"maxItems": 2})", "[1, 2, 3]", false},
        {"maxProperties", R"({"maxProperties": 1})", R"({"a": 1, "b": 2})", false},
        {"minProperties", R"({"minProperties": 1})", "{}", false},
        {"pattern unanchored", R"({"pattern": "b+"})", R"("abbbc")", true},
        {"pattern miss", R"({"pattern": "^a$"})", R"("ab")", false},
        {"pattern ignores numbers", R"({"pattern": "^a$"})", "12", true},
        {"uniqueItems", R"({"uniqueItems": true})", "[1, 2, 3]", true},
        {"uniqueItems 1 and 1.0", R"({"uniqueItems": true})", "[1, 1.0]", false},
        {"uniqueItems objects", R"({"uniqueItems": true})",
         R"([{"a": 1, "b": 2}, {"b": 2, "a": 1}])", false},
        {"uniqueItems false", R"({"uniqueItems": false})", "[1, 1]", true},
        {"required present", R"({"required": ["a"]})", R"({"a": null})", true},
        {"required missing", R"({"required": ["a"]})", R"({"b": 1})", false},
        {"required ignores arrays", R"({"required": ["a"]})", "[]", true},
        {"properties", R"({"properties": {"a": {"type": "string"}}})", R"({"a": 1})", false},
        {"properties other member", R"({"properties": {"a": {"type": "string"}}})", R"({"b": 1})",
         true},
        {"additionalProperties false",
         R"({"properties": {"a": {}}, "additionalProperties": false})", R"({"a": 1, "b": 2})",
         false},
        {"additionalProperties declared only",
         R"({"properties": {"a": {}}, "additionalProperties": false})", R"({"a": 1})", true},
        {"additionalProperties schema",
         R"({"properties": {"a": {}}, "additionalProperties": {"type": "integer"}})",
         R"({"a": "x", "b": 2})", true},
        {"additionalProperties with patternProperties",
         R"({"patternProperties": {"^x-": {}}, "additionalProperties": false})", R"({"x-a": 1})",
         true},
        {"patternProperties", R"({"patternProperties": {"^n": {"type": "number"}}})",
         R"({"n1": "x"})", false},
        {"propertyNames", R"({"propertyNames": {"maxLength": 2}})", R"({"abc": 1})", false},
        {"propertyNames ok", R"({"propertyNames": {"pattern": "^[a-z]+$"}})", R"({"abc": 1})",
         true},
        {"items", R"({"items": {"type": "integer"}})", "[1, 2, 3.5]", false},
        {"items ignores objects", R"({"items": false})", R"({"a": 1})", true},
        {"allOf", R"({"allOf": [{"minimum": 1}, {"maximum": 3}]})", "4", false},
        {"anyOf", R"({"anyOf": [{"type": "string"}, {"minimum": 3}]})", "4", true},
        {"anyOf none", R"({"anyOf": [{"type": "string"}, {"minimum": 3}]})", "2", false},
        {"oneOf both", R"({"oneOf": [{"minimum": 1}, {"minimum": 2}]})", "3", false},
        {"oneOf one", R"({"oneOf": [{"minimum": 1}, {"minimum": 2}]})", "1", true},
        {"not", R"({"not": {"type": "null"}})", "null", false},
        {"annotations ignored",
         R"({"title": "t", "description": "d", "default": 1, "examples": [1], "deprecated": true,
             "readOnly": false, "writeOnly": false, "$comment": "c"})",
         "1", true},
        {"$defs and $ref", R"({"$defs": {"n": {"type": "null"}}, "$ref": "#/$defs/n"})", "null",
         true},
        {"$ref with siblings applies both",
         R"({"$defs": {"n": {"type": "integer"}}, "$ref": "#/$defs/n", "minimum": 5})", "3", false},
        {"$ref to an anchor", R"({"$defs": {"n": {"$anchor": "num", "type": "number"}},
             "items": {"$ref": "#num"}})",
         R"([1, "x"])", false},
        {"$ref with escaped pointer", R"({"$defs": {"a/b~c": {"type": "null"}},
             "$ref": "#/$defs/a~1b~0c"})",
         "1", false},
        {"$ref with percent escapes", R"({"$defs": {"a b": {"type": "null"}},
             "$ref": "#/$defs/a%20b"})",
         "null", true},
        {"recursive $ref", R"({"type": "array", "items": {"$ref": "#"}})", "[[[]], [[1]]]", false},
        {"relative $id with dot segments", R"({"$id": "https://example.test/a/b/c.json",
             "$defs": {"d": {"$id": "../d.json", "type": "null"}},
             "$ref": "https://example.test/a/d.json"})",
         "1", false},
        {"$ref into an embedded resource by pointer", R"({"$id": "https://example.test/x/",
             "$defs": {"inner": {"$id": "inner.json", "$defs": {"n": {"type": "integer"}}}},
             "$ref": "inner.json#/$defs/n"})",
         "1.5", false},
        {"$ref to the meta-schema", R"({"$ref": "https://json-schema.org/draft/2020-12/schema"})",
         R"({"type": "string"})", true},
        {"$ref to a meta-schema part",
         R"({"$ref": "https://json-schema.org/draft/2020-12/meta/validation#/$defs/simpleTypes"})",
         R"("text")", false},
        {"$ref to embedded $id", R"({"$id": "https://example.test/root",
             "$defs": {"x": {"$id": "item", "type": "string"}},
             "items": {"$ref": "item"}})",
         R"(["a", 2])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Validator validator = build(c.schema);
        const json::Value instance = testing::parse_json(c.instance);
        EXPECT_EQ(validator.is_valid(instance), c.valid);
        // The list must agree with the plain verdict on each row, so the two ways of asking cannot
        // drift apart.
        EXPECT_EQ(validator.violations(instance, 5).empty(), c.valid);
    }
}

TEST(JsonSchemaKeywords, DynamicRefTakesTheOutermostDynamicAnchor) {
    // "tree" alone lets any integer through; "strict-tree" extends it, and
    // through the dynamic anchor its bound reaches every child as well.
    const char* tree = R"({"$id": "https://example.test/tree", "$dynamicAnchor": "node",
        "properties": {"value": {"type": "integer"},
                       "children": {"items": {"$dynamicRef": "#node"}}}})";
    const std::string strict = std::string(R"({"$id": "https://example.test/strict",
        "$dynamicAnchor": "node", "$ref": "tree", "properties": {"value": {"maximum": 10}},
        "$defs": {"tree": )") + tree +
                               "}}";
    // The values 1, 2 and 11 lie on three levels, and only the innermost exceeds the strict bound
    // of 10.
    const json::Value deep = testing::parse_json(R"({"value": 1, "children": [{"value": 2,
        "children": [{"value": 11}]}]})");
    // On its own the tree schema asks only for integers, so 11 passes.
    EXPECT_TRUE(build(tree).is_valid(deep));
    const auto found = build(strict).violations(deep, 3);
    // If "#node" led to the nearest anchor, the inner tree, the bound would apply to the root
    // value alone and nothing would be found.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].instance_location, "/children/0/children/0/value");
    // Without a matching dynamic anchor at the target it is a plain $ref.
    EXPECT_FALSE(build(R"({"$defs": {"n": {"type": "null"}}, "$dynamicRef": "#/$defs/n"})")
                     .is_valid(json::Value(1)));
}

TEST(JsonSchemaKeywords, OneValidatorServesManyThreads) {
    const Validator validator = build(R"({"items": {"type": "string", "format": "date-time",
                                          "pattern": "Z$"}})");
    const json::Value good =
        testing::parse_json(R"(["2024-03-01T09:30:00Z", "2024-03-02T09:30:00Z"])");
    // The second entry is a proper date-time but does not end in Z, so it fails the pattern and
    // nothing else. That makes exactly one violation.
    const json::Value bad =
        testing::parse_json(R"(["2024-03-01T09:30:00Z", "2024-03-02T09:30:00+01:00"])");
    std::vector<std::thread> threads;
    // Four threads may add to the counter at once, so it has to be atomic.
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 4; ++t) {
        // The lambda holds references to locals of this test, so the threads must be joined before
        // it returns.
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Each thread runs an accepting and a refusing search 200 times on the same
                // validator. A search that kept its working state in the validator could mix up
                // the results.
                if (!validator.is_valid(good) || validator.violations(bad, 3).size() != 1)
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Read after the joins, when no thread can still add to it.
    EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------- formats

TEST(JsonSchemaFormats, DateTimeIsAssertedAsStrictRfc3339) {
    // Rows differ from a valid text in one detail where possible. 2024 is a leap year and 2023 is
    // not, so 29 February passes in one and fails in the other. An offset needs its colon, a
    // decimal point needs a digit after it, and a space before or after the text is refused
    // because the whole string has to fit.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"2024-03-01T09:30:00Z", true},
        {"2024-03-01T09:30:00.250Z", true},
        {"2024-03-01t09:30:00z", true},
        {"2024-03-01T09:30:00+05:30", true},
        {"2024-03-01T09:30:00.123456789123-08:00", true},
        {"2024-02-29T00:00:00Z", true},
        {"2023-02-29T00:00:00Z", false},
        {"2024-13-01T00:00:00Z", false},
        {"2024-03-01T24:00:00Z", false},
        {"2024-03-01T23:60:00Z", false},
        {"1998-12-31T23:59:60Z", false},  // an instant holds no leap second
        {"2024-03-01 09:30:00Z", false},
        {"2024-03-01T09:30:00", false},
        {"2024-03-01T09:30:00+0530", false},
        {"2024-03-01T09:30:00UTC", false},
        {"2024-03-01T09:30:00Z ", false},
        {" 2024-03-01T09:30:00Z", false},
        {"2024-03-01T09:30:00.Z", false},
        {"2024-03-01T09:30Z", false},
        {"2024-03-01", false},
        {"", false},
    };
    // Format assertion is on by default, so no options are passed.
    const Validator validator = build(R"({"format": "date-time"})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(validator.is_valid(json::Value(c.text)), c.valid);
    }
    EXPECT_TRUE(validator.is_valid(json::Value(5)));  // formats judge strings only
}

TEST(JsonSchemaFormats, OffWhenNotAsserted) {
    const Validator validator =
        build(R"({"format": "date-time"})", BuildOptions{.assert_formats = false});
    EXPECT_TRUE(validator.is_valid(json::Value("yesterday")));
    // The format "email" is one the validator cannot check, and building fails on it when formats
    // are asserted. With assertion off it is a mere annotation, and the build must succeed.
    EXPECT_TRUE(
        Validator::build(testing::parse_json(R"({"format": "email"})"), {.assert_formats = false}));
}

TEST(JsonSchemaFormats, UriAndRegex) {
    // A "uri" needs a scheme, so "relative/path" is refused, whereas a "uri-reference" may be
    // relative or even empty. "a:b:c" is fine as scheme "a" followed by "b:c". "%zz" is not a
    // percent escape, and a second "#" cannot stand inside a fragment.
    const struct {
        const char* format;
        const char* text;
        bool valid;
    } cases[] = {
        {"uri", "https://json-schema.org/draft/2020-12/schema", true},
        {"uri", "urn:isbn:0451450523", true},
        {"uri", "http://[2001:db8::7]:80/c?q=1#f", true},
        {"uri", "relative/path", false},
        {"uri", "http://exa mple.com", false},
        {"uri", "http://example.com/%zz", false},
        {"uri-reference", "meta/core#/$defs/x", true},
        {"uri-reference", "#meta", true},
        {"uri-reference", "", true},
        {"uri-reference", "a:b:c", true},
        {"uri-reference", "\\\\windows\\path", false},
        {"uri-reference", "#a#b", false},
        {"regex", "^[a-z]+(\\d{2,3})?$", true},
        {"regex", "(unclosed", false},
        {"regex", "[z-a]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.text);
        // The format name goes into the schema text as it is, which works because none of the
        // names needs escaping. The tested text becomes a JSON value directly, so its backslashes
        // are not read a second time.
        const std::string schema = std::string(R"({"format": ")") + c.format + "\"}";
        EXPECT_EQ(build(schema).is_valid(json::Value(c.text)), c.valid);
    }
}

// ---------------------------------------------------------------- build errors

TEST(JsonSchemaBuild, RefusesWhatItCannotCheck) {
    // The errors come from the build, before any instance is seen, and cover schemas that nothing
    // refers to, such as the one in an unused "$defs". The location differs by kind: an unknown
    // keyword or unresolved reference names the schema that holds it, as in /properties/a, while
    // an invalid keyword or unknown format names the keyword itself, as in /type.
    const struct {
        const char* name;
        const char* schema;
        SchemaError::Kind kind;
        // Null where only the kind is compared.
        const char* message;
    } cases[] = {
        {"unknown keyword", R"({"type": "object", "properties": {"a": {"maxLenght": 3}}})",
         SchemaError::Kind::UnknownKeyword, "unknown keyword `maxLenght` at /properties/a"},
        {"unknown keyword at root", R"({"unevaluatedProperties": false})",
         SchemaError::Kind::UnknownKeyword,
         "unknown keyword `unevaluatedProperties` at the schema root"},
        {"unknown keyword in unused $defs", R"({"$defs": {"x": {"if": true}}})",
         SchemaError::Kind::UnknownKeyword, "unknown keyword `if` at /$defs/x"},
        {"draft 7 array items", R"({"items": [{}, {}]})", SchemaError::Kind::InvalidKeyword,
         "invalid `items` at /items: expected a schema (a list of schemas is `prefixItems`)"},
        {"bad type name", R"({"type": "text"})", SchemaError::Kind::InvalidKeyword,
         "invalid `type` at /type: expected a type name or a list of them"},
        {"negative maxLength", R"({"maxLength": -1})", SchemaError::Kind::InvalidKeyword,
         "invalid `maxLength` at /maxLength: expected a non-negative integer"},
        {"required not a list", R"({"required": "x"})", SchemaError::Kind::InvalidKeyword,
         "invalid `required` at /required: expected an array of strings"},
        {"broken pattern", R"({"pattern": "("})", SchemaError::Kind::InvalidKeyword, nullptr},
        {"unknown format", R"({"format": "email"})", SchemaError::Kind::UnknownFormat,
         "format `email` cannot be checked at /format"},
        {"unresolved pointer", R"({"$ref": "#/$defs/missing"})",
         SchemaError::Kind::UnresolvedReference,
         "unresolved reference `#/$defs/missing` at the schema root"},
        {"remote reference", R"({"items": {"$ref": "http://example.test/other.json"}})",
         SchemaError::Kind::UnresolvedReference,
         "unresolved reference `http://example.test/other.json` at /items"},
        {"duplicate $id",
         R"({"$defs": {"a": {"$id": "http://x.test/a"}, "b": {"$id": "http://x.test/a"}}})",
         SchemaError::Kind::DuplicateIdentifier, nullptr},
        {"not a schema", "3", SchemaError::Kind::InvalidKeyword, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls the validator directly, since the helper above would record the expected refusal
        // as a failure.
        const auto validator = Validator::build(testing::parse_json(c.schema));
        // Stops here if the build succeeded, as there would be no error to read below.
        ASSERT_FALSE(validator.has_value());
        EXPECT_EQ(validator.error().kind(), c.kind) << validator.error().message();
        if (c.message != nullptr) {
            EXPECT_EQ(validator.error().message(), c.message);
        }
    }
}

TEST(JsonSchemaBuild, SaysWhyAPatternIsRefused) {
    // A valid pattern apart from its 65 nested groups, so the refusal can only be about depth.
    const std::string nested = std::string(65, '(') + "a" + std::string(65, ')');
    // Two rows probe size from different sides. In "(?:a{1000}){30}" both counts are accepted by
    // themselves, but together they stand for 30,000 copies of "a", so the pattern as a whole is
    // too complex. The last row is a single byte over the 4096 that its message names.
    const struct {
        std::string pattern;
        const char* why;
    } cases[] = {
        {")", "not a usable pattern: unmatched )"},
        {nested, "not a usable pattern: groups nested too deeply"},
        {"*a", "not a usable pattern: nothing to repeat"},
        {"a{3,2}", "not a usable pattern: numbers out of order in {} quantifier"},
        {"a{1001}", "not a usable pattern: repetition count too large"},
        {"(?=a)", "not a usable pattern: look-around assertions are not supported"},
        {"(?<>a)", "not a usable pattern: invalid group name"},
        {"(?x)", "not a usable pattern: invalid group"},
        {"(a", "not a usable pattern: unterminated group"},
        {"[a", "not a usable pattern: unterminated character class"},
        {R"([\d-z])", "not a usable pattern: a class escape cannot bound a range"},
        {"[z-a]", "not a usable pattern: range out of order in character class"},
        {R"(\q)", "not a usable pattern: invalid escape"},
        {R"(a\)", R"(not a usable pattern: \ at end of pattern)"},
        {R"((a)\1)", "not a usable pattern: back-references are not supported"},
        {R"(\p{L})", "not a usable pattern: Unicode property escapes are not supported"},
        {"(?:a{1000}){30}", "not a usable pattern: pattern too complex"},
        {std::string(4097, 'a'), "pattern longer than 4096 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 40));
        // Patterns also occur as member names under patternProperties, and both places must refuse
        // them with the same reason.
        for (const char* keyword : {"pattern", "patternProperties"}) {
            const bool as_key = std::string_view(keyword) == "patternProperties";
            // The same pattern becomes either the name of a member with the schema `true` or the
            // keyword's value. Building the value directly avoids a layer of JSON escapes.
            const json::Value value =
                as_key ? json::Value(json::Object{{c.pattern, json::Value(true)}})
                       : json::Value(c.pattern);
            const auto validator = Validator::build(json::Value(json::Object{{keyword, value}}));
            ASSERT_FALSE(validator.has_value());
            EXPECT_EQ(validator.error().kind(), SchemaError::Kind::InvalidKeyword);
            // The location ends at the keyword in both forms; under patternProperties the broken
            // pattern is not added to the path.
            EXPECT_EQ(validator.error().message(),
                      "invalid `" + std::string(keyword) + "` at /" + keyword + ": " + c.why);
        }
    }
}

// ---------------------------------------------------------------- violations

TEST(JsonSchemaViolations, ComeInDocumentOrderOfTheInstance) {
    // The keywords run required-last, but the root's missing member comes
    // before anything below the root, and members in the instance's order.
    const char* schema = R"({
        "type": "object",
        "properties": {
            "z": {"type": "string"},
            "a": {"type": "object", "properties": {"n": {"maximum": 1}}},
            "list": {"items": {"type": "integer"}}
        },
        "additionalProperties": false,
        "required": ["missing"]
    })";
    // The members stand in another order than in the schema, which lists z, a and list. The
    // expected order of locations below therefore shows that the instance's order decides.
    const char* instance = R"({"list": [1, "x", 2.5], "a": {"n": 2}, "extra": 1, "z": 3})";
    const auto found = violations(schema, instance);
    const std::vector<std::string> locations = [&] {
        std::vector<std::string> out;
        for (const auto& v : found)
            out.push_back(v.instance_location);
        return out;
    }();
    // The empty location is the root, where "missing" is absent. In the list, 1 is fine while "x"
    // and 2.5 are not integers, and 2 exceeds the maximum of 1 at /a/n.
    EXPECT_EQ(locations,
              (std::vector<std::string>{"", "/list/1", "/list/2", "/a/n", "/extra", "/z"}));
    EXPECT_EQ(found[0].message, R"(missing required member "missing")");
    EXPECT_EQ(found[1].message, "expected integer, found string");
    EXPECT_EQ(found[4].message, R"(member "extra" is not allowed)");

    // Asking for fewer gives the first ones of the same order.
    const auto first_three = violations(schema, instance, 3);
    ASSERT_EQ(first_three.size(), 3u);
    EXPECT_EQ(first_three[2].instance_location, "/list/2");
    // With a limit of 0 the list is empty even for an invalid instance, so emptiness means valid
    // only when the limit is at least 1.
    EXPECT_TRUE(violations(schema, instance, 0).empty());
}

TEST(JsonSchemaViolations, PointersEscapeTildeAndSlash) {
    // The inner `items` of false refuses each element, so the first two violations lie one step
    // below a member whose name needs escaping. The empty name holds a number instead of an array
    // and fails at the member itself.
    const auto found = violations(R"({"additionalProperties": {"type": "array", "items": false}})",
                                  R"({"a/b": [0], "m~n": [1], "": 5})");
    ASSERT_EQ(found.size(), 3u);
    // The slash in the name becomes ~1 and the tilde in the next becomes ~0; unescaped, "a/b"
    // would read as two steps.
    EXPECT_EQ(found[0].instance_location, "/a~1b/0");
    EXPECT_EQ(found[1].instance_location, "/m~0n/0");
    // An empty member name gives "/", which differs from the empty location of the root.
    EXPECT_EQ(found[2].instance_location, "/");
    EXPECT_EQ(found[2].message, "expected array, found integer");
}

TEST(JsonSchemaViolations, MessagesNameTheLimit) {
    // "ÄÖÜß" is reported as 4 characters though it takes 8 bytes. In [1, 2, 1, 2] two pairs are
    // equal, yet only the first, items 0 and 2, is named. A failed anyOf gives one summary, not a
    // violation for each branch.
    const struct {
        const char* schema;
        const char* instance;
        const char* message;
    } cases[] = {
        {R"({"maxLength": 3})", R"("ÄÖÜß")", "4 characters where at most 3 are allowed"},
        {R"({"minItems": 2})", "[1]", "1 items where at least 2 are allowed"},
        {R"({"minimum": 1})", "0", "0 is less than the minimum of 1"},
        {R"({"maximum": 100})", "100.5", "100.5 is greater than the maximum of 100"},
        {R"({"enum": ["a", "b"]})", R"("c")", R"("c" is not one of "a", "b")"},
        {R"({"format": "date-time"})", R"("2024-02-30T00:00:00Z")",
         R"("2024-02-30T00:00:00Z" is not a valid date-time)"},
        {R"({"uniqueItems": true})", "[1, 2, 1, 2]", "items 0 and 2 are equal"},
        {R"({"anyOf": [{"type": "null"}, {"type": "string"}]})", "1",
         "1 matches none of the schemas of anyOf"},
        {"false", "{}", "no value is allowed here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schema);
        const auto found = violations(c.schema, c.instance);
        // A single violation per row, so that one fault is not reported several times over.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].instance_location, "");
        EXPECT_EQ(found[0].message, c.message);
    }
}

TEST(JsonSchemaViolations, EndlessReferenceIsAViolationNotAHang) {
    // "a" and "b" refer to each other without going down into the instance, so following them
    // would never end. A recursive schema that goes through `items` is different, because each
    // round moves to a smaller value.
    const Validator loop =
        build(R"({"$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"$ref": "#/$defs/a"}},
                                     "$ref": "#/$defs/a"})");
    const auto found = loop.violations(testing::parse_json("1"), 3);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].message, "the schema refers to itself without end");
    // The plain verdict must refuse as well; it has no message to tell why.
    EXPECT_FALSE(loop.is_valid(testing::parse_json("1")));
}

TEST(JsonSchemaViolations, SearchesBeyondTheStepBudgetAreRefused) {
    // About 200 instructions: 120,000 characters exceed the budget.
    const Validator validator = build(R"({"pattern": "[ab]{0,100}c"})");
    // No "c" occurs, so this is an ordinary mismatch found within the budget.
    EXPECT_FALSE(validator.is_valid(json::Value(std::string(300, 'a'))));
    // The pattern is not anchored, so the "c" at the end may be preceded by any number of
    // characters.
    EXPECT_TRUE(validator.is_valid(json::Value(std::string(300, 'a') + "c")));
    // The string does match in principle, as the shorter one above shows, so the refusal comes
    // from the budget alone. At about 200 instructions, 120,000 characters mean some 24 million
    // steps, against roughly 60,000 for the 301 characters above.
    const auto found = validator.violations(json::Value(std::string(120'000, 'a') + "c"), 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].message, R"(string too long to test against the pattern "[ab]{0,100}c")");
}

TEST(JsonSchemaPatterns, EcmaSyntaxOverCodePoints) {
    const struct {
        // Written with C++ escapes, so "\\W" reaches the engine as \W.
        const char* pattern;
        std::string subject;
        bool matches;
    } cases[] = {
        {"^.$", "😀", true},
        {"^..$", "é", false},
        {"^\\u00e9\\x41$", "éA", true},
        {"^\\u{1F600}$", "😀", true},
        {"^\\ud83d\\ude00$", "😀", true},
        {"^[a-cx-z]+$", "abzx", true},
        {"^[a-cx-z]+$", "abd", false},
        {"^[^0-9]*$", "abc", true},
        {"^[^0-9]*$", "ab1", false},
        {"^[\\d\\s-]+$", "12 - 3", true},
        {"^[\\D]+$", "ab", true},
        {"^[\\D]+$", "a1", false},
        {"^\\w+$", "a_1", true},
        {"^\\W$", "-", true},
        {"\\bfoo\\b", "a foo b", true},
        {"\\bfoo\\b", "afoob", false},
        {"\\Boo", "foo", true},
        {"^(ab|cd){2,3}$", "abcd", true},
        {"^(ab|cd){2,3}$", "ab", false},
        {"^(ab|cd){2,3}$", "abcdabcd", false},
        {"^a{2,}$", "aaaa", true},
        {"^a{2}$", "aaa", false},
        {"^(?:x|y)+?$", "xyx", true},
        {"^(?<name>z)$", "z", true},
        {"a.c", "a\nc", false},
        {"^\\/\\.\\*$", "/.*", true},
        {"x{", "x{", true},  // not a quantifier: a literal brace
        {"^[A-Za-z_][-A-Za-z0-9._]*$", "meta", true},
        {"^[^#]*#?$", "https://x.test/a#", true},
        {"^[^#]*#?$", "https://x.test/a#b", false},
        // Patterns that make backtracking engines explode run in linear time.
        {"(a*)*b", std::string(5000, 'a'), false},
        {"^(a|aa)+$", std::string(5000, 'a'), true},
        {"^(a|b)*$", std::string(10000, 'a') + "c", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject.substr(0, 20));
        // The pattern is put into the schema as a value, so no JSON escapes come on top of the C++
        // ones.
        const auto validator = Validator::build(json::Value(json::Object{{"pattern", c.pattern}}));
        ASSERT_TRUE(validator.has_value()) << validator.error().message();
        EXPECT_EQ(validator->is_valid(json::Value(c.subject)), c.matches);
    }
}

TEST(JsonSchemaPatterns, RefusesWhatItCannotMatch) {
    for (const char* pattern :
         {"(",     "a)",     "a**",    "*a",  "[z-a]", "[a",     "\\1", "(a)\\1", "\\k<x>", "(?=a)",
          "(?!a)", "(?<=a)", "(?<!a)", "\\Z", "\\a",   "\\p{L}", "^*",  "a{3,2}", "\\u12",  "\\"}) {
        SCOPED_TRACE(pattern);
        const auto validator = Validator::build(json::Value(json::Object{{"pattern", pattern}}));
        ASSERT_FALSE(validator.has_value());
        EXPECT_EQ(validator.error().kind(), SchemaError::Kind::InvalidKeyword);
        // The format "regex" must refuse the same texts as the keyword. It does so when an
        // instance is judged, whereas `pattern` fails the build.
        EXPECT_FALSE(build(R"({"format": "regex"})").is_valid(json::Value(pattern)));
    }
}

// ---------------------------------------------------------------- meta-schema

TEST(JsonSchemaMetaSchema, TheMetaSchemaDocumentsAreValidSchemas) {
    for (const char* name :
         {"json-schema-2020-12.json", "json-schema-2020-12-meta-core.json",
          "json-schema-2020-12-meta-applicator.json", "json-schema-2020-12-meta-unevaluated.json",
          "json-schema-2020-12-meta-validation.json", "json-schema-2020-12-meta-meta-data.json",
          "json-schema-2020-12-meta-format-annotation.json",
          "json-schema-2020-12-meta-content.json"}) {
        SCOPED_TRACE(name);
        const auto text = resources::find(name);
        // A missing document would otherwise be dereferenced on the next line.
        ASSERT_TRUE(text.has_value());
        const json::Value document = testing::parse_json(*text);
        const auto violation = check_against_meta_schema(document);
        // The streamed details are evaluated only when the expectation fails, and then a violation
        // exists to read them from.
        EXPECT_FALSE(violation.has_value())
            << violation->instance_location << ": " << violation->message;
    }
}

TEST(JsonSchemaMetaSchema, TheMainDocumentCompilesAndValidatesItself) {
    const json::Value meta = testing::parse_json(*resources::find("json-schema-2020-12.json"));
    // Here the meta-schema is itself the root schema, given to build like any other, instead of
    // being reached through check_against_meta_schema. Building succeeds only if its own
    // references resolve.
    const auto validator = Validator::build(meta);
    ASSERT_TRUE(validator.has_value()) << validator.error().message();
    EXPECT_TRUE(validator->is_valid(meta));
}

TEST(JsonSchemaMetaSchema, DeeplyNestedSchemaIsCheckedToTheBottom) {
    // Near the JSON reader's nesting limit: two levels per schema level.
    std::string deep = "{}";
    // Each round wraps the schema in one more `items`, giving 60 schemas around the innermost
    // "{}".
    for (int i = 0; i < 60; ++i)
        deep = R"({"items": )" + deep + "}";
    EXPECT_FALSE(check_against_meta_schema(testing::parse_json(deep)).has_value());
    // The same depth, but with a fault in the innermost schema. A check that stopped on the way
    // down would find nothing, and the test above alone could not reveal that.
    std::string broken = R"({"type": 5})";
    for (int i = 0; i < 60; ++i)
        broken = R"({"items": )" + broken + "}";
    const auto violation = check_against_meta_schema(testing::parse_json(broken));
    ASSERT_TRUE(violation.has_value());
    // The expected pointer is "/items" sixty times, followed by "/type".
    std::string location;
    for (int i = 0; i < 60; ++i)
        location += "/items";
    EXPECT_EQ(violation->instance_location, location + "/type");
}

TEST(JsonSchemaMetaSchema, RefusesInvalidSchemas) {
    // The location is that of the reported violation. A list under `items` fails as a whole at
    // /items, since a schema must be an object or a boolean, and its bad second entry is not
    // named. The unclosed pattern and the "$id" with a fragment are well-typed strings, so those
    // rows need more than a check of types.
    const struct {
        const char* schema;
        const char* location;
    } cases[] = {
        {R"({"type": 5})", "/type"},
        {R"({"required": "x"})", "/required"},
        {R"({"required": ["a", "a"]})", "/required"},
        {R"({"properties": {"a": {"type": "text"}}})", "/properties/a/type"},
        {R"({"properties": {"a": {"minItems": -1}}})", "/properties/a/minItems"},
        {R"({"items": [{"type": "string"}, 5]})", "/items"},
        {R"({"allOf": []})", "/allOf"},
        {R"({"$defs": {"x": {"maxLength": "3"}}})", "/$defs/x/maxLength"},
        {R"({"additionalProperties": {"properties": {"b": {"enum": 3}}}})",
         "/additionalProperties/properties/b/enum"},
        {R"({"pattern": "(unclosed"})", "/pattern"},
        {R"({"$id": "http://x.test/a#frag"})", "/$id"},
        {R"({"$anchor": "1bad"})", "/$anchor"},
        {R"({"type": ["string", "string"]})", "/type"},
        {"3", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schema);
        const auto violation = check_against_meta_schema(testing::parse_json(c.schema));
        // The location is read through the optional below, so the test stops if the schema was
        // accepted.
        ASSERT_TRUE(violation.has_value());
        EXPECT_EQ(violation->instance_location, c.location) << violation->message;
    }
    EXPECT_FALSE(check_against_meta_schema(
        testing::parse_json(R"({"type": ["integer", "null"], "maximum": 3})")));
    // A bare boolean is a complete schema, unlike the 3 in the last row above.
    EXPECT_FALSE(check_against_meta_schema(json::Value(true)));
}

}  // namespace
}  // namespace zorvin::json_schema
