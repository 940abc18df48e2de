// Two deterministic detectors over the file nodes of a scan that open no
// file: project directories (Rust, JavaScript/TypeScript and Python, by the
// names of the files and folders they hold and the extensions below them),
// and files whose path carries a word that marks copies left by a machine
// migration or a backup. Both write assessments from DeterministicRule whose
// evidence (StructureSignal for projects, PathToken for artifacts) has been
// through assessment::normalize_evidence. Pure functions of their input;
// thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "zorvin/graph/assessment.hpp"
#include "zorvin/graph/graph.hpp"

namespace zorvin::project {

// The names project detection looks for: files directly in a directory,
// then subdirectories with a file below them. Compared exactly as stored.
enum class Marker : std::uint8_t {
    CargoToml,        // "Cargo.toml"
    CargoLock,        // "Cargo.lock"
    GitIgnore,        // ".gitignore"
    PackageJson,      // "package.json"
    PyprojectToml,    // "pyproject.toml"
    SetupPy,          // "setup.py"
    RequirementsTxt,  // "requirements.txt"
    SrcDir,           // "src"
    GitDir,           // ".git"
    NodeModulesDir,   // "node_modules"
};

// What is known of one directory from the files below it: only what the
// rules read, so a tree of a million files keeps no name per file.
// Extensions are compared exactly as stored.
struct DirAggregate {
    std::uint32_t markers = 0;      // bit per Marker present
    std::uint64_t rs_files = 0;     // files below with the extension "rs"
    std::uint64_t js_ts_files = 0;  // ... "js", "ts" or "tsx"
    std::uint64_t py_files = 0;     // ... "py"
    std::uint64_t file_count = 0;   // files anywhere below
    std::uint64_t total_size = 0;
    bool is_sacred = false;  // any file below is sacred

    bool has(Marker marker) const { return (markers >> static_cast<unsigned>(marker) & 1) != 0; }
};

// The project directories among the ancestors of the files under `root`, up
// to and including `root`, each tried as "rs", then "js", then "py": the
// first rule set whose marker and extension weights reach its threshold
// (0.5, 0.5, 0.45) makes the directory an ActiveProject with that name as
// its dominant type. In component-wise path order; nested projects are each
// reported.
std::vector<graph::DirectoryNode> detect_projects(std::span<const graph::FileNode> nodes,
                                                  const std::filesystem::path& root,
                                                  const std::string& volume_id);

// The directory node of a project: a fresh id, the aggregate's counts and
// protection (provenance inherited from the directory itself), and the
// assessment's evidence texts as its structure signals.
graph::DirectoryNode make_dir_node(const std::filesystem::path& dir, const DirAggregate& aggregate,
                                   const std::string& volume_id,
                                   assessment::NodeAssessment assessment,
                                   std::string dominant_type);

struct MigrationArtifact {
    graph::NodeId node_id;
    assessment::NodeAssessment assessment;
};

// One entry per file whose lower-cased path contains a migration word
// ("m5-transfer", "transfer", "migration", "old-mac", "from-", "imported":
// MigrationArtifact, 0.75, each word found weighing 0.6) or, failing that, a
// backup word ("backup", "backups", "bak", "snapshot", "archive":
// BackupSnapshot, 0.7, each 0.5), in input order. The whole path counts,
// also above the scan root.
std::vector<MigrationArtifact> detect_migration_artifacts(std::span<const graph::FileNode> nodes);

// Whether detect_migration_artifacts gives an entry for a file at `path`.
bool is_migration_artifact_path(const std::filesystem::path& path);

}  // namespace zorvin::project
