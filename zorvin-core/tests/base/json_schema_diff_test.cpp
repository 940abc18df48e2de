// Differential check: a few hundred generated and mutated instances are
// judged by this validator and by Debian's python3-jsonschema
// (Draft202012Validator, formats checked, run as a child process through
// tests/base/json_schema_judge/judge.py); every verdict must agree. The instances
// come from a seeded generator, so every run judges the same ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/json_values.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/base/json_schema.hpp"
#include "zorvin/base/process.hpp"
#include "zorvin/base/resources.hpp"

namespace zorvin::json_schema {
namespace {

// The build must define ZORVIN_TEST_DATA as a string literal holding the data directory.
const std::filesystem::path kData = ZORVIN_TEST_DATA;
// The judge sits beside the data directory, not in it. A trailing slash on the data path would
// break this, because parent_path would then drop just the slash.
const std::filesystem::path kJudge =
    kData.parent_path() / "base" / "json_schema_judge" / "judge.py";
// Debian's interpreter, where python3-jsonschema and python3-rfc3339 live.
constexpr const char* kPython = "/usr/bin/python3";

// splitmix64: small, seeded, the same sequence everywhere.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    // Each call advances the state, so adding, removing or reordering a draw anywhere changes the
    // instances generated after it.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Gives a number from 0 to n - 1. n must not be zero, as the remainder would be undefined;
    // callers check for empty containers first.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

  private:
    std::uint64_t state_;
};

// Values a mutation may put anywhere: every type, bounds just crossed,
// date-times the strict grammar takes and refuses, enumeration look-alikes.
std::vector<json::Value> replacement_pool() {
    return {
        json::Value(nullptr),
        json::Value(true),
        json::Value(0),
        json::Value(-1),
        json::Value(1),
        json::Value(101),
        json::Value(1.5),
        json::Value(2.0),
        json::Value(1e20),
        json::Value(std::uint64_t{18446744073709551615ULL}),
        json::Value(""),
        json::Value("x"),
        json::Value("full"),
        json::Value("quick"),
        json::Value("exact_duplicate"),
        json::Value("confirmed"),
        json::Value("2025-03-01T14:05:09Z"),
        json::Value("2025-03-01T14:05:09.5+01:00"),
        json::Value("2025-03-01t14:05:09z"),
        json::Value("2024-02-29T23:59:59-08:00"),
        json::Value("2025-02-29T00:00:00Z"),
        json::Value("2025-03-01 14:05:09Z"),
        json::Value("2025-03-01T14:05:09"),
        json::Value("2025-03-01T14:05:60Z"),
        json::Value("2025-03-01T14:05:09+0100"),
        json::Value("2025-13-01T00:00:00Z"),
        json::Value(std::string(119, 'a')),
        json::Value(std::string(121, 'a')),
        json::Value([] {
            // Built in a loop because the repeating constructor of std::string takes a single char
            // and "é" is two bytes. The value tells a validator that counts characters from one
            // that counts bytes.
            std::string s;
            for (int i = 0; i < 100; ++i)
                s += "é";  // 100 characters, 200 bytes
            return s;
        }()),
        json::Value(json::Array{}),
        json::Value(json::Object{}),
        json::Value(json::Array{json::Value(1), json::Value(1.0)}),
        json::Value(json::Object{{"k", json::Value(1)}}),
    };
}

// Lists pointers to the value itself and then to everything below it, depth first: {"a": [1, 2]}
// gives four, for the object, the list, 1 and 2. The result is never empty. Erasing or adding
// elements can leave the pointers dangling, so they serve for one change.
void collect(json::Value& value, std::vector<json::Value*>& out) {
    out.push_back(&value);
    if (json::Array* list = value.if_array())
        for (auto& element : *list)
            collect(element, out);
    if (json::Object* object = value.if_object())
        for (auto& member : *object)
            collect(member.value, out);
}

// One random change somewhere in the tree.
void mutate(json::Value& root, Rng& rng, const std::vector<json::Value>& pool) {
    std::vector<json::Value*> nodes;
    collect(root, nodes);
    // The first node is the root, so the whole instance may be the target.
    json::Value& target = *nodes[rng.below(nodes.size())];
    // An object has its members changed two times in three; otherwise it falls through to the last
    // line and is replaced as a whole. Nothing is drawn here for other types, because the pointer
    // test comes first.
    if (json::Object* object = target.if_object(); object && rng.below(3) != 0) {
        // An empty object has nothing to erase, so it always gains a member. The name is drawn
        // before the value: braces evaluate their parts from left to right, which keeps the
        // sequence the same under every compiler.
        if (!object->empty() && rng.below(2) == 0)
            object->erase(object->begin() + static_cast<std::ptrdiff_t>(rng.below(object->size())));
        else
            object->push_back(json::Member{"unexpected_" + std::to_string(rng.below(3)),
                                           pool[rng.below(pool.size())]});
        return;
    }
    // An empty list skips this block and is replaced, which also keeps below() from being called
    // with zero.
    if (json::Array* list = target.if_array(); list && !list->empty() && rng.below(3) != 0) {
        switch (rng.below(3)) {
            case 0:
                list->erase(list->begin() + static_cast<std::ptrdiff_t>(rng.below(list->size())));
                break;
            case 1:
                // A second copy of the first element breaks uniqueItems while leaving the element
                // types as they were.
                list->push_back(list->front());
                break;
            default:
                // Repeats the last element up to 11, so a list of 2 gains 9 copies. This crosses
                // small maxItems bounds such as the 4 in the shapes schema; a list already that
                // long stays as it is.
                while (list->size() < 11)
                    list->push_back(list->back());
        }
        return;
    }
    // Scalars and empty lists end here, and so do about a third of the other objects and lists.
    // The drawn value may have another type or equal the old one, so a mutated instance can still
    // be valid.
    target = pool[rng.below(pool.size())];
}

// One schema with its settings for both judges. Its place in the list is its identity: cases,
// counts and validators refer to it by index.
struct SchemaUnderTest {
    const char* name;
    json::Value schema;
    // Whether `format` is asserted. The same flag goes to both sides, as verdicts could differ
    // otherwise.
    bool formats;
    std::vector<json::Value> seeds;  // valid starting points for mutation; none: generated
};

// Our own pattern engine against Python's re, on ASCII text, where the two
// agree on \d, \w, \s and \b (no line breaks either: Python's $ also
// matches before a final one).
const char* kPatterns = R"({
    "type": "object",
    "properties": {
        "p0": {"pattern": "^(foo|bar)+baz?$"},
        "p1": {"pattern": "^\\d+(\\.\\d+)?$"},
        "p2": {"pattern": "^[a-c]{2,3}\\d{2}[^x-z]?$"},
        "p3": {"pattern": "\\bword\\b"},
        "p4": {"pattern": "^(a|ab)(c|bcd)?$"},
        "p5": {"pattern": "^-?[0-9a-f]{1,4}(-[0-9a-f]{1,4})*-?$"},
        "p6": {"pattern": "^\\S+( \\S+)*$"},
        "p7": {"pattern": "^(?:x*y*)*z\\w?$"}
    }
})";

// An object of one of p0..p7 (now and then two), each a string of one to
// four pieces chosen to meet its pattern about as often as not.
json::Value pattern_instance(Rng& rng) {
    // Row n feeds pattern pn, so rows and patterns must be kept in step. From row 0, "foo" and
    // "baz" join to "foobaz", which meets p0, while "z" alone does not.
    static const std::vector<std::vector<const char*>> kPieces = {
        {"foo", "bar", "baz", "ba", "z"}, {"1", "23", ".", "4", "x"},
        {"a", "bc", "1", "2", "x", "d"},  {"word", " ", "w", "ord", "_", "-"},
        {"a", "b", "c", "bcd", "d"},      {"0", "f", "-", "a1", "g", "ffff"},
        {"a", " ", "b", "  ", "c"},       {"x", "y", "z", "1", "_", "zz"},
    };
    json::Object members;
    // Two members are tried one time in five, otherwise one.
    for (std::size_t m = rng.below(5) == 0 ? 2 : 1; m > 0; --m) {
        const std::size_t which = rng.below(kPieces.size());
        std::string text;
        for (std::size_t k = 1 + rng.below(4); k > 0; --k)
            text += kPieces[which][rng.below(kPieces[which].size())];
        const std::string key = "p" + std::to_string(which);
        // At most one member exists already, so looking at the front is enough. A repeated key is
        // dropped after its pieces were drawn, leaving an object with one member.
        if (members.empty() || members.front().key != key)  // keys stay unique
            members.push_back({key, json::Value(text)});
    }
    return json::Value(std::move(members));
}

// The two ranges of "choice" overlap from 10 to 20: 15 meets both branches and is refused by
// oneOf, while 5 and 25 meet one each. "either" reaches its second branch through an anchor, and
// "id" through a pointer.
const char* kShapes = R"({
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "$id": "https://example.test/shapes",
    "type": "object",
    "required": ["id", "kind", "tags"],
    "additionalProperties": false,
    "properties": {
        "id": {"$ref": "#/$defs/identifier"},
        "kind": {"enum": ["circle", "square", null]},
        "size": {"type": ["number", "null"], "exclusiveMinimum": 0, "maximum": 100},
        "tags": {"type": "array", "items": {"type": "string", "minLength": 1, "maxLength": 8},
                 "uniqueItems": true, "maxItems": 4},
        "when": {"type": "string", "format": "date-time"},
        "meta": {"type": "object", "propertyNames": {"pattern": "^[a-z]+$"},
                 "patternProperties": {"^n": {"type": "integer"}},
                 "additionalProperties": {"type": "string"}},
        "choice": {"oneOf": [{"type": "integer", "minimum": 10}, {"type": "integer", "maximum": 20}]},
        "either": {"anyOf": [{"const": "none"}, {"$ref": "#counted"}]},
        "never": {"not": {"type": ["object", "array"]}}
    },
    "$defs": {
        "identifier": {"type": "string", "pattern": "^[A-Z]{2}-[0-9]+$"},
        "counted": {"$anchor": "counted", "type": "integer", "minimum": 1}
    }
})";

// Both seeds must be valid. In "meta", "nope" starts with n and so must be an integer, while
// "label" falls to additionalProperties and must be a string. The seeds take different branches of
// "choice" and "either".
const char* kShapeSeeds[] = {
    R"({"id": "AB-1", "kind": "circle", "tags": ["a", "bb"], "size": 3.5,
        "when": "2025-03-01T14:05:09Z", "meta": {"label": "x", "nope": 3}, "choice": 5,
        "either": "none", "never": 1})",
    R"({"id": "ZZ-42", "kind": null, "tags": [], "size": null, "choice": 25, "either": 4,
        "meta": {}})",
};

// A tree whose strict form tightens every node below it through the dynamic
// anchor, the way the meta-schema extends itself.
const char* kStrictTree = R"({
    "$id": "https://example.test/strict-tree",
    "$dynamicAnchor": "node",
    "$ref": "tree",
    "properties": {"value": {"maximum": 10}},
    "$defs": {
        "tree": {
            "$id": "tree",
            "$dynamicAnchor": "node",
            "type": "object",
            "required": ["value"],
            "properties": {
                "value": {"type": "integer"},
                "children": {"type": "array", "items": {"$dynamicRef": "#node"}}
            }
        }
    }
})";

// The innermost 10 is the largest value the strict form allows. A mutation to 101 is still an
// integer, so it is refused there only if the dynamic reference leads back to the strict root.
const char* kTreeSeeds[] = {
    R"({"value": 1, "children": [{"value": 2}, {"value": 3, "children": [{"value": 10}]}]})",
    R"({"value": 0, "children": []})",
};

// Index of the meta-schema in the list built by schemas_under_test; it must change if that order
// does.
constexpr std::size_t kMetaSchemaCase = 3;

// The order is fixed from outside: kMetaSchemaCase and the case counts in the test go by position.
// The meta-schema entry copies the first three schemas as its seeds, so they have to be added
// before it.
std::vector<SchemaUnderTest> schemas_under_test() {
    std::vector<SchemaUnderTest> out;
    const auto report_schema = resources::find("zorvin-report-schema-v1.json");
    // A missing resource is recorded as a failure here, and the fallback schema "true" lets the
    // list be finished without reading an empty optional.
    EXPECT_TRUE(report_schema.has_value());
    out.push_back(
        {"report schema",
         testing::parse_json(report_schema.value_or("true")),
         true,
         {testing::parse_json(testing::read_file(kData / "report" / "example-report.json"))}});
    out.push_back({"shapes", testing::parse_json(kShapes), true, {}});
    for (const char* seed : kShapeSeeds)
        out.back().seeds.push_back(testing::parse_json(seed));
    out.push_back({"strict tree", testing::parse_json(kStrictTree), true, {}});
    for (const char* seed : kTreeSeeds)
        out.back().seeds.push_back(testing::parse_json(seed));
    // The meta-schema judging the schemas above, mutated. It is the root
    // here: python3-jsonschema 4.10 loses the dynamic scope when the
    // meta-schema is reached through a $ref. Formats stay annotations on
    // both sides (the second opinion has no uri checker).
    out.push_back(
        {"meta-schema",
         testing::parse_json(resources::find("json-schema-2020-12.json").value_or("true")),
         false,
         {out[0].schema, out[1].schema, out[2].schema}});
    // The empty seed list makes the test call pattern_instance instead of mutating a seed.
    out.push_back({"patterns", testing::parse_json(kPatterns), true, {}});
    return out;
}

TEST(JsonSchemaDifferential, SameVerdictsAsPythonJsonschema) {
    // Fails instead of skipping, so a machine without the interpreter cannot pass without having
    // compared anything.
    if (!std::filesystem::exists(kPython))
        GTEST_FAIL() << kPython << " is missing; scripts/setup installs python3-jsonschema";
    const auto schemas = schemas_under_test();
    const auto pool = replacement_pool();
    Rng rng(20201212);

    struct Case {
        std::size_t schema;
        json::Value instance;
    };
    std::vector<Case> cases;
    // Instances per schema, in list order, 900 in total. A schema added to the list needs a count
    // here, since the loop below indexes this array by schema.
    const std::size_t per_schema[] = {300, 150, 100, 100, 250};
    for (std::size_t s = 0; s < schemas.size(); ++s) {
        for (std::size_t i = 0; i < per_schema[s]; ++i) {
            if (schemas[s].seeds.empty()) {
                cases.push_back({s, pattern_instance(rng)});
                continue;
            }
            // Works on a copy, so later cases start from the untouched seed.
            json::Value instance = schemas[s].seeds[rng.below(schemas[s].seeds.size())];
            // Each tenth instance stays unmutated and the others get one to three changes. For the
            // report schema that makes 30 of 300 certainly valid, just what the lower bound at the
            // end asks for.
            const std::size_t changes = i % 10 == 0 ? 0 : 1 + rng.below(3);
            for (std::size_t k = 0; k < changes; ++k)
                mutate(instance, rng, pool);
            cases.push_back({s, std::move(instance)});
        }
    }

    // The request is one object: the schemas with their format flags, then the cases as pairs of
    // schema index and instance, such as [1, {...}].
    json::Writer request;
    request.begin_object();
    request.key("schemas");
    request.begin_array();
    for (const auto& s : schemas) {
        request.begin_object();
        request.key("schema");
        request.value(s.schema);
        request.key("formats");
        request.boolean(s.formats);
        request.end_object();
    }
    request.end_array();
    request.key("cases");
    request.begin_array();
    for (const auto& c : cases) {
        request.begin_array();
        request.unsigned_integer(c.schema);
        request.value(c.instance);
        request.end_array();
    }
    request.end_array();
    request.end_object();

    testing::TempDir dir;
    const auto request_path = dir.path() / "request.json";
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // child starts. A named stream could still hold unwritten bytes by then.
    std::ofstream(request_path, std::ios::binary) << request.text();
    // One child judges the whole batch, so the interpreter starts once and the time limit covers
    // all cases together.
    const auto result = process::run({.program = kPython,
                                      .args = {"--", kJudge.string(), request_path.string()},
                                      .time_limit = std::chrono::seconds(120)});
    ASSERT_TRUE(result.has_value()) << result.error().message();
    // The line above catches a run that failed as such; this one catches a child that ran but
    // ended badly, and shows its error output.
    ASSERT_TRUE(result->success()) << result->stderr_text;
    std::vector<bool> theirs;
    std::istringstream lines(result->stdout_text);
    // Line i holds the verdict on case i, and anything but "1" counts as invalid.
    for (std::string line; std::getline(lines, line);)
        theirs.push_back(line == "1");
    // Missing or extra output lines would shift the verdicts or make theirs[i] read past the end,
    // so the counts must match before the comparison.
    ASSERT_EQ(theirs.size(), cases.size());

    std::vector<Validator> ours;
    for (const auto& s : schemas) {
        auto validator = Validator::build(s.schema, {.assert_formats = s.formats});
        ASSERT_TRUE(validator.has_value()) << s.name << ": " << validator.error().message();
        // The unmutated cases count on valid seeds, and so does the share of valid verdicts
        // checked at the end.
        for (const auto& seed : s.seeds)
            EXPECT_TRUE(validator->is_valid(seed)) << s.name << ": a seed must be valid";
        ours.push_back(std::move(*validator));
    }
    // Built with the default options, which assert formats, unlike the validator for the same
    // schema in `ours`.
    const auto meta_with_formats = Validator::build(schemas[kMetaSchemaCase].schema).value();
    std::vector<std::size_t> valid_count(schemas.size()), invalid_count(schemas.size());
    std::size_t disagreements = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const bool valid = ours[c.schema].is_valid(c.instance);
        // The yes-or-no answer and the list of violations must agree with each other before either
        // is held against Python.
        const auto found = ours[c.schema].violations(c.instance, 3);
        EXPECT_EQ(found.empty(), valid) << "case " << i;
        if (c.schema == kMetaSchemaCase) {
            // The public check reaches the meta-schema through a $ref and
            // asserts its formats.
            EXPECT_EQ(check_against_meta_schema(c.instance).has_value(),
                      !meta_with_formats.is_valid(c.instance))
                << "case " << i;
        }
        (valid ? valid_count : invalid_count)[c.schema]++;
        // The counter rises only when the verdicts differ, and goes on past five; from the sixth
        // on, the details are left out to keep the log readable.
        if (valid != theirs[i] && ++disagreements <= 5) {
            ADD_FAILURE() << schemas[c.schema].name << ", case " << i << ": ours "
                          << (valid ? "valid" : "invalid") << ", python3-jsonschema "
                          << (theirs[i] ? "valid" : "invalid")
                          << (found.empty() ? std::string()
                                            : " (" + found[0].instance_location + ": " +
                                                  found[0].message + ")")
                          << "\n"
                          << json::to_string(c.instance).substr(0, 2000);
        }
    }
    EXPECT_EQ(disagreements, 0u);
    // Both verdicts must be well represented, or the comparison says little.
    for (std::size_t s = 0; s < schemas.size(); ++s) {
        SCOPED_TRACE(schemas[s].name);
        // For the 300 report cases this asks for at least 30 valid and 75 invalid verdicts.
        EXPECT_GE(valid_count[s], per_schema[s] / 10);
        EXPECT_GE(invalid_count[s], per_schema[s] / 4);
    }
}

}  // namespace
}  // namespace zorvin::json_schema
