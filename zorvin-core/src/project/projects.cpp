// Project directories from the file nodes alone.
#include <algorithm>
#include <map>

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

void gather(const graph::FileNode& file, const fs::path& root, Aggregates& aggregates) {
    auto parent = paths::parent(file.path);
    if (!paths::starts_with(file.path, root) || !parent) {
        return;
    }
    fs::path dir = *parent;
    while (paths::starts_with(dir, root)) {
        DirAggregate& aggregate = aggregates[dir];
        ++aggregate.file_count;
        aggregate.total_size += file.size;
        aggregate.is_sacred = aggregate.is_sacred || file.is_sacred;
        if (file.extension) {
            aggregate.extensions.push_back(*file.extension);
        }
        if (paths::equal(dir, *parent)) {
            aggregate.file_names.insert(text::lossy_utf8(paths::file_name(file.path).value_or("")));
        }
        if (auto below = paths::strip_prefix(file.path, dir)) {
            auto parts = paths::components(*below);
            if (parts.size() >= 2) {
                aggregate.child_dirs.insert(text::lossy_utf8(parts.front().name));
            }
        }
        auto up = paths::parent(dir);
        if (paths::equal(dir, root) || !up) {
            break;
        }
        dir = *up;
    }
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
    return std::count_if(a.extensions.begin(), a.extensions.end(), [&](const std::string& ext) {
        return std::find(exts.begin(), exts.end(), ext) != exts.end();
    });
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
    Aggregates aggregates;
    for (const graph::FileNode& file : nodes) {
        gather(file, root, aggregates);
    }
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
