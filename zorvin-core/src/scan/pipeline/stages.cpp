#include "scan/pipeline/stages.hpp"

#include <algorithm>
#include <unordered_map>

#include "base/saturating.hpp"
#include "scan/duplicate/emit.hpp"
#include "scan/pipeline/write_order.hpp"
#include "zorvin/base/diag.hpp"
#include "zorvin/base/try.hpp"
#include "zorvin/scan/project.hpp"

namespace zorvin::pipeline {
namespace {

constexpr std::string_view kDiagTarget = "zorvin_core::pipeline";
constexpr std::string_view kCheckpointUnreadable =
    "scan checkpoint could not be loaded; every file is hashed afresh";

PipelineError from_store(const store::StoreError& error) {
    return PipelineError::store(error.message());
}

std::expected<void, PipelineError> check(std::expected<void, store::StoreError> written) {
    if (!written) {
        return std::unexpected(from_store(written.error()));
    }
    return {};
}

// Clusters first, then edges: edges are not written when the clusters failed.
std::expected<void, PipelineError> persist_clusters_and_edges(
    store::GraphStore& store, std::span<const graph::ClusterNode> clusters,
    std::span<const graph::Edge> edges) {
    ZORVIN_TRY_VOID(check(store.put_clusters_batch(clusters)));
    return check(store.put_edges_batch(edges));
}

// Makes records 0 .. count - 1 (`make(i, record)`, into a record used
// before) and hands them to `put` `slice` at a time: one slice of records is
// held, and a slice that is a multiple of the store's chunk gives the chunks
// and commits of one batch of every record.
template <class Record, class Make, class Put>
std::expected<void, PipelineError> put_in_slices(std::size_t count, std::size_t slice,
                                                 const Make& make, const Put& put) {
    std::vector<Record> records(std::min(std::max<std::size_t>(1, slice), count));
    for (std::size_t begin = 0; begin < count; begin += records.size()) {
        const std::size_t filled = std::min(records.size(), count - begin);
        for (std::size_t i = 0; i < filled; ++i) {
            make(begin + i, records[i]);
        }
        ZORVIN_TRY_VOID(put(std::span<const Record>(records).first(filled)));
    }
    return {};
}

}  // namespace

std::expected<void, PipelineError> persist_duplicate_result(
    store::GraphStore& store, const duplicate::DuplicateDetectionResult& result) {
    return persist_clusters_and_edges(store, result.clusters, result.edges);
}

namespace stages {

std::expected<std::optional<std::vector<store::CheckpointEntry>>, PipelineError> load_checkpoint(
    store::GraphStore& store, const std::string& root) {
    auto loaded = store.load_scan_checkpoint(root);
    if (!loaded) {
        // Only a cache of hashes: without it every file is hashed afresh.
        const store::StoreError& error = loaded.error();
        diag::emit(diag::Level::Warn, kDiagTarget, kCheckpointUnreadable,
                   {{"table", error.table()}, {"key", error.key()}, {"error", error.message()}});
        return std::optional<std::vector<store::CheckpointEntry>>();
    }
    return std::move(*loaded);
}

std::expected<void, PipelineError> clear_store(store::GraphStore& store) {
    return check(store.clear_all());
}

std::expected<void, PipelineError> save_checkpoint(store::GraphStore& store,
                                                   const std::string& root, const Nodes& nodes) {
    // Only the positions of the hashed files are held; each entry is made
    // in the writer's reused scratch as it is encoded.
    std::vector<std::size_t> hashed;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].blake3_hash) {
            hashed.push_back(i);
        }
    }
    const store::CheckpointSource entries{
        hashed.size(),
        [&](std::size_t i) -> std::string_view { return nodes[hashed[i]].relative_path; },
        [&](std::size_t i, store::CheckpointEntry& entry) -> const store::CheckpointEntry& {
            const graph::FileNode& node = nodes[hashed[i]];
            entry.relative_path = node.relative_path;
            entry.mtime_secs = node.modified_at.seconds;
            entry.mtime_nanos = node.modified_at.nanoseconds;
            entry.size = node.size;
            const HashText hash = node.blake3_hash.value();
            entry.blake3_hash = hash.view();  // into the scratch text's buffer
            entry.blake3_is_sampled = node.blake3_hash_is_sampled;
            return entry;
        }};
    return check(store.save_scan_checkpoint_from(root, entries));
}

std::expected<void, PipelineError> persist_file_nodes(store::GraphStore& store, const Nodes& nodes,
                                                      const scanner::ScanControls& controls,
                                                      LaterRewrites later) {
    std::function<bool(const graph::FileNode&)> written_again;
    if (later.audio || later.migration) {
        written_again = [later](const graph::FileNode& node) {
            return (later.audio && is_audio_stage_track(node)) ||
                   (later.migration && project::is_migration_artifact_path(node.path));
        };
    }
    auto written = store.put_file_nodes_batch_cancelable(
        nodes, [&controls] { return controls.is_cancelled(); }, written_again);
    if (!written) {
        return std::unexpected(written.error().kind() == store::StoreError::Kind::Cancelled
                                   ? PipelineError::cancelled()
                                   : from_store(written.error()));
    }
    return {};
}

std::expected<ExactOutcome, PipelineError> exact_duplicates(const Nodes& nodes,
                                                            store::GraphStore& store,
                                                            bool keep_clusters,
                                                            std::size_t edge_slice) {
    return exact_duplicates(duplicate::detail::find_exact_groups(nodes), store, keep_clusters,
                            edge_slice);
}

std::expected<ExactOutcome, PipelineError> exact_duplicates(
    const duplicate::detail::ExactGroups& found, store::GraphStore& store, bool keep_clusters,
    std::size_t edge_slice) {
    using duplicate::detail::ExactGroup;
    duplicate::detail::give_warnings(found);
    ExactOutcome outcome;
    outcome.counters = found;
    // Each cluster's row is made as it is written, its members read from
    // the nodes: no record holds them but the clusters kept.
    const store::ClusterSource clusters{
        found.groups.size(),
        [&](std::size_t g) {
            graph::ClusterNode cluster = duplicate::detail::cluster_without_members(found, g);
            if (keep_clusters) {
                duplicate::detail::add_members(found, g,
                                               outcome.kept_clusters.emplace_back(cluster));
            }
            return cluster;
        },
        [&](std::size_t g) -> std::size_t { return found.groups[g].count; },
        [&](std::size_t g, std::size_t k) {
            const ExactGroup& group = found.groups[g];
            if (k + kFetchAhead < group.count) {
                fetch_id(*found.kept[group.first + k + kFetchAhead]);
            }
            return duplicate::detail::member_id(found, g, k);
        }};
    ZORVIN_TRY_VOID(check(store.put_clusters_from(clusters)));
    outcome.clusters = found.groups.size();
    // One edge from each kept copy but the keeper, put in key order up front:
    // a node is the source of at most one, so its id orders the edge, and
    // the slices follow one another in key order, committing the chunks one
    // sorted batch of every edge would.
    std::vector<EdgeSource> sources;
    sources.reserve(found.kept.size() - found.groups.size());
    for (std::size_t g = 0; g < found.groups.size(); ++g) {
        const ExactGroup& group = found.groups[g];
        for (std::uint32_t p = group.first + 1; p < group.first + group.count; ++p) {
            sources.push_back({leading_bytes(found.kept[p]->id.value), p, std::uint32_t(g)});
        }
    }
    sort_by_id(sources, [&](const EdgeSource& source) -> std::string_view {
        return found.kept[source.position]->id.value;
    });
    ZORVIN_TRY_VOID(put_in_slices<graph::Edge>(
        sources.size(), edge_slice,
        [&](std::size_t i, graph::Edge& edge) {
            // The sources are in key order, their copies anywhere among the nodes.
            if (i + 2 * kFetchAhead < sources.size()) {
                fetch(found.kept[sources[i + 2 * kFetchAhead].position]);
            }
            if (i + kFetchAhead < sources.size()) {
                fetch_id(*found.kept[sources[i + kFetchAhead].position]);
            }
            duplicate::detail::assign_edge(edge, found, sources[i].group, sources[i].position);
        },
        [&](std::span<const graph::Edge> part) { return check(store.put_edges_batch(part)); }));
    outcome.edges = sources.size();
    return outcome;
}

ExactAhead::ExactAhead(const Nodes& nodes)
    : Ahead([&nodes] { return duplicate::detail::find_exact_groups(nodes); }) {}

AudioAhead::AudioAhead(const Nodes& nodes, const scanner::ScanConfig& config,
                       const scanner::ScanControls& controls)
    : Ahead([&nodes, &config, &controls] {
          return read_audio_first(nodes, config.root,
                                  [&controls] { return controls.is_cancelled(); });
      }) {}

FindsAhead::FindsAhead(const Nodes& nodes, std::span<const fingerprint::IndexedLook> looks,
                       const PipelineOptions& options, const scanner::ScanConfig& config,
                       bool duplicate_stages) {
    if (duplicate_stages) {
        perceptual_.group.run([this, &nodes, looks, threshold = options.perceptual_threshold] {
            perceptual_.value = duplicate::detect_perceptual_duplicates(nodes, threshold, looks);
        });
        temporal_.group.run([this, &nodes] {
            temporal_.value =
                temporal::find_temporal_runs(nodes, temporal::TemporalClusterConfig{});
        });
    }
    projects_.group.run([this, &nodes, &config] {
        projects_.value = project::detect_projects(nodes, config.root, config.volume_id);
    });
}

FindsAhead::~FindsAhead() {
    for (tbb::task_group* group : {&perceptual_.group, &temporal_.group, &projects_.group}) {
        try {
            group->wait();
        } catch (...) {
            // A find no stage asked for failed: nothing of it is used.
        }
    }
}

template <class T>
T FindsAhead::take(Find<T>& find) {
    find.group.wait();
    return std::move(find.value).value();
}

duplicate::DuplicateDetectionResult FindsAhead::perceptual() {
    return take(perceptual_);
}

temporal::TemporalRuns FindsAhead::temporal() {
    return take(temporal_);
}

std::vector<graph::DirectoryNode> FindsAhead::projects() {
    return take(projects_);
}

std::expected<duplicate::DuplicateDetectionResult, PipelineError> perceptual_duplicates(
    duplicate::DuplicateDetectionResult found, store::GraphStore& store) {
    ZORVIN_TRY_VOID(persist_duplicate_result(store, found));
    return found;
}

std::expected<TemporalCounts, PipelineError> temporal_clusters(const Nodes& nodes,
                                                               store::GraphStore& store,
                                                               std::size_t edge_slice) {
    return temporal_clusters(nodes,
                             temporal::find_temporal_runs(nodes, temporal::TemporalClusterConfig{}),
                             store, edge_slice);
}

std::expected<TemporalCounts, PipelineError> temporal_clusters(const Nodes& nodes,
                                                               const temporal::TemporalRuns& found,
                                                               store::GraphStore& store,
                                                               std::size_t edge_slice) {
    TemporalCounts counts;
    // The clusters' members are read from the nodes as each row is written:
    // the one run of nearly every file of a tree is never held as a record.
    const store::ClusterSource clusters{
        found.runs.size(),
        [&](std::size_t r) { return temporal::temporal_group_without_members(nodes, found, r); },
        [&](std::size_t r) { return found.runs[r].second - found.runs[r].first; },
        [&](std::size_t r, std::size_t k) {
            const auto [begin, end] = found.runs[r];
            if (begin + k + kFetchAhead < end) {
                fetch_id(nodes[found.order[begin + k + kFetchAhead].node]);
            }
            return temporal::run_member_id(nodes, found, r, k);
        }};
    ZORVIN_TRY_VOID(check(store.put_clusters_from(clusters)));
    counts.clusters = found.runs.size();
    // Each chain edge by the position of its source in the time order, put
    // in key order up front: a node starts at most one chain edge, so its
    // source's id orders it. The slices then follow one another in key order
    // and the store commits the chunks one sorted batch of every edge would
    // give, while only a position per edge is held; the ids are read from
    // the nodes. Their first eight bytes are held beside the positions, so
    // most comparisons need not reach the nodes.
    auto id_at = [&](std::size_t position) -> std::string_view {
        return nodes[found.order[position].node].id.value;
    };
    // Each source's position is in the time order, its group the run.
    std::vector<EdgeSource> sources;
    std::size_t edges = 0;
    for (const auto& [begin, end] : found.runs) {
        edges += end - begin - 1;
    }
    sources.reserve(edges);
    std::vector<double> confidence(found.runs.size());
    for (std::size_t r = 0; r < found.runs.size(); ++r) {
        confidence[r] = temporal::run_confidence(found, r);
        for (std::size_t p = found.runs[r].first; p + 1 < found.runs[r].second; ++p) {
            if (p + kFetchAhead < found.runs[r].second) {
                fetch_id(nodes[found.order[p + kFetchAhead].node]);
            }
            sources.push_back({leading_bytes(id_at(p)), std::uint32_t(p), std::uint32_t(r)});
        }
    }
    sort_by_id(sources, [&](const EdgeSource& source) { return id_at(source.position); });
    // One slice of records, filled again for each slice: the edges' strings
    // keep their storage, so making an edge allocates nothing.
    std::vector<graph::Edge> slice(std::max<std::size_t>(1, std::min(edge_slice, sources.size())));
    std::size_t filled = 0;
    auto flush = [&]() -> std::expected<void, PipelineError> {
        ZORVIN_TRY_VOID(check(store.put_edges_batch(std::span(slice).first(filled))));
        counts.edges += filled;
        filled = 0;
        return {};
    };
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (filled == slice.size()) {
            ZORVIN_TRY_VOID(flush());
        }
        // In key order the sources lie anywhere in the time order, and their
        // nodes anywhere among the nodes: each is asked for ahead.
        if (i + 2 * kFetchAhead < sources.size()) {
            const std::size_t far = sources[i + 2 * kFetchAhead].position;
            fetch(found.order[far]);
            fetch(found.order[far + 1]);
        }
        if (i + kFetchAhead < sources.size()) {
            const std::size_t ahead = sources[i + kFetchAhead].position;
            fetch_id(nodes[found.order[ahead].node]);
            fetch_id(nodes[found.order[ahead + 1].node]);
        }
        const EdgeSource& source = sources[i];
        temporal::assign_chain_edge(slice[filled++], id_at(source.position),
                                    id_at(source.position + 1), found.gap_after(source.position),
                                    confidence[source.group]);
    }
    ZORVIN_TRY_VOID(flush());
    return counts;
}

std::expected<std::vector<graph::DirectoryNode>, PipelineError> project_detection(
    std::vector<graph::DirectoryNode> found, store::GraphStore& store) {
    ZORVIN_TRY_VOID(check(store.put_dir_nodes_batch(found)));
    return found;
}

std::expected<ArtifactCounts, PipelineError> migration_assessment(Nodes& nodes,
                                                                  store::GraphStore& store) {
    ArtifactCounts counts;
    Nodes rewrite;
    const std::vector<project::MigrationArtifact> artifacts =
        project::detect_migration_artifacts(nodes);
    // An artifact names the first node with its id. Only the ids of artifacts
    // are indexed, and the walk ends once each has its node: a scan with few
    // artifacts pays for few.
    const std::size_t unplaced = nodes.size();
    std::unordered_map<std::string_view, std::size_t> position;
    for (const project::MigrationArtifact& artifact : artifacts) {
        position.try_emplace(artifact.node_id.value, unplaced);
    }
    std::size_t missing = position.size();
    for (std::size_t i = 0; i < nodes.size() && missing > 0; ++i) {
        auto found = position.find(nodes[i].id.value);
        if (found != position.end() && found->second == unplaced) {
            found->second = i;
            --missing;
        }
    }
    for (const project::MigrationArtifact& artifact : artifacts) {
        switch (artifact.assessment.classification) {
            case classifier::Classification::MigrationArtifact:
                ++counts.migration;
                break;
            case classifier::Classification::BackupSnapshot:
                ++counts.backup;
                break;
            default:
                break;
        }
        auto found = position.find(artifact.node_id.value);
        if (found->second == unplaced) {
            continue;
        }
        graph::FileNode& node = nodes[found->second];
        if (!node.assessment) {
            node.assessment = artifact.assessment;
        }
        rewrite.push_back(node);
    }
    store.order_for_rewrite(rewrite);
    ZORVIN_TRY_VOID(check(store.put_file_nodes_batch(rewrite)));
    return counts;
}

std::expected<CandidateOutcome, PipelineError> candidate_confirmation(
    ScanFacts facts, const Nodes& nodes, std::span<const graph::ClusterNode> exact_clusters,
    const PipelineOptions& options, store::GraphStore& store) {
    CandidateOutcome outcome;
    if (facts.full_mode) {
        return outcome;
    }
    const auto exclude = duplicate::clustered_ids(exact_clusters);
    std::vector<duplicate::CandidateDuplicateGroup> groups =
        facts.exhaustive_grouping
            ? duplicate::detect_size_candidates_exhaustive(nodes, exclude)
            : duplicate::detect_size_candidates(nodes, options.size_candidate_min_bytes,
                                                options.size_candidate_max_group, exclude)
                  .groups;
    if (groups.empty()) {
        return outcome;
    }
    std::size_t hashed =
        options.max_groups_to_hash == 0 || options.max_groups_to_hash >= groups.size()
            ? groups.size()
            : std::size_t(options.max_groups_to_hash);
    auto confirmed =
        duplicate::confirm_candidates_with_hash(std::span(groups).first(hashed), nodes);
    if (!confirmed.result.clusters.empty()) {
        ZORVIN_TRY_VOID(persist_duplicate_result(store, confirmed.result));
    }
    outcome.unverified.assign(std::make_move_iterator(groups.begin() + hashed),
                              std::make_move_iterator(groups.end()));
    for (const auto& group : outcome.unverified) {
        ++outcome.unverified_stats.groups;
        outcome.unverified_stats.total_files += group.file_count;
        outcome.unverified_stats.potential_bytes =
            saturating::add(outcome.unverified_stats.potential_bytes, group.potential_bytes());
    }
    outcome.confirmed = std::move(confirmed);
    return outcome;
}

}  // namespace stages
}  // namespace zorvin::pipeline
