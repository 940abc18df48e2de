// The audio stage of a full scan: for every supported audio file it merges
// the file's tags (zorvin/scan/audio_tags.hpp) with the DJ analysis data of the
// scanned device (zorvin/scan/rekordbox.hpp), stores the merged record on the file
// node, and groups the tracks into tempo buckets, harmonically related key
// groups, plain key groups and genres, each group of two or more tracks a
// cluster in the store, made in that order and within each kind in the
// order of its keys, so a run over the same tracks makes the same clusters.
// The report reads the bucket bounds back out of the cluster labels, so the
// label texts are fixed (src/scan/pipeline/audio_labels.hpp).
//
// Runs on the pipeline's thread, reading tags on the worker pool; keeps
// nothing between runs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zorvin/base/record.hpp"
#include "zorvin/graph/graph.hpp"
#include "zorvin/graph/store.hpp"
#include "zorvin/scan/pipeline_options.hpp"
#include "zorvin/scan/rekordbox.hpp"

namespace zorvin::pipeline {

// A musical key in Camelot notation: 1 to 12 and "A" or "B".
struct CamelotKey {
    std::uint8_t number = 1;
    char letter = 'A';

    // The number without leading zeros, then the letter: "8A", "12B".
    std::string text() const;

    friend bool operator==(const CamelotKey&, const CamelotKey&) = default;
};

// The ten counters of one run, copied into the scan statistics.
struct AudioCounters {
    std::uint64_t tracks_with_metadata = 0;  // merged source Rekordbox or Id3
    std::uint64_t from_rekordbox = 0;
    std::uint64_t from_id3 = 0;
    std::uint64_t unresolved = 0;  // merged source Filename or None
    std::uint64_t bpm_clusters = 0;
    std::uint64_t clustered_tracks = 0;  // members of all tempo clusters
    std::uint64_t key_clusters = 0;      // harmonic and plain
    std::uint64_t genre_clusters = 0;
    std::uint64_t truth_conflicts = 0;
    std::uint64_t skipped_nonsense_bpm = 0;  // a tempo outside (0, 10000) or not finite

    friend bool operator==(const AudioCounters&, const AudioCounters&) = default;
};

struct NodeIdHash {
    std::size_t operator()(const graph::NodeId& id) const {
        return std::hash<std::string>{}(id.value);
    }
};

// A grouped track's is_sacred flag, by id.
using ProtectionMap = std::unordered_map<graph::NodeId, bool, NodeIdHash>;
// Normalised key or genre text -> its tracks in the order met.
using TextGroups = std::map<std::string, std::vector<graph::NodeId>>;

// The stage body. `nodes` are the pipeline's file nodes; each processed one
// (a supported audio path, not a "._" companion) gets its merged record in
// place and is written again under its id. The device export below `root`
// (rekordbox::read_device_export) is read once, first. `bucket_width` must be
// 1 to 2147483647, else InvalidConfig before anything is read or written.
// Store failures become Store with the store's message; what was written
// before stays. Unreadable audio or analysis files are no errors: their facts
// stay absent.
//
// The tracks go in slices of 50,000: a slice's tags are read on the worker
// pool, several files at once, each with a bounded amount of I/O, then merged
// in node order, and the slice's nodes written as one durable batch in the
// store's rewrite order, so only one slice's tags are held. `cancelled` is
// asked before each file; when it answers true the stage ends with Cancelled
// before any node of that slice is changed or written (earlier slices stay
// written). The clusters, then the tempo clusters' edges (from each
// cluster's first member to every other), are written after the last slice.
// A tempo is usable when finite and strictly between 0 and 10000; bucket
// bounds are computed in 64 bits and saturated, so no tag can overflow them.
std::expected<AudioCounters, PipelineError> extract_and_cluster_audio(
    std::vector<graph::FileNode>& nodes, const std::filesystem::path& root,
    store::GraphStore& store, std::uint32_t bucket_width,
    const std::function<bool()>& cancelled = {});

// InvalidConfig for a bucket width the stage refuses (as it does when it
// starts), else none.
std::optional<PipelineError> audio_width_error(std::uint32_t bucket_width);

// Whether the stage processes `node`: a supported audio path, not a "._"
// companion.
bool is_audio_stage_track(const graph::FileNode& node);

// What the stage reads before it changes any node: the device export below
// the root, the places of the tracks it processes among the nodes, and the
// tags of the first slice of them. Reads only; made on the worker pool, so it
// can be read ahead while earlier stages run, as long as nothing changes the
// nodes meanwhile.
struct AudioFirstReads {
    rekordbox::DeviceExport device;
    std::vector<std::size_t> tracks;
    std::vector<audio_metadata::AudioMetadata> tags;  // of the first min(50,000, tracks) tracks
    bool stopped = false;  // `cancelled` answered true before every tag was read
};

AudioFirstReads read_audio_first(const std::vector<graph::FileNode>& nodes,
                                 const std::filesystem::path& root,
                                 const std::function<bool()>& cancelled = {});

// The stage body with its first reads made already (read_audio_first over
// the same nodes): the same checks, writes and counters. A cancel after the
// first slice's tags were read still ends it before any node is changed.
std::expected<AudioCounters, PipelineError> extract_and_cluster_audio(
    std::vector<graph::FileNode>& nodes, AudioFirstReads first, store::GraphStore& store,
    std::uint32_t bucket_width, const std::function<bool()>& cancelled = {});

// Spaces, tabs, line breaks, form feeds and "-" removed anywhere, ASCII
// upper-cased, then a number 1 to 12 (one "+" and leading zeros allowed) and
// a final "A" or "B": "8-a" and "08A" give 8A; "13A", "Am", "8Am" give none.
std::optional<CamelotKey> parse_camelot_key(std::string_view text);

// Absent for fewer than two members, else the members sorted by their bytes.
std::optional<std::vector<graph::NodeId>> normalize_cluster_members(
    std::vector<graph::NodeId> members);

// Appends a cluster of `kind` with a fresh id, the (already sorted) members,
// the first as canonical, confidence 0.95, `label` as rationale, and
// contains_sacred when a member is protected in `protection`.
void push_audio_cluster(graph::ClusterType kind, std::vector<graph::NodeId> members,
                        std::string label, const ProtectionMap& protection,
                        std::vector<graph::ClusterNode>& clusters);

// One cluster labelled "{field}={text}" per group of two or more tracks, in
// the map's order; returns how many were appended.
std::uint64_t build_string_keyed_clusters(const TextGroups& groups, graph::ClusterType kind,
                                          std::string_view field, const ProtectionMap& protection,
                                          std::vector<graph::ClusterNode>& clusters);

}  // namespace zorvin::pipeline

template <>
struct zorvin::record::Describe<zorvin::pipeline::AudioCounters> {
    using C = pipeline::AudioCounters;
    static constexpr std::string_view name = "AudioCounters";
    static constexpr auto fields = std::make_tuple(
        field("tracks_with_metadata", &C::tracks_with_metadata),
        field("from_rekordbox", &C::from_rekordbox), field("from_id3", &C::from_id3),
        field("unresolved", &C::unresolved), field("bpm_clusters", &C::bpm_clusters),
        field("clustered_tracks", &C::clustered_tracks), field("key_clusters", &C::key_clusters),
        field("genre_clusters", &C::genre_clusters), field("truth_conflicts", &C::truth_conflicts),
        field("skipped_nonsense_bpm", &C::skipped_nonsense_bpm));
};
