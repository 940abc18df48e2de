// Files whose path marks them as copies left by a migration or a backup.
#include <array>

#include "zorvin/project.hpp"
#include "zorvin/text.hpp"

namespace zorvin::project {
namespace {

using assessment::DecisionSource;
using assessment::EvidenceAtom;
using assessment::EvidenceKind;

// The weight goes to the evidence of each word found, while the confidence belongs to the group as
// a whole and stays the same however many words match.
struct WordGroup {
    std::array<std::string_view, 6> words;  // unused slots empty
    double weight;
    classifier::Classification classification;
    double confidence;
};

// Tried in order; the first group with a word in the path decides.
constexpr std::array<WordGroup, 2> kGroups{{
    {{"m5-transfer", "transfer", "migration", "old-mac", "from-", "imported"},
     0.6,
     classifier::Classification::MigrationArtifact,
     0.75},
    {{"backup", "backups", "bak", "snapshot", "archive", ""},
     0.5,
     classifier::Classification::BackupSnapshot,
     0.7},
}};

std::string evidence_text(std::string_view word) {
    return "path contains '" + std::string(word) + "'";
}

}  // namespace

// Gives at most one artifact per node, in node order; a node whose path holds no listed word gives
// none. The path is lower-cased first, so the words in the table must be lower case.
std::vector<MigrationArtifact> detect_migration_artifacts(std::span<const graph::FileNode> nodes) {
    std::vector<MigrationArtifact> artifacts;
    for (const graph::FileNode& node : nodes) {
        const text::LowerText lower(node.path.native());
        for (const WordGroup& group : kGroups) {
            std::vector<EvidenceAtom> evidence;
            for (std::string_view word : group.words) {
                // An empty text is found in every text, so without the first test the unused slot
                // would mark every path as a backup.
                if (!word.empty() && lower.contains(word)) {
                    // Words that overlap each count: a path with "backups" in it gives evidence
                    // for both "backup" and "backups".
                    evidence.push_back({EvidenceKind::PathToken, evidence_text(word), group.weight,
                                        DecisionSource::DeterministicRule});
                }
            }
            if (evidence.empty()) {
                continue;
            }
            artifacts.push_back({node.id,
                                 {.classification = group.classification,
                                  .classification_confidence = group.confidence,
                                  .action_confidence = std::nullopt,
                                  .source = DecisionSource::DeterministicRule,
                                  .evidence = assessment::normalize_evidence(std::move(evidence)),
                                  .rationale = std::nullopt}});
            // A path with both "migration" and "backup" in it is a migration artifact at 0.75; the
            // second group is not tried.
            break;
        }
    }
    return artifacts;
}

}  // namespace zorvin::project
