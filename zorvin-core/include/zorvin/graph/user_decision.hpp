// The user's answer to one review finding, as the scan database keeps it in
// its `user_decisions` table (one per review id; a later one replaces the
// earlier). Built and read by the review and planning code.
//
// Plain values; thread-safe to copy and read.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvin/base/record.hpp"
#include "zorvin/base/timefmt.hpp"
#include "zorvin/graph/graph.hpp"

namespace zorvin::review {

enum class ReviewFindingKind {
    ExactDuplicate,
    PerceptualDuplicate,
    MigrationArtifact,
    BackupArtifact
};

// Delete sends the affected files to quarantine.
enum class Decision { Keep, Delete, Skip };

struct UserDecision {
    std::string id;  // "decision:" + review_id
    std::string review_id;
    std::string subject_id;
    ReviewFindingKind subject_kind = ReviewFindingKind::ExactDuplicate;
    Decision decision = Decision::Skip;
    std::vector<std::filesystem::path> paths_affected;
    std::optional<std::filesystem::path> canonical_path;
    timefmt::UtcInstant decided_at;
    std::optional<std::string> notes;

    friend bool operator==(const UserDecision&, const UserDecision&) = default;
};

// The fields of a stored decision a plan reads, from the same row: its
// paths kept as text (a path made a std::filesystem::path costs a list of its
// components), its moment for the order decisions are listed in.
struct DecisionBrief {
    std::string review_id;
    Decision decision = Decision::Skip;
    std::vector<TextPath> paths_affected;
    timefmt::UtcInstant decided_at;

    friend bool operator==(const DecisionBrief&, const DecisionBrief&) = default;
};

}  // namespace zorvin::review

template <>
struct zorvin::record::DescribeEnum<zorvin::review::ReviewFindingKind> {
    using K = review::ReviewFindingKind;
    static constexpr std::array<std::pair<K, std::string_view>, 4> names{{
        {K::ExactDuplicate, "ExactDuplicate"},
        {K::PerceptualDuplicate, "PerceptualDuplicate"},
        {K::MigrationArtifact, "MigrationArtifact"},
        {K::BackupArtifact, "BackupArtifact"},
    }};
};

template <>
struct zorvin::record::DescribeEnum<zorvin::review::Decision> {
    using D = review::Decision;
    static constexpr std::array<std::pair<D, std::string_view>, 3> names{{
        {D::Keep, "Keep"},
        {D::Delete, "Delete"},
        {D::Skip, "Skip"},
    }};
};

template <>
struct zorvin::record::Describe<zorvin::review::UserDecision> {
    using U = review::UserDecision;
    static constexpr std::string_view name = "UserDecision";
    static constexpr auto fields = std::make_tuple(
        field("id", &U::id), field("review_id", &U::review_id), field("subject_id", &U::subject_id),
        field("subject_kind", &U::subject_kind), field("decision", &U::decision),
        field("paths_affected", &U::paths_affected), field("canonical_path", &U::canonical_path),
        field("decided_at", &U::decided_at), field("notes", &U::notes));
};

// The decision's own name and keys: a row that fails to read as one reads
// with the same message.
template <>
struct zorvin::record::Describe<zorvin::review::DecisionBrief> {
    using U = review::DecisionBrief;
    static constexpr std::string_view name = "UserDecision";
    static constexpr auto fields = std::make_tuple(
        field("review_id", &U::review_id), field("decision", &U::decision),
        field("paths_affected", &U::paths_affected), field("decided_at", &U::decided_at));
};
