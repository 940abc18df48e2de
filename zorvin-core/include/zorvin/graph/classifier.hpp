// The classification label of a graph node: what a file, directory or
// cluster is. Stored inside assessments (zorvin/graph/assessment.hpp) and shown to
// people by its display text.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "zorvin/base/record.hpp"

namespace zorvin::classifier {

enum class Classification {
    ActiveProject,
    ArchiveProject,
    MigrationArtifact,
    BackupSnapshot,
    SnapshotMirror,
    MediaArchive,
    DerivedOutput,
    StagingIntake,
    ReferenceExport,
    WorkingSet,
    Cache,
    SecuritySensitive,
    SensitiveSuspected,
    SystemArtifact,
    Unknown,
};

// "Active Project" for ActiveProject: the words a person sees. Pure.
std::string_view display_text(Classification classification);

}  // namespace zorvin::classifier

template <>
struct zorvin::record::DescribeEnum<zorvin::classifier::Classification> {
    using C = classifier::Classification;
    static constexpr std::array<std::pair<C, std::string_view>, 15> names{{
        {C::ActiveProject, "ActiveProject"},
        {C::ArchiveProject, "ArchiveProject"},
        {C::MigrationArtifact, "MigrationArtifact"},
        {C::BackupSnapshot, "BackupSnapshot"},
        {C::SnapshotMirror, "SnapshotMirror"},
        {C::MediaArchive, "MediaArchive"},
        {C::DerivedOutput, "DerivedOutput"},
        {C::StagingIntake, "StagingIntake"},
        {C::ReferenceExport, "ReferenceExport"},
        {C::WorkingSet, "WorkingSet"},
        {C::Cache, "Cache"},
        {C::SecuritySensitive, "SecuritySensitive"},
        {C::SensitiveSuspected, "SensitiveSuspected"},
        {C::SystemArtifact, "SystemArtifact"},
        {C::Unknown, "Unknown"},
    }};
};
