/*
 * Maps each classification to its fixed English label; the views point at string literals, so they
 * stay valid for the whole run.
 */
#include "zorvin/graph/classifier.hpp"

namespace zorvin::classifier {

std::string_view display_text(Classification classification) {
    // There is no default case, so a compiler with switch warnings on can point out an enumerator
    // added without a label.
    switch (classification) {
        case Classification::ActiveProject:
            return "Active Project";
        case Classification::ArchiveProject:
            return "Archive Project";
        case Classification::MigrationArtifact:
            return "Migration Artifact";
        case Classification::BackupSnapshot:
            return "Backup Snapshot";
        case Classification::SnapshotMirror:
            return "Snapshot Mirror";
        case Classification::MediaArchive:
            return "Media Archive";
        case Classification::DerivedOutput:
            return "Derived Output";
        case Classification::StagingIntake:
            return "Staging Intake";
        case Classification::ReferenceExport:
            return "Reference Export";
        case Classification::WorkingSet:
            return "Working Set";
        case Classification::Cache:
            return "Cache";
        case Classification::SecuritySensitive:
            return "Security Sensitive";
        case Classification::SensitiveSuspected:
            return "Sensitive Suspected";
        case Classification::SystemArtifact:
            return "System Artifact";
        case Classification::Unknown:
            return "Unknown";
    }
    // Reached only when the value matches no case above, which an enum can hold after a cast from
    // a number. It then reads the same as Classification::Unknown.
    return "Unknown";
}

}  // namespace zorvin::classifier
