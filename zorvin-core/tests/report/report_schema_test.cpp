#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "support/report_fixture.hpp"
#include "zorvin/base/json_schema.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/report/report.hpp"

namespace zorvin::report {

namespace {

std::string builtin_schema() {
    return std::string(resources::find(kSchemaResource).value_or(""));
}

json::Value example_tree() {
    return *json::parse(zorvin::testing::example_report_text());
}

// The member or element a JSON Pointer without escapes names.
json::Value& at(json::Value& root, std::string_view pointer) {
    json::Value* v = &root;
    while (!pointer.empty()) {
        pointer.remove_prefix(1);
        const auto end = pointer.find('/');
        const std::string_view token = pointer.substr(0, end);
        pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
        if (auto* a = v->if_array()) {
            v = &(*a)[std::stoul(std::string(token))];
            continue;
        }
        auto* o = v->if_object();
        auto it = std::ranges::find(*o, token, &json::Member::key);
        if (it == o->end()) {
            o->push_back({std::string(token), nullptr});
            it = o->end() - 1;
        }
        v = &it->value;
    }
    return *v;
}

void erase(json::Value& root, std::string_view object_pointer, std::string_view key) {
    std::erase_if(*at(root, object_pointer).if_object(),
                  [&](const json::Member& m) { return m.key == key; });
}

// "" when the report passes, else the error's display text.
std::string check(const json::Value& report) {
    auto checked =
        validate_report_json_against_schema_text(json::to_string(report), builtin_schema());
    return checked ? "" : checked.error().message();
}

}  // namespace

TEST(ReportSchema, BuiltInSchemaIsAValidSchemaAndTheExamplePasses) {
    auto schema = json::parse(builtin_schema());
    ASSERT_TRUE(schema);
    const auto fault = json_schema::check_against_meta_schema(*schema);
    EXPECT_FALSE(fault) << fault->instance_location << ": " << fault->message;
    EXPECT_EQ(check(example_tree()), "");
}

TEST(ReportSchema, SchemaDocumentShape) {
    const std::string text = builtin_schema();
    auto schema = json::parse(text);
    ASSERT_TRUE(schema);
    // Two-space pretty JSON, exactly as our writer lays it out.
    EXPECT_EQ(json::to_string(*schema, json::Style::Pretty), text);
    for (const char* absent : {"$ref", "$defs", "pattern", "allOf", "anyOf", "oneOf", "not", "if"})
        EXPECT_EQ(text.find(std::string("\"") + absent + "\""), std::string::npos) << absent;

    // Every object node is closed and lists what it requires; the optional
    // members across the document are exactly these.
    std::size_t objects = 0;
    std::size_t descriptions = 0;
    std::set<std::string> optional;
    std::function<void(const json::Value&, const std::string&)> walk =
        [&](const json::Value& node, const std::string& where) {
            const auto* o = node.if_object();
            if (o == nullptr)
                return;
            if (node.find("description"))
                ++descriptions;
            if (const auto* type = node.find("type");
                type && type->if_string() && *type->if_string() == "object") {
                ++objects;
                SCOPED_TRACE(where);
                ASSERT_TRUE(node.find("required") && node.find("properties"));
                EXPECT_EQ(*node.find("additionalProperties"), json::Value(false));
                std::set<std::string> required;
                for (const auto& r : *node.find("required")->if_array())
                    required.insert(*r.if_string());
                for (const auto& m : *node.find("properties")->if_object()) {
                    if (!required.contains(m.key))
                        optional.insert(where + "/" + m.key);
                    walk(m.value, where + "/" + m.key);
                }
            }
            if (const auto* items = node.find("items"))
                walk(*items, where + "[]");
        };
    walk(*schema, "");
    EXPECT_EQ(objects, 21U);
    EXPECT_EQ(descriptions, 2U);
    EXPECT_EQ(optional, (std::set<std::string>{
                            "/scan/dirs_not_entered",
                            "/findings[]/value_bytes",
                            "/duplicates/top_clusters[]/canonical_file_path",
                            "/duplicates/top_clusters[]/duplicate_file_paths",
                            "/duplicates/top_clusters[]/recoverable_bytes",
                            "/duplicates/top_clusters[]/contains_sacred",
                            "/duplicates/top_clusters[]/review_checklist",
                            "/duplicates/top_clusters[]/note",
                            "/sacred_paths[]/source_pattern",
                            "/sacred_paths[]/inherited_from",
                        }));
}

TEST(ReportSchema, SchemaAndReaderAndContractCases) {
    struct Case {
        const char* name;
        std::function<void(json::Value&)> change;
        std::string want_prefix;  // "" = passes
    };
    const std::string failed = "schema error: schema validation failed at ";
    const std::string contract = "contract validation error: ";
    const std::vector<Case> cases = {
        {"extra member in _meta", [](json::Value& r) { at(r, "/_meta/extra") = 1; },
         failed + "/_meta"},
        {"generated_at not a date-time",
         [](json::Value& r) { at(r, "/_meta/generated_at") = "01.03.2025"; },
         failed + "/_meta/generated_at: "},
        {"scan_mode partial", [](json::Value& r) { at(r, "/scan/scan_mode") = "partial"; },
         failed + "/scan/scan_mode: "},
        {"scan without dirs_not_entered",
         [](json::Value& r) { erase(r, "/scan", "dirs_not_entered"); }, ""},
        {"rank 0", [](json::Value& r) { at(r, "/findings/0/rank") = 0; },
         failed + "/findings/0/rank: "},
        {"headline of 121 characters",
         [](json::Value& r) { at(r, "/findings/0/headline") = std::string(121, 'h'); },
         failed + "/findings/0/headline: "},
        {"headline of 100 characters in 200 bytes",
         [](json::Value& r) {
             std::string h;
             for (int i = 0; i < 100; ++i)
                 h += "\xC3\xA9";
             at(r, "/findings/0/headline") = h;
         },
         contract + "headline too long at rank 1"},
        {"value_bytes null", [](json::Value& r) { at(r, "/findings/0/value_bytes") = nullptr; },
         ""},
        {"percentage 150", [](json::Value& r) { at(r, "/decision_sources/model_pct") = 150; },
         failed + "/decision_sources/model_pct: "},
        {"percentages summing to 99",
         [](json::Value& r) { at(r, "/decision_sources/unresolved_pct") = 12; },
         contract + "decision source percentages sum to 99, expected 100"},
        {"user_override count",
         [](json::Value& r) { at(r, "/sacred_summary/by_reason/user_override") = 1; },
         failed + "/sacred_summary/by_reason"},
        {"source_pattern null",
         [](json::Value& r) { at(r, "/sacred_paths/0/source_pattern") = nullptr; },
         failed + "/sacred_paths/0/source_pattern: "},
        {"confidence 1.5", [](json::Value& r) { at(r, "/projects/0/confidence") = 1.5; },
         failed + "/projects/0/confidence: "},
        {"empty checklist",
         [](json::Value& r) {
             at(r, "/duplicates/top_clusters/2/review_checklist") = json::Array{};
         },
         failed + "/duplicates/top_clusters/2/review_checklist: "},
        {"file_count 0", [](json::Value& r) { at(r, "/duplicates/top_clusters/0/file_count") = 0; },
         failed + "/duplicates/top_clusters/0/file_count: "},
        {"band protected on a top cluster",
         [](json::Value& r) { at(r, "/duplicates/top_clusters/0/confidence_band") = "protected"; },
         failed + "/duplicates/top_clusters/0/confidence_band: "},
        {"type in the object form",
         [](json::Value& r) {
             at(r, "/duplicates/top_clusters/0/type") = json::Object{{"temporal", nullptr}};
         },
         failed + "/duplicates/top_clusters/0/type: "},
        {"note null", [](json::Value& r) { at(r, "/duplicates/top_clusters/0/note") = nullptr; },
         failed + "/duplicates/top_clusters/0/note: "},
        {"eleven top clusters",
         [](json::Value& r) {
             auto& list = *at(r, "/duplicates/top_clusters").if_array();
             while (list.size() < 11)
                 list.push_back(list[0]);
         },
         failed + "/duplicates/top_clusters: "},
        {"eleven findings",
         [](json::Value& r) {
             auto& list = *at(r, "/findings").if_array();
             while (list.size() < 11) {
                 list.push_back(list[0]);
                 at(r, "/findings/" + std::to_string(list.size() - 1) + "/rank") = list.size();
             }
         },
         contract + "findings exceeds 10 ranked items"},
        {"track without bpm", [](json::Value& r) { erase(r, "/audio_metadata/tracks/0", "bpm"); },
         failed + "/audio_metadata/tracks/0: "},
        {"negative bpm", [](json::Value& r) { at(r, "/audio_metadata/tracks/0/bpm") = -1.0; },
         failed + "/audio_metadata/tracks/0/bpm: "},
        {"source martian",
         [](json::Value& r) { at(r, "/audio_metadata/tracks/0/source") = "martian"; },
         failed + "/audio_metadata/tracks/0/source: "},
        {"bucket_lo -1",
         [](json::Value& r) { at(r, "/audio_metadata/bpm_clusters/0/bucket_lo") = -1; },
         failed + "/audio_metadata/bpm_clusters/0/bucket_lo: "},
        {"hot cues above 32 bits pass the schema, not the reader",
         [](json::Value& r) { at(r, "/audio_metadata/tracks/0/hot_cue_count") = 4294967296ULL; },
         "schema error: invalid value: integer `4294967296`, expected u32"},
        {"101 unresolved",
         [](json::Value& r) {
             auto& list = *at(r, "/audio_metadata/unresolved").if_array();
             while (list.size() < 101)
                 list.push_back("/x");
         },
         failed + "/audio_metadata/unresolved: "},
        {"two _meta keys: the last one counts",
         [](json::Value& r) { at(r, "/_meta/schema") = "other"; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json::Value report = example_tree();
        c.change(report);
        const std::string got = check(report);
        if (c.want_prefix.empty())
            EXPECT_EQ(got, "");
        else
            EXPECT_TRUE(got.starts_with(c.want_prefix)) << got;
    }
}

TEST(ReportSchema, AtMostThreeViolationsInDocumentOrder) {
    json::Value report = example_tree();
    at(report, "/_meta/extra") = 1;
    at(report, "/scan/file_count") = -1;
    at(report, "/findings/0/rank") = 0;
    at(report, "/projects/0/confidence") = 2;
    at(report, "/audio_metadata/unresolved_count") = "one";
    const std::string got = check(report);
    ASSERT_TRUE(got.starts_with("schema error: schema validation failed at /_meta")) << got;
    std::size_t joins = 0;
    for (auto at = got.find(" | "); at != std::string::npos; at = got.find(" | ", at + 1))
        ++joins;
    EXPECT_EQ(joins, 2U) << got;
    EXPECT_NE(got.find(" | /scan/file_count: "), std::string::npos) << got;
    EXPECT_NE(got.find(" | /findings/0/rank: "), std::string::npos) << got;
    EXPECT_EQ(got.find("/projects"), std::string::npos) << got;
    EXPECT_EQ(check(report), got);  // the same message every time
}

// A written report is checked as its text would be, with the same errors,
// by the validator compiled once for the process.
TEST(ReportSchema, AWrittenReportIsCheckedAsItsText) {
    const auto example = record::from_json<ZorvinReportV1>(zorvin::testing::example_report_text());
    ASSERT_TRUE(example) << example.error().message();
    const struct {
        const char* name;
        std::function<void(ZorvinReportV1&)> change;
    } cases[] = {
        {"as it is", [](ZorvinReportV1&) {}},
        {"a confidence above 1", [](ZorvinReportV1& r) { r.projects.at(0).confidence = 2; }},
        {"three faults, two shown after the first",
         [](ZorvinReportV1& r) {
             r.projects.at(0).confidence = -1;
             r.findings.at(0).rank = 0;
             r.findings.at(0).headline = "";
         }},
        {"the contract", [](ZorvinReportV1& r) { r.findings.at(0).rank = 7; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZorvinReportV1 changed = *example;
        c.change(changed);
        const auto written = write_report(changed);
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(written->json, *record::to_json(changed, json::Style::Pretty));
        const auto by_text =
            validate_report_json_against_schema_text(written->json, builtin_schema());
        for (int again = 0; again < 2; ++again) {
            const auto by_record = validate_written_report(*written);
            ASSERT_EQ(by_record.has_value(), by_text.has_value());
            if (!by_text) {
                EXPECT_EQ(by_record.error().message(), by_text.error().message());
            }
        }
    }
}

TEST(ReportSchema, BadSchemasAndTexts) {
    const std::string report = zorvin::testing::example_report_text();
    auto not_json = validate_report_json_against_schema_text(report, "{");
    ASSERT_FALSE(not_json);
    EXPECT_EQ(not_json.error().kind(), ReportError::Kind::Schema);
    EXPECT_EQ(not_json.error().message(),
              "schema error: EOF while parsing an object at line 1 column 1");

    auto not_a_schema = validate_report_json_against_schema_text(report, R"({"type": 5})");
    ASSERT_FALSE(not_a_schema);
    EXPECT_TRUE(not_a_schema.error().message().starts_with("schema error: invalid report schema: "))
        << not_a_schema.error().message();

    // An unknown keyword is allowed by the meta-schema but refused when the
    // validator is built: a changed schema cannot pass unchecked.
    std::string unknown = builtin_schema();
    unknown.replace(unknown.find("\"type\": \"object\""), 0, "\"propertyOrder\": [],\n  ");
    auto refused = validate_report_json_against_schema_text(report, unknown);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(
        refused.error().message().starts_with("schema error: failed to build report validator: "))
        << refused.error().message();

    auto report_not_json = validate_report_json_against_schema_text("[1,", builtin_schema());
    ASSERT_FALSE(report_not_json);
    EXPECT_EQ(report_not_json.error().kind(), ReportError::Kind::Schema);

    zorvin::testing::TempDir dir;
    auto missing = validate_report_json_against_schema(report, dir / "absent.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ReportError::Kind::Io);
    zorvin::testing::write_file(dir / "schema.json", builtin_schema());
    EXPECT_TRUE(validate_report_json_against_schema(report, dir / "schema.json"));
}

}  // namespace zorvin::report
