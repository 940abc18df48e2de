// The duplicate sections, the top clusters and the ranked findings, with
// every sentence they carry.
#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include "base/saturating.hpp"
#include "report/sections.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/report/report.hpp"

namespace zorvin::report {
namespace {

constexpr std::string_view kHashMatchedNote =
    "No sampled-hash candidate groups are persisted in this phase. Exact duplicate claims "
    "require full-hash confirmation.";
constexpr std::string_view kPerceptualNote =
    "Review required. Visual similarity does not authorize action without human confirmation.";
constexpr std::string_view kSacredChecklistItem =
    "Contains sacred/no-touch material; action is blocked";

// The two overloads turn the arguments of fill into text: numbers in decimal, strings as they are.
std::string piece(std::uint64_t n) {
    return std::to_string(n);
}
std::string piece(std::string_view s) {
    return std::string(s);
}

// `pattern` with each "{}" replaced by the next argument.
template <class... Args>
std::string fill(std::string_view pattern, const Args&... args) {
    // Every argument is turned into text up front, in the order given.
    const std::array<std::string, sizeof...(Args)> values{piece(args)...};
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Placeholders beyond the last argument stay in the text as "{}", and surplus arguments
        // are dropped. At the last byte of the pattern the comparison sees one character and
        // cannot match.
        if (pattern.compare(i, 2, "{}") == 0 && next < values.size()) {
            // The value goes straight to the output and is not searched again, so a "{}" inside an
            // argument is kept as it is.
            out += values[next++];
            // Together with the loop's own step this passes both braces.
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// 0 takes the plural, here and in the two helpers below.
std::string_view groups_word(std::uint64_t n) {
    return n == 1 ? "group" : "groups";
}
std::string_view was_word(std::uint64_t n) {
    return n == 1 ? "was" : "were";
}
std::string_view remains_word(std::uint64_t n) {
    return n == 1 ? "remains" : "remain";
}

// The four figures of the targeted hashing of candidates, 0 when it did not run.
struct Confirmation {
    std::uint64_t hashed = 0;
    std::uint64_t groups = 0;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Without targeted hashing all figures are 0, which leads candidate_note to the sentences that
// mention no hashing.
Confirmation confirmation(const pipeline::PipelineResult& result) {
    if (!result.confirmed_candidates)
        return {};
    const auto& c = *result.confirmed_candidates;
    return {c.hashed_candidate_groups, c.confirmed_groups, c.confirmed_files, c.confirmed_bytes};
}

// Picks the sentence from three figures: groups still unverified, groups confirmed, and groups
// hashed. With 5 unverified, 2 confirmed and 10 hashed it reads "2 exact duplicate groups
// confirmed via BLAKE3 from the top 10 candidate groups. 5 candidate groups remain unverified."
std::string candidate_note(std::uint64_t unverified, const Confirmation& c) {
    const std::uint64_t u = unverified;
    if (u == 0) {
        // Confirmed groups are tested before hashed ones, here and below, because the sentence for
        // hashed groups says that none were confirmed.
        if (c.groups > 0)
            return fill(
                "All candidate groups were hash-checked. {} exact duplicate {} confirmed via "
                "BLAKE3.",
                c.groups, groups_word(c.groups));
        if (c.hashed > 0)
            return fill(
                "Top {} candidate {} {} hash-checked and none were confirmed as exact duplicates.",
                c.hashed, groups_word(c.hashed), was_word(c.hashed));
        return "No candidate duplicates detected at this scan depth.";
    }
    if (c.groups > 0)
        return fill(
            "{} exact duplicate {} confirmed via BLAKE3 from the top {} candidate {}. {} candidate "
            "{} {} unverified.",
            c.groups, groups_word(c.groups), c.hashed, groups_word(c.hashed), u, groups_word(u),
            remains_word(u));
    if (c.hashed > 0)
        return fill(
            "Top {} candidate {} {} hash-checked and none were confirmed. {} candidate {} {} "
            "unverified.",
            c.hashed, groups_word(c.hashed), was_word(c.hashed), u, groups_word(u),
            remains_word(u));
    return "Candidates grouped by file size and extension. Run with --mode full to confirm with "
           "BLAKE3 hashing.";
}

struct TopClusterKind {
    ReportTopClusterType type;
    ReportConfidenceBand band;
    std::array<std::string_view, 3> checklist;  // empty entries end it
    bool noted;                                 // carries the cluster's rationale as its note
};

// Which cluster types may appear among the top clusters, with the fixed wording of each. An empty
// result keeps every other type, the audio ones included, out of the list.
std::optional<TopClusterKind> top_cluster_kind(graph::ClusterType type) {
    switch (type) {
        case graph::ClusterType::ExactDuplicate:
            return TopClusterKind{ReportTopClusterType::ExactConfirmed,
                                  ReportConfidenceBand::Confirmed,
                                  {"Confirm canonical file is the copy to keep",
                                   "Inspect every duplicate file path before planning deletion",
                                   "Generate an explicit plan before any filesystem action"},
                                  false};
        case graph::ClusterType::PerceptualDuplicate:
            return TopClusterKind{ReportTopClusterType::Perceptual,
                                  ReportConfidenceBand::ReviewRequired,
                                  {"Open files side-by-side before deciding",
                                   "Do not treat visual similarity as deletion proof",
                                   "Keep as review-only unless a human approves each file"},
                                  false};
        case graph::ClusterType::TemporalGroup:
            return TopClusterKind{ReportTopClusterType::Temporal,
                                  ReportConfidenceBand::HighConfidence,
                                  {"Review temporal grouping context",
                                   "Do not infer duplicate status from timestamps alone", ""},
                                  true};
        default:
            return std::nullopt;
    }
}

// The folder a file lies in as the report shows it, always ending in "/".
std::string folder_text(const graph::FileNode& file, const std::filesystem::path& root) {
    // A path without a parent is shown as lying in the root itself.
    const auto parent = paths::parent(file.path);
    std::string text = display_relative_path(parent ? *parent : root, root);
    // The slash is added only when missing, so equal folders give equal texts; top_cluster relies
    // on that when it compares them.
    if (!text.ends_with('/'))
        text += '/';
    return text;
}

std::vector<std::string> sorted_unique(std::vector<std::string> texts) {
    // Sorting comes first because unique removes only neighbouring repeats.
    std::ranges::sort(texts);
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

// The members that have a file node, in member order, and the canonical one
// among them: the cluster's own when it has a node, else the first found.
struct Members {
    std::vector<const graph::FileNode*> found;
    const graph::FileNode* canonical = nullptr;
};

// Members without a file node are dropped without notice. When none is left the canonical pointer
// stays null, so callers must test for an empty list before using it.
Members members_of(const graph::ClusterNode& cluster, const detail::ScanNodes& nodes) {
    Members m;
    for (const auto& id : cluster.members)
        if (const auto* f = nodes.file(id))
            m.found.push_back(f);
    if (m.found.empty())
        return m;
    // The cluster's own canonical is looked up among all file nodes and need not be one of the
    // members.
    m.canonical = cluster.canonical ? nodes.file(*cluster.canonical) : nullptr;
    if (m.canonical == nullptr)
        m.canonical = m.found.front();
    return m;
}

// Covers every member found, the canonical one included, and stays at the maximum rather than
// wrapping. The ranking and the size shown both come from here, so they agree.
std::uint64_t total_size(const Members& m) {
    std::uint64_t sum = 0;
    for (const auto* f : m.found)
        sum = saturating::add(sum, f->size);
    return sum;
}

// Needs a canonical member that is not null, which top_clusters ensures by skipping clusters
// without any member found.
ReportTopCluster top_cluster(const graph::ClusterNode& cluster, const TopClusterKind& kind,
                             const Members& members, const detail::ScanNodes& nodes) {
    const graph::FileNode* canonical = members.canonical;
    ReportTopCluster out;
    out.type = kind.type;
    out.confidence_band = kind.band;
    out.canonical_path = folder_text(*canonical, nodes.root);
    out.canonical_file_path = display_relative_path(canonical->path, nodes.root);
    std::vector<std::string> folders;
    std::vector<std::string> others;
    bool sacred = canonical->is_sacred;
    out.size_bytes = total_size(members);
    for (const auto* m : members.found) {
        // The canonical file is the copy that stays, so it counts neither as a duplicate nor as
        // recoverable. Three members of 10 bytes, one of them canonical, give a size of 30 and 20
        // recoverable.
        if (m->id == canonical->id)
            continue;
        // A duplicate beside the canonical file adds no folder, only its file path, so the folder
        // list can be empty while the file list is not.
        if (std::string folder = folder_text(*m, nodes.root); folder != out.canonical_path)
            folders.push_back(std::move(folder));
        others.push_back(display_relative_path(m->path, nodes.root));
        out.recoverable_bytes = saturating::add(out.recoverable_bytes, m->size);
        sacred = sacred || m->is_sacred;
    }
    // Several duplicates in one folder show as a single entry, so this list may be shorter than
    // the one of file paths.
    out.duplicate_paths = sorted_unique(std::move(folders));
    out.duplicate_file_paths = sorted_unique(std::move(others));
    out.file_count = members.found.size();
    // One sacred file, canonical or not, marks the whole cluster and adds the blocking line as the
    // last item of its checklist.
    out.contains_sacred = sacred;
    for (const std::string_view item : kind.checklist)
        if (!item.empty())
            out.review_checklist.emplace_back(item);
    if (sacred)
        out.review_checklist.emplace_back(kSacredChecklistItem);
    if (kind.noted)
        out.note = cluster.rationale;
    return out;
}

// Leaves the rank alone, since detail::findings numbers the list once it is complete. Findings
// without a size to show leave the bytes empty rather than 0.
ReportFinding finding(ReportFindingKind kind, ReportConfidenceBand band, ReportFindingTag tag,
                      std::string headline, std::string detail,
                      std::optional<std::uint64_t> value_bytes = std::nullopt) {
    ReportFinding f;
    f.kind = kind;
    f.confidence_band = band;
    f.tag = tag;
    f.headline = std::move(headline);
    f.detail = std::move(detail);
    f.value_bytes = value_bytes;
    return f;
}

}  // namespace

ReportDuplicates detail::duplicate_tallies(const pipeline::PipelineResult& result) {
    ReportDuplicates d;
    d.exact_confirmed = {result.exact.groups, result.exact.total_files,
                         result.exact.space_recoverable_bytes};
    // Always zeros with a fixed note; groups confirmed by targeted hashing are reported through
    // the candidate note and the findings instead.
    d.hash_matched_candidates = {0, 0, 0, std::string(kHashMatchedNote)};
    d.perceptual = {result.perceptual.groups, result.perceptual.total_files,
                    result.perceptual.space_recoverable_bytes, std::string(kPerceptualNote)};
    return d;
}

ReportCandidates detail::candidate_section(const pipeline::PipelineResult& result) {
    const auto& stats = result.candidate_stats;
    // The groups counted here are also the ones the note calls unverified.
    return {stats.groups > 0 ? "size_extension" : "none", stats.groups, stats.total_files,
            stats.potential_bytes, candidate_note(stats.groups, confirmation(result))};
}

std::vector<ReportTopCluster> detail::top_clusters(const ScanNodes& nodes) {
    // Ranked on size and canonical folder first; only the ten kept are built.
    struct Ranked {
        const graph::ClusterNode* cluster;
        TopClusterKind kind;
        Members members;
        std::uint64_t size;
        std::string canonical_path;
    };
    std::vector<Ranked> ranked;
    for (const auto* c : nodes.clusters) {
        const auto kind = top_cluster_kind(c->cluster_type);
        if (!kind)
            continue;
        Members members = members_of(*c, nodes);
        if (members.found.empty())
            continue;
        const std::uint64_t size = total_size(members);
        // The folder text stays empty for now and is filled in only for the clusters that survive
        // the cut by size.
        ranked.push_back({c, *kind, std::move(members), size, {}});
    }
    // A cluster smaller than the tenth largest is never among the ten: the
    // folder that breaks ties of size is made only for the others.
    if (ranked.size() > detail::kMaxTopClusters) {
        // A copy of the sizes, because nth_element reorders what it works on and the clusters must
        // keep their order for the stable sort.
        std::vector<std::uint64_t> sizes;
        sizes.reserve(ranked.size());
        for (const Ranked& r : ranked)
            sizes.push_back(r.size);
        // Position 9 counted from 0. It exists because this branch needs more than ten clusters.
        const auto tenth = sizes.begin() + (detail::kMaxTopClusters - 1);
        std::ranges::nth_element(sizes, tenth, std::greater<>());
        // Clusters equal to the tenth stay, so more than ten may remain. With sizes of nine times
        // 90, then 50, 50 and 40, the tenth is 50: the 40 goes and eleven are left for the folder
        // names to order.
        std::erase_if(ranked, [&](const Ranked& r) { return r.size < *tenth; });
    }
    for (Ranked& r : ranked)
        r.canonical_path = folder_text(*r.members.canonical, nodes.root);
    // Largest first, then by folder; clusters equal in both keep their node order, so the same
    // scan gives the same list.
    std::ranges::stable_sort(ranked, [](const Ranked& a, const Ranked& b) {
        if (a.size != b.size)
            return a.size > b.size;
        return a.canonical_path < b.canonical_path;
    });
    std::vector<ReportTopCluster> out;
    // This is the final cut to ten, needed since ties can carry more than that past the filter
    // above.
    for (std::size_t i = 0; i < ranked.size() && i < detail::kMaxTopClusters; ++i)
        out.push_back(top_cluster(*ranked[i].cluster, ranked[i].kind, ranked[i].members, nodes));
    return out;
}

// Reads the report as well as the pipeline result, so the duplicate tallies, the candidate
// section, the sacred summary and the projects must be filled in before this is called. The order
// of the blocks is the ranking itself, and a block with nothing to tell adds no finding. At most
// nine can arise, within the ten that validate_contract allows.
std::vector<ReportFinding> detail::findings(const pipeline::PipelineResult& result,
                                            const ZorvinReportV1& report) {
    using K = ReportFindingKind;
    using B = ReportConfidenceBand;
    using T = ReportFindingTag;
    std::vector<ReportFinding> out;
    // These figures come from the report, so the finding repeats exactly what the duplicates
    // section shows.
    const auto& exact = report.duplicates.exact_confirmed;
    if (exact.groups > 0)
        out.push_back(
            finding(K::ExactDuplicate, B::Confirmed, T::Recoverable,
                    fill("{} recoverable from {} confirmed duplicate {}",
                         text::format_bytes(exact.recoverable_bytes), exact.groups,
                         groups_word(exact.groups)),
                    fill("{} files across {} {} share identical content verified by full blake3 "
                         "hash. Canonical copies remain preserved.",
                         exact.files, exact.groups, groups_word(exact.groups)),
                    exact.recoverable_bytes));
    if (result.migration_artifacts > 0)
        out.push_back(finding(K::MigrationArtifact, B::HighConfidence, T::Review,
                              fill("{} migration artifacts detected", result.migration_artifacts),
                              "Path signals matched migration patterns. These detections are "
                              "deterministic and should be reviewed before any action."));
    if (result.backup_artifacts > 0)
        out.push_back(finding(K::BackupArtifact, B::HighConfidence, T::Review,
                              fill("{} backup artifacts detected", result.backup_artifacts),
                              "Backup-like directory or file patterns were detected from "
                              "engine/store truth."));
    const auto& perceptual = report.duplicates.perceptual;
    if (perceptual.groups > 0)
        out.push_back(
            finding(K::PerceptualDuplicate, B::ReviewRequired, T::Review,
                    fill("{} perceptual duplicate clusters detected", perceptual.groups),
                    fill("{} files are visually similar and require review before any action.",
                         perceptual.files),
                    perceptual.potential_bytes));
    // This finding and the next share a kind; the band and the tag tell confirmed groups from
    // those still unverified. Both can appear in one report.
    if (const Confirmation c = confirmation(result); result.confirmed_candidates && c.groups > 0)
        out.push_back(finding(
            K::HashMatchedCandidate, B::Confirmed, T::Recoverable,
            fill("{} exact duplicate {} confirmed via targeted hashing", c.groups,
                 groups_word(c.groups)),
            fill("{} exact duplicate {} ({} files) were verified by BLAKE3 after hashing the "
                 "top {} candidate {}. Recoverable: {}.",
                 c.groups, groups_word(c.groups), c.files, c.hashed, groups_word(c.hashed),
                 text::format_bytes(c.bytes)),
            c.bytes));
    // The detail reuses the note built by candidate_section, so the two places always carry the
    // same sentence.
    const auto& candidates = report.candidate_duplicates;
    if (candidates.groups > 0)
        out.push_back(
            finding(K::HashMatchedCandidate, B::NeedsConfirmation, T::Review,
                    fill("{} candidate duplicate {} ({} files, unverified)", candidates.groups,
                         groups_word(candidates.groups), candidates.files),
                    candidates.note, candidates.potential_bytes));
    // From here on the findings carry no byte value, because they describe what was recognised and
    // not space that could be won.
    if (report.sacred_summary.total > 0)
        out.push_back(finding(K::Sacred, B::Confirmed, T::Protected,
                              fill("{} sacred paths protected", report.sacred_summary.total),
                              "Protected material was identified from sacred path policy or "
                              "propagated sacred provenance and is locked from action surfaces."));
    if (!report.projects.empty())
        out.push_back(finding(K::Project, B::HighConfidence, T::Classified,
                              fill("{} project directories classified", report.projects.size()),
                              "Detected from structural signals recorded as EvidenceAtoms and "
                              "persisted on directory nodes."));
    if (result.temporal_clusters > 0)
        out.push_back(finding(K::TemporalCluster, B::HighConfidence, T::Review,
                              fill("{} temporal clusters detected", result.temporal_clusters),
                              "Files modified close together were grouped into temporal clusters "
                              "using deterministic time windows."));
    // Numbered last, so findings left out make no gaps: if only the first and the seventh block
    // apply, they get ranks 1 and 2.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i].rank = i + 1;
    return out;
}

}  // namespace zorvin::report
