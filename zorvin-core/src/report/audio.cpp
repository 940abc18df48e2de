// The audio section: tracks by metadata source, one row per audio cluster,
// one row per tempo bucket, and the tracks no source resolved.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "base/saturating.hpp"
#include "report/sections.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/report/report.hpp"

namespace zorvin::report {
namespace {

// Caps only the list of paths; the count beside it goes on past this.
constexpr std::size_t kMaxUnresolved = 100;
constexpr std::string_view kBucketPrefix = "BPM bucket [";

using audio_metadata::AudioSource;

std::string_view source_text(AudioSource s) {
    switch (s) {
        case AudioSource::Rekordbox:
            return "rekordbox";
        case AudioSource::Id3:
            return "id3";
        case AudioSource::Filename:
            return "filename";
        case AudioSource::None:
            return "none";
    }
    // Reached only by a value outside the enumerators, which is then shown as having no source.
    return "none";
}

// Tempo and cue count of every track that has them, by node id.
struct TrackFacts {
    // The keys are views into the file nodes' own id strings, so the nodes must outlive this table
    // and their ids must not change meanwhile.
    std::unordered_map<std::string_view, float> tempo;
    std::unordered_map<std::string_view, std::uint32_t> cues;
};

// What the members of one cluster add up to.
struct MemberFacts {
    // First in member order, not the lowest. It serves to place the tempo bucket when the
    // cluster's label gives no bounds.
    std::optional<float> first_tempo;
    std::optional<float> min_tempo;
    std::optional<float> max_tempo;
    std::uint64_t hot_cues = 0;
};

// Members without a known tempo or cue count are passed over, so a cluster with no such facts
// comes back with empty tempos and 0 cues. The cue sum stops at its maximum instead of wrapping.
MemberFacts member_facts(const graph::ClusterNode& cluster, const TrackFacts& facts) {
    MemberFacts m;
    for (const auto& id : cluster.members) {
        if (const auto t = facts.tempo.find(id.value); t != facts.tempo.end()) {
            const float bpm = t->second;
            if (!m.first_tempo)
                m.first_tempo = bpm;
            m.min_tempo = m.min_tempo ? std::min(*m.min_tempo, bpm) : bpm;
            m.max_tempo = m.max_tempo ? std::max(*m.max_tempo, bpm) : bpm;
        }
        if (const auto c = facts.cues.find(id.value); c != facts.cues.end())
            m.hot_cues = saturating::add(m.hot_cues, c->second);
    }
    return m;
}

// An empty result means the cluster is not an audio one and the section skips it.
std::optional<std::string_view> audio_cluster_type(graph::ClusterType type) {
    switch (type) {
        case graph::ClusterType::AudioByBpm:
            return "audio/by_bpm";
        case graph::ClusterType::AudioByKey:
            return "audio/by_key";
        case graph::ClusterType::AudioByGenre:
            return "audio/by_genre";
        default:
            return std::nullopt;
    }
}

// Reads one bound as a whole number, with white space around it and a single leading "+" allowed.
// " 129" gives 129, while an empty text, "-5", "12.5" and "4294967296", which exceeds 32 bits,
// give nothing.
std::optional<std::uint32_t> bound(std::string_view text) {
    text = text::trim_white_space(text);
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The digits are already checked, so what can still fail here is a number too large for 32
    // bits.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Bounds made from a tempo: the multiple of 5 at or below it and 4 above.
BpmBucketBounds bounds_around(std::optional<float> tempo) {
    if (!tempo)
        return {0, 4};
    // For a tempo of 127.9, the quotient 25.58 is floored to 25, which gives a bucket of 125 to
    // 129.
    const double low = 5.0 * std::floor(static_cast<double>(*tempo) / 5.0);
    // A tempo below 5 starts at 0, which also keeps a negative value out of the unsigned cast. The
    // upper cap leaves room for the 4 added below, so the high bound cannot wrap.
    const std::uint32_t lo =
        low <= 0.0 ? 0U
                   : static_cast<std::uint32_t>(std::min(low, static_cast<double>(UINT32_MAX - 4)));
    return {lo, lo + 4};
}

}  // namespace

// "BPM bucket [125,129]" gives 125 and 129. Prefix and brackets must match exactly, and the bounds
// are returned as written, without testing that the low one is the smaller.
std::optional<BpmBucketBounds> parse_bpm_bucket_bounds(std::string_view label) {
    if (!label.starts_with(kBucketPrefix) || label.size() < kBucketPrefix.size() + 1 ||
        !label.ends_with(']'))
        return std::nullopt;
    const std::string_view inner =
        label.substr(kBucketPrefix.size(), label.size() - kBucketPrefix.size() - 1);
    // Splits at the first comma; a second one stays in the high part, where bound refuses it.
    const auto comma = inner.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    const auto low = bound(inner.substr(0, comma));
    const auto high = bound(inner.substr(comma + 1));
    if (!low || !high)
        return std::nullopt;
    return BpmBucketBounds{*low, *high};
}

// The files are walked first, because the cluster rows draw their tempos and cue counts from the
// facts gathered there. Files without audio metadata leave no trace in the section.
ReportAudioMetadata detail::audio_section(const ScanNodes& nodes) {
    ReportAudioMetadata out;
    TrackFacts facts;
    for (const auto* f : nodes.files) {
        if (!f->audio_metadata)
            continue;
        const auto& a = *f->audio_metadata;
        auto& breakdown = out.source_breakdown;
        switch (a.source) {
            case AudioSource::Rekordbox:
                ++breakdown.rekordbox;
                break;
            case AudioSource::Id3:
                ++breakdown.id3;
                break;
            case AudioSource::Filename:
                ++breakdown.filename;
                break;
            case AudioSource::None:
                ++breakdown.none;
                break;
        }
        ReportAudioTrack track;
        track.path = paths::display(f->path);
        if (a.source == AudioSource::None) {
            ++out.unresolved_count;
            // The listed paths are the first hundred in node order, since this list is not sorted.
            if (out.unresolved.size() < kMaxUnresolved)
                out.unresolved.push_back(track.path);
        }
        // The clusters later see the tempo as reported here, not the raw one, so a track row and
        // its cluster agree. A track whose reported tempo is empty adds no tempo to its cluster.
        track.bpm = report_tempo(a.bpm);
        if (track.bpm)
            facts.tempo.emplace(f->id.value, *track.bpm);
        if (a.hot_cue_count)
            facts.cues.emplace(f->id.value, *a.hot_cue_count);
        track.source = source_text(a.source);
        if (a.initial_key)
            track.initial_key = *a.initial_key;
        track.beat_grid_present = a.beat_grid_present;
        track.hot_cue_count = a.hot_cue_count;
        track.duration_ms = a.duration_ms;
        if (a.truth_conflict)
            track.truth_conflict = *a.truth_conflict;
        out.tracks.push_back(std::move(track));
    }
    // Stable, so tracks with equal paths keep node order and the report stays repeatable.
    std::ranges::stable_sort(out.tracks, {}, &ReportAudioTrack::path);

    for (const auto* c : nodes.clusters) {
        const auto type = audio_cluster_type(c->cluster_type);
        if (!type)
            continue;
        const MemberFacts m = member_facts(*c, facts);
        ReportAudioCluster row;
        row.cluster_type = *type;
        row.label = c->rationale;
        // Counts every member, including those without a tempo or without a file node.
        row.track_count = c->members.size();
        row.bpm_min = m.min_tempo;
        row.bpm_max = m.max_tempo;
        row.total_hot_cues = m.hot_cues;
        row.contains_sacred = c->contains_sacred;
        out.clusters.push_back(std::move(row));
        // Key and genre clusters end here; only tempo clusters get a second row in the bucket
        // list.
        if (c->cluster_type != graph::ClusterType::AudioByBpm)
            continue;
        // The label decides when it can be read; otherwise the first known tempo does, and with no
        // tempo at all the bucket is 0 to 4.
        const BpmBucketBounds b =
            parse_bpm_bucket_bounds(c->rationale).value_or(bounds_around(m.first_tempo));
        ReportAudioBpmCluster bucket;
        bucket.bucket_lo = b.low;
        bucket.bucket_hi = b.high;
        bucket.track_count = c->members.size();
        // A bucket row shows 0 when no member has a tempo, where the general row above leaves the
        // value empty.
        bucket.bpm_min = m.min_tempo.value_or(0.0F);
        bucket.bpm_max = m.max_tempo.value_or(0.0F);
        bucket.total_hot_cues = m.hot_cues;
        bucket.contains_sacred = c->contains_sacred;
        out.bpm_clusters.push_back(bucket);
    }
    // Grouped by cluster type and then by label, both compared as text, so a label with "100" in
    // it sorts before one with "95".
    std::ranges::stable_sort(out.clusters,
                             [](const ReportAudioCluster& a, const ReportAudioCluster& b) {
                                 if (a.cluster_type != b.cluster_type)
                                     return a.cluster_type < b.cluster_type;
                                 return a.label < b.label;
                             });
    std::ranges::stable_sort(out.bpm_clusters, {}, &ReportAudioBpmCluster::bucket_lo);
    return out;
}

}  // namespace zorvin::report
