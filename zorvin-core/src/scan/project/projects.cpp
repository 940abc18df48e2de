// Project directories from the file nodes alone.
#include <algorithm>
#include <optional>
#include <span>
#include <unordered_map>

#include "zorvin/base/paths.hpp"
#include "zorvin/scan/project.hpp"

namespace zorvin::project {
namespace {

namespace fs = std::filesystem;
using assessment::DecisionSource;
using assessment::EvidenceAtom;
using assessment::EvidenceKind;

// One directory with files below it, and its depth in components.
struct Dir {
    fs::path path;
    DirAggregate aggregate;
    std::size_t depth;
};

// The directories of a tree, found by their component key.
class Dirs {
  public:
    // The position of the directory `path`, added empty when new, and
    // whether it was.
    std::pair<std::size_t, bool> find_or_add(fs::path path) {
        auto [it, added] = index_.try_emplace(paths::key(path.native()), dirs_.size());
        if (added) {
            const std::size_t depth = paths::components(path).size();
            dirs_.push_back({std::move(path), {}, depth});
        }
        return {it->second, added};
    }
    Dir& operator[](std::size_t i) { return dirs_[i]; }
    std::size_t size() const { return dirs_.size(); }
    std::vector<Dir> take() { return std::move(dirs_); }

  private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<Dir> dirs_;
};

using MarkerName = std::pair<std::string_view, Marker>;
constexpr MarkerName kMarkerFiles[] = {
    {"Cargo.toml", Marker::CargoToml},
    {"Cargo.lock", Marker::CargoLock},
    {".gitignore", Marker::GitIgnore},
    {"package.json", Marker::PackageJson},
    {"pyproject.toml", Marker::PyprojectToml},
    {"setup.py", Marker::SetupPy},
    {"requirements.txt", Marker::RequirementsTxt},
};
constexpr MarkerName kMarkerDirs[] = {
    {"src", Marker::SrcDir},
    {".git", Marker::GitDir},
    {"node_modules", Marker::NodeModulesDir},
};

// The bit of the marker called `name` (its own bytes: a name with invalid
// UTF-8 is never a marker), or 0.
std::uint32_t marker_bit(std::span<const MarkerName> markers, std::string_view name) {
    for (const auto& [text, marker] : markers) {
        if (name == text) {
            return std::uint32_t{1} << static_cast<unsigned>(marker);
        }
    }
    return 0;
}

void count_extension(DirAggregate& aggregate, const std::optional<std::string>& extension) {
    if (!extension) {
        return;
    }
    const std::string_view ext = *extension;
    if (ext == "rs") {
        ++aggregate.rs_files;
    } else if (ext == "js" || ext == "ts" || ext == "tsx") {
        ++aggregate.js_ts_files;
    } else if (ext == "py") {
        ++aggregate.py_files;
    }
}

void add_below(DirAggregate& aggregate, const DirAggregate& below) {
    aggregate.file_count += below.file_count;
    aggregate.total_size += below.total_size;
    aggregate.is_sacred = aggregate.is_sacred || below.is_sacred;
    aggregate.rs_files += below.rs_files;
    aggregate.js_ts_files += below.js_ts_files;
    aggregate.py_files += below.py_files;
}

// The name of `path` when it is `dir`, one "/" and a plain name: then the
// parent of `path` is `dir` and nothing needs building.
std::optional<std::string_view> name_below(std::string_view dir, std::string_view path) {
    if (dir.empty() || dir.back() == '/' || path.size() <= dir.size() + 1 ||
        !path.starts_with(dir) || path[dir.size()] != '/') {
        return std::nullopt;
    }
    const std::string_view name = path.substr(dir.size() + 1);
    if (name.find('/') != std::string_view::npos || name == "." || name == "..") {
        return std::nullopt;
    }
    return name;
}

// The directory of the file before: a scan lists the files of a directory
// together, so most files find theirs by comparing text.
struct LastParent {
    std::string text;
    std::optional<std::size_t> dir;  // none when outside the root
};

// The files are first gathered into their own directories; then, deepest
// first, every directory below the root hands its totals to its parent. So
// each directory is visited once, where walking from every file up to the
// root visited the top of the tree once per file.
std::vector<Dir> aggregate_dirs(std::span<const graph::FileNode> nodes, const fs::path& root) {
    Dirs dirs;
    LastParent last;
    for (const graph::FileNode& file : nodes) {
        std::optional<std::string> own_name;
        std::string_view name;
        if (auto below = name_below(last.text, file.path.native())) {
            name = *below;
        } else {
            auto parent = paths::parent(file.path);
            if (!parent) {
                last = {};
                continue;
            }
            last.text = parent->native();
            // A file lies under the root exactly when its parent does.
            last.dir = paths::starts_with(*parent, root)
                           ? std::optional(dirs.find_or_add(std::move(*parent)).first)
                           : std::nullopt;
            own_name = paths::file_name(file.path);
            name = own_name ? std::string_view(*own_name) : std::string_view();
        }
        if (!last.dir) {
            continue;
        }
        DirAggregate& own = dirs[*last.dir].aggregate;
        ++own.file_count;
        own.total_size += file.size;
        own.is_sacred = own.is_sacred || file.is_sacred;
        count_extension(own, file.extension);
        own.markers |= marker_bit(kMarkerFiles, name);
    }
    std::vector<std::vector<std::size_t>> by_depth;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        const std::size_t depth = dirs[i].depth;
        if (by_depth.size() <= depth) {
            by_depth.resize(depth + 1);
        }
        by_depth[depth].push_back(i);
    }
    for (std::size_t depth = by_depth.size(); depth-- > 0;) {
        // Parents found here are one level up, so they are handed on later.
        for (std::size_t k = 0; k < by_depth[depth].size(); ++k) {
            const std::size_t child = by_depth[depth][k];
            if (paths::equal(dirs[child].path, root)) {
                continue;
            }
            auto up = paths::parent(dirs[child].path);
            if (depth == 0 || !up || !paths::starts_with(*up, root)) {
                continue;
            }
            auto name = paths::strip_prefix(dirs[child].path, *up);
            const auto [parent, added] = dirs.find_or_add(std::move(*up));
            if (added) {
                by_depth[depth - 1].push_back(parent);
            }
            add_below(dirs[parent].aggregate, dirs[child].aggregate);
            if (name) {
                auto parts = paths::components(*name);
                if (!parts.empty()) {
                    dirs[parent].aggregate.markers |= marker_bit(kMarkerDirs, parts.front().name);
                }
            }
        }
    }
    return dirs.take();
}

// One rule set's score: each marker present adds its evidence and weight,
// summed in row order.
class Score {
  public:
    void add(bool present, std::string_view text, double weight) {
        if (present) {
            add_present(std::string(text), weight);
        }
    }
    void add_count(std::uint64_t n, std::string_view label, double weight) {
        if (n > 0) {
            add_present(std::to_string(n) + " " + std::string(label), weight);
        }
    }
    double value() const { return score_; }
    std::vector<EvidenceAtom> take_evidence() { return std::move(evidence_); }

  private:
    void add_present(std::string text, double weight) {
        evidence_.push_back({EvidenceKind::StructureSignal, std::move(text), weight,
                             DecisionSource::DeterministicRule});
        score_ += weight;
    }

    double score_ = 0.0;
    std::vector<EvidenceAtom> evidence_;
};

struct RuleSet {
    std::string_view name;
    double threshold;
    void (*score)(const DirAggregate&, Score&);
};

void score_rs(const DirAggregate& a, Score& s) {
    s.add(a.has(Marker::CargoToml), "Cargo.toml present", 0.3);
    s.add(a.has(Marker::SrcDir), "src/ directory present", 0.2);
    s.add(a.has(Marker::GitDir) || a.has(Marker::GitIgnore), ".git present", 0.15);
    s.add_count(a.rs_files, ".rs files", 0.15);
    s.add(a.has(Marker::CargoLock), "Cargo.lock present", 0.1);
}

void score_js(const DirAggregate& a, Score& s) {
    s.add(a.has(Marker::PackageJson), "package.json present", 0.3);
    s.add(a.has(Marker::NodeModulesDir), "node_modules/ present", 0.2);
    s.add(a.has(Marker::SrcDir), "src/ directory present", 0.15);
    s.add_count(a.js_ts_files, "JS/TS files", 0.15);
}

void score_py(const DirAggregate& a, Score& s) {
    s.add(a.has(Marker::PyprojectToml) || a.has(Marker::SetupPy), "Python project file present",
          0.3);
    s.add(a.has(Marker::RequirementsTxt), "requirements.txt present", 0.15);
    s.add_count(a.py_files, ".py files", 0.15);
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
    std::vector<graph::DirectoryNode> projects;
    for (const auto& [dir, aggregate, depth] : aggregate_dirs(nodes, root)) {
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
    // Only the projects are put in path order, not every directory.
    std::ranges::sort(projects, [](const graph::DirectoryNode& a, const graph::DirectoryNode& b) {
        return paths::compare(a.path, b.path) < 0;
    });
    return projects;
}

}  // namespace zorvin::project
