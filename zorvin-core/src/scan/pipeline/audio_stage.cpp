// The audio stage body: per-track merge written back to the nodes, then the
// tempo, key and genre clusters.
#include "zorvin/scan/audio_stage.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <span>

#include "scan/pipeline/audio_labels.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/scan/audio_tags.hpp"
#include "zorvin/scan/rekordbox.hpp"

namespace zorvin::pipeline {
namespace {

using audio_metadata::AudioMetadata;
using audio_metadata::AudioSource;
using graph::NodeId;

constexpr std::int64_t i32_max = std::numeric_limits<std::int32_t>::max();
constexpr float max_usable_bpm = 10000.0f;
constexpr std::size_t kRewriteSlice = 50'000;

std::optional<PipelineError> check_width(std::uint32_t width) {
    if (width == 0)
        return PipelineError::invalid_config("audio_bpm_bucket_width must be > 0");
    if (width > i32_max)
        return PipelineError::invalid_config("audio_bpm_bucket_width " + std::to_string(width) +
                                             " exceeds i32::MAX");
    return std::nullopt;
}

bool usable_bpm(float bpm) {
    return std::isfinite(bpm) && bpm > 0.0f && bpm < max_usable_bpm;
}

std::int32_t saturate_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, i32_max));
}

// The lower bound of a usable tempo's bucket. Tempos come from tags anyone
// can write, so the quotient is clamped before it becomes an integer and the
// product is formed in 64 bits and saturated: no input reaches an undefined
// conversion or an overflow.
std::int32_t bucket_low(float bpm, std::uint32_t width) {
    const float quotient = std::floor(bpm / static_cast<float>(width));
    const float clamped = std::clamp(quotient, 0.0f, max_usable_bpm);
    return saturate_i32(static_cast<std::int64_t>(clamped) * width);
}

std::int32_t bucket_high(std::int32_t low, std::uint32_t width) {
    return saturate_i32(std::int64_t{low} + width - 1);
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// AppleDouble companions ("._track.mp3") carry no audio.
bool is_resource_fork_companion(paths::PathView path) {
    auto name = paths::file_name(path);
    return name && text::is_valid_utf8(*name) && name->starts_with("._");
}

void count_source(const AudioMetadata& merged, AudioCounters& counters) {
    switch (merged.source) {
        case AudioSource::Rekordbox:
            ++counters.tracks_with_metadata;
            ++counters.from_rekordbox;
            break;
        case AudioSource::Id3:
            ++counters.tracks_with_metadata;
            ++counters.from_id3;
            break;
        case AudioSource::Filename:
        case AudioSource::None:
            ++counters.unresolved;
            break;
    }
    if (merged.truth_conflict && !merged.truth_conflict->empty())
        ++counters.truth_conflicts;
}

// Working state of one run.
struct Groups {
    std::map<std::int32_t, std::vector<NodeId>> buckets;
    TextGroups keys;
    TextGroups genres;
    ProtectionMap protection;
};

// Puts one merged track into its bucket and groups; true when it joined any.
bool group_track(const graph::FileNode& node, const AudioMetadata& merged, std::uint32_t width,
                 Groups& groups, AudioCounters& counters) {
    bool joined = false;
    if (merged.bpm) {
        if (usable_bpm(*merged.bpm)) {
            groups.buckets[bucket_low(*merged.bpm, width)].push_back(node.id);
            joined = true;
        } else {
            ++counters.skipped_nonsense_bpm;
        }
    }
    if (merged.initial_key) {
        std::string key = ascii_upper(text::trim_white_space(*merged.initial_key));
        if (!key.empty()) {
            groups.keys[std::move(key)].push_back(node.id);
            joined = true;
        }
    }
    if (merged.genre) {
        std::string genre = text::ascii_lower(text::trim_white_space(*merged.genre));
        if (!genre.empty()) {
            groups.genres[std::move(genre)].push_back(node.id);
            joined = true;
        }
    }
    return joined;
}

void make_tempo_clusters(const Groups& groups, std::uint32_t width,
                         std::vector<graph::ClusterNode>& clusters, std::vector<graph::Edge>& edges,
                         AudioCounters& counters) {
    for (const auto& [low, members] : groups.buckets) {
        auto sorted = normalize_cluster_members(members);
        if (!sorted)
            continue;
        const std::int32_t high = bucket_high(low, width);
        for (std::size_t i = 1; i < sorted->size(); ++i)
            edges.push_back(graph::make_edge(
                (*sorted)[0], (*sorted)[i], graph::EdgeType::AudioBpmBucketOf,
                detail::bpm_edge_weight, {detail::bpm_bucket_evidence(low, high)}));
        ++counters.bpm_clusters;
        counters.clustered_tracks += sorted->size();
        push_audio_cluster(graph::ClusterType::AudioByBpm, std::move(*sorted),
                           detail::bpm_bucket_label(low, high), groups.protection, clusters);
    }
}

struct KeyEntry {
    CamelotKey key;
    const std::vector<NodeId>* members;
};

bool key_before(const CamelotKey& a, const CamelotKey& b) {
    return a.letter != b.letter ? a.letter < b.letter : a.number < b.number;
}

// Same number, or same letter and one step apart on the wheel of twelve.
bool neighbours(const CamelotKey& a, const CamelotKey& b) {
    if (a.number == b.number)
        return true;
    const int d = std::abs(int{a.number} - int{b.number});
    return a.letter == b.letter && std::min(d, 12 - d) == 1;
}

// Connected sets of related Camelot keys become harmonic clusters; key texts
// that are no Camelot key become plain key clusters.
std::uint64_t make_key_clusters(const Groups& groups, std::vector<graph::ClusterNode>& clusters) {
    std::vector<KeyEntry> entries;
    TextGroups plain;
    for (const auto& [text, members] : groups.keys) {
        if (auto key = parse_camelot_key(text))
            entries.push_back({*key, &members});
        else
            plain.emplace(text, members);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const KeyEntry& a, const KeyEntry& b) { return key_before(a.key, b.key); });

    std::uint64_t made = 0;
    std::vector<bool> visited(entries.size(), false);
    for (std::size_t start = 0; start < entries.size(); ++start) {
        if (visited[start])
            continue;
        visited[start] = true;
        std::vector<std::size_t> stack{start};
        std::vector<CamelotKey> keys;
        std::vector<NodeId> members;
        while (!stack.empty()) {
            const std::size_t taken = stack.back();
            stack.pop_back();
            keys.push_back(entries[taken].key);
            members.insert(members.end(), entries[taken].members->begin(),
                           entries[taken].members->end());
            for (std::size_t other = 0; other < entries.size(); ++other) {
                if (!visited[other] && neighbours(entries[taken].key, entries[other].key)) {
                    visited[other] = true;
                    stack.push_back(other);
                }
            }
        }
        auto sorted = normalize_cluster_members(std::move(members));
        if (!sorted)
            continue;
        std::sort(keys.begin(), keys.end(), key_before);
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        std::string joined;
        for (const CamelotKey& key : keys)
            joined += (joined.empty() ? "" : "+") + key.text();
        push_audio_cluster(graph::ClusterType::AudioByKey, std::move(*sorted),
                           detail::harmonic_key_label(joined), groups.protection, clusters);
        ++made;
    }
    return made + build_string_keyed_clusters(plain, graph::ClusterType::AudioByKey,
                                              detail::initial_key_field, groups.protection,
                                              clusters);
}

// Swaps the nodes at `places` (distinct) to the front of `nodes`, the one at
// places[i] to place i, with no node copied; gives back, for each place at
// the front in turn, the place it was swapped with, which undoes it all when
// swapped again in reverse.
std::vector<std::size_t> swap_to_front(std::vector<graph::FileNode>& nodes,
                                       std::span<const std::size_t> places) {
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    const std::size_t n = places.size();
    // Where each wanted node is now, and which wanted node sits at each
    // front place not yet filled.
    std::vector<std::size_t> now(places.begin(), places.end());
    std::vector<std::size_t> wanted_at(n, none);
    for (std::size_t i = 0; i < n; ++i)
        if (places[i] < n)
            wanted_at[places[i]] = i;
    std::vector<std::size_t> swapped_with(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t from = now[i];
        swapped_with[i] = from;
        if (from == i)
            continue;
        std::swap(nodes[i], nodes[from]);
        const std::size_t moved = wanted_at[i];
        if (moved != none)
            now[moved] = from;
        if (from < n)
            wanted_at[from] = moved;
    }
    return swapped_with;
}

// Writes the nodes at `places` in the order the store rewrites them fastest:
// they are swapped to the front of the list in that order for the write and
// back to their places after it, whatever its outcome, so the write needs
// neither a copy of them nor a second list.
std::expected<void, store::StoreError> rewrite_nodes(store::GraphStore& store,
                                                     std::vector<graph::FileNode>& nodes,
                                                     std::span<const std::size_t> places) {
    const std::vector<std::size_t> order = store.rewrite_order(
        places.size(),
        [&](std::size_t i) -> std::string_view { return nodes[places[i]].id.value; });
    std::vector<std::size_t> in_order(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        in_order[i] = places[order[i]];
    const std::vector<std::size_t> swapped_with = swap_to_front(nodes, in_order);
    auto written = store.put_file_nodes_batch(std::span(nodes).first(in_order.size()));
    for (std::size_t i = swapped_with.size(); i-- > 0;)
        if (swapped_with[i] != i)
            std::swap(nodes[i], nodes[swapped_with[i]]);
    return written;
}

// Reads the tags of the nodes at `tracks` on the worker pool into `tags`,
// by index; false when `cancelled` answered true.
bool read_slice_tags(const std::vector<graph::FileNode>& nodes, std::span<const std::size_t> tracks,
                     std::vector<AudioMetadata>& tags, const std::function<bool()>& cancelled) {
    // Tag reading is file I/O, one file at a time per worker; the results
    // land by index, so what follows sees the tracks in node order.
    std::atomic<bool> stopped{false};
    tbb::parallel_for(std::size_t{0}, tracks.size(), [&](std::size_t k) {
        if (stopped.load(std::memory_order_relaxed))
            return;
        if (cancelled && cancelled()) {
            stopped.store(true, std::memory_order_relaxed);
            return;
        }
        tags[k] = audio_metadata::read_id3(nodes[tracks[k]].path);
    });
    return !stopped.load();
}

}  // namespace

bool is_audio_stage_track(const graph::FileNode& node) {
    return audio_metadata::is_supported_audio_path(node.path) &&
           !is_resource_fork_companion(node.path);
}

std::optional<PipelineError> audio_width_error(std::uint32_t bucket_width) {
    return check_width(bucket_width);
}

AudioFirstReads read_audio_first(const std::vector<graph::FileNode>& nodes,
                                 const std::filesystem::path& root,
                                 const std::function<bool()>& cancelled) {
    AudioFirstReads first;
    first.device = rekordbox::read_device_export(root);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (is_audio_stage_track(nodes[i]))
            first.tracks.push_back(i);
    first.tags.resize(std::min(first.tracks.size(), kRewriteSlice));
    first.stopped = !read_slice_tags(nodes, std::span(first.tracks).first(first.tags.size()),
                                     first.tags, cancelled);
    return first;
}

std::expected<AudioCounters, PipelineError> extract_and_cluster_audio(
    std::vector<graph::FileNode>& nodes, const std::filesystem::path& root,
    store::GraphStore& store, std::uint32_t bucket_width, const std::function<bool()>& cancelled) {
    if (auto bad = check_width(bucket_width))
        return std::unexpected(std::move(*bad));
    return extract_and_cluster_audio(nodes, read_audio_first(nodes, root, cancelled), store,
                                     bucket_width, cancelled);
}

std::expected<AudioCounters, PipelineError> extract_and_cluster_audio(
    std::vector<graph::FileNode>& nodes, AudioFirstReads first, store::GraphStore& store,
    std::uint32_t bucket_width, const std::function<bool()>& cancelled) {
    if (auto bad = check_width(bucket_width))
        return std::unexpected(std::move(*bad));
    // Read before the stage began, the first slice's tags are asked about
    // once more: a cancel meanwhile still ends the stage before any node of
    // the slice is changed.
    if (first.stopped || (cancelled && cancelled()))
        return std::unexpected(PipelineError::cancelled());
    const std::vector<std::size_t>& tracks = first.tracks;

    auto store_error = [](const store::StoreError& e) { return PipelineError::store(e.message()); };
    AudioCounters counters;
    Groups groups;
    // A slice of tracks at a time: its tags are read, merged into its nodes
    // and the changed nodes written, so the tags of a large collection are
    // never held at once.
    std::vector<AudioMetadata> tags = std::move(first.tags);
    for (std::size_t start = 0; start < tracks.size(); start += kRewriteSlice) {
        const std::size_t end = std::min(tracks.size(), start + kRewriteSlice);
        const std::span<const std::size_t> slice = std::span(tracks).subspan(start, end - start);
        if (start > 0 && !read_slice_tags(nodes, slice, tags, cancelled))
            return std::unexpected(PipelineError::cancelled());
        for (std::size_t k = start; k < end; ++k) {
            graph::FileNode& node = nodes[tracks[k]];
            std::optional<AudioMetadata> analysis;
            if (!first.device.empty())
                if (auto hit = first.device.find(node.path); hit != first.device.end())
                    analysis = hit->second;
            AudioMetadata merged =
                audio_metadata::merge(std::move(analysis), std::move(tags[k - start]));
            count_source(merged, counters);
            if (group_track(node, merged, bucket_width, groups, counters))
                groups.protection[node.id] = node.is_sacred;
            node.audio_metadata = std::move(merged);
        }
        ZORVIN_TRY_MAP(rewrite_nodes(store, nodes, slice), store_error);
    }

    std::vector<graph::ClusterNode> clusters;
    std::vector<graph::Edge> edges;
    make_tempo_clusters(groups, bucket_width, clusters, edges, counters);
    counters.key_clusters = make_key_clusters(groups, clusters);
    counters.genre_clusters =
        build_string_keyed_clusters(groups.genres, graph::ClusterType::AudioByGenre,
                                    detail::genre_field, groups.protection, clusters);

    if (!clusters.empty())
        ZORVIN_TRY_MAP(store.put_clusters_batch(clusters), store_error);
    if (!edges.empty())
        ZORVIN_TRY_MAP(store.put_edges_batch(edges), store_error);
    return counters;
}

}  // namespace zorvin::pipeline
