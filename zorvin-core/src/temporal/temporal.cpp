/*
 * Groups files that were modified close together into clusters. Files are sorted by modification
 * time and cut into runs wherever the gap between neighbours exceeds the configured window; runs
 * that are too short are dropped. Each remaining run becomes one cluster node plus a chain of
 * edges between neighbouring files, all sharing one confidence worked out from the run's size and
 * time span. The helpers rely on a non-empty member list in time order, which the run search
 * provides. Runs hold pointers to the caller's nodes, so those must stay in place while runs are
 * in use.
 */
#include "zorvin/temporal.hpp"

#include <algorithm>

#include "zorvin/assessment.hpp"
#include "zorvin/timefmt.hpp"

namespace zorvin::temporal {
namespace {

using assessment::DecisionSource;

// `to - from`, held to about 285 years either way so that the nanosecond
// count cannot overflow on far-off stored times.
std::chrono::nanoseconds between(const timefmt::UtcInstant& from, const timefmt::UtcInstant& to) {
    constexpr std::int64_t kLimit = 9'000'000'000;
    std::int64_t seconds = std::clamp<std::int64_t>(to.seconds - from.seconds, -kLimit, kLimit);
    // The nanosecond part may be negative, hence the widening to 64 bits: from 10.9 s to 12.1 s is
    // 2 s minus 0.8 s, giving 1.2 s.
    return std::chrono::seconds(seconds) +
           std::chrono::nanoseconds(std::int64_t{to.nanoseconds} - from.nanoseconds);
}

std::string two_digits(unsigned value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

// "%Y-%m-%d %H:%M" in UTC.
std::string minute_text(const timefmt::UtcInstant& instant) {
    std::int64_t days = instant.seconds / 86'400;
    std::int64_t rest = instant.seconds % 86'400;
    // Division truncates towards zero, so times before 1970 need a step back to the previous day.
    // Second -1 gives day 0 and rest -1, corrected to day -1 and rest 86399, which prints as
    // 1969-12-31 23:59.
    if (rest < 0) {
        rest += 86'400;
        --days;
    }
    timefmt::CivilDate date = timefmt::civil_from_days(days);
    std::string year = std::to_string(date.year);
    // Pads years 0 to 999 to four digits, such as "0987"; negative years stay as they are.
    if (date.year >= 0 && year.size() < 4) {
        year.insert(0, 4 - year.size(), '0');
    }
    return year + "-" + two_digits(date.month) + "-" + two_digits(date.day) + " " +
           two_digits(unsigned(rest / 3600)) + ":" + two_digits(unsigned(rest % 3600 / 60));
}

// Half from the number of files (full at ten), half from closeness in time.
double confidence(std::size_t members, std::chrono::nanoseconds span) {
    double size_part = 0.5 * std::min(double(members) / 10.0, 1.0);
    // The span is cut to whole hours. Five files within 59 minutes score 0.25 + 0.5 = 0.75; ten
    // files over three hours score 0.5 + 0.5 / 4 = 0.625.
    auto hours = std::chrono::duration_cast<std::chrono::seconds>(span).count() / 3600;
    double time_part = hours < 1 ? 0.5 : 0.5 / double(hours + 1);
    return std::min(size_part + time_part, 1.0);
}

}  // namespace

// Gives one unit, rounded down: 59 seconds is "0m", 3599 seconds "59m", 86399 seconds "23h" and
// 90000 seconds "1d".
std::string duration_text(std::chrono::nanoseconds duration) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    if (seconds < 3600) {
        return std::to_string(seconds / 60) + "m";
    }
    if (seconds >= 86'400) {
        return std::to_string(seconds / 86'400) + "d";
    }
    return std::to_string(seconds / 3600) + "h";
}

double run_confidence(std::span<const graph::FileNode* const> members) {
    return confidence(members.size(),
                      between(members.front()->modified_at, members.back()->modified_at));
}

// Needs k + 1 to be a valid index. The evidence text tells the gap between these two files, while
// the confidence passed in belongs to the whole run.
graph::Edge chain_edge(std::span<const graph::FileNode* const> members, std::size_t k,
                       double confidence) {
    const graph::FileNode& from = *members[k];
    const graph::FileNode& to = *members[k + 1];
    std::string evidence = "modified within ";
    evidence += duration_text(between(from.modified_at, to.modified_at));
    evidence += " of each other";
    return graph::make_edge(from.id, to.id, graph::EdgeType::TemporallyAssociatedWith, confidence,
                            {std::move(evidence)});
}

graph::ClusterNode build_temporal_group(std::span<const graph::FileNode* const> members) {
    const graph::FileNode& first = *members.front();
    const graph::FileNode& last = *members.back();
    std::chrono::nanoseconds span = between(first.modified_at, last.modified_at);
    double c = confidence(members.size(), span);

    std::vector<graph::NodeId> ids;
    ids.reserve(members.size());
    bool contains_sacred = false;
    for (const graph::FileNode* member : members) {
        ids.push_back(member->id);
        // One sacred member is enough to mark the whole cluster.
        contains_sacred = contains_sacred || member->is_sacred;
    }
    std::string n = std::to_string(members.size());
    graph::ClusterNode cluster =
        graph::make_cluster(graph::ClusterType::TemporalGroup, std::move(ids), c,
                            "Temporal cluster: " + n + " files, " + minute_text(first.modified_at) +
                                " to " + minute_text(last.modified_at));
    cluster.contains_sacred = contains_sacred;
    cluster.assessment = assessment::NodeAssessment{
        .classification = classifier::Classification::Unknown,
        .classification_confidence = assessment::clamp_unit(c),
        .action_confidence = std::nullopt,
        .source = DecisionSource::DeterministicGraph,
        .evidence = {{assessment::EvidenceKind::TemporalSignal,
                      n + " files modified within " + duration_text(span) + " window",
                      assessment::clamp_unit(c), DecisionSource::DeterministicGraph}},
        .rationale = std::nullopt,
    };
    return cluster;
}

std::pair<graph::ClusterNode, std::vector<graph::Edge>> build_temporal_cluster(
    std::span<const graph::FileNode* const> members) {
    double c = run_confidence(members);
    std::vector<graph::Edge> edges;
    // Members must not be empty, or the subtraction would wrap round to a huge size. A single
    // member gives a cluster without edges.
    edges.reserve(members.size() - 1);
    for (std::size_t k = 0; k + 1 < members.size(); ++k) {
        edges.push_back(chain_edge(members, k, c));
    }
    return {build_temporal_group(members), std::move(edges)};
}

TemporalRuns find_temporal_runs(std::span<const graph::FileNode> nodes,
                                const TemporalClusterConfig& config) {
    TemporalRuns found;
    found.order.reserve(nodes.size());
    for (const graph::FileNode& node : nodes) {
        found.order.push_back(&node);
    }
    // Files with equal times keep their input order, so the same input gives the same chains.
    std::ranges::stable_sort(found.order, {},
                             [](const graph::FileNode* node) { return node->modified_at; });

    auto close_run = [&](std::size_t begin, std::size_t end) {
        // The first test matters when min_members is 0 and there are no nodes: an empty run would
        // otherwise get through, and its front() would be undefined.
        if (end > begin && end - begin >= config.min_members) {
            found.runs.emplace_back(begin, end);
        }
    };
    std::size_t run_start = 0;
    for (std::size_t i = 1; i < found.order.size(); ++i) {
        // Only neighbours are compared, so a run may last longer than the window. With a window of
        // one hour, files at 10:00, 10:50 and 11:40 form one run, and one at 13:00 starts the
        // next. A gap exactly as long as the window does not split.
        if (between(found.order[i - 1]->modified_at, found.order[i]->modified_at) > config.window) {
            close_run(run_start, i);
            run_start = i;
        }
    }
    // The loop closes a run only when a later file starts a new one, so the last run is closed
    // here.
    close_run(run_start, found.order.size());
    return found;
}

TemporalClusterResult detect_temporal_clusters(std::span<const graph::FileNode> nodes,
                                               const TemporalClusterConfig& config) {
    TemporalClusterResult result;
    TemporalRuns found = find_temporal_runs(nodes, config);
    for (std::size_t r = 0; r < found.runs.size(); ++r) {
        auto [cluster, edges] = build_temporal_cluster(found.run(r));
        result.clusters.push_back(std::move(cluster));
        result.edges.insert(result.edges.end(), std::make_move_iterator(edges.begin()),
                            std::make_move_iterator(edges.end()));
        // Runs do not overlap, so no file is counted twice; files in dropped runs are not counted.
        result.total_files += found.run(r).size();
    }
    return result;
}

}  // namespace zorvin::temporal
