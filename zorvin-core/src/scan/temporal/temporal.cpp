/*
 * Groups files modified close together into clusters and links neighbours in time with edges.
 * find_temporal_runs sorts the files by time and cuts that order into runs, each a half-open range
 * of positions; an entry leads back to its file by index, so a TemporalRuns must be used with the
 * same nodes it was made from. detect_temporal_clusters turns the runs into complete clusters and
 * edges, while the functions taking a run number yield one piece at a time. Both ways share the
 * same scoring and cluster text, so they agree.
 */
#include "zorvin/scan/temporal.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <tuple>

#include "zorvin/base/timefmt.hpp"
#include "zorvin/graph/assessment.hpp"

namespace zorvin::temporal {
namespace {

using assessment::DecisionSource;

constexpr std::string_view kEdgeEvidenceHead = "modified within ";
constexpr std::string_view kEdgeEvidenceTail = " of each other";

// `to - from`, held to about 285 years either way so that the nanosecond
// count cannot overflow on far-off stored times.
std::chrono::nanoseconds between(const timefmt::UtcInstant& from, const timefmt::UtcInstant& to) {
    // 9,000,000,000 seconds are 9.0e18 nanoseconds, just under the signed 64-bit limit of about
    // 9.22e18, which leaves room for the part below a second added afterwards.
    constexpr std::int64_t kLimit = 9'000'000'000;
    std::int64_t seconds = std::clamp<std::int64_t>(to.seconds - from.seconds, -kLimit, kLimit);
    // The nanosecond difference may be negative and corrects the seconds: from 1.9 s to 3.1 s is 2
    // s less 0.8 s, so 1.2 s.
    return std::chrono::seconds(seconds) +
           std::chrono::nanoseconds(std::int64_t{to.nanoseconds} - from.nanoseconds);
}

timefmt::UtcInstant instant(const TemporalRuns::Entry& entry) {
    return {entry.seconds, entry.nanoseconds};
}

// A duration's text in a buffer of its own, so that an edge's evidence is
// put together without a string made for each part.
struct DurationText {
    std::array<char, 24> bytes{};  // a 64-bit count and its unit
    std::size_t size = 0;

    // Points into this object's own buffer, so the text must not outlive it. A temporary is fine
    // within one expression, as in assign_chain_edge.
    std::string_view view() const { return {bytes.data(), size}; }
};

// Rounds down to one whole unit: 59 s gives "0m", 3599 s "59m", 3600 s "1h", 86,399 s "23h" and
// 90,000 s "1d".
DurationText duration_parts(std::chrono::nanoseconds duration) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    std::int64_t count = seconds / 3600;
    char unit = 'h';
    if (seconds < 3600) {
        count = seconds / 60;
        unit = 'm';
    } else if (seconds >= 86'400) {
        count = seconds / 86'400;
        unit = 'd';
    }
    DurationText text;
    // The last byte is held back from to_chars so that the unit letter has room.
    char* end =
        std::to_chars(text.bytes.data(), text.bytes.data() + text.bytes.size() - 1, count).ptr;
    *end++ = unit;
    text.size = std::size_t(end - text.bytes.data());
    return text;
}

std::string two_digits(unsigned value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

// "%Y-%m-%d %H:%M" in UTC.
std::string minute_text(const timefmt::UtcInstant& instant) {
    std::int64_t days = instant.seconds / 86'400;
    std::int64_t rest = instant.seconds % 86'400;
    // Division rounds toward zero, so times before 1970 leave a negative rest that belongs to the
    // day before: -60 s gives day 0 and rest -60, which becomes day -1 and 86,340 s, or 23:59.
    if (rest < 0) {
        rest += 86'400;
        --days;
    }
    timefmt::CivilDate date = timefmt::civil_from_days(days);
    std::string year = std::to_string(date.year);
    // Years 0 to 999 are padded to four digits, so 99 becomes "0099"; a negative year keeps its
    // sign and is not padded.
    if (date.year >= 0 && year.size() < 4) {
        year.insert(0, 4 - year.size(), '0');
    }
    return year + "-" + two_digits(date.month) + "-" + two_digits(date.day) + " " +
           two_digits(unsigned(rest / 3600)) + ":" + two_digits(unsigned(rest % 3600 / 60));
}

// Half from the number of files (full at ten), half from closeness in time.
double confidence(std::size_t members, std::chrono::nanoseconds span) {
    // Five files spread over 30 minutes score 0.25 + 0.5 = 0.75; the same five over three hours
    // score 0.25 + 0.125 = 0.375.
    double size_part = 0.5 * std::min(double(members) / 10.0, 1.0);
    auto hours = std::chrono::duration_cast<std::chrono::seconds>(span).count() / 3600;
    // Whole hours count, so the time part stays at 0.5 up to 59 minutes and drops to 0.25 at one
    // hour.
    double time_part = hours < 1 ? 0.5 : 0.5 / double(hours + 1);
    return std::min(size_part + time_part, 1.0);
}

// The cluster of a run of `count` members, oldest `first`, newest `last`,
// with `members` left for the caller to fill.
graph::ClusterNode group_of(std::size_t count, const graph::FileNode& first,
                            const graph::FileNode& last, bool contains_sacred) {
    // The order of the two matters: swapped, the span would be negative and score as if the files
    // were less than an hour apart.
    std::chrono::nanoseconds span = between(first.modified_at, last.modified_at);
    double c = confidence(count, span);

    std::string n = std::to_string(count);
    graph::ClusterNode cluster =
        graph::make_cluster(graph::ClusterType::TemporalGroup, {}, c,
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

}  // namespace

std::string duration_text(std::chrono::nanoseconds duration) {
    return std::string(duration_parts(duration).view());
}

// Needs an entry after `position`; find_temporal_runs keeps to this by asking for i - 1 with i
// inside the order.
std::chrono::nanoseconds TemporalRuns::gap_after(std::size_t position) const {
    return between(instant(order[position]), instant(order[position + 1]));
}

double run_confidence(const TemporalRuns& found, std::size_t run) {
    const auto [begin, end] = found.runs[run];
    // `end` is one past the run, so its newest file sits at end - 1. Runs are never empty, which
    // makes that position valid.
    return confidence(end - begin,
                      between(instant(found.order[begin]), instant(found.order[end - 1])));
}

graph::ClusterNode temporal_group_without_members(std::span<const graph::FileNode> nodes,
                                                  const TemporalRuns& found, std::size_t run) {
    const auto [begin, end] = found.runs[run];
    auto member = [&](std::size_t p) -> const graph::FileNode& {
        return nodes[found.order[p].node];
    };
    bool contains_sacred = false;
    // Stops at the first sacred file, since one is enough to mark the cluster.
    for (std::size_t p = begin; p < end && !contains_sacred; ++p) {
        contains_sacred = member(p).is_sacred;
    }
    return group_of(end - begin, member(begin), member(end - 1), contains_sacred);
}

std::string_view run_member_id(std::span<const graph::FileNode> nodes, const TemporalRuns& found,
                               std::size_t run, std::size_t k) {
    // `k` counts from the start of the run and is not checked; past the run's length it would
    // reach a file of another run or leave the order. The returned view borrows from the node's
    // id.
    return nodes[found.order[found.runs[run].first + k].node].id.value;
}

// Fills an edge in place, so one edge object can be used again for the next pair. The weight is
// the confidence of the whole cluster, not of this pair; the pair's own gap appears only in the
// evidence, where 300 s reads "modified within 5m of each other".
void assign_chain_edge(graph::Edge& edge, std::string_view from, std::string_view to,
                       std::chrono::nanoseconds gap, double confidence) {
    edge.source.value = from;
    edge.target.value = to;
    edge.edge_type = graph::EdgeType::TemporallyAssociatedWith;
    edge.weight = assessment::clamp_unit(confidence);
    // Exactly one piece of evidence remains, whatever the edge held before; its string is then
    // overwritten.
    edge.evidence.resize(1);
    std::string& evidence = edge.evidence.front();
    evidence.assign(kEdgeEvidenceHead);
    evidence.append(duration_parts(gap).view());
    evidence.append(kEdgeEvidenceTail);
}

// The members must be non-empty and sorted oldest first: front() and size() - 1 rely on the
// former, the span and gaps on the latter. The edges form a chain, not a full mesh, so four
// members give three edges and one member gives none.
std::pair<graph::ClusterNode, std::vector<graph::Edge>> build_temporal_cluster(
    std::span<const graph::FileNode* const> members) {
    double c = confidence(members.size(),
                          between(members.front()->modified_at, members.back()->modified_at));
    std::vector<graph::Edge> edges(members.size() - 1);
    for (std::size_t k = 0; k + 1 < members.size(); ++k) {
        assign_chain_edge(edges[k], members[k]->id.value, members[k + 1]->id.value,
                          between(members[k]->modified_at, members[k + 1]->modified_at), c);
    }
    bool contains_sacred = std::ranges::any_of(
        members, [](const graph::FileNode* member) { return member->is_sacred; });
    graph::ClusterNode cluster =
        group_of(members.size(), *members.front(), *members.back(), contains_sacred);
    // group_of leaves the member list empty; it is filled here in time order, the same order the
    // chain of edges follows.
    cluster.members.reserve(members.size());
    for (const graph::FileNode* member : members) {
        cluster.members.push_back(member->id);
    }
    return {std::move(cluster), std::move(edges)};
}

TemporalRuns find_temporal_runs(std::span<const graph::FileNode> nodes,
                                const TemporalClusterConfig& config) {
    TemporalRuns found;
    found.order.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        found.order.push_back({nodes[i].modified_at.seconds, nodes[i].modified_at.nanoseconds,
                               static_cast<std::uint32_t>(i)});
    }
    // Oldest first; equal times keep their input order through the index.
    std::ranges::sort(found.order, [](const TemporalRuns::Entry& a, const TemporalRuns::Entry& b) {
        return std::tie(a.seconds, a.nanoseconds, a.node) <
               std::tie(b.seconds, b.nanoseconds, b.node);
    });

    auto close_run = [&](std::size_t begin, std::size_t end) {
        // The first test keeps out an empty range, which would otherwise pass when there are no
        // files and min_members is 0.
        if (end > begin && end - begin >= config.min_members) {
            found.runs.emplace_back(begin, end);
        }
    };
    std::size_t run_start = 0;
    for (std::size_t i = 1; i < found.order.size(); ++i) {
        // Neighbours are compared, not the first and last file, so a run may last longer than the
        // window: with a 5-minute window, files at 0, 4 and 8 minutes form one run. A gap equal to
        // the window does not cut.
        if (found.gap_after(i - 1) > config.window) {
            close_run(run_start, i);
            run_start = i;
        }
    }
    // No gap follows the last run, so it has to be closed here.
    close_run(run_start, found.order.size());
    return found;
}

TemporalClusterResult detect_temporal_clusters(std::span<const graph::FileNode> nodes,
                                               const TemporalClusterConfig& config) {
    TemporalClusterResult result;
    const TemporalRuns found = find_temporal_runs(nodes, config);
    std::vector<const graph::FileNode*> members;
    for (const auto& [begin, end] : found.runs) {
        members.clear();
        for (std::size_t p = begin; p < end; ++p) {
            members.push_back(&nodes[found.order[p].node]);
        }
        // Members taken from a run are non-empty and oldest first, as build_temporal_cluster
        // needs.
        auto [cluster, edges] = build_temporal_cluster(members);
        result.clusters.push_back(std::move(cluster));
        result.edges.insert(result.edges.end(), std::make_move_iterator(edges.begin()),
                            std::make_move_iterator(edges.end()));
        // Runs do not overlap, so no file is counted twice.
        result.total_files += members.size();
    }
    return result;
}

}  // namespace zorvin::temporal
