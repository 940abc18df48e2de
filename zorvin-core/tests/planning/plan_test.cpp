/*
 * Pins the JSON text, the checksum and the sealing of a plan against literal strings and against
 * slower ways to the same result. Two fixture actions and a fixture plan feed the tests, which
 * write them with to_json, read them back, and compare text, values or error messages. The
 * checksum tests build the compact action list themselves and hash it, so a change of key order,
 * number layout or null handling shows up as a different digest. The sealing tests go further and
 * rebuild the sealed plan step by step through a reference function. Fixtures are returned by
 * value, so a test can alter its copy freely.
 */
#include "zorvin/planning/plan.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/read_check.hpp"
#include "zorvin/base/blake3.hpp"

namespace zorvin::plan {
namespace {

using graph::NodeId;

// Builds the action with target, inverse and byte count filled in, for tests that reach into those
// parts: writing through inverse->target needs an inverse to be there. Category and stale score
// stay unset, so source_allocated_bytes is the last key written. Approval and filesystem flags are
// not set here; the true seen in the expected text comes from the record's own defaults.
PlannedAction quarantine_action() {
    PlannedAction a;
    a.action_id = "quarantine:cluster:exact_duplicate:c1:0";
    a.action_type = ActionType::Quarantine;
    a.source_path = "/data/photos/a.jpg";
    a.target_path = "/q/data/photos/a.jpg";
    // The inverse is the same pair of paths with the ends swapped: its source is the target above
    // and its target the original source. Change one path and the other three spellings must
    // follow, along with the literal text in the byte-exact test.
    a.inverse = InverseAction{ActionType::Move, "/q/data/photos/a.jpg", "/data/photos/a.jpg"};
    a.confidence = 1.0;
    a.rationale = "User decided to quarantine (review cluster:exact_duplicate:c1)";
    a.risk_level = RiskLevel::Low;
    a.preconditions = {std::string(kSourceExists)};
    a.source_allocated_bytes = 4096;
    return a;
}

// A review candidate: no target, no inverse, none of the trailing optionals.
PlannedAction candidate_action() {
    PlannedAction a;
    a.action_id = "planned:c1:0";
    a.action_type = ActionType::Quarantine;
    a.source_path = "/data/b.jpg";
    // 0.7 has no exact binary form, so the expected "0.7" also checks that floats are written with
    // the fewest digits that still give the value back.
    a.confidence = 0.7;
    a.evidence_refs = {NodeId{"c1"}, NodeId{"n2"}};
    a.rationale = "same bytes";
    a.risk_level = RiskLevel::Medium;
    a.preconditions = {std::string(kSourceExists)};
    return a;
}

// Wraps the actions in a plan that is not sealed yet: the checksum stays an empty string until a
// test computes or seals it. Model fields, signature, sampling and parent fields are left unset,
// which is what the tests on null and left-out keys rely on.
ActionPlan sample_plan(std::vector<PlannedAction> actions) {
    ActionPlan p;
    p.plan_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    p.schema_version = kSchemaVersion;
    p.created_at = timefmt::from_civil({2024, 5, 1}, 10, 0, 0);
    p.source_run_id = "user-review";
    p.engine_version = kEngineVersion;
    p.bundle_id = "vnx.zorvin.base.v1";
    p.bundle_version = kBundleVersion;
    p.volume_root = "/data";
    p.volume_id = NodeId{"/data"};
    p.filesystem_type = kFilesystemType;
    p.summary.total_actions = actions.size();
    // Counts the whole list as Quarantine, which fits both fixture actions. An empty list must not
    // create the map entry, or by_type would be written with a zero count instead of as {}.
    if (!actions.empty())
        p.summary.by_type[ActionType::Quarantine] = actions.size();
    // The move comes after both reads of actions.size(); moved earlier, the summary would count an
    // emptied vector.
    p.actions = std::move(actions);
    p.review_items = {NodeId{"cluster:exact_duplicate:c1"}};
    // Kept in step by hand with the one review item above; nothing here derives the count from the
    // list.
    p.summary.review_items_count = 1;
    p.risk_level = RiskLevel::Low;
    return p;
}

// Writes a value with to_json's default style, for whichever type has an overload. A failed write
// marks the test as failed but returns an empty text, so the caller's comparison still runs. The
// error is touched only in the failure branch, because the streamed message is not evaluated when
// the expectation holds.
std::string compact(const auto& value) {
    auto text = to_json(value);
    EXPECT_TRUE(text.has_value()) << text.error().message();
    return text.value_or("");
}

TEST(PlannedActionJson, CompactFormIsByteExact) {
    // The rationale piece needs the raw-string delimiter j: its text contains a closing
    // parenthesis followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(
        compact(quarantine_action()),
        R"({"action_id":"quarantine:cluster:exact_duplicate:c1:0","action_type":"Quarantine",)"
        R"("source_path":"/data/photos/a.jpg","target_path":"/q/data/photos/a.jpg",)"
        R"("inverse":{"action_type":"Move","source":"/q/data/photos/a.jpg",)"
        R"("target":"/data/photos/a.jpg"},"confidence":1.0,"evidence_refs":[],)"
        R"j("rationale":"User decided to quarantine (review cluster:exact_duplicate:c1)",)j"
        R"("risk_level":"Low","requires_approval":true,"filesystem_compatible":true,)"
        R"("preconditions":["source_exists"],"source_allocated_bytes":4096})");
    // Target and inverse are written as null; the trailing optionals are left out.
    EXPECT_EQ(
        compact(candidate_action()),
        R"({"action_id":"planned:c1:0","action_type":"Quarantine","source_path":"/data/b.jpg",)"
        R"("target_path":null,"inverse":null,"confidence":0.7,"evidence_refs":["c1","n2"],)"
        R"("rationale":"same bytes","risk_level":"Medium","requires_approval":true,)"
        R"("filesystem_compatible":true,"preconditions":["source_exists"]})");
    // An inverse may lack a target, and then the key is still written, as null, in the same way as
    // an action's own target.
    InverseAction no_target{ActionType::Move, "/q/a", std::nullopt};
    EXPECT_EQ(compact(no_target), R"({"action_type":"Move","source":"/q/a","target":null})");
    EXPECT_EQ(compact(std::vector<PlannedAction>{}), "[]");
}

TEST(PlannedActionJson, ValueFormsOfTextsAndFloats) {
    // Starts from the candidate because it has no byte count: category and stale score then stand
    // next to each other in the text, with no null between them.
    PlannedAction a = candidate_action();
    a.rationale = "tab\there \"quoted\" \xE2\x86\x92 \x01/";
    a.stale_score = 0.0000001;
    a.category = "photos";
    const std::string text = compact(a);
    EXPECT_NE(text.find(R"("rationale":"tab\there \"quoted\" )"
                        "\xE2\x86\x92"
                        R"( \u0001/")"),
              std::string::npos)
        << text;
    // The closing brace in the pattern proves that stale_score is the last key. The value
    // 0.0000001 switches to exponent form, 1e-7.
    EXPECT_NE(text.find(R"("category":"photos","stale_score":1e-7})"), std::string::npos) << text;

    // Whole numbers keep a ".0", negative zero keeps its sign, and large values change layout
    // between 1e15, written out in full, and 1e16, written 1e+16 with an explicit plus. These
    // layouts feed the checksum, so another spelling of the same number would change digests.
    const std::pair<double, std::string_view> confidences[] = {
        {1.0, "1.0"},   {0.75, "0.75"}, {0.7, "0.7"},     {1e16, "1e+16"},
        {1e-6, "1e-6"}, {-0.0, "-0.0"}, {120.0, "120.0"}, {1e15, "1000000000000000.0"},
    };
    for (const auto& [value, expected] : confidences) {
        SCOPED_TRACE(expected);
        a.confidence = value;
        // The comma in the pattern closes the number; without it, an expected 0.7 would also match
        // a written 0.75.
        EXPECT_NE(compact(a).find("\"confidence\":" + std::string(expected) + ","),
                  std::string::npos);
    }
}

TEST(PlannedActionJson, ReadingAcceptsBothFormsAndNamesWhatIsWrong) {
    const std::string good = compact(candidate_action());
    // A record reads as an object or as an array of its 15 fields in order. The last three are
    // optional, so twelve elements suffice and eleven do not, while a sixteenth is reported as
    // trailing text. The repeated-key row fails at its second key, before the many missing fields
    // are noticed. The row without a rationale also lacks target_path and inverse, yet the error
    // names the rationale: the other two may be absent.
    const struct {
        std::string_view name;
        std::string json;
        std::string_view error;  // empty: reads
    } rows[] = {
        {"compact form", good, ""},
        {"not a record", "5", "invalid type: integer `5`, expected struct PlannedAction"},
        {"missing rationale",
         R"({"action_id":"a","action_type":"Move","source_path":"/s","confidence":1,)"
         R"("evidence_refs":[],"risk_level":"Low","requires_approval":true,)"
         R"("filesystem_compatible":true,"preconditions":[]})",
         "missing field `rationale`"},
        {"twelve elements", R"(["a","Move","/s",null,null,1,[],"r","Low",true,true,[]])", ""},
        {"eleven elements", R"(["a","Move","/s",null,null,1,[],"r","Low",true,true])",
         "invalid length 11, expected struct PlannedAction with 15 elements"},
        {"sixteen elements",
         R"(["a","Move","/s",null,null,1,[],"r","Low",true,true,[],"c",1,0.5,1])",
         "trailing characters"},
        {"lower-case action type", R"(["a","move","/s",null,null,1,[],"r","Low",true,true,[]])",
         "unknown variant `move`, expected one of `Move`, `Rename`, `Mkdir`, `Hardlink`, "
         "`Copy`, `Quarantine`, `MarkDelete`"},
        {"lower-case risk", R"(["a","Move","/s",null,null,1,[],"r","low",true,true,[]])",
         "unknown variant `low`, expected one of `Low`, `Medium`, `High`, `Critical`"},
        {"negative byte count",
         R"(["a","Move","/s",null,null,1,[],"r","Low",true,true,[],null,-1])",
         "invalid value: integer `-1`, expected u64"},
        {"fractional byte count",
         R"(["a","Move","/s",null,null,1,[],"r","Low",true,true,[],null,1.5])",
         "invalid type: floating point `1.5`, expected u64"},
        {"null confidence", R"(["a","Move","/s",null,null,null,[],"r","Low",true,true,[]])",
         "invalid type: null, expected f64"},
        {"repeated key", R"({"action_id":"a","action_id":"b"})", "duplicate field `action_id`"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::expect_read<PlannedAction>(row.json, row.error);
    }
}

TEST(PlannedActionJson, WritingAgainRestoresTheOneForm) {
    // Members out of order, an extra member, a whole-number confidence and
    // stale score: the text written again is the canonical one.
    const auto read = record::from_json<PlannedAction>(
        R"({"note":{"x":[1]},"preconditions":["source_exists"],"confidence":1,"stale_score":2,)"
        R"("action_type":"Quarantine","source_path":"/data/b.jpg","action_id":"planned:c1:0",)"
        R"("evidence_refs":["c1","n2"],"rationale":"same bytes","risk_level":"Medium",)"
        R"("requires_approval":true,"filesystem_compatible":true})");
    // An assertion rather than an expectation, because the lines below dereference the result.
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->stale_score, 2.0);
    // The text read above has no target, inverse or byte count, matching what the candidate leaves
    // unset. The unknown member "note" is ignored and leaves no trace in the value or in the text
    // written from it.
    PlannedAction expected = candidate_action();
    expected.confidence = 1.0;
    expected.stale_score = 2.0;
    EXPECT_EQ(*read, expected);
    EXPECT_EQ(compact(*read), compact(expected));
    EXPECT_NE(compact(*read).find(R"("confidence":1.0,)"), std::string::npos);
}

TEST(PlanChecksum, IsTheDigestOfTheCompactActionList) {
    // An empty list still hashes two characters, the brackets, and not an empty input.
    EXPECT_EQ(plan_checksum({}).value(), blake3::hex_digest(std::string_view("[]")));
    const std::vector<PlannedAction> actions{quarantine_action(), candidate_action()};
    // Spells out what is hashed: brackets, compact actions joined by bare commas, and nothing else
    // from the plan. Whitespace or a trailing newline would give another digest.
    const std::string expected =
        blake3::hex_digest("[" + compact(actions[0]) + "," + compact(actions[1]) + "]");
    EXPECT_EQ(plan_checksum(actions).value(), expected);
    EXPECT_EQ(plan_checksum(actions).value(), expected);  // stable
    // BLAKE3's default output is 32 bytes, two hex digits each.
    EXPECT_EQ(expected.size(), 64u);
}

// A list long enough to be written in several windows and hashed in many
// pieces side by side, its texts of uneven lengths so that pieces end
// inside actions and across windows: the digest is still that of its text.
TEST(PlanChecksum, ALongListIsTheDigestOfItsWholeText) {
    std::vector<PlannedAction> actions;
    std::string text = "[";
    for (int i = 0; i < 40'000; ++i) {
        PlannedAction a = i % 3 == 0 ? candidate_action() : quarantine_action();
        // Pads the path with 0 to 96 letters and then the index, so i = 100 gives "/data/ppp100".
        // The padding cycle of 97 and the fixture cycle of 3 share no factor, so the pair of
        // choices repeats only after 291 actions.
        a.source_path = "/data/" + std::string(std::size_t(i % 97), 'p') + std::to_string(i);
        if (i > 0)
            text += ",";
        // The text is taken before the action is moved into the list on the next line.
        text += compact(a);
        actions.push_back(std::move(a));
    }
    text += "]";
    // Guards the premise of the test: the text must exceed 16 MiB, about 420 bytes per action over
    // 40,000 actions. If the fixtures shrink, this fails rather than letting a shorter list pass
    // unnoticed.
    ASSERT_GT(text.size(), 16u << 20);
    EXPECT_EQ(plan_checksum(actions).value(), blake3::hex_digest(text));
}

TEST(PlanChecksum, ChangesWithEveryActionField) {
    const PlannedAction base = quarantine_action();
    const std::string base_sum = plan_checksum(std::vector{base}).value();
    // One row for each of the record's 15 fields, each changing that field alone. The edits are
    // small on purpose: the rationale swaps its last character without changing length, and the
    // byte count goes from 4096 to 4097. Clearing the target counts as a change because null is
    // written in its place. A field added to the record needs its own row.
    const std::pair<std::string_view, std::function<void(PlannedAction&)>> changes[] = {
        {"action_id", [](PlannedAction& a) { a.action_id += "x"; }},
        {"action_type", [](PlannedAction& a) { a.action_type = ActionType::Move; }},
        {"source_path", [](PlannedAction& a) { a.source_path = "/data/photos/b.jpg"; }},
        {"target_path", [](PlannedAction& a) { a.target_path.reset(); }},
        {"inverse", [](PlannedAction& a) { a.inverse->target = "/elsewhere"; }},
        {"confidence", [](PlannedAction& a) { a.confidence = 0.99; }},
        {"evidence_refs", [](PlannedAction& a) { a.evidence_refs.push_back(NodeId{"n"}); }},
        {"rationale", [](PlannedAction& a) { a.rationale.back() = ']'; }},
        {"risk_level", [](PlannedAction& a) { a.risk_level = RiskLevel::High; }},
        {"requires_approval", [](PlannedAction& a) { a.requires_approval = false; }},
        {"filesystem_compatible", [](PlannedAction& a) { a.filesystem_compatible = false; }},
        {"preconditions", [](PlannedAction& a) { a.preconditions.clear(); }},
        {"category", [](PlannedAction& a) { a.category = "photos"; }},
        {"source_allocated_bytes", [](PlannedAction& a) { a.source_allocated_bytes = 4097; }},
        {"stale_score", [](PlannedAction& a) { a.stale_score = 0.5; }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // A fresh copy per row keeps the changes from piling up, so a difference can be put down
        // to the named field.
        PlannedAction changed = base;
        change(changed);
        EXPECT_NE(plan_checksum(std::vector{changed}).value(), base_sum);
    }
    // The order of the actions counts too.
    EXPECT_NE(plan_checksum(std::vector{base, candidate_action()}).value(),
              plan_checksum(std::vector{candidate_action(), base}).value());
}

TEST(PlanChecksum, RefusesAPathThatIsNotUtf8) {
    // The byte 0xFF cannot occur in UTF-8. The checksum reports the bare message; sealing gives
    // the same text behind its "plan validation failed: " prefix.
    PlannedAction a = quarantine_action();
    a.source_path = "/data/\xFF.jpg";
    const auto sum = plan_checksum(std::vector{a});
    ASSERT_FALSE(sum.has_value());
    EXPECT_EQ(sum.error().message(), "path contains invalid UTF-8 characters");
}

TEST(ActionPlanJson, PrettyFormOfAnEmptyPlan) {
    ActionPlan p = sample_plan({});
    // The fixture leaves the checksum empty, so it is set here to the digest that the expected
    // text splices in.
    p.checksum = plan_checksum({}).value();
    // Shows two kinds of unset field side by side: model_id, model_version and signature are
    // written as null, whereas review_sampling and the parent keys do not appear. Empty containers
    // stay on one line and filled ones put each element on its own, indented by two spaces per
    // level.
    const std::string expected = R"({
  "plan_id": "0f8fad5b-d9cb-469f-a165-70867728950e",
  "schema_version": "1.0.0",
  "created_at": "2024-05-01T10:00:00Z",
  "source_run_id": "user-review",
  "engine_version": "0.5.0",
  "bundle_id": "vnx.zorvin.base.v1",
  "bundle_version": "1.0.0",
  "model_id": null,
  "model_version": null,
  "volume_root": "/data",
  "volume_id": "/data",
  "filesystem_type": "native",
  "actions": [],
  "review_items": [
    "cluster:exact_duplicate:c1"
  ],
  "summary": {
    "total_actions": 0,
    "by_type": {},
    "total_space_recoverable": 0,
    "review_items_count": 1,
    "sacred_nodes_protected": 0,
    "abstentions": 0
  },
  "requires_human_approval": true,
  "risk_level": "Low",
  "checksum": ")" + blake3::hex_digest(std::string_view("[]")) +
                                 R"(",
  "signature": null
})";
    EXPECT_EQ(to_json(p, json::Style::Pretty).value(), expected);
}

TEST(ActionPlanJson, OptionalKeysAppearOnlyWhenPresent) {
    ActionPlan p = sample_plan({candidate_action()});
    p.review_sampling = ReviewSampling{3, 40};
    p.parent_plan_id = "parent";
    p.parent_checksum = "abc";
    p.signature = "sig";
    const std::string text = compact(p);
    EXPECT_NE(text.find(R"("summary":{"total_actions":1,"by_type":{"Quarantine":1},)"),
              std::string::npos)
        << text;
    // Fixes the place of the sampling key, straight after the summary. The array form depends on
    // this order too, as its elements are matched by position.
    EXPECT_NE(text.find(R"("review_sampling":{"sampled":3,"review_total":40},)"
                        R"("requires_human_approval":true)"),
              std::string::npos);
    // The brace at the end shows that the parent keys come last, after the signature.
    EXPECT_NE(text.find(R"("signature":"sig","parent_plan_id":"parent","parent_checksum":"abc"})"),
              std::string::npos);
    // The inner action inside the pretty form is indented with the document.
    const std::string pretty = to_json(p, json::Style::Pretty).value();
    // The action opens at four spaces and its keys at six, so nested records take their depth from
    // the enclosing document instead of starting at zero.
    EXPECT_NE(pretty.find("  \"actions\": [\n    {\n      \"action_id\": \"planned:c1:0\",\n"),
              std::string::npos)
        << pretty;
    EXPECT_NE(pretty.find("      \"target_path\": null,\n      \"inverse\": null,\n"),
              std::string::npos);
}

TEST(ActionPlanJson, CreatedAtCarriesOnlyTheFractionItNeeds) {
    // The fraction is written with 0, 3, 6 or 9 digits in these rows: 123'000'000 nanoseconds
    // become .123 and 123'456'789 keep all nine digits. Reading each text back must give the same
    // instant.
    const std::pair<std::uint32_t, std::string_view> rows[] = {
        {0, "\"2024-05-01T10:00:00Z\""},
        {123'000'000, "\"2024-05-01T10:00:00.123Z\""},
        {123'456'000, "\"2024-05-01T10:00:00.123456Z\""},
        {123'456'789, "\"2024-05-01T10:00:00.123456789Z\""},
    };
    for (const auto& [nanos, expected] : rows) {
        SCOPED_TRACE(expected);
        ActionPlan p = sample_plan({});
        p.created_at.nanoseconds = nanos;
        EXPECT_NE(compact(p).find("\"created_at\":" + std::string(expected)), std::string::npos);
        const auto back = read_plan_text(compact(p));
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(back->created_at, p.created_at);
    }
}

// The plan as a JSON array of its fields, cut to `length` elements.
std::string plan_array(std::size_t length) {
    // The compact plan has 19 members, since three optional ones are left out. The tree is held in
    // a named variable because the loop below walks an object inside it, which must outlive the
    // loop.
    const json::Value tree = json::parse(compact(sample_plan({candidate_action()}))).value();
    json::Array elements;
    for (const json::Member& m : *tree.if_object())
        elements.push_back(m.value);
    // Fill the positions of the left-out optional fields (15, 20, 21).
    elements.insert(elements.begin() + 15, json::Value(nullptr));
    elements.push_back(json::Value("parent"));
    elements.push_back(json::Value("parent-sum"));
    elements.push_back(json::Value("extra"));
    // With the extra element there are 23, so lengths up to 23 only cut. A cut to 20 ends with the
    // signature, 19 loses it, and 15 ends with the summary.
    elements.resize(length);
    return json::to_string(json::Value(std::move(elements)));
}

TEST(ActionPlanRead, ObjectAndArrayForms) {
    const std::string good = compact(sample_plan({candidate_action()}));
    // Callers pass the key together with its leading comma, so what remains after the cut is still
    // valid JSON.
    auto without = [&](std::string_view key_and_value) {
        std::string text = good;
        const std::size_t at = text.find(key_and_value);
        EXPECT_NE(at, std::string::npos) << key_and_value;
        text.erase(at, key_and_value.size());
        return text;
    };
    const std::string summary_array = R"("summary":[1,{"Quarantine":1},0,1,0,0])";
    std::string with_summary_array = good;
    // Both offsets are measured in the unaltered text and hold only for copies of it. The end
    // points at the comma before requires_human_approval, so the replacement covers the summary's
    // key and whole value and leaves that comma in place.
    const std::size_t s_at = good.find(R"("summary":)");
    const std::size_t s_end = good.find(R"(,"requires_human_approval")");
    with_summary_array.replace(s_at, s_end - s_at, summary_array + R"(,"review_sampling":[2,9])");
    // The replacement may carry more members after the summary value, which is how the
    // short-sampling row adds its own key.
    auto with_summary = [&](std::string_view summary) {
        std::string text = good;
        text.replace(s_at, s_end - s_at, "\"summary\":" + std::string(summary));
        return text;
    };

    // The fifteen-element row reports length 16: position 15 is the sampling, which may be absent,
    // so reading fails at the next field, which may not. Nineteen elements fail because the array
    // form requires a signature, even if null, although the object form accepts its absence.
    // Elements 20 and 21 are the parents and can be left off. The bad date is reported before any
    // missing field, as it is met first.
    const struct {
        std::string_view name;
        std::string json;
        std::string_view error;
    } rows[] = {
        {"object", good, ""},
        {"no checksum", without(R"(,"checksum":"")"), "missing field `checksum`"},
        {"no signature", without(R"(,"signature":null)"), ""},
        {"extra member", R"({"note":[1,2],)" + good.substr(1), ""},
        {"repeated key", R"({"plan_id":"x",)" + good.substr(1), "duplicate field `plan_id`"},
        {"text after the plan", good + " x", "trailing characters"},
        {"twenty elements", plan_array(20), ""},
        {"twenty-two elements", plan_array(22), ""},
        {"nineteen elements", plan_array(19),
         "invalid length 19, expected struct ActionPlan with 22 elements"},
        {"fifteen elements", plan_array(15),
         "invalid length 16, expected struct ActionPlan with 22 elements"},
        {"twenty-three elements", plan_array(23), "trailing characters"},
        {"summary and sampling as arrays", with_summary_array, ""},
        {"short summary", with_summary("[1,{},0,1,0]"),
         "invalid length 5, expected struct PlanSummary with 6 elements"},
        {"short sampling", with_summary(R"([1,{},0,1,0,0],"review_sampling":[2])"),
         "invalid length 1, expected struct ReviewSampling with 2 elements"},
        {"by_type as an array", with_summary(R"([1,[],0,1,0,0])"),
         "invalid type: sequence, expected a map"},
        {"by_type with an unknown type", with_summary(R"([1,{"quarantine":1},0,1,0,0])"),
         "unknown variant `quarantine`"},
        {"negative counter", with_summary(R"([-1,{},0,1,0,0])"),
         "invalid value: integer `-1`, expected u64"},
        {"fractional counter", with_summary(R"([2.5,{},0,1,0,0])"),
         "invalid type: floating point `2.5`, expected u64"},
        {"summary of the wrong kind", with_summary("true"),
         "invalid type: boolean `true`, expected struct PlanSummary"},
        {"plan of the wrong kind", R"("plan")",
         R"(invalid type: string "plan", expected struct ActionPlan)"},
        {"bad date", R"({"created_at":"yesterday"})", "input contains invalid characters"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::expect_read<ActionPlan>(row.json, row.error);
    }

    // Two ways to be absent: the sampling is an explicit null at position 15, while the parents
    // lie beyond the end of the array.
    const ActionPlan from_array = read_plan_text(plan_array(20)).value();
    EXPECT_FALSE(from_array.parent_plan_id.has_value());
    EXPECT_FALSE(from_array.review_sampling.has_value());
    EXPECT_EQ(read_plan_text(plan_array(22)).value().parent_checksum, "parent-sum");
    const ActionPlan sampled = read_plan_text(with_summary_array).value();
    EXPECT_EQ(sampled.review_sampling, (ReviewSampling{2, 9}));
    EXPECT_EQ(sampled.summary.by_type.at(ActionType::Quarantine), 1u);
}

TEST(ActionPlanSeal, SealedPlanReadsBackEqualFromEveryForm) {
    PlannedAction scored = quarantine_action();
    scored.stale_score = 0.25;
    scored.category = "photos";
    ActionPlan p = sample_plan({scored, candidate_action()});
    // Nine significant digits, so equality below fails if any form of the text loses part of the
    // fraction.
    p.created_at.nanoseconds = 123'456'789;
    ASSERT_TRUE(p.seal_checksum().has_value());
    EXPECT_EQ(p.checksum, plan_checksum(p.actions).value());

    const auto from_pretty = read_plan_text(to_json(p, json::Style::Pretty).value());
    const auto from_compact = read_plan_text(compact(p));
    const auto from_tree = read_plan_value(json::parse(compact(p)).value());
    // Each form must give an equal plan, and the checksum recomputed from the actions read must
    // match the stored one. A reader can therefore verify a plan from its contents whichever form
    // it arrived in.
    for (const auto* back : {&from_pretty, &from_compact, &from_tree}) {
        ASSERT_TRUE(back->has_value()) << back->error().message();
        EXPECT_EQ(**back, p);
        EXPECT_EQ(plan_checksum((*back)->actions).value(), p.checksum);
    }

    // Sealing again changes nothing.
    ActionPlan again = p;
    ASSERT_TRUE(again.seal_checksum().has_value());
    EXPECT_EQ(again, p);
}

TEST(ActionPlanSeal, ChecksumDependsOnTheRootAndTheActionsAlone) {
    ActionPlan a = sample_plan({candidate_action()});
    ActionPlan b = a;
    b.plan_id = "another";
    b.created_at.seconds += 3600;
    b.summary.total_space_recoverable = 99;
    // Changing a field does not update the checksum, so each plan is sealed again before it is
    // compared.
    ASSERT_TRUE(a.seal_checksum().has_value());
    ASSERT_TRUE(b.seal_checksum().has_value());
    EXPECT_EQ(a.checksum, b.checksum);
    // Another volume root leaves the checksum as it was: the digest covers the action list, and
    // the root is not part of it.
    b.volume_root = "/elsewhere";
    ASSERT_TRUE(b.seal_checksum().has_value());
    EXPECT_EQ(a.checksum, b.checksum);

    ActionPlan c = sample_plan({candidate_action()});
    // One letter's case in a rationale, "same" to "Same", is enough to change the digest.
    c.actions[0].rationale[0] = 'S';
    ASSERT_TRUE(c.seal_checksum().has_value());
    EXPECT_NE(c.checksum, a.checksum);

    ActionPlan empty = sample_plan({});
    ASSERT_TRUE(empty.seal_checksum().has_value());
    EXPECT_EQ(empty.checksum, blake3::hex_digest(std::string_view("[]")));
}

TEST(ActionPlanSeal, WhatCannotTravelIsRefusedOrDropped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // JSON has no infinity, so the value is written as null. Reading the actions back then fails,
    // because confidence must be a number, and the seal is refused.
    ActionPlan bad_confidence = sample_plan({candidate_action()});
    bad_confidence.actions[0].confidence = inf;
    const auto refused = bad_confidence.seal_checksum();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), PlanError::Kind::Validation);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the rest of the message open.
    EXPECT_EQ(refused.error().message().rfind(
                  "plan validation failed: action wire roundtrip: invalid type: null", 0),
              0u)
        << refused.error().message();

    // A stale score is optional, so the null written for NaN reads back as absent. Sealing
    // succeeds, alters the caller's action, and gives the checksum of an action that never had a
    // score.
    ActionPlan bad_score = sample_plan({candidate_action()});
    bad_score.actions[0].stale_score = nan;
    ASSERT_TRUE(bad_score.seal_checksum().has_value());
    EXPECT_FALSE(bad_score.actions[0].stale_score.has_value());
    EXPECT_EQ(bad_score.checksum, plan_checksum(std::vector{candidate_action()}).value());

    ActionPlan bad_path = sample_plan({candidate_action()});
    // 0xC3 opens a two-byte sequence, but the parenthesis after it is no continuation byte.
    bad_path.actions[0].source_path = "/data/\xC3(.jpg";
    EXPECT_EQ(bad_path.seal_checksum().error().message(),
              "plan validation failed: path contains invalid UTF-8 characters");

    // The root plays no part in the checksum, yet a bad one still stops the seal, since sealing
    // requires the whole plan to be writable and not just its actions.
    ActionPlan bad_root = sample_plan({});
    bad_root.volume_root = "/\xFF";
    EXPECT_EQ(bad_root.seal_checksum().error().message(),
              "plan validation failed: path contains invalid UTF-8 characters");
}

// The sealing as its seven steps read, done here the long way: the actions
// through a parsed value tree, the checksum of their whole compact text, the
// plan through its pretty text. The sealing may take shorter paths but must
// end in the same plan, bytes and errors.
std::expected<ActionPlan, std::string> seal_the_long_way(ActionPlan p) {
    const auto fail = [](const std::string& text) {
        return std::unexpected("plan validation failed: " + text);
    };
    const auto checksum =
        [](const std::vector<PlannedAction>& actions) -> std::expected<std::string, record::Error> {
        json::Writer w(json::Style::Compact, json::ExponentSign::Explicit);
        ZORVIN_TRY_VOID(record::write(w, actions));
        return blake3::hex_digest(w.text());
    };
    // Explicit exponent signs matter for scores such as 1e16, which the compact form spells 1e+16.
    // This writer and the one in the checksum lambda use the same settings.
    json::Writer w(json::Style::Compact, json::ExponentSign::Explicit);
    if (auto written = record::write(w, p.actions); !written)
        return fail(written.error().message());
    const auto tree = json::parse(w.text());
    if (!tree)
        return fail(tree.error().message());
    // Here the non-finite numbers part ways: a null score reads as absent, a null confidence is an
    // error with the roundtrip prefix.
    auto wired = record::from_value<std::vector<PlannedAction>>(*tree);
    if (!wired)
        return fail("action wire roundtrip: " + wired.error().message());
    // The actions read back replace the originals before hashing, so a dropped score is missing
    // from the digest as well as from the plan.
    p.actions = std::move(*wired);
    const auto first = checksum(p.actions);
    if (!first)
        return fail(first.error().message());
    // Overwrites whatever checksum the caller left, before the plan is written, so that the pretty
    // text carries the new one.
    p.checksum = *first;
    // The first step that writes the fields outside the action list, and so the first where a bad
    // plan id, root or review item can fail. A bad action is reported earlier.
    const auto pretty = to_json(p, json::Style::Pretty);
    if (!pretty)
        return fail(pretty.error().message());
    auto back = read_plan_text(*pretty);
    if (!back)
        return fail("plan pretty roundtrip: " + back.error().message());
    const auto last = checksum(back->actions);
    if (!last)
        return fail(last.error().message());
    // The final digest is taken from the actions that came back from the pretty text, so the
    // returned plan agrees with its own contents.
    back->checksum = *last;
    return std::move(*back);
}

TEST(ActionPlanSeal, EndsWhereTheSevenStepsEnd) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* name;
        std::function<void(ActionPlan&)> change;
    };
    const std::vector<Row> rows = {
        {"plain actions", [](ActionPlan&) {}},
        {"no actions", [](ActionPlan& p) { p.actions.clear(); }},
        {"floats at the layout's edges",
         [](ActionPlan& p) {
             // Negative zero equals zero when doubles are compared, so the comparison of the
             // written texts at the end is what catches a lost sign.
             p.actions[0].confidence = -0.0;
             p.actions[0].stale_score = 1e16;
             // The sum is 0.30000000000000004, which needs 17 digits to survive a trip through
             // text.
             p.actions[1].confidence = 0.1 + 0.2;
             p.actions[1].stale_score = 1.5e-7;
         }},
        {"subnormal confidence",
         [](ActionPlan& p) {
             p.actions[0].confidence = std::numeric_limits<double>::denorm_min();
         }},
        {"not-a-number score", [=](ActionPlan& p) { p.actions[1].stale_score = nan; }},
        {"infinite confidence",
         [](ActionPlan& p) { p.actions[1].confidence = std::numeric_limits<double>::infinity(); }},
        {"texts with escapes",
         [](ActionPlan& p) {
             p.actions[0].rationale = "tab\there \"quoted\" \x01 \xE2\x86\x92";
             p.actions[0].category = "";
         }},
        {"rationale not UTF-8", [](ActionPlan& p) { p.actions[0].rationale = "bad \xC3( byte"; }},
        {"evidence id not UTF-8",
         [](ActionPlan& p) { p.actions[1].evidence_refs[0].value = "\xFF"; }},
        {"precondition not UTF-8", [](ActionPlan& p) { p.actions[1].preconditions[0] = "\xC3"; }},
        {"source path not UTF-8", [](ActionPlan& p) { p.actions[1].source_path = "/d/\xC3(.jpg"; }},
        {"inverse target not UTF-8",
         [](ActionPlan& p) { p.actions[0].inverse->target = "/d/\xFF.jpg"; }},
        {"unnamed action kind",
         [](ActionPlan& p) { p.actions[0].action_type = static_cast<ActionType>(99); }},
        {"volume root not UTF-8", [](ActionPlan& p) { p.volume_root = "/\xFF"; }},
        {"plan id not UTF-8", [](ActionPlan& p) { p.plan_id = "id-\xC3("; }},
        {"review items with escapes",
         [](ActionPlan& p) {
             p.review_items = {graph::NodeId{"cluster:a"},
                               graph::NodeId{"t\tb \"q\" \xE2\x86\x92"}};
         }},
        {"review item not UTF-8",
         [](ActionPlan& p) {
             p.review_items = {graph::NodeId{"cluster:a"}, graph::NodeId{"b\xC3("}};
         }},
        {"review items and a plan id not UTF-8",
         [](ActionPlan& p) {
             // The review item is valid text in this row; the plan id is the part that cannot be
             // written, so the error has to come from beyond the review items.
             p.review_items = {graph::NodeId{"cluster:a"}};
             p.plan_id = "id-\xC3(";
         }},
        {"every optional part present",
         [](ActionPlan& p) {
             p.created_at.nanoseconds = 120'000'000;
             p.review_sampling = ReviewSampling{1, 9};
             p.parent_plan_id = "parent";
             p.parent_checksum = "parent-sum";
             p.signature = "sig";
             p.model_id = "m";
             // A leftover checksum must be replaced and must not influence the new one.
             p.checksum = "stale";
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PlannedAction scored = quarantine_action();
        scored.stale_score = 0.25;
        scored.category = "photos";
        // Row changes rely on this order: index 0 has the inverse, category and score, index 1 the
        // evidence references. Both have one precondition.
        ActionPlan plan = sample_plan({scored, candidate_action()});
        row.change(plan);

        // The reference runs first and on a copy, because seal_checksum changes the plan in place.
        const auto expected = seal_the_long_way(plan);
        const auto sealed = plan.seal_checksum();
        // Checked before either side is dereferenced: success and failure must agree, and then
        // either the messages or the plans are compared.
        ASSERT_EQ(sealed.has_value(), expected.has_value());
        if (!expected) {
            EXPECT_EQ(sealed.error().message(), expected.error());
            continue;
        }
        EXPECT_EQ(plan, *expected);
        EXPECT_EQ(to_json(plan, json::Style::Pretty).value(),
                  to_json(*expected, json::Style::Pretty).value());
    }
}

TEST(PlanChecksum, LongListsHashLikeTheirWholeText) {
    // Long enough that the text is hashed in several pieces.
    std::vector<PlannedAction> actions(2000, quarantine_action());
    // Distinct ids make each action's text unique, so a piece that was swapped, repeated or lost
    // would change the digest.
    for (std::size_t i = 0; i < actions.size(); ++i)
        actions[i].action_id += ":" + std::to_string(i);
    EXPECT_EQ(plan_checksum(actions).value(), blake3::hex_digest(compact(actions)));
}

// The list is written in slices on the pool: whatever the length, the
// digest is that of the text one writer gives, and an action it cannot
// write fails it wherever it stands.
TEST(PlanChecksum, EveryLengthAndFailureIsThatOfOneWriterOverTheList) {
    // Lengths sit one below, on and one above both 256 and 16,384, with a single action, 511 and a
    // much longer list besides, so that off-by-one errors at those sizes show.
    const std::size_t lengths[] = {1, 255, 256, 257, 511, 16'383, 16'384, 16'385, 40'000};
    for (const std::size_t length : lengths) {
        SCOPED_TRACE(length);
        std::vector<PlannedAction> actions(length, quarantine_action());
        for (std::size_t i = 0; i < actions.size(); ++i)
            actions[i].action_id += ":" + std::to_string(i);
        EXPECT_EQ(plan_checksum(actions).value(), blake3::hex_digest(compact(actions)));
        // Breaks the last, the middle and the first action in turn: for 257 actions these are 256,
        // 128 and 0. With a single action all three are index 0.
        for (const std::size_t bad : {length - 1, length / 2, std::size_t{0}}) {
            SCOPED_TRACE(bad);
            // Copied from the intact list each time, so exactly one action is unwritable per run.
            std::vector<PlannedAction> broken = actions;
            broken[bad].source_path = "/data/\xFF.jpg";
            const auto whole = to_json(broken);
            const auto sum = plan_checksum(broken);
            ASSERT_FALSE(whole.has_value());
            ASSERT_FALSE(sum.has_value());
            // The message must match the single writer's, so callers cannot tell from the error
            // how the list was divided.
            EXPECT_EQ(sum.error().message(), whole.error().message());
        }
    }
}

TEST(PlanErrorText, EachVariantHasItsPrefix) {
    // The prefix tells callers which kind of error they have, and the text or path given follows
    // it unchanged.
    EXPECT_EQ(PlanError::store("SQLite: disk I/O error").message(),
              "store: SQLite: disk I/O error");
    EXPECT_EQ(PlanError::sacred_path("/data/keys.kdbx").message(),
              "sacred file in action set: /data/keys.kdbx");
    EXPECT_EQ(PlanError::validation("x").message(), "plan validation failed: x");
}

}  // namespace
}  // namespace zorvin::plan
