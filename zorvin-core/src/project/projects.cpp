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

// The map is ordered by this comparison, which also sets the order in which detect_projects
// returns its directories.
struct PathLess {
    bool operator()(const fs::path& a, const fs::path& b) const { return paths::compare(a, b) < 0; }
};
using Aggregates = std::map<fs::path, DirAggregate, PathLess>;

// One directory with files below it, and its depth in components.
struct Dir {
    fs::path path;
    DirAggregate aggregate;
    std::size_t depth;
};

// Only totals, extension counts and the sacred mark travel upwards. File names and child
// directories stay behind, because a marker such as "Cargo.toml" speaks for the directory that
// holds it and not for those above.
void add_below(DirAggregate& aggregate, const DirAggregate& below) {
    aggregate.file_count += below.file_count;
    aggregate.total_size += below.total_size;
    aggregate.is_sacred = aggregate.is_sacred || below.is_sacred;
    for (const auto& [extension, count] : below.extension_counts) {
        aggregate.extension_counts[extension] += count;
    }
}

// The directories of a tree, found by their component key.
class Dirs {
  public:
    // The position of the directory `path` of `depth` components, added
    // empty when new, and whether it was.
    std::pair<std::size_t, bool> find_or_add(fs::path path, std::size_t depth) {
        // The key is made from the path before the path is moved below. The value offered is the
        // position the new entry will take, so index and vector must grow together; for a known
        // key the offered value is ignored.
        auto [it, added] = index_.try_emplace(paths::key(path.native()), dirs_.size());
        if (added) {
            dirs_.push_back({std::move(path), {}, depth});
        }
        return {it->second, added};
    }
    // The reference lasts only until find_or_add next adds a directory, since the vector may then
    // move its elements. Hold positions across such calls, not references.
    Dir& operator[](std::size_t i) { return dirs_[i]; }
    std::size_t size() const { return dirs_.size(); }
    std::vector<Dir>& all() { return dirs_; }

  private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<Dir> dirs_;
};

// The files are first gathered into their own directories; then, deepest
// first, every directory below the root hands its totals to its parent. So
// each directory is visited once, where walking from every file up to the
// root visited the top of the tree once per file.
Aggregates aggregate_dirs(std::span<const graph::FileNode> nodes, const fs::path& root) {
    Dirs dirs;
    for (const graph::FileNode& file : nodes) {
        if (!paths::starts_with(file.path, root)) {
            continue;
        }
        auto parent = paths::parent(file.path);
        // When the root is itself a file, its parent lies above the root, and the file is left
        // out.
        if (!parent || !paths::starts_with(*parent, root)) {
            continue;
        }
        // Counted before the next line moves the parent path away.
        const std::size_t depth = paths::components(*parent).size();
        // The directory is added before the reference is taken, and nothing is added while the
        // reference is in use.
        DirAggregate& own = dirs[dirs.find_or_add(std::move(*parent), depth).first].aggregate;
        ++own.file_count;
        own.total_size += file.size;
        own.is_sacred = own.is_sacred || file.is_sacred;
        if (file.extension) {
            ++own.extension_counts[*file.extension];
        }
        // Names are stored as UTF-8 text with unreadable bytes replaced, the same form the child
        // directory names take, so the marker tests can compare plain strings.
        own.file_names.insert(text::lossy_utf8(paths::file_name(file.path).value_or("")));
    }
    // Positions of directories grouped by depth; slots for depths that hold no files stay empty
    // until parents are added to them.
    std::vector<std::vector<std::size_t>> by_depth;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        const std::size_t depth = dirs[i].depth;
        if (by_depth.size() <= depth) {
            by_depth.resize(depth + 1);
        }
        by_depth[depth].push_back(i);
    }
    // The test compares before it decrements, so the body runs for depth 0 too and the unsigned
    // counter does not wrap inside the loop.
    for (std::size_t depth = by_depth.size(); depth-- > 0;) {
        // Parents found here are one level up, so they are handed on later.
        for (std::size_t k = 0; k < by_depth[depth].size(); ++k) {
            const std::size_t child = by_depth[depth][k];
            // The root is where the totals end; it has no parent within the tree to hand them to.
            if (paths::equal(dirs[child].path, root)) {
                continue;
            }
            auto up = paths::parent(dirs[child].path);
            // The depth test also guards the "depth - 1" below, which would wrap to a huge index
            // at 0.
            if (depth == 0 || !up || !paths::starts_with(*up, root)) {
                continue;
            }
            // Taken while the parent path is still whole, as the next statement moves it into the
            // table.
            auto name = paths::strip_prefix(dirs[child].path, *up);
            // A directory that holds only directories has no entry yet and gets one here. For a
            // file at root/a/b/f, "b" comes from the file, and "a" and then the root are added by
            // this loop.
            const auto [parent, added] = dirs.find_or_add(std::move(*up), depth - 1);
            if (added) {
                by_depth[depth - 1].push_back(parent);
            }
            // Both references are taken after the possible addition, so neither can be left
            // dangling by it. The child is complete by now, because everything deeper has already
            // been handed up.
            add_below(dirs[parent].aggregate, dirs[child].aggregate);
            if (name) {
                auto parts = paths::components(*name);
                if (!parts.empty()) {
                    dirs[parent].aggregate.child_dirs.insert(text::lossy_utf8(parts.front().name));
                }
            }
        }
    }
    Aggregates aggregates;
    // The paths and totals are moved out, so the table is spent after this loop; the map puts them
    // in path order.
    for (Dir& dir : dirs.all()) {
        aggregates.emplace(std::move(dir.path), std::move(dir.aggregate));
    }
    return aggregates;
}

// One rule set's score: each marker present adds its evidence and weight,
// summed in row order.
class Score {
  public:
    // An absent marker leaves no trace: neither evidence nor weight. The evidence therefore
    // explains the whole score.
    void add(bool present, std::string text, double weight) {
        if (present) {
            evidence_.push_back({EvidenceKind::StructureSignal, std::move(text), weight,
                                 DecisionSource::DeterministicRule});
            score_ += weight;
        }
    }
    double value() const { return score_; }
    // Hands the evidence over and is meant to be called once. The score is a separate field, so it
    // can still be read afterwards.
    std::vector<EvidenceAtom> take_evidence() { return std::move(evidence_); }

  private:
    double score_ = 0.0;
    std::vector<EvidenceAtom> evidence_;
};

// The name becomes the project's dominant type, and a score equal to the threshold is enough.
struct RuleSet {
    std::string_view name;
    double threshold;
    void (*score)(const DirAggregate&, Score&);
};

// Looks only at files lying directly in the directory, by exact and case-sensitive name.
bool has_file(const DirAggregate& a, const char* name) {
    return a.file_names.contains(name);
}
// A child directory is known only through files below it that are among the nodes, so an empty one
// counts as absent.
bool has_dir(const DirAggregate& a, const char* name) {
    return a.child_dirs.contains(name);
}

// Sums over the listed extensions, with those of all directories below included: 3 "js" and 2 "ts"
// files give 5. An extension without an entry adds nothing.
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

// The number shows in the evidence text but does not scale the weight: one file scores as much as
// a thousand.
void add_count(Score& score, std::size_t n, std::string_view label, double weight) {
    score.add(n > 0, std::to_string(n) + " " + std::string(label), weight);
}

// "Cargo.toml" (0.3) with a src directory (0.2) reaches the threshold of 0.5. All five markers
// together come to about 0.9.
void score_rs(const DirAggregate& a, Score& s) {
    s.add(has_file(a, "Cargo.toml"), "Cargo.toml present", 0.3);
    s.add(has_dir(a, "src"), "src/ directory present", 0.2);
    // Either sign earns the weight once, and the evidence reads ".git present" even when only
    // .gitignore was found.
    s.add(has_dir(a, ".git") || has_file(a, ".gitignore"), ".git present", 0.15);
    add_count(s, count_extensions(a, {"rs"}), ".rs files", 0.15);
    s.add(has_file(a, "Cargo.lock"), "Cargo.lock present", 0.1);
}

// "package.json" (0.3) with node_modules (0.2) reaches 0.5, while "package.json" with script files
// alone comes to about 0.45 and falls short.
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

// The order is a precedence. A directory that satisfies both "rs" and "js" is reported as "rs", as
// detect_projects stops at the first set that passes, even if a later one would score higher.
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
    // The signals are copied out of the evidence here, before the assessment is moved into the
    // node below.
    for (const EvidenceAtom& atom : assessment.evidence) {
        node.structure_signals.push_back(atom.value);
    }
    node.assessment = std::move(assessment);
    node.is_sacred = aggregate.is_sacred;
    // One sacred file anywhere below is enough to mark the directory, since aggregate_dirs carries
    // the mark upwards.
    if (aggregate.is_sacred) {
        node.sacred_provenance = assessment::SacredProvenance{
            {assessment::SacredReason::InheritedFromAncestor}, std::nullopt, paths::display(dir)};
    }
    node.volume_id = graph::VolumeId{volume_id};
    return node;
}

// Every directory between the root and a file is scored on its own, so a project inside another
// project gives a node for each. A directory gives at most one node, and files outside the root
// play no part.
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
