// Project directories from the file nodes alone.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "zorvin/paths.hpp"
#include "zorvin/project.hpp"
#include "zorvin/text.hpp"

namespace zorvin::project {
namespace {

namespace fs = std::filesystem;
using assessment::DecisionSource;
using assessment::EvidenceAtom;
using assessment::EvidenceKind;

struct PathLess {
    bool operator()(const fs::path& a, const fs::path& b) const { return paths::compare(a, b) < 0; }
};
using Aggregates = std::map<fs::path, DirAggregate, PathLess>;

// The files directly in one directory.
struct Folder {
    fs::path dir;
    DirAggregate own;
};

void add_below(DirAggregate& aggregate, const DirAggregate& below) {
    aggregate.file_count += below.file_count;
    aggregate.total_size += below.total_size;
    aggregate.is_sacred = aggregate.is_sacred || below.is_sacred;
    for (const auto& [extension, count] : below.extension_counts) {
        aggregate.extension_counts[extension] += count;
    }
}

// Files are first gathered by their directory, so that the ancestors up to
// the root are walked once per directory rather than once per file.
Aggregates aggregate_dirs(std::span<const graph::FileNode> nodes, const fs::path& root) {
    std::unordered_map<std::string, std::size_t> index;  // by the directory's component key
    std::vector<Folder> folders;
    for (const graph::FileNode& file : nodes) {
        if (!paths::starts_with(file.path, root)) {
            continue;
        }
        auto parent = paths::parent(file.path);
        if (!parent) {
            continue;
        }
        auto [it, added] = index.try_emplace(paths::key(parent->native()), folders.size());
        if (added) {
            folders.push_back({std::move(*parent), {}});
        }
        DirAggregate& own = folders[it->second].own;
        ++own.file_count;
        own.total_size += file.size;
        own.is_sacred = own.is_sacred || file.is_sacred;
        if (file.extension) {
            ++own.extension_counts[*file.extension];
        }
        own.file_names.insert(text::lossy_utf8(paths::file_name(file.path).value_or("")));
    }
    Aggregates aggregates;
    for (Folder& folder : folders) {
        fs::path dir = folder.dir;
        while (paths::starts_with(dir, root)) {
            DirAggregate& aggregate = aggregates[dir];
            add_below(aggregate, folder.own);
            if (paths::equal(dir, folder.dir)) {
                aggregate.file_names.merge(folder.own.file_names);
            } else if (auto below = paths::strip_prefix(folder.dir, dir)) {
                auto parts = paths::components(*below);
                if (!parts.empty()) {
                    aggregate.child_dirs.insert(text::lossy_utf8(parts.front().name));
                }
            }
            auto up = paths::parent(dir);
            if (paths::equal(dir, root) || !up) {
                break;
            }
            dir = std::move(*up);
        }
    }
    return aggregates;
}

// One rule set's score: each marker present adds its evidence and weight,
// summed in row order.
class Score {
  public:
    void add(bool present, std::string text, double weight) {
        if (present) {
            evidence_.push_back({EvidenceKind::StructureSignal, std::move(text), weight,
                                 DecisionSource::DeterministicRule});
            score_ += weight;
        }
    }
    double value() const { return score_; }
    std::vector<EvidenceAtom> take_evidence() { return std::move(evidence_); }

  private:
    double score_ = 0.0;
    std::vector<EvidenceAtom> evidence_;
};

struct RuleSet {
    std::string_view name;
    double threshold;
    void (*score)(const DirAggregate&, Score&);
};

bool has_file(const DirAggregate& a, const char* name) {
    return a.file_names.contains(name);
}
bool has_dir(const DirAggregate& a, const char* name) {
    return a.child_dirs.contains(name);
}

std::size_t count_extensions(const DirAggregate& a, std::initializer_list<std::string_view> exts) {
    std::size_t n = 0;
    for (std::string_view ext : exts) {
        if (auto found = a.extension_counts.find(std::string(ext));
            found != a.extension_counts.end()) {
            n += found->second;
        }
    }
    return n;
}

void add_count(Score& score, std::size_t n, std::string_view label, double weight) {
    score.add(n > 0, std::to_string(n) + " " + std::string(label), weight);
}

void score_rs(const DirAggregate& a, Score& s) {
    s.add(has_file(a, "Cargo.toml"), "Cargo.toml present", 0.3);
    s.add(has_dir(a, "src"), "src/ directory present", 0.2);
    s.add(has_dir(a, ".git") || has_file(a, ".gitignore"), ".git present", 0.15);
    add_count(s, count_extensions(a, {"rs"}), ".rs files", 0.15);
    s.add(has_file(a, "Cargo.lock"), "Cargo.lock present", 0.1);
}

void score_js(const DirAggregate& a, Score& s) {
    s.add(has_file(a, "package.json"), "package.json present", 0.3);
    s.add(has_dir(a, "node_modules"), "node_modules/ present", 0.2);
    s.add(has_dir(a, "src"), "src/ directory present", 0.15);
    add_count(s, count_extensions(a, {"js", "ts", "tsx"}), "JS/TS files", 0.15);
}

void score_py(const DirAggregate& a, Score& s) {
    s.add(has_file(a, "pyproject.toml") || has_file(a, "setup.py"), "Python project file present",
          0.3);
    s.add(has_file(a, "requirements.txt"), "requirements.txt present", 0.15);
    add_count(s, count_extensions(a, {"py"}), ".py files", 0.15);
}

constexpr RuleSet kRuleSets[] = {
    {"rs", 0.5, score_rs},
    {"js", 0.5, score_js},
    {"py", 0.45, score_py},
};

}  // namespace

graph::DirectoryNode make_dir_node(const fs::path& dir, const DirAggregate& aggregate,
                                   const std::string& volume_id,
                                   assessment::NodeAssessment assessment,
                                   std::string dominant_type) {
    graph::DirectoryNode node;
    node.id = graph::new_node_id();
    node.path = dir;
    node.file_count = aggregate.file_count;
    node.total_size = aggregate.total_size;
    node.dominant_type = std::move(dominant_type);
    for (const EvidenceAtom& atom : assessment.evidence) {
        node.structure_signals.push_back(atom.value);
    }
    node.assessment = std::move(assessment);
    node.is_sacred = aggregate.is_sacred;
    if (aggregate.is_sacred) {
        node.sacred_provenance = assessment::SacredProvenance{
            {assessment::SacredReason::InheritedFromAncestor}, std::nullopt, paths::display(dir)};
    }
    node.volume_id = graph::VolumeId{volume_id};
    return node;
}

std::vector<graph::DirectoryNode> detect_projects(std::span<const graph::FileNode> nodes,
                                                  const fs::path& root,
                                                  const std::string& volume_id) {
    const Aggregates aggregates = aggregate_dirs(nodes, root);
    std::vector<graph::DirectoryNode> projects;
    for (const auto& [dir, aggregate] : aggregates) {
        for (const RuleSet& rules : kRuleSets) {
            Score score;
            rules.score(aggregate, score);
            if (score.value() < rules.threshold) {
                continue;
            }
            assessment::NodeAssessment verdict{
                .classification = classifier::Classification::ActiveProject,
                .classification_confidence = assessment::clamp_unit(score.value()),
                .action_confidence = std::nullopt,
                .source = DecisionSource::DeterministicRule,
                .evidence = assessment::normalize_evidence(score.take_evidence()),
                .rationale = std::nullopt,
            };
            projects.push_back(make_dir_node(dir, aggregate, volume_id, std::move(verdict),
                                             std::string(rules.name)));
            break;
        }
    }
    return projects;
}

}  // namespace zorvin::project
