/*
 * Checks how evidence lists are normalised and how assessments are written to and read from JSON.
 * The normalisation tests feed small lists to normalize_evidence and look at clamping, merging of
 * duplicates, order and the size limit, each with input arranged so that a different order of
 * those steps would show. The JSON tests compare one assessment with its exact text, read it back,
 * and then match the messages given for malformed input. The tests share no state; the atom helper
 * only shortens the building of input.
 */
#include "zorvin/graph/assessment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "support/read_check.hpp"

namespace zorvin {
namespace {

using assessment::DecisionSource;
using assessment::EvidenceAtom;
using assessment::EvidenceKind;
using assessment::normalize_evidence;

// The source defaults to DeterministicRule, so only tests in which the source matters name one.
EvidenceAtom atom(EvidenceKind kind, std::string value, double weight,
                  DecisionSource source = DecisionSource::DeterministicRule) {
    return {kind, std::move(value), weight, source};
}

TEST(NormalizeEvidence, EmptyStaysEmpty) {
    EXPECT_TRUE(normalize_evidence({}).empty());
}

// Weights are brought into the range 0 to 1: 1.7 becomes 1 and -0.2 becomes 0. Infinity follows
// the same rule and becomes 1, while NaN, which has no order, becomes 0. The values a to d are
// already sorted, so the output positions match the input.
TEST(NormalizeEvidence, WeightsAreClampedAndNonFiniteOnesBecomeReadable) {
    const auto out = normalize_evidence({
        atom(EvidenceKind::PathToken, "a", 1.7),
        atom(EvidenceKind::PathToken, "b", -0.2),
        atom(EvidenceKind::PathToken, "c", std::numeric_limits<double>::quiet_NaN()),
        atom(EvidenceKind::PathToken, "d", std::numeric_limits<double>::infinity()),
    });
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].weight, 1.0);
    EXPECT_EQ(out[1].weight, 0.0);
    EXPECT_EQ(out[2].weight, 0.0);
    EXPECT_EQ(out[3].weight, 1.0);
}

// Two atoms are duplicates when kind and value agree; weight and source do not count. The heavier
// one is kept whole, so 0.9 brings its Model source along. At equal weight the earlier atom stays.
// The StructureSignal atom also has value x but survives because its kind differs.
TEST(NormalizeEvidence, DuplicatesKeepTheHeavierOrTheFirst) {
    const auto heavier = normalize_evidence({
        atom(EvidenceKind::PathToken, "x", 0.4, DecisionSource::DeterministicRule),
        atom(EvidenceKind::PathToken, "x", 0.9, DecisionSource::Model),
        atom(EvidenceKind::StructureSignal, "x", 0.1),
    });
    ASSERT_EQ(heavier.size(), 2u);
    EXPECT_EQ(heavier[0], atom(EvidenceKind::PathToken, "x", 0.9, DecisionSource::Model));
    EXPECT_EQ(heavier[1].kind, EvidenceKind::StructureSignal);

    const auto equal = normalize_evidence({
        atom(EvidenceKind::PathToken, "x", 0.5, DecisionSource::DeterministicRule),
        atom(EvidenceKind::PathToken, "x", 0.5, DecisionSource::Model),
    });
    ASSERT_EQ(equal.size(), 1u);
    EXPECT_EQ(equal[0].source, DecisionSource::DeterministicRule);
}

// Kinds sort by their names, and values within a kind by their characters: '.' comes before '1',
// which comes before 'C', and "back" comes before the longer "backup".
TEST(NormalizeEvidence, OrderIsByKindNameThenValueWhateverTheInputOrder) {
    std::vector<EvidenceAtom> input{
        atom(EvidenceKind::StructureSignal, "Cargo.toml present", 1),
        atom(EvidenceKind::StructureSignal, "12 files", 1),
        atom(EvidenceKind::StructureSignal, ".git present", 1),
        atom(EvidenceKind::PathToken, "backup", 1),
        atom(EvidenceKind::TemporalSignal, "t", 1),
        atom(EvidenceKind::DuplicateSignal, "d", 1),
        atom(EvidenceKind::HumanOverride, "h", 1),
        atom(EvidenceKind::PathToken, "back", 1),
    };
    const std::vector<std::pair<EvidenceKind, std::string>> expected{
        {EvidenceKind::DuplicateSignal, "d"},
        {EvidenceKind::HumanOverride, "h"},
        {EvidenceKind::PathToken, "back"},
        {EvidenceKind::PathToken, "backup"},
        {EvidenceKind::StructureSignal, ".git present"},
        {EvidenceKind::StructureSignal, "12 files"},
        {EvidenceKind::StructureSignal, "Cargo.toml present"},
        {EvidenceKind::TemporalSignal, "t"},
    };
    // A fixed seed makes the shuffles repeatable. Each round shuffles the list left by the
    // previous one.
    std::mt19937 shuffle(7);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(input.begin(), input.end(), shuffle);
        const auto out = normalize_evidence(input);
        std::vector<std::pair<EvidenceKind, std::string>> got;
        for (const auto& a : out)
            got.emplace_back(a.kind, a.value);
        EXPECT_EQ(got, expected);
    }
}

// Seventy atoms go in from 69 down to 0. Keeping 00 to 63 shows that the cut comes after sorting;
// cutting first would keep 69 down to 06.
TEST(NormalizeEvidence, KeepsTheFirst64) {
    std::vector<EvidenceAtom> input;
    for (int i = 69; i >= 0; --i) {
        std::string value = std::to_string(i);
        // Pads to two digits so that text order equals number order: "7" gets one zero and becomes
        // "07", while "42" gets none.
        value.insert(0, 2 - std::min<std::size_t>(2, value.size()), '0');
        input.push_back(atom(EvidenceKind::PathToken, value, 0.5));
    }
    const auto out = normalize_evidence(input);
    ASSERT_EQ(out.size(), 64u);
    EXPECT_EQ(out.front().value, "00");
    EXPECT_EQ(out.back().value, "63");
}

// The whole text is compared, so key order counts too. Unset optional members are written as null,
// and the whole number 1 keeps its fraction as 1.0.
TEST(NodeAssessmentJson, GoldenFormAndRoundTrip) {
    assessment::NodeAssessment a;
    a.classification = classifier::Classification::ActiveProject;
    a.classification_confidence = 0.85;
    a.evidence = {atom(EvidenceKind::StructureSignal, "Cargo.toml present", 1.0)};
    const std::string json = *record::to_json(a);
    EXPECT_EQ(json, R"({"classification":"ActiveProject","classification_confidence":0.85,)"
                    R"("action_confidence":null,"source":"DeterministicRule","evidence":)"
                    R"([{"kind":"StructureSignal","value":"Cargo.toml present","weight":1.0,)"
                    R"("source":"DeterministicRule"}],"rationale":null})");
    EXPECT_EQ(*record::from_json<assessment::NodeAssessment>(json), a);
}

using zorvin::testing::read_error;

// The reads happen while the table is built; the loop only looks for the expected part in each
// message. Structs may also be given as arrays of their members in order, which is why the short
// arrays fail on their length and not on their type.
TEST(AssessmentJson, ReadingErrors) {
    const struct {
        std::string name;
        std::string message;
        std::string error;
    } rows[] = {
        {"assessment without evidence",
         read_error<assessment::NodeAssessment>(
             R"({"classification":"Cache","classification_confidence":1,"source":"Model"})"),
         "missing field `evidence`"},
        {"active_project in other case",
         read_error<classifier::Classification>(R"("activeProject")"),
         "unknown variant `activeProject`"},
        {"active_project with underscore",
         read_error<classifier::Classification>(R"("Active_Project")"),
         "unknown variant `Active_Project`"},
        {"null confidence, as a non-finite one is written",
         read_error<assessment::NodeAssessment>(
             R"({"classification":"Cache","classification_confidence":null,"source":"Model",)"
             R"("evidence":[]})"),
         "invalid type: null, expected f64"},
        {"atom array of three", read_error<EvidenceAtom>(R"(["PathToken","x",1])"),
         "invalid length 3, expected struct EvidenceAtom with 4 elements"},
        {"provenance array of two", read_error<assessment::SacredProvenance>(R"([[],null])"),
         "invalid length 2, expected struct SacredProvenance with 3 elements"},
        {"unknown reason", read_error<assessment::SacredProvenance>(R"({"reasons":["Because"]})"),
         "unknown variant `Because`"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(row.message.find(row.error), std::string::npos) << row.message;
    }
    // A variant may also be written as an object with its name as the one key and null as the
    // value.
    EXPECT_EQ(*record::from_json<classifier::Classification>(R"({"ActiveProject":null})"),
              classifier::Classification::ActiveProject);
}

// The display text puts a space between the words of a name, unlike the JSON form, which keeps the
// name in one piece.
TEST(Classification, DisplayText) {
    EXPECT_EQ(classifier::display_text(classifier::Classification::ActiveProject),
              "Active Project");
    EXPECT_EQ(classifier::display_text(classifier::Classification::SensitiveSuspected),
              "Sensitive Suspected");
    EXPECT_EQ(classifier::display_text(classifier::Classification::Cache), "Cache");
}

}  // namespace
}  // namespace zorvin
