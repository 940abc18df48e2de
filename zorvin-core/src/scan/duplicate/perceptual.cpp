// Near-duplicate images: fingerprints linked through an index, connected sets
// of similar images as clusters.
//
// Images with equal fingerprints are handled as one bucket: every two of
// them are linked (similarity 1), so a bucket of thousands of copies is one
// step of the walk, its pairs are counted rather than listed, and its
// members are tied into the cluster by one edge each.
#include <algorithm>
#include <bit>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "scan/duplicate/emit.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/graph/assessment.hpp"
#include "zorvin/scan/duplicate.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::duplicate {
namespace {

using assessment::DecisionSource;

struct Image {
    const graph::FileNode* node;
    std::uint64_t fingerprint;
    std::uint32_t bucket;  // index of its fingerprint among the distinct ones
};

// The link graph, one vertex per distinct fingerprint: the images of each
// fingerprint (ascending) and the fingerprints linked to it.
struct Buckets {
    std::vector<std::uint64_t> fingerprint;
    std::vector<std::vector<std::uint32_t>> images;
    std::vector<std::vector<std::uint32_t>> linked;
};

Buckets bucket_images(std::vector<Image>& images, int max_distance) {
    Buckets buckets;
    std::unordered_map<std::uint64_t, std::uint32_t> by_fingerprint;
    for (std::uint32_t i = 0; i < images.size(); ++i) {
        auto [it, added] = by_fingerprint.try_emplace(
            images[i].fingerprint, static_cast<std::uint32_t>(buckets.fingerprint.size()));
        if (added) {
            buckets.fingerprint.push_back(images[i].fingerprint);
            buckets.images.emplace_back();
        }
        images[i].bucket = it->second;
        buckets.images[it->second].push_back(i);
    }
    buckets.linked.resize(buckets.fingerprint.size());
    for (auto [a, b] : near_fingerprint_pairs(buckets.fingerprint, max_distance)) {
        buckets.linked[a].push_back(b);
        buckets.linked[b].push_back(a);
    }
    return buckets;
}

// Connected sets of two or more images, members in the order a depth-first
// walk over the images takes them off its stack, each image pushing its
// unvisited linked images in ascending order. All images of a bucket are
// linked to the same images, so the first image of a bucket taken off the
// stack pushes everything any of them would: later ones push nothing.
std::vector<std::vector<std::uint32_t>> components(const std::vector<Image>& images,
                                                   const Buckets& buckets) {
    std::vector<std::vector<std::uint32_t>> out;
    std::vector<bool> visited(images.size(), false);
    std::vector<bool> expanded(buckets.fingerprint.size(), false);
    std::vector<std::uint32_t> pushed;
    for (std::uint32_t start = 0; start < images.size(); ++start) {
        if (visited[start])
            continue;
        visited[start] = true;
        std::vector<std::uint32_t> stack{start};
        std::vector<std::uint32_t> component;
        while (!stack.empty()) {
            const std::uint32_t v = stack.back();
            stack.pop_back();
            component.push_back(v);
            const std::uint32_t bucket = images[v].bucket;
            if (expanded[bucket])
                continue;
            expanded[bucket] = true;
            pushed.clear();
            auto take_unvisited = [&](std::uint32_t b) {
                for (std::uint32_t w : buckets.images[b]) {
                    if (!visited[w]) {
                        visited[w] = true;
                        pushed.push_back(w);
                    }
                }
            };
            take_unvisited(bucket);
            for (std::uint32_t b : buckets.linked[bucket])
                take_unvisited(b);
            std::sort(pushed.begin(), pushed.end());
            stack.insert(stack.end(), pushed.begin(), pushed.end());
        }
        if (component.size() >= 2)
            out.push_back(std::move(component));
    }
    return out;
}

struct TreeEdge {
    std::size_t from;  // positions in the cluster's member order, from < to
    std::size_t to;
    double similarity;
};

// A spanning tree of direct links over the kept members (each bucket's
// later members tied to its first, the buckets by a breadth-first tree of
// their links) and the sum over every linked pair, counted per bucket and
// per linked bucket pair.
struct ClusterLinks {
    std::vector<TreeEdge> tree;
    std::uint64_t linked_pairs = 0;
    std::uint64_t differing_bits = 0;  // summed over the linked pairs
};

ClusterLinks link_members(const std::vector<Image>& images, const Buckets& buckets,
                          const std::vector<std::uint32_t>& members) {
    ClusterLinks out;
    struct Local {
        std::size_t first;  // position of the bucket's first member
        std::uint64_t count = 0;
    };
    std::unordered_map<std::uint32_t, Local> local;
    std::vector<std::uint32_t> order;  // the cluster's buckets, first seen first
    for (std::size_t pos = 0; pos < members.size(); ++pos) {
        const std::uint32_t bucket = images[members[pos]].bucket;
        auto [it, added] = local.try_emplace(bucket, Local{pos});
        if (added)
            order.push_back(bucket);
        else
            out.tree.push_back({it->second.first, pos, 1.0});
        ++it->second.count;
    }
    for (std::uint32_t bucket : order) {
        const std::uint64_t n = local[bucket].count;
        out.linked_pairs += n * (n - 1) / 2;
        for (std::uint32_t other : buckets.linked[bucket]) {
            auto it = local.find(other);
            if (other > bucket && it != local.end()) {
                const std::uint64_t pairs = n * it->second.count;
                out.linked_pairs += pairs;
                out.differing_bits +=
                    pairs * std::popcount(buckets.fingerprint[bucket] ^ buckets.fingerprint[other]);
            }
        }
    }
    std::unordered_set<std::uint32_t> reached{order.front()};
    std::vector<std::uint32_t> queue{order.front()};
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::uint32_t bucket = queue[head];
        for (std::uint32_t other : buckets.linked[bucket]) {
            if (!local.contains(other) || !reached.insert(other).second)
                continue;
            queue.push_back(other);
            const std::size_t a = local[bucket].first;
            const std::size_t b = local[other].first;
            out.tree.push_back(
                {std::min(a, b), std::max(a, b),
                 perceptual_similarity(buckets.fingerprint[bucket], buckets.fingerprint[other])});
        }
    }
    std::sort(out.tree.begin(), out.tree.end(), [](const TreeEdge& x, const TreeEdge& y) {
        return std::tie(x.from, x.to) < std::tie(y.from, y.to);
    });
    return out;
}

void emit_cluster(DuplicateDetectionResult& result, const std::vector<Image>& images,
                  const Buckets& buckets, const std::vector<std::uint32_t>& component,
                  double threshold, const apfs_clone::CloneProbe& clones,
                  detail::MemberStatus& status) {
    std::vector<const graph::FileNode*> nodes;
    nodes.reserve(component.size());
    for (std::uint32_t index : component)
        nodes.push_back(images[index].node);
    const graph::FileNode& keeper = choose_keeper(nodes, keeps_image_over);
    // A second name of the same data frees nothing when removed.
    CollapseResult collapse = detail::collapse_siblings(nodes, keeper.id, clones, status);
    if (collapse.kept.size() < 2)
        return;
    const std::unordered_set<const graph::FileNode*> kept(collapse.kept.begin(),
                                                          collapse.kept.end());
    std::vector<std::uint32_t> members;
    for (std::uint32_t index : component)
        if (kept.contains(images[index].node))
            members.push_back(index);

    // Siblings share a fingerprint, so every bucket keeps a member and the
    // kept members stay connected.
    const ClusterLinks links = link_members(images, buckets, members);
    const double mean = 1.0 - double(links.differing_bits) / (64.0 * double(links.linked_pairs));
    for (const TreeEdge& edge : links.tree) {
        result.edges.push_back(
            graph::make_edge(images[members[edge.from]].node->id, images[members[edge.to]].node->id,
                             graph::EdgeType::PerceptualDuplicateOf, edge.similarity,
                             {"perceptual_similarity:" + text::fixed(edge.similarity, 3)}));
    }

    std::vector<graph::NodeId> ids;
    ids.reserve(members.size());
    bool contains_sacred = false;
    for (std::uint32_t index : members) {
        ids.push_back(images[index].node->id);
        contains_sacred = contains_sacred || images[index].node->is_sacred;
    }
    std::string n = std::to_string(members.size());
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
    DuplicateDetectionResult result;
    result.nodes_considered = nodes.size();
    std::vector<Image> images;
    for (const graph::FileNode& node : nodes) {
        if (!node.perceptual_hash) {
            continue;
        }
        std::string_view text = *node.perceptual_hash;
        if (text.starts_with('+')) {
            text.remove_prefix(1);
        }
        auto fingerprint = fingerprint::parse_perceptual_hash(text);
        if (!fingerprint) {
            continue;
        }
        if (*fingerprint == 0) {
            ++result.flat_fingerprints;
            continue;
        }
        images.push_back({&node, *fingerprint, 0});
    }
    result.distinct_hashes = images.size();
    const int max_distance = max_linked_distance(threshold);
    if (images.size() < 2 || max_distance < 0) {
        return result;
    }
    const Buckets buckets = bucket_images(images, max_distance);
    detail::MemberStatus status;
    for (const auto& component : components(images, buckets)) {
        emit_cluster(result, images, buckets, component, threshold, clones, status);
    }
    return result;
}

}  // namespace zorvin::duplicate
