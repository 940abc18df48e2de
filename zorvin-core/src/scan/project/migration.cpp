// Files whose path marks them as copies left by a migration or a backup.
#include <array>

#include "zorvin/base/text.hpp"
#include "zorvin/scan/project.hpp"

namespace zorvin::project {
namespace {

using assessment::DecisionSource;
using assessment::EvidenceAtom;
using assessment::EvidenceKind;

// Every marker word, group by group, each group in its order; one pass over
// a path finds them all.
constexpr std::array<std::string_view, 11> kWords{
    "m5-transfer", "transfer", "migration", "old-mac",  "from-",   "imported",  // migration
    "backup",      "backups",  "bak",       "snapshot", "archive",              // backup
};
constexpr text::WordFinder kFinder(kWords);

struct WordGroup {
    std::size_t first;  // in kWords
    std::size_t count;
    double weight;
    classifier::Classification classification;
    double confidence;
};

// Tried in order; the first group with a word in the path decides.
constexpr std::array<WordGroup, 2> kGroups{{
    {0, 6, 0.6, classifier::Classification::MigrationArtifact, 0.75},
    {6, 5, 0.5, classifier::Classification::BackupSnapshot, 0.7},
}};

std::string evidence_text(std::string_view word) {
    return "path contains '" + std::string(word) + "'";
}

// The assessment of a path whose words are `found` (bit i for kWords[i]),
// when a group has one.
std::optional<assessment::NodeAssessment> assess(std::uint64_t found) {
    for (const WordGroup& group : kGroups) {
        std::vector<EvidenceAtom> evidence;
        for (std::size_t i = group.first; i < group.first + group.count; ++i) {
            if ((found >> i & 1) != 0) {
                evidence.push_back({EvidenceKind::PathToken, evidence_text(kWords[i]), group.weight,
                                    DecisionSource::DeterministicRule});
            }
        }
        if (evidence.empty()) {
            continue;
        }
        return assessment::NodeAssessment{
            .classification = group.classification,
            .classification_confidence = group.confidence,
            .action_confidence = std::nullopt,
            .source = DecisionSource::DeterministicRule,
            .evidence = assessment::normalize_evidence(std::move(evidence)),
            .rationale = std::nullopt};
    }
    return std::nullopt;
}

}  // namespace

// Every word belongs to a group, so any word found makes an entry.
bool is_migration_artifact_path(const std::filesystem::path& path) {
    return kFinder.find_in(path.native()) != 0;
}

std::vector<MigrationArtifact> detect_migration_artifacts(std::span<const graph::FileNode> nodes) {
    std::vector<MigrationArtifact> artifacts;
    for (const graph::FileNode& node : nodes) {
        const std::uint64_t found = kFinder.find_in(node.path.native());
        if (found == 0) {
            continue;
        }
        if (auto verdict = assess(found)) {
            artifacts.push_back({node.id, std::move(*verdict)});
        }
    }
    return artifacts;
}

}  // namespace zorvin::project
