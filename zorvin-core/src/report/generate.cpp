// Report generation: the flow, and the sections read straight from the
// statistics and the nodes (meta, scan, truth flags, decision sources,
// sacred paths and projects).
#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

#include "base/saturating.hpp"
#include "report/node_order.hpp"
#include "report/sections.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/report/report.hpp"

namespace zorvin::report {
namespace {

// Caps the list of paths alone; the counters in the sacred summary go on past it.
constexpr std::size_t kMaxSacredPaths = 10;
// 9999-12-31T23:59:59Z, the last second an RFC 3339 year can name.
constexpr std::int64_t kLastWritableSecond = 253'402'300'799;

// Resolves links and dot components, since node paths are later shown relative to this root by
// prefix. If the path can't be resolved, the root is kept as given and the report is still made.
std::filesystem::path report_root(const std::filesystem::path& target_root) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(target_root, ec);
    return ec ? target_root : canonical;
}

struct Times {
    timefmt::UtcInstant started_at;
    timefmt::UtcInstant completed_at;
    std::uint64_t duration_ms = 0;
};

// A given elapsed time wins: the end is then computed from the start, and the completion time in
// the statistics is ignored. Without one, both instants come from the statistics and the duration
// is their difference.
std::expected<Times, ReportError> scan_times(const pipeline::ScanStats& stats,
                                             std::optional<std::uint64_t> elapsed_ms) {
    Times t{stats.started_at, stats.completed_at, 0};
    if (elapsed_ms) {
        const std::uint64_t whole_seconds = *elapsed_ms / 1000;
        const std::uint32_t nanos = static_cast<std::uint32_t>(*elapsed_ms % 1000) * 1'000'000U;
        // One second is held back for the carry from the nanoseconds below. A start 5 s before the
        // last writable second leaves room for 4 whole seconds, and a carry then lands exactly on
        // that last second. A negative room is tested first, as the cast would turn it into a huge
        // number.
        const std::int64_t room = kLastWritableSecond - t.started_at.seconds - 1;
        if (room < 0 || whole_seconds > static_cast<std::uint64_t>(room))
            return std::unexpected(
                ReportError::serialization("the elapsed time of " + std::to_string(*elapsed_ms) +
                                           " ms leaves the range of date-times"));
        t.completed_at.seconds = t.started_at.seconds + static_cast<std::int64_t>(whole_seconds);
        t.completed_at.nanoseconds = t.started_at.nanoseconds + nanos;
        // One carry is enough while the start's nanoseconds are below a full second, because the
        // added part is too. For example, 1500 ms after 10.7 s gives 11 s and 1,200,000,000 ns,
        // which becomes 12.2 s.
        if (t.completed_at.nanoseconds >= 1'000'000'000U) {
            t.completed_at.nanoseconds -= 1'000'000'000U;
            ++t.completed_at.seconds;
        }
        t.duration_ms = *elapsed_ms;
        return t;
    }
    // Whole milliseconds, truncated; 0 when the end lies before the start.
    const auto as_ns = [](const timefmt::UtcInstant& i) {
        // Nanoseconds since 1970 outgrow 64 signed bits in the year 2262, well before the last
        // writable second, hence the 128-bit arithmetic.
        return static_cast<__int128>(i.seconds) * 1'000'000'000 + i.nanoseconds;
    };
    const __int128 span = as_ns(t.completed_at) - as_ns(t.started_at);
    if (span > 0)
        t.duration_ms = static_cast<std::uint64_t>(
            std::min<__int128>(span / 1'000'000, std::numeric_limits<std::uint64_t>::max()));
    return t;
}

// The instants and the duration come from the computed times and not from the statistics, so that
// this section agrees with the meta section when an elapsed time was given.
ReportScan scan_section(const pipeline::ScanStats& stats, const std::filesystem::path& root,
                        const Times& times) {
    ReportScan s;
    s.target_root = paths::display(root);
    s.scan_mode = stats.scan_mode;
    s.stage_profile = stats.stage_profile;
    s.is_partial = stats.is_partial;
    s.started_at = times.started_at;
    s.completed_at = times.completed_at;
    s.duration_ms = times.duration_ms;
    s.file_count = stats.file_count;
    s.dir_count = stats.dir_count;
    s.total_size_bytes = stats.total_size_bytes;
    s.total_allocated_bytes = stats.total_allocated_bytes;
    s.sparse_bytes = stats.sparse_bytes;
    s.sparse_file_count = stats.sparse_file_count;
    s.error_count = stats.error_count;
    s.dirs_not_entered = stats.dirs_not_entered;
    return s;
}

// Whole percentages that sum to 100: the floors, then one more for each of
// the largest remainders (ties in the order rule, graph, model, unresolved).
ReportDecisionSources decision_sources(const detail::ScanNodes& nodes) {
    std::array<std::uint64_t, 4> counts{};  // rule, graph, model, unresolved
    // An assessment held in a std::optional (directories, clusters) or an
    // OptionalBox (files).
    const auto tally = [&](const auto& a) {
        // A node without an assessment counts as unresolved, so every file, directory and cluster
        // of the scan weighs in the percentages.
        if (!a) {
            ++counts[3];
            return;
        }
        switch (a->source) {
            case assessment::DecisionSource::DeterministicRule:
            // A human override is reported together with the rules; the report has no separate
            // share for it.
            case assessment::DecisionSource::HumanOverride:
                ++counts[0];
                break;
            case assessment::DecisionSource::DeterministicGraph:
                ++counts[1];
                break;
            case assessment::DecisionSource::Model:
                ++counts[2];
                break;
        }
    };
    for (const auto* f : nodes.files)
        tally(f->assessment);
    for (const auto* d : nodes.dirs)
        tally(d->assessment);
    for (const auto* c : nodes.clusters)
        tally(c->assessment);

    std::array<std::uint32_t, 4> pct{};
    std::uint64_t total = 0;
    for (const std::uint64_t c : counts)
        total = saturating::add(total, c);
    // With nothing to count, all four percentages stay 0 and the division by zero is avoided; this
    // is the one case where they don't sum to 100.
    if (total > 0) {
        std::array<double, 4> remainder{};
        std::uint32_t floors = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const double raw = static_cast<double>(counts[i]) * 100.0 / static_cast<double>(total);
            pct[i] = static_cast<std::uint32_t>(std::floor(raw));
            // What the floor cut off decides who gets the missing points. Counts of 1, 1, 1 and 0
            // give 33.33 three times, so the floors sum to 99 and one point is left to hand out.
            remainder[i] = raw - pct[i];
            floors += pct[i];
        }
        std::array<std::size_t, 4> order{0, 1, 2, 3};
        // The sort must be stable, or equal remainders could swap places. In the example above the
        // rule share comes first and the result is 34, 33, 33 and 0.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return remainder[a] > remainder[b]; });
        // Each floor loses less than one point, so at most three are missing; the bound on k also
        // keeps the index inside the array.
        for (std::size_t k = 0; floors + k < 100 && k < 4; ++k)
            ++pct[order[k]];
    }
    ReportDecisionSources d;
    d.deterministic_rule_count = counts[0];
    d.deterministic_rule_pct = pct[0];
    d.deterministic_graph_count = counts[1];
    d.deterministic_graph_pct = pct[1];
    d.model_count = counts[2];
    d.model_pct = pct[2];
    d.unresolved_count = counts[3];
    d.unresolved_pct = pct[3];
    return d;
}

// The reason of highest precedence among a file's, wherever it stands.
std::optional<ReportSacredReason> report_reason(const assessment::SacredProvenance& p) {
    using R = assessment::SacredReason;
    // The order of this table is the precedence. A file whose reasons are a user override followed
    // by an inherited one is reported as inherited, because that entry is looked for first.
    constexpr std::array<std::pair<R, ReportSacredReason>, 5> precedence{{
        {R::DirectPatternMatch, ReportSacredReason::DirectPatternMatch},
        {R::InheritedFromAncestor, ReportSacredReason::InheritedFromAncestor},
        {R::ClassificationImpliesSacred, ReportSacredReason::ClassificationImplied},
        {R::MixedClusterEscalation, ReportSacredReason::MixedClusterEscalation},
        {R::UserOverrideProtected, ReportSacredReason::UserOverride},
    }};
    for (const auto& [graph_reason, reason] : precedence)
        if (std::ranges::find(p.reasons, graph_reason) != p.reasons.end())
            return reason;
    return std::nullopt;
}

// Fills the summary and the path list in one pass. The files arrive in path order, so the list
// holds the first ten paths that have a reportable reason.
void sacred_sections(const detail::ScanNodes& nodes, ZorvinReportV1& report) {
    ReportSacredSummary& summary = report.sacred_summary;
    for (const auto* f : nodes.files) {
        if (!f->is_sacred)
            continue;
        // Counted before the provenance is looked at, so the total can exceed both the sum of the
        // reasons and the length of the list.
        ++summary.total;
        if (!f->sacred_provenance)
            continue;
        const auto reason = report_reason(*f->sacred_provenance);
        if (!reason)
            continue;
        switch (*reason) {
            case ReportSacredReason::DirectPatternMatch:
                ++summary.by_reason.direct_pattern_match;
                break;
            case ReportSacredReason::InheritedFromAncestor:
                ++summary.by_reason.inherited_from_ancestor;
                break;
            case ReportSacredReason::ClassificationImplied:
                ++summary.by_reason.classification_implied;
                break;
            case ReportSacredReason::MixedClusterEscalation:
                ++summary.by_reason.mixed_cluster_escalation;
                break;
            // An override raises just the total, yet the file can still be listed below.
            case ReportSacredReason::UserOverride:
                break;
        }
        // Skips the entry without leaving the loop, since files after the tenth listed one must
        // still reach the counters above.
        if (report.sacred_paths.size() >= kMaxSacredPaths)
            continue;
        ReportSacredPath entry;
        entry.path = display_relative_path(f->path, nodes.root);
        entry.reason = *reason;
        entry.source_pattern = f->sacred_provenance->source_pattern;
        if (const auto& from = f->sacred_provenance->inherited_from)
            entry.inherited_from = display_relative_path(*from, nodes.root);
        report.sacred_paths.push_back(std::move(entry));
    }
}

// The match is exact and case-sensitive; a missing or unlisted type gives Unknown.
ReportProjectType project_type(const std::optional<std::string>& dominant) {
    if (!dominant)
        return ReportProjectType::Unknown;
    if (*dominant == "rs")
        return ReportProjectType::Rust;
    if (*dominant == "js" || *dominant == "ts" || *dominant == "tsx")
        return ReportProjectType::Node;
    if (*dominant == "py")
        return ReportProjectType::Python;
    return ReportProjectType::Unknown;
}

std::vector<ReportProject> projects(const detail::ScanNodes& nodes) {
    std::vector<ReportProject> out;
    for (const auto* d : nodes.dirs) {
        // Directories without an assessment are dropped before it is dereferenced.
        if (!d->assessment ||
            d->assessment->classification != classifier::Classification::ActiveProject)
            continue;
        ReportProject p;
        const auto name = paths::file_name(d->path);
        p.name = name ? text::lossy_utf8(*name) : std::string();
        // A path with no last component would leave the project nameless.
        if (p.name.empty())
            p.name = "root";
        p.type = project_type(d->dominant_type);
        p.path = display_relative_path(d->path, nodes.root);
        p.signals = d->structure_signals;
        p.confidence = detail::report_confidence(d->assessment->classification_confidence);
        p.file_count = d->file_count;
        p.size_bytes = d->total_size;
        out.push_back(std::move(p));
    }
    // Orders by the displayed text, which differs from the component order of the nodes: "/a-b"
    // sorts before "/a/b" here because "-" is a smaller byte than "/". Projects shown with the
    // same path keep their node order.
    std::ranges::stable_sort(out, {}, &ReportProject::path);
    return out;
}

// Reads the decision sources and the duplicate tallies out of the report, so both must be filled
// in before this is called.
ReportTruthFlags truth_flags(const pipeline::PipelineResult& result, const ZorvinReportV1& report) {
    ReportTruthFlags t;
    t.used_model = report.decision_sources.model_count > 0;
    t.sampled_hash_group_count = report.duplicates.hash_matched_candidates.groups;
    t.contains_sampled_hash_groups = t.sampled_hash_group_count > 0;
    t.contains_review_only_findings =
        t.sampled_hash_group_count > 0 || result.perceptual.groups > 0 ||
        result.candidate_stats.groups > 0 || result.exact.sacred_clusters > 0 ||
        result.perceptual.sacred_clusters > 0;
    t.perceptual_review_groups = result.perceptual.groups;
    return t;
}

}  // namespace

// Gives null for an unknown id. The pointer leads into the file vector held by the report
// generator and is valid only as long as that vector.
const graph::FileNode* detail::ScanNodes::file(const graph::NodeId& id) const {
    const auto it = file_by_id.find(id.value);
    return it == file_by_id.end() ? nullptr : it->second;
}

// NaN and infinities become an absent tempo, while a negative value is raised to 0.
std::optional<float> detail::report_tempo(std::optional<float> bpm) {
    if (!bpm || !std::isfinite(*bpm))
        return std::nullopt;
    return std::max(*bpm, 0.0F);
}

double detail::report_confidence(double confidence) {
    // NaN needs its own test, because clamp compares and would hand it back unchanged. Infinities
    // are clamped to 0 or 1.
    if (std::isnan(confidence))
        return 0.0;
    return std::clamp(confidence, 0.0, 1.0);
}

// Shows a path below the root with a leading slash: under "/data", "/data/a/b" becomes "/a/b" and
// the root itself "/". A path outside the root is shown in full.
std::string display_relative_path(const std::filesystem::path& path,
                                  const std::filesystem::path& root) {
    // Plain paths (the scanner's form) in one pass; any other by components.
    const std::string_view p = path.native();
    const std::string_view r = root.native();
    if (detail::is_plain_path(p) && detail::is_plain_path(r)) {
        if (p == r)
            return "/";
        // The slash after the prefix keeps "/database" from passing as a child of "/data".
        if (p.size() > r.size() && p.starts_with(r) && p[r.size()] == '/') {
            std::string text = text::lossy_utf8(p.substr(r.size()));
            // A backslash inside a file name turns into a slash too, so the shown text can't
            // always be mapped back to the file.
            std::ranges::replace(text, '\\', '/');
            return text;
        }
        return text::lossy_utf8(p);
    }
    // A root of "/" ends up here as well, since a plain path has at least two bytes.
    if (paths::equal(path, root))
        return "/";
    const auto rest = paths::strip_prefix(path, root);
    if (!rest || rest->empty())
        return paths::display(path);
    std::string text = paths::display(*rest);
    // Strips any leading slashes so that the one added below is the only one.
    text.erase(0, text.find_first_not_of('/'));
    std::ranges::replace(text, '\\', '/');
    return "/" + text;
}

std::expected<ZorvinReportV1, ReportError> generate_report_with_elapsed(
    const pipeline::PipelineResult& result, const store::GraphStore& store,
    const std::filesystem::path& target_root, std::optional<std::uint64_t> elapsed_ms) {
    const auto as_report_error = [](const store::StoreError& e) {
        return ReportError::store(e.message());
    };
    detail::ScanNodes nodes;
    nodes.root = report_root(target_root);
    // Checked before the store is read, so an elapsed time out of range fails without loading any
    // nodes.
    const Times times = ZORVIN_TRY(scan_times(result.stats, elapsed_ms));

    // These three vectors own the nodes, while the lists and the id map hold plain pointers into
    // them. They must stay unchanged and alive until the last section is built.
    const std::vector<graph::FileNode> files =
        ZORVIN_TRY_MAP(store.list_file_nodes(), as_report_error);
    const std::vector<graph::DirectoryNode> dirs =
        ZORVIN_TRY_MAP(store.list_dir_nodes(), as_report_error);
    const std::vector<graph::ClusterNode> clusters =
        ZORVIN_TRY_MAP(store.list_clusters(), as_report_error);

    nodes.files = detail::in_path_order(files);
    nodes.dirs = detail::in_path_order(dirs);
    nodes.file_by_id.reserve(files.size());
    for (const auto& f : files)
        nodes.file_by_id.emplace(f.id.value, &f);
    for (const auto& c : clusters)
        nodes.clusters.push_back(&c);
    // Sorting by id makes the cluster order independent of the order in which the store lists
    // them.
    std::ranges::stable_sort(nodes.clusters, {},
                             [](const auto* c) { return std::string_view(c->id.value); });

    ZorvinReportV1 report;
    // Assigns the whole duplicates section, so it has to come before the top clusters are put into
    // it further down. The truth flags and the findings come last because they are given the
    // sections filled so far.
    report.duplicates = detail::duplicate_tallies(result);
    report.candidate_duplicates = detail::candidate_section(result);
    report.projects = projects(nodes);
    sacred_sections(nodes, report);
    report.decision_sources = decision_sources(nodes);
    report.duplicates.top_clusters = detail::top_clusters(nodes);
    report.audio_metadata = detail::audio_section(nodes);
    // The report is stamped with the end of the scan; no clock is read here.
    report.meta = {"zorvin-report-schema-v1.json", "1", "zorvin-report-final-v1",
                   times.completed_at};
    report.scan = scan_section(result.stats, nodes.root, times);
    report.truth_flags = truth_flags(result, report);
    report.findings = detail::findings(result, report);

    // A report that breaks its contract is returned as an error and doesn't reach the caller.
    ZORVIN_TRY_VOID(report.validate_contract());
    return report;
}

std::expected<std::string, ReportError> generate_report_json_with_elapsed(
    const pipeline::PipelineResult& result, const store::GraphStore& store,
    const std::filesystem::path& target_root, std::optional<std::uint64_t> elapsed_ms) {
    ZorvinReportV1 report =
        ZORVIN_TRY(generate_report_with_elapsed(result, store, target_root, elapsed_ms));
    WrittenReport written = ZORVIN_TRY(write_report(std::move(report)));
    return std::move(written.json);
}

// Takes the report by value and hands it back beside its text. The text is made first, as the
// report is moved from in the return.
std::expected<WrittenReport, ReportError> write_report(ZorvinReportV1 report) {
    auto text = record::to_json(report, json::Style::Pretty);
    if (!text)
        return std::unexpected(ReportError::serialization(text.error().message()));
    return WrittenReport{std::move(report), std::move(*text)};
}

}  // namespace zorvin::report
