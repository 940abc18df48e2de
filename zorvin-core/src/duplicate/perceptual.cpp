// Near-duplicate images: fingerprints compared pairwise, connected sets of
// similar images as clusters.
#include <algorithm>
#include <bit>
#include <unordered_map>

#include "duplicate/emit.hpp"
#include "zorvin/assessment.hpp"
#include "zorvin/duplicate.hpp"
#include "zorvin/fingerprint.hpp"
#include "zorvin/text.hpp"

namespace zorvin::duplicate {
namespace {

using assessment::DecisionSource;

// `node` points into the span given to the detector. Links and components refer to an image by its
// index in the vector of these.
struct Image {
    const graph::FileNode* node;
    std::uint64_t fingerprint;
};

// The similarity graph of the images: neighbour lists in link order and the
// similarity of every linked pair (lower index first).
struct Links {
    std::vector<std::vector<std::size_t>> neighbours;
    std::unordered_map<std::uint64_t, double> similarity;

    // Gives the same key for either order of the pair: (5, 2) and (2, 5) both become 2 in the high
    // half and 5 in the low half. Indexes must fit in 32 bits, or pairs would share keys.
    static std::uint64_t key(std::size_t a, std::size_t b) {
        return (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
    }
};

// Compares every pair once, so the work grows with the square of the count: 1000 images take
// 499500 comparisons. A similarity equal to the threshold links.
Links link_images(const std::vector<Image>& images, double threshold) {
    Links links;
    links.neighbours.resize(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        for (std::size_t j = i + 1; j < images.size(); ++j) {
            double similarity = perceptual_similarity(images[i].fingerprint, images[j].fingerprint);
            if (similarity >= threshold) {
                links.neighbours[i].push_back(j);
                links.neighbours[j].push_back(i);
                links.similarity.emplace(Links::key(i, j), similarity);
            }
        }
    }
    return links;
}

// Connected sets of two or more images, members in the order a depth-first
// walk takes them off its stack.
std::vector<std::vector<std::size_t>> components(const Links& links) {
    std::vector<std::vector<std::size_t>> out;
    std::vector<bool> visited(links.neighbours.size(), false);
    for (std::size_t start = 0; start < links.neighbours.size(); ++start) {
        if (visited[start]) {
            continue;
        }
        // Images are marked when pushed, not when taken off, so one reachable through several
        // neighbours enters the stack once. If 0 links to 1 and 2, the walk yields 0, 2, 1.
        visited[start] = true;
        std::vector<std::size_t> stack{start};
        std::vector<std::size_t> component;
        while (!stack.empty()) {
            std::size_t v = stack.back();
            stack.pop_back();
            component.push_back(v);
            for (std::size_t w : links.neighbours[v]) {
                if (!visited[w]) {
                    visited[w] = true;
                    stack.push_back(w);
                }
            }
        }
        if (component.size() >= 2) {
            out.push_back(std::move(component));
        }
    }
    return out;
}

// Handles one connected set. Its images need not all be alike: if A and B differ in 6 bits, B and
// C in 6 others, then at a threshold of 0.9 both pairs link (0.906), while A and C (0.8125) do
// not, yet all three share a cluster.
void emit_cluster(DuplicateDetectionResult& result, const std::vector<Image>& images,
                  const Links& links, const std::vector<std::size_t>& component, double threshold,
                  const apfs_clone::CloneProbe& clones) {
    std::vector<const graph::FileNode*> nodes;
    for (std::size_t index : component) {
        nodes.push_back(images[index].node);
    }
    const graph::FileNode& keeper = choose_keeper(nodes, keeps_image_over);
    // A second name of the same data frees nothing when removed.
    CollapseResult collapse = collapse_hardlink_siblings(nodes, keeper.id, clones);
    // Happens when the set is only several names or clones of one file.
    if (collapse.kept.size() < 2) {
        return;
    }
    std::vector<std::size_t> members;
    // Filters the component instead of using `collapse.kept` directly, which keeps the walk's
    // order; the collapsed list is sorted keeper first, then by path.
    for (std::size_t index : component) {
        if (std::find(collapse.kept.begin(), collapse.kept.end(), images[index].node) !=
            collapse.kept.end()) {
            members.push_back(index);
        }
    }

    std::vector<graph::Edge> edges;
    double sum = 0.0;
    for (std::size_t a = 0; a < members.size(); ++a) {
        for (std::size_t b = a + 1; b < members.size(); ++b) {
            // Pairs below the threshold were never stored. They get no edge and do not lower the
            // mean, which covers linked pairs only.
            auto link = links.similarity.find(Links::key(members[a], members[b]));
            if (link == links.similarity.end()) {
                continue;
            }
            sum += link->second;
            edges.push_back(
                graph::make_edge(images[members[a]].node->id, images[members[b]].node->id,
                                 graph::EdgeType::PerceptualDuplicateOf, link->second,
                                 {"perceptual_similarity:" + text::fixed(link->second, 3)}));
        }
    }
    // Siblings share a fingerprint, so the kept members stay connected.
    double mean = edges.empty() ? 0.0 : sum / double(edges.size());

    std::vector<graph::NodeId> ids;
    bool contains_sacred = false;
    for (std::size_t index : members) {
        ids.push_back(images[index].node->id);
        contains_sacred = contains_sacred || images[index].node->is_sacred;
    }
    std::string n = std::to_string(members.size());
    graph::ClusterNode cluster = graph::make_cluster(
        graph::ClusterType::PerceptualDuplicate, std::move(ids), mean,
        "perceptual duplicate cluster at similarity >= " + text::fixed(threshold, 2));
    cluster.canonical = keeper.id;
    cluster.contains_sacred = contains_sacred;
    // The action confidence is left empty for every such cluster, sacred or not, because similar
    // images are not proven equal.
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
    result.edges.insert(result.edges.end(), std::make_move_iterator(edges.begin()),
                        std::make_move_iterator(edges.end()));
    // Must follow the append above, since the counting reads the last cluster of the result.
    detail::count_cluster(result, collapse);
}

}  // namespace

// The share of the 64 bits that agree: equal fingerprints give 1.0, 8 differing bits give 1 - 8/64
// = 0.875, and all 64 give 0.
double perceptual_similarity(std::uint64_t a, std::uint64_t b) {
    return 1.0 - double(std::popcount(a ^ b)) / 64.0;
}

// Recorded width and height are used when both are present; otherwise the dimensions are looked up
// from the file's path. An image whose size cannot be found scores 0 and so loses to one with a
// known size. Widening before the multiplication keeps large products from overflowing 32 bits.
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
        // A leading plus sign is dropped before parsing, so a hash written with or without it
        // gives the same fingerprint.
        if (text.starts_with('+')) {
            text.remove_prefix(1);
        }
        // Text that does not parse leaves the image out of the comparison without a warning.
        if (auto fingerprint = fingerprint::parse_perceptual_hash(text)) {
            images.push_back({&node, *fingerprint});
        }
    }
    result.distinct_hashes = images.size();
    if (images.size() < 2) {
        return result;
    }
    // `links` and `images` share their indexes, so `images` must not be reordered or changed from
    // here on.
    Links links = link_images(images, threshold);
    for (const auto& component : components(links)) {
        emit_cluster(result, images, links, component, threshold, clones);
    }
    return result;
}

}  // namespace zorvin::duplicate
