// What a graph node is and why: a node's classification with its confidence,
// who decided it and the weighted evidence behind it, and why a protected
// ("sacred") node is protected. Embedded in file nodes, directory nodes and
// clusters (zorvin/graph/graph.hpp) and so stored as JSON in the scan database.
//
// Plain values; every function here is pure and thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvin/base/record.hpp"
#include "zorvin/graph/classifier.hpp"

namespace zorvin::assessment {

enum class DecisionSource { DeterministicRule, DeterministicGraph, Model, HumanOverride };

enum class EvidenceKind {
    PathToken,
    StructureSignal,
    TemporalSignal,
    DuplicateSignal,
    MetadataSignal,
    PolicyGate,
    HumanOverride,
    ModelReason,
};

enum class SacredReason {
    DirectPatternMatch,
    InheritedFromAncestor,
    MixedClusterEscalation,
    ClassificationImpliesSacred,
    UserOverrideProtected,
};

struct EvidenceAtom {
    EvidenceKind kind = EvidenceKind::PathToken;
    std::string value;
    double weight = 0.0;  // 0 to 1
    DecisionSource source = DecisionSource::DeterministicRule;

    friend bool operator==(const EvidenceAtom&, const EvidenceAtom&) = default;
};

struct NodeAssessment {
    classifier::Classification classification = classifier::Classification::Unknown;
    double classification_confidence = 0.0;  // 0 to 1
    std::optional<double> action_confidence;
    DecisionSource source = DecisionSource::DeterministicRule;
    std::vector<EvidenceAtom> evidence;  // normalised
    std::optional<std::string> rationale;

    friend bool operator==(const NodeAssessment&, const NodeAssessment&) = default;
};

struct SacredProvenance {
    std::vector<SacredReason> reasons;
    std::optional<std::string> source_pattern;
    std::optional<std::string> inherited_from;

    friend bool operator==(const SacredProvenance&, const SacredProvenance&) = default;
};

// Evidence lists are cut to this many atoms.
inline constexpr std::size_t kMaxEvidence = 64;

// `value` within [0, 1]; a value that is not a number becomes 0. Every
// producer of a confidence or weight passes it through this: a stored float
// that is not finite is written as null, which the readers refuse for these
// required numbers, so one such value would make a whole listing unreadable.
double clamp_unit(double value);

// The evidence as it is stored: weights clamped (clamp_unit), one atom per
// (kind, value) keeping the heaviest (the first of equal weights), ordered by
// the kind's JSON name and then the value, byte by byte, at most kMaxEvidence
// atoms. Never fails.
std::vector<EvidenceAtom> normalize_evidence(std::vector<EvidenceAtom> evidence);

}  // namespace zorvin::assessment

template <>
struct zorvin::record::DescribeEnum<zorvin::assessment::DecisionSource> {
    using S = assessment::DecisionSource;
    static constexpr std::array<std::pair<S, std::string_view>, 4> names{{
        {S::DeterministicRule, "DeterministicRule"},
        {S::DeterministicGraph, "DeterministicGraph"},
        {S::Model, "Model"},
        {S::HumanOverride, "HumanOverride"},
    }};
};

template <>
struct zorvin::record::DescribeEnum<zorvin::assessment::EvidenceKind> {
    using K = assessment::EvidenceKind;
    static constexpr std::array<std::pair<K, std::string_view>, 8> names{{
        {K::PathToken, "PathToken"},
        {K::StructureSignal, "StructureSignal"},
        {K::TemporalSignal, "TemporalSignal"},
        {K::DuplicateSignal, "DuplicateSignal"},
        {K::MetadataSignal, "MetadataSignal"},
        {K::PolicyGate, "PolicyGate"},
        {K::HumanOverride, "HumanOverride"},
        {K::ModelReason, "ModelReason"},
    }};
};

template <>
struct zorvin::record::DescribeEnum<zorvin::assessment::SacredReason> {
    using R = assessment::SacredReason;
    static constexpr std::array<std::pair<R, std::string_view>, 5> names{{
        {R::DirectPatternMatch, "DirectPatternMatch"},
        {R::InheritedFromAncestor, "InheritedFromAncestor"},
        {R::MixedClusterEscalation, "MixedClusterEscalation"},
        {R::ClassificationImpliesSacred, "ClassificationImpliesSacred"},
        {R::UserOverrideProtected, "UserOverrideProtected"},
    }};
};

template <>
struct zorvin::record::Describe<zorvin::assessment::EvidenceAtom> {
    using A = assessment::EvidenceAtom;
    static constexpr std::string_view name = "EvidenceAtom";
    static constexpr auto fields =
        std::make_tuple(field("kind", &A::kind), field("value", &A::value),
                        field("weight", &A::weight), field("source", &A::source));
};

template <>
struct zorvin::record::Describe<zorvin::assessment::NodeAssessment> {
    using A = assessment::NodeAssessment;
    static constexpr std::string_view name = "NodeAssessment";
    static constexpr auto fields = std::make_tuple(
        field("classification", &A::classification),
        field("classification_confidence", &A::classification_confidence),
        field("action_confidence", &A::action_confidence), field("source", &A::source),
        field("evidence", &A::evidence), field("rationale", &A::rationale));
};

template <>
struct zorvin::record::Describe<zorvin::assessment::SacredProvenance> {
    using P = assessment::SacredProvenance;
    static constexpr std::string_view name = "SacredProvenance";
    static constexpr auto fields =
        std::make_tuple(field("reasons", &P::reasons), field("source_pattern", &P::source_pattern),
                        field("inherited_from", &P::inherited_from));
};
