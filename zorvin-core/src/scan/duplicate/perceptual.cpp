// Near-duplicate images: links found through an index and confirmed by the
// images' finer looks, and each group gathered around its keeper.
//
// Images that are exact copies of each other (one content hash) are one
// image here, the copy the exact detector keeps; the others are that
// detector's to report. Images with equal fingerprints and equal looks are
// one vertex of the link graph: every two of them are linked, so a vertex of
// thousands of images is one step of the grouping, its pairs are counted
// rather than listed, and its members are tied to the keeper by one edge
// each.
#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "scan/duplicate/emit.hpp"
#include "scan/duplicate/perceptual_links.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/graph/assessment.hpp"
#include "zorvin/scan/duplicate.hpp"

namespace zorvin::duplicate {
namespace {

using assessment::DecisionSource;
using fingerprint::ImageLook;

struct Image {
    const graph::FileNode* node;
    detail::ComparedImage compared;
};

struct Link {
    std::uint32_t vertex;
    int bits;  // by which the two match
};

// One vertex of the link graph: the images of one look (or, where the scan
// did not look, one fingerprint).
struct Vertex {
    detail::ComparedImage compared;
    std::vector<std::uint32_t> images;
    std::vector<Link> linked;  // other vertices
};

// The images with a usable fingerprint, one per set of exact copies, in
// node order; flat pictures counted instead.
std::vector<Image> usable_images(std::span<const graph::FileNode> nodes,
                                 std::span<const fingerprint::IndexedLook> looks,
                                 DuplicateCounters& counters) {
    std::vector<Image> images;
    // An exact copy of an earlier image takes its place when it is the
    // copy to keep, as in the exact detector's fold.
    std::unordered_map<OptionalHashText, std::uint32_t> by_hash;
    std::size_t next_look = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const graph::FileNode& node = nodes[i];
        while (next_look < looks.size() && looks[next_look].index < i)
            ++next_look;
        std::optional<ImageLook> look;
        if (next_look < looks.size() && looks[next_look].index == i)
            look = looks[next_look].look;
        if (!node.perceptual_hash)
            continue;
        std::string_view text = *node.perceptual_hash;
        if (text.starts_with('+'))
            text.remove_prefix(1);
        const auto fingerprint = fingerprint::parse_perceptual_hash(text);
        if (!fingerprint)
            continue;
        if (look && look->flat) {
            ++counters.flat_fingerprints;
            continue;
        }
        ++counters.distinct_hashes;
        // The stored hash is of the pixels as stored; the look's is of the
        // picture as it is seen.
        const Image image{&node, {*fingerprint, look}};
        if (!node.blake3_hash || node.blake3_hash_is_sampled) {
            images.push_back(image);
            continue;
        }
        auto [it, added] =
            by_hash.try_emplace(node.blake3_hash, static_cast<std::uint32_t>(images.size()));
        if (added)
            images.push_back(image);
        else if (keeps_over(node, *images[it->second].node))
            images[it->second] = image;
    }
    return images;
}

struct CompareHash {
    std::size_t operator()(const detail::ComparedImage& image) const noexcept {
        if (!image.look)
            return std::hash<std::uint64_t>{}(image.fingerprint);
        std::size_t h = std::hash<std::uint64_t>{}(image.look->view_hash);
        h ^= std::hash<std::uint64_t>{}(image.look->cosine_hash) + 0x9e3779b97f4a7c15ULL + (h << 6);
        h ^= std::hash<float>{}(image.look->aspect) + (h << 6);
        h ^= std::hash<float>{}(image.look->chroma_blue) + (h << 6);
        h ^= std::hash<float>{}(image.look->chroma_red) + (h << 6);
        return h;
    }
};

struct CompareEqual {
    bool operator()(const detail::ComparedImage& a, const detail::ComparedImage& b) const {
        // A look describes what is compared; the stored fingerprint only
        // when there is none.
        return a.look == b.look && (a.look || a.fingerprint == b.fingerprint);
    }
};

std::vector<Vertex> vertices_of(const std::vector<Image>& images) {
    std::vector<Vertex> vertices;
    std::unordered_map<detail::ComparedImage, std::uint32_t, CompareHash, CompareEqual> by_key;
    for (std::uint32_t i = 0; i < images.size(); ++i) {
        auto [it, added] =
            by_key.try_emplace(images[i].compared, static_cast<std::uint32_t>(vertices.size()));
        if (added)
            vertices.push_back({images[i].compared, {}, {}});
        vertices[it->second].images.push_back(i);
    }
    return vertices;
}

// Links the vertices. Candidates come from an index on the finer look's
// cosine hash, and its crop bands' cosine hashes, where the scan looked (a
// text page or an icon shares its difference hash with many others, rarely
// its look), else on the fingerprint.
void link_vertices(std::vector<Vertex>& vertices, int max_distance) {
    std::vector<std::uint64_t> keys;
    std::unordered_map<std::uint64_t, std::uint32_t> key_index;
    std::vector<std::vector<std::uint32_t>> with_key;
    auto add_key = [&](std::uint64_t key, std::uint32_t v) {
        auto [it, added] = key_index.try_emplace(key, static_cast<std::uint32_t>(keys.size()));
        if (added) {
            keys.push_back(key);
            with_key.emplace_back();
        }
        if (with_key[it->second].empty() || with_key[it->second].back() != v)
            with_key[it->second].push_back(v);
    };
    for (std::uint32_t v = 0; v < vertices.size(); ++v) {
        const auto& look = vertices[v].compared.look;
        add_key(look ? look->cosine_hash : vertices[v].compared.fingerprint, v);
        if (look)
            for (const fingerprint::ImageLook::CropBand& band : look->bands)
                if (band.aspect >= 0)
                    add_key(band.cosine_hash, v);
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> candidates;
    for (const auto& same : with_key)
        for (std::size_t i = 0; i < same.size(); ++i)
            for (std::size_t j = i + 1; j < same.size(); ++j)
                candidates.emplace_back(std::min(same[i], same[j]), std::max(same[i], same[j]));
    for (auto [a, b] : near_fingerprint_pairs(keys, std::max(max_distance, kLookMaxDistance)))
        for (std::uint32_t u : with_key[a])
            for (std::uint32_t v : with_key[b])
                if (u != v)
                    candidates.emplace_back(std::min(u, v), std::max(u, v));
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (auto [a, b] : candidates)
        if (const auto bits =
                detail::match_bits(vertices[a].compared, vertices[b].compared, max_distance)) {
            vertices[a].linked.push_back({b, *bits});
            vertices[b].linked.push_back({a, *bits});
        }
}

// The keeper order over images whose resolution was read once.
struct Ranked {
    const std::vector<Image>& images;
    const std::vector<std::uint64_t>& resolution;

    bool operator()(std::uint32_t a, std::uint32_t b) const {
        return keeps_image_over(*images[a].node, resolution[a], *images[b].node, resolution[b]);
    }
};

void emit_cluster(DuplicateDetectionResult& result, const std::vector<Image>& images,
                  const std::vector<Vertex>& vertices, const std::vector<std::uint32_t>& group,
                  std::span<const std::uint32_t> members, double threshold,
                  const apfs_clone::CloneProbe& clones, detail::MemberStatus& status) {
    const int max_distance = max_linked_distance(threshold);
    std::vector<const graph::FileNode*> nodes;
    nodes.reserve(members.size());
    for (std::uint32_t index : members)
        nodes.push_back(images[index].node);
    const graph::FileNode& keeper = *nodes.front();
    // A second name of the same data frees nothing when removed.
    CollapseResult collapse = detail::collapse_siblings(nodes, keeper.id, clones, status);
    if (collapse.kept.size() < 2)
        return;
    const std::unordered_set<const graph::FileNode*> kept(collapse.kept.begin(),
                                                          collapse.kept.end());
    // Kept members per vertex of the group, for the linked pairs.
    std::unordered_map<std::uint32_t, std::uint64_t> per_vertex;
    for (std::uint32_t v : group)
        for (std::uint32_t index : vertices[v].images)
            if (kept.contains(images[index].node))
                ++per_vertex[v];
    std::uint64_t linked_pairs = 0;
    std::uint64_t differing_bits = 0;
    for (const auto& [v, n] : per_vertex) {
        linked_pairs += n * (n - 1) / 2;
        for (const Link& link : vertices[v].linked) {
            auto other = per_vertex.find(link.vertex);
            if (link.vertex > v && other != per_vertex.end()) {
                const std::uint64_t pairs = n * other->second;
                linked_pairs += pairs;
                differing_bits += pairs * std::uint64_t(link.bits);
            }
        }
    }
    const double mean = 1.0 - double(differing_bits) / (64.0 * double(linked_pairs));

    std::vector<graph::NodeId> ids;
    bool contains_sacred = false;
    const detail::ComparedImage& keeper_image = images[members.front()].compared;
    for (std::uint32_t index : members) {
        const graph::FileNode& node = *images[index].node;
        if (!kept.contains(&node))
            continue;
        ids.push_back(node.id);
        contains_sacred = contains_sacred || node.is_sacred;
        if (&node == &keeper)
            continue;
        const double similarity = 1.0 - double(detail::edge_bits(keeper_image,
                                                                  images[index].compared,
                                                                  max_distance)) /
                                            64.0;
        result.edges.push_back(
            graph::make_edge(keeper.id, node.id, graph::EdgeType::PerceptualDuplicateOf, similarity,
                             {"perceptual_similarity:" + text::fixed(similarity, 3)}));
    }
    std::string n = std::to_string(ids.size());
    graph::ClusterNode cluster = graph::make_cluster(
        graph::ClusterType::PerceptualDuplicate, std::move(ids), mean,
        "perceptual duplicate cluster at similarity >= " + text::fixed(threshold, 2));
    cluster.canonical = keeper.id;
    cluster.contains_sacred = contains_sacred;
    cluster.assessment = assessment::NodeAssessment{
        .classification = classifier::Classification::Unknown,
        .classification_confidence = assessment::clamp_unit(mean),
        .action_confidence = std::nullopt,
        .source = DecisionSource::DeterministicGraph,
        .evidence = {{assessment::EvidenceKind::DuplicateSignal,
                      "perceptual similarity avg: " + text::fixed(mean, 3),
                      assessment::clamp_unit(mean), DecisionSource::DeterministicGraph}},
        .rationale = "Perceptual duplicate cluster: " + n + " files, average similarity " +
                     text::fixed(mean, 3),
    };
    result.clusters.push_back(std::move(cluster));
    detail::count_cluster(result, collapse, contains_sacred);
}

}  // namespace

double perceptual_similarity(std::uint64_t a, std::uint64_t b) {
    return 1.0 - double(std::popcount(a ^ b)) / 64.0;
}

std::uint64_t image_resolution_score(const graph::FileNode& node) {
    if (node.media_metadata && node.media_metadata->width && node.media_metadata->height) {
        return std::uint64_t{*node.media_metadata->width} * *node.media_metadata->height;
    }
    auto dimensions = fingerprint::image_dimensions(node.path);
    return dimensions ? std::uint64_t{dimensions->width} * dimensions->height : 0;
}

DuplicateDetectionResult detect_perceptual_duplicates(std::span<const graph::FileNode> nodes,
                                                      double threshold,
                                                      const apfs_clone::CloneProbe& clones) {
    return detect_perceptual_duplicates(nodes, threshold, {}, clones);
}

DuplicateDetectionResult detect_perceptual_duplicates(
    std::span<const graph::FileNode> nodes, double threshold,
    std::span<const fingerprint::IndexedLook> looks, const apfs_clone::CloneProbe& clones) {
    DuplicateDetectionResult result;
    result.nodes_considered = nodes.size();
    const std::vector<Image> images = usable_images(nodes, looks, result);
    const int max_distance = max_linked_distance(threshold);
    if (images.size() < 2 || max_distance < 0)
        return result;
    std::vector<Vertex> vertices = vertices_of(images);
    link_vertices(vertices, max_distance);

    // Resolutions are read, and keepers ranked, only where a group can form.
    std::vector<std::uint64_t> resolution(images.size(), 0);
    std::vector<std::uint32_t> candidates;  // vertices, each by its best image
    std::vector<std::uint32_t> best(vertices.size(), 0);
    const Ranked ranked{images, resolution};
    for (std::uint32_t v = 0; v < vertices.size(); ++v) {
        Vertex& vertex = vertices[v];
        if (vertex.images.size() < 2 && vertex.linked.empty())
            continue;
        for (std::uint32_t index : vertex.images)
            resolution[index] = image_resolution_score(*images[index].node);
        std::sort(vertex.images.begin(), vertex.images.end(), ranked);
        best[v] = vertex.images.front();
        candidates.push_back(v);
    }
    std::sort(candidates.begin(), candidates.end(),
              [&](std::uint32_t a, std::uint32_t b) { return ranked(best[a], best[b]); });

    // The best image not yet in a group keeps, and takes every image
    // linked to it that is in none: all the images of its vertex and of
    // the vertices linked to it, as linked images share their vertex's
    // links. So every member is near its keeper, and no group chains
    // through its members.
    std::vector<bool> taken(vertices.size(), false);
    detail::MemberStatus status;
    std::vector<std::uint32_t> group;
    std::vector<std::uint32_t> members;
    for (std::uint32_t v : candidates) {
        if (taken[v])
            continue;
        group.assign({v});
        taken[v] = true;
        for (const Link& link : vertices[v].linked)
            if (!taken[link.vertex]) {
                taken[link.vertex] = true;
                group.push_back(link.vertex);
            }
        members.clear();
        for (std::uint32_t u : group)
            members.insert(members.end(), vertices[u].images.begin(), vertices[u].images.end());
        if (members.size() < 2)
            continue;
        std::sort(members.begin() + 1, members.end(), ranked);
        emit_cluster(result, images, vertices, group, members, threshold, clones, status);
    }
    return result;
}

}  // namespace zorvin::duplicate
